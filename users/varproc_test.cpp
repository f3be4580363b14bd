/*
 * Checks how named variables are read, written and expanded, starting from a blank user record, a
 * blank folder item and an empty variable list. Values go in through SetVar, or straight into a
 * slot through SetVarList, and come back through GetVar, GetVarList or the stored fields, so both
 * the shown text and the stored number are pinned. The escape functions are tested on text alone,
 * while DecodeString builds on both halves: it undoes escapes and looks names up in the record and
 * the list. That state is global, so whatever SetUp does not reset carries over into the next
 * test.
 */
#include "users/varproc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "users/userdb.h"
#include "users/varstack.h"

namespace qv::users {
namespace {

// SetUp leaves ScanAll alone, so a test that turns it off must turn it on again. Without
// InitVarList there is no list: SetVarList would do nothing and GetVarIndex would return 65535.
class VarProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVarList();
    User_ActiveData = UserType{};
    GlobFolderItem = FolderItemType{};
  }
};

TEST_F(VarProcTest, BuiltinNamesAreMatchedExactly) {
  EXPECT_EQ(GetID("U_NAME"), 1);
  EXPECT_EQ(GetID("U_LANG"), 16);
  EXPECT_EQ(GetID("U_F_DLED"), 34);
  EXPECT_EQ(GetID("TF_ICON"), 40);
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the name with a zero byte arrives as seven characters. As a
  // plain C string it would end at the zero and match U_NAME.
  for (const std::string_view name :
       {"u_name"sv, "U_NAME "sv, ""sv, "U_NAMES"sv, "TF_"sv, "U_NAME\0"sv, "U_K_URATIO_AND_MORE"sv}) {
    EXPECT_EQ(GetID(ShortString(name)), 65535) << name;
  }
  // Walks ids 1 to 40 both ways, so a misspelt, missing or duplicate name in the table shows up as
  // a wrong id.
  for (uint16_t id = 1; id <= kBuiltinVars; ++id) EXPECT_EQ(GetID(BuiltinVarName(id)), id);
}

// Each conversion kind: what SetVar stores is what GetVar then shows.
TEST_F(VarProcTest, SetThenGetByConversionKind) {
  struct Case {
    const char* var;
    std::string in;
    std::string shown;
  };
  // The 16-bit variables wrap: 40000 - 65536 = -25536, and 65535 shows as -1. The 32-bit ones do
  // not: 2147483648, one past the maximum, gives 0. Text that is not wholly a number also gives 0,
  // so "12x" is not read as 12.
  const std::vector<Case> cases = {
      {"U_NAME", "jOHN o'BRIEN-SMITH", "John O'Brien-Smith"},
      {"U_NAME", "  ANNA   MARIA  ", "Anna   Maria"},
      {"U_NAME", std::string(40, 'a'), "A" + std::string(34, 'a')},
      {"U_HANDLE", std::string(36, 'h'), std::string(35, 'h')},
      {"U_PASS", std::string(25, 'p'), std::string(19, 'p')},
      {"U_STREET", std::string(50, 's'), std::string(35, 's')},
      {"U_CITY", "boston ", "boston "},
      {"U_CNTRY", std::string(36, 'c'), std::string(35, 'c')},
      {"U_POSTAL", "ab1 2cd-xyz-longer", "AB1 2CD-XYZ-LON"},
      {"U_VOICE", "555-0100 ext 1234", "555-0100 ext 12"},
      {"U_DATA", "555-0199", "555-0199"},
      {"U_TAGS", std::string(30, 't'), std::string(26, 't')},
      {"U_EXPTAGS", "ABC", "ABC"},
      {"U_NOTE", std::string(70, 'n'), std::string(60, 'n')},
      {"U_PROFILE", "vip ", "VIP"},
      {"U_PROFILE", "   ", "DEFAULT"},
      {"U_PROFILE", "", "DEFAULT"},
      {"U_PROFILE", "goldmember", "GOLDMEMB"},
      {"U_EXPPROF", "basic", "BASIC"},
      {"U_ACCESS", "10", "10"},
      {"U_ACCESS", "40000", "-25536"},  // 16 bits, no range check
      {"U_ACCESS", "-32768", "-32768"},
      {"U_ACCESS", "ten", "0"},
      {"U_EXPACC", "$1F", "31"},
      {"U_CALLS", "65535", "-1"},
      {"U_TIMELEFT", " 45 ", "45"},
      {"U_FTODAY", "3", "3"},
      {"U_KTODAY", "32767", "32767"},
      {"U_F_ULED", "32768", "-32768"},
      {"U_F_DLED", "12x", "0"},
      {"U_CREDITS", "-2147483648", "-2147483648"},
      {"U_CREDITS", "2147483648", "0"},
      {"U_K_ULED", "100000", "100000"},
      {"U_K_DLED", "2147483647", "2147483647"},
      {"U_BIRTH", "01/31/1996", "01/31/1996"},
      {"U_BIRTH", "07-04-1950", "07/04/1950"},  // before 1970
      {"U_BIRTH", "12/31/1969", "12/31/1969"},
      {"U_BIRTH", "01/01/1902", "01/01/1902"},
      {"U_BIRTH", "n/a", "n/a"},
      {"U_BIRTH", "", "n/a"},
      {"U_EXPDATE", "02/29/2000", "02/29/2000"},
      {"U_LASTCALL", "12/31/2037", "12/31/2037"},
      {"U_1STCALL", "01/01/1970", "01/01/1970"},
      {"TF_DESC", std::string(40, 'd'), std::string(32, 'd')},
      {"TF_NAME", "LONGNAME123", "LONGNAME"},
      {"TF_ACC", "40000", "-25536"},
      {"TF_TAGS", std::string(30, 'g'), std::string(26, 'g')},
      {"TF_STYLE", "7", "7"},
      {"TF_ICON", "0000beef", "0000BEEF"},
      {"TF_ICON", "FFFFFFFF", "FFFFFFFF"},
  };
  // Nothing is reset between cases, so a later case for the same variable must fully replace the
  // earlier value, as when "n/a" follows a real date in U_BIRTH.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.in);
    SetVar(c.var, ShortString(c.in));
    EXPECT_EQ(GetVar(c.var).str(), c.shown);
  }
}

TEST_F(VarProcTest, StoredFormOfConversions) {
  SetVar("U_BIRTH", "01/01/1996");
  // 01/01/1996 is day 9496 after 01/01/1970: 9496 * 86400 = 820454400, plus 60 seconds.
  EXPECT_EQ(User_ActiveData.BirthDay, 820454460);  // one minute past midnight
  SetVar("U_BIRTH", "01/01/1969");
  // Dates before 1970 are negative: 1969 has 365 days, and 365 * 86400 = 31536000. The minute is
  // still added, not subtracted.
  EXPECT_EQ(User_ActiveData.BirthDay, -31536000 + 60);
  SetVar("U_K_ULED", "40000");
  EXPECT_EQ(User_ActiveData.K_Uled, 40000);
  SetVar("U_ACCESS", "40000");
  EXPECT_EQ(User_ActiveData.UserAcc, -25536);
  SetVar("TF_ACC", "40000");
  // F_ACC is unsigned and keeps 40000, although GetVar shows the same 16 bits as -25536. UserAcc
  // above holds the negative number itself.
  EXPECT_EQ(GlobFolderItem.F_ACC, 40000);
  SetVar("TF_ICON", "0000beef");
  // The text is read as hexadecimal: BEEF is 48879.
  EXPECT_EQ(GlobFolderItem.F_ICON, 48879);
  SetVar("U_NAME", std::string(40, 'x'));
  EXPECT_EQ(FieldText(User_ActiveData.Name), std::string(35, 'x'));
  // The name is cut to 35 characters so that index 35 is left for the terminating zero.
  EXPECT_EQ(User_ActiveData.Name[35], '\0');
}

TEST_F(VarProcTest, NamesWithoutAFieldGoToTheList) {
  // U_LANG shows its own name between the markers.
  EXPECT_EQ(GetVar("U_LANG"), "\x01U_LANG\x02");
  // Not in the list: empty, and writing does not add it.
  for (const char* name : {"U_K_URATIO", "u_name", "SOMETHING", "U_FILEMAX"}) {
    EXPECT_EQ(GetVar(name), "") << name;
    SetVar(name, "set");
    EXPECT_EQ(GetVar(name), "") << name;
    EXPECT_EQ(GetVarIndex(name), 65535) << name;
  }
  // SetVarList gives a name its slot. From then on SetVar finds the name and replaces the value in
  // that slot.
  SetVarList(4, "U_K_URATIO", "1:5");
  SetVarList(5, "u_name", "listed");
  SetVarList(6, "U_LANG", "EN");
  EXPECT_EQ(GetVar("U_K_URATIO"), "1:5");
  SetVar("U_K_URATIO", "1:9");
  EXPECT_EQ(GetVar("U_K_URATIO"), "1:9");
  EXPECT_EQ(GetVarIndex("U_K_URATIO"), 4);
  // The lower-case name is not built in; the list matches it without case, so the slot is U_NAME's.
  SetVar("U_NAME", "real name");
  // U_NAME was written to the user record, so slot 5 keeps its value even though both spellings
  // share one checksum.
  EXPECT_EQ(GetVar("u_name"), "listed");
  EXPECT_EQ(GetVar("U_NAME"), "Real Name");
  // U_LANG reads its markers but writes the list.
  SetVar("U_LANG", "DE");
  EXPECT_EQ(GetVarList("U_LANG"), "DE");
  EXPECT_EQ(GetVar("U_LANG"), "\x01U_LANG\x02");
}

TEST_F(VarProcTest, WithoutScanAllEveryNameIsAListName) {
  SetVar("U_CITY", "Paris");
  SetVarList(1, "U_CITY", "from the list");
  // Both calls under test run while the flag is off. Their results are checked after it is
  // restored, because GetVar("U_CITY") must reach the record again.
  ScanAll = false;
  const ShortString seen = GetVar("U_CITY");
  SetVar("U_CITY", "changed");
  ScanAll = true;
  EXPECT_EQ(seen, "from the list");
  EXPECT_EQ(GetVar("U_CITY"), "Paris");
  EXPECT_EQ(GetVarList("U_CITY"), "changed");
}

TEST_F(VarProcTest, EscapeForm) {
  struct Case {
    std::string plain, encoded, decoded;
  };
  // A comma is character 2C and a dollar sign 24, both in hexadecimal. Plain and decoded text are
  // separate columns because the FF character does not survive the round trip.
  const std::vector<Case> cases = {
      {"a,b$c", "a$2Cb$24c", "a,b$c"},
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"\xFF", "$", "$"},          // the working marker comes out as a plain "$"
      {"$,", "$24$2C", "$,"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeString(ShortString(c.plain)).str(), c.encoded) << c.plain;
    EXPECT_EQ(StandardDecode(ShortString(c.encoded)).str(), c.decoded) << c.encoded;
  }
  struct Decode {
    std::string in, out;
  };
  // In "$$41" the first "$" is not followed by two hexadecimal digits and stays, then "$41"
  // becomes "A". The literal with FF is split in two because the compiler would otherwise take the
  // "b" as a further hexadecimal digit.
  const std::vector<Decode> decodes = {
      {"$41$42", "AB"},  {"$FF", "$"},     {"$24$24", "$$"},  {"x$7By$7D", "x{y}"},
      {"$4", "$4"},      {"$", "$"},       {"$zz1", "$zz1"},  {"$2c", "$2c"},  // digits must be capitals
      {"$$41", "$A"},    {"a\xFF" "b", "a$b"},
  };
  for (const Decode& d : decodes) EXPECT_EQ(StandardDecode(ShortString(d.in)).str(), d.out) << d.in;

  // Growth is cut at 255, never wrapped.
  const std::string commas(100, ',');
  // 100 commas at three characters each need 300. A length kept in one byte would wrap to 300 -
  // 256 = 44, which the size check would catch.
  const ShortString enc = EncodeString(ShortString(commas));
  EXPECT_EQ(enc.size(), 255u);
  EXPECT_EQ(enc.str().substr(0, 6), "$2C$2C");
}

TEST_F(VarProcTest, DecodeExpandsReferences) {
  SetVar("U_NAME", "ada lovelace");
  SetVar("U_CITY", "London");
  SetVarList(1, "GREETING", "Dear {U_NAME}");
  SetVarList(2, "OUTER", "[{GREETING}]");
  // 128 characters is the longest value a slot holds, so this one is stored uncut.
  SetVarList(5, "LONG", std::string(128, 'L'));
  struct Case {
    std::string in, out;
  };
  // "{OUTER}" becomes "[{GREETING}]", then "[Dear {U_NAME}]", then the name. "$7B" and "$7D" turn
  // into braces before references are sought, so they form a real reference. Two LONG values and
  // the "x" make 257 characters, so the last "L" and the "x" are lost at 255.
  const std::vector<Case> cases = {
      {"Hi {U_NAME}!", "Hi Ada Lovelace!"},
      {"a}b{c", "a}bc"},  // the unmatched "{" goes, the rest stays
      {"{X}{Y}", ""},
      {"{U_CITY}, {U_CITY}", "London, London"},
      {"{OUTER}", "[Dear Ada Lovelace]"},  // values are expanded in turn
      {"x{U_CITY", "xU_CITY"},
      {"{U_CITY}{", "London"},
      {"}{U_CITY}", "}U_CITY}"},  // a "}" before the first "{" ends it too
      {"{u_city}", ""},  // names go to GetVar as written
      {"$7BU_CITY$7D $24", "London $"},
      {"{}", ""},
      {"{LONG}{LONG}x", std::string(128, 'L') + std::string(127, 'L')},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeString(ShortString(c.in)).str(), c.out) << c.in;
}

TEST_F(VarProcTest, SelfReferenceEndsWithinTheBound) {
  SetVarList(3, "SELF", "{SELF}");
  // Every expansion swaps the 7 characters of "{TWICE}" for 15, so the text grows by 8 until it
  // reaches the 255 limit. The checks below therefore pin the length bound and the first
  // character, not the exact text.
  SetVarList(4, "TWICE", "a{TWICE}{TWICE}");
  EXPECT_EQ(DecodeString("{SELF}"), "{SELF}");
  const ShortString twice = DecodeString("{TWICE}");
  EXPECT_LE(twice.size(), 255u);
  EXPECT_EQ(twice[0], 'a');
}

}  // namespace
}  // namespace qv::users
