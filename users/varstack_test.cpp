/*
 * Checks the slot list behind the free-form variables, both through direct writes with SetVarList
 * and through the lines of a variable file. Lookups go by checksum from slot 0 up, so the tests
 * place names in chosen slots and see which one is found, or 65535 for none. File tests write
 * their lines to a RAM file, which SetVarListByFile then finds by name and applies. The list is
 * global, and InitVarList must run before anything is stored in it.
 */
#include "users/varstack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ramfile.h"

namespace qv::users {
namespace {

class VarStackTest : public ::testing::Test {
 protected:
  void SetUp() override { InitVarList(); }
  void TearDown() override { foundation::RamCloseFile(kFile); }

  // Opens the variable file `lines` as a RAM file and applies it.
  void Apply(const std::vector<std::string>& lines) {
    // Closes the file of an earlier call, as one test applies many files under the same name.
    foundation::RamCloseFile(kFile);
    foundation::FileObj f = foundation::RamOpenFile(kFile, 1024, 1, 8192);
    for (const std::string& l : lines) f->RF_WriteLn(ShortString(l));
    // A failed ASSERT here returns from Apply, not from the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(SetVarListByFile(kFile));
  }
  static constexpr const char* kFile = "TEST.VAR";
};

TEST_F(VarStackTest, AfterStartEveryLookupFails) {
  for (const char* name : {"X", "U_NAME", "PHONE", " "}) {
    EXPECT_EQ(GetVarIndex(name), 65535) << name;
    EXPECT_EQ(GetVarList(name), "");
  }
  // The empty name has checksum 0, that of a free slot.
  EXPECT_EQ(GetVarIndex(""), 0);
}

TEST_F(VarStackTest, NamesMatchWithoutCaseButWithBlanks) {
  SetVarList(12, "Phone", "555 1234");
  EXPECT_EQ(GetVarIndex("PHONE"), 12);
  EXPECT_EQ(GetVarIndex("phone"), 12);
  EXPECT_EQ(GetVarList("pHoNe"), "555 1234");
  EXPECT_EQ(GetVarIndex(" PHONE"), 65535);
  EXPECT_EQ(GetVarIndex("PHONE "), 65535);
  EXPECT_EQ(GetVarIndex(""), 0);  // the lowest free slot
}

TEST_F(VarStackTest, LowestSlotWinsAndFreeingUncoversTheNext) {
  // Slot 7 is written before slot 3, so the result shows that position decides, not the order of
  // writing.
  SetVarList(7, "COLOR", "seven");
  SetVarList(3, "COLOR", "three");
  EXPECT_EQ(GetVarList("COLOR"), "three");
  SetVarList(3, "-", "");
  EXPECT_EQ(GetVarIndex("COLOR"), 7);
  EXPECT_EQ(GetVarList("COLOR"), "seven");
  CleanVarList();
  EXPECT_EQ(GetVarIndex("COLOR"), 65535);
}

TEST_F(VarStackTest, ChecksumZeroFindsTheLowestFreeSlot) {
  for (int16_t i = 0; i < 3; ++i) SetVarList(i, "V" + std::to_string(i), "x");
  EXPECT_EQ(GetVarIndex(""), 3);  // past every slot in use
  SetVarList(1, "-", "");
  EXPECT_EQ(GetVarIndex(""), 1);  // a freed one below them
  // Using the last slot first moves the end of the used range to 500 while slots 3 to 498 are
  // still free. The loop then fills 0 to 498, including the freed slot 1, and leaves nothing for
  // checksum 0 to match.
  SetVarList(499, "LAST", "y");
  for (int16_t i = 0; i < 499; ++i) SetVarList(i, "W" + std::to_string(i), "x");
  EXPECT_EQ(GetVarIndex(""), 65535);  // none left
  EXPECT_EQ(GetVarIndex("LAST"), 499);
}

TEST_F(VarStackTest, ValuesAreCutAndSlotsOutsideTheListIgnored) {
  SetVarList(499, "LAST", std::string(200, 'v'));
  EXPECT_EQ(GetVarList("LAST"), std::string(128, 'v'));
  // The braces give the three values one type, int16_t, which the loop needs; 32767 is the largest
  // index that type can pass.
  for (int16_t slot : {int16_t{-1}, int16_t{500}, int16_t{32767}}) SetVarList(slot, "OUT", "x");
  EXPECT_EQ(GetVarIndex("OUT"), 65535);
}

TEST_F(VarStackTest, VariableFileLines) {
  // An empty name means that the lines must assign nothing. A null value stands for the cut one:
  // 128 of the 140 letters "z".
  struct Case {
    std::vector<std::string> lines;
    const char* name;
    uint16_t slot;
    const char* value;
  };
  // BATCH=5,2 runs a loop from 5 to 2, which has no steps. BATCH=0,5 frees slot 5 but not 6, so
  // "w" is found there. A first slot of -20 is raised to 0.
  const std::vector<Case> cases = {
      {{"12=Phone,555 1234"}, "PHONE", 12, "555 1234"},
      {{"  3 = city ,  Boston  "}, "CITY", 3, "  Boston"},  // key and name cleaned, value's lead kept
      {{"8=LONELY"}, "LONELY", 8, ""},                     // no comma: empty value
      {{"9=A,b,c"}, "A", 9, "b,c"},                        // only the first comma splits
      {{"X=NAME,VALUE"}, "NAME", 0, "VALUE"},              // a key that is no number is slot 0
      {{"4=,VALUE"}, "", 0, ""},                           // no name: nothing happens
      {{"4=   ,VALUE"}, "", 0, ""},
      {{"600=NAME,VALUE"}, "NAME", 65535, ""},
      {{"-1=NAME,VALUE"}, "NAME", 65535, ""},
      {{"20=N," + std::string(140, 'z')}, "N", 20, nullptr},
      {{"5=K,v", "BATCH=5,2"}, "K", 5, "v"},               // FIRST above LAST frees nothing
      {{"5=K,v", "6=K,w", "BATCH=0,5"}, "K", 6, "w"},
      {{"5=K,v", "batch = 4 , 5"}, "K", 65535, ""},
      {{"1=A,1", "499=B,2", "BATCH=0,499"}, "B", 65535, ""},
      {{"7=K,v", "BATCH=-20,7"}, "K", 65535, ""},
      {{"", "no equals sign", "7=K,v"}, "K", 7, "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    // SetUp runs once for the whole test, so the list is made anew here; otherwise a name left by
    // an earlier case could be found in a lower slot.
    InitVarList();
    Apply(c.lines);
    if (c.name[0] == '\0') {
      // Nothing was assigned: every slot is still free.
      EXPECT_EQ(GetVarIndex(""), 0);
      EXPECT_EQ(GetVarIndex("VALUE"), 65535);
      continue;
    }
    EXPECT_EQ(GetVarIndex(c.name), c.slot);
    if (c.value) {
      EXPECT_EQ(GetVarList(c.name), c.value);
    } else {
      EXPECT_EQ(GetVarList(c.name), std::string(128, 'z'));
    }
  }
}

TEST_F(VarStackTest, BatchFreesExactlyItsRange) {
  for (int16_t i = 0; i < 30; ++i) SetVarList(i, "V" + std::to_string(i), "x");
  Apply({"BATCH=10,19"});
  for (int i = 0; i < 30; ++i) {
    // Both ends belong to the range: slots 10 and 19 are freed, 9 and 20 keep their names.
    EXPECT_EQ(GetVarIndex("V" + std::to_string(i)), i >= 10 && i <= 19 ? 65535 : i) << i;
  }
}

TEST_F(VarStackTest, FileNotOpenIsReported) { EXPECT_FALSE(SetVarListByFile("NO.SUCH.FILE")); }

}  // namespace
}  // namespace qv::users
