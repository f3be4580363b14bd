/*
 * Pins the edge rules of the short string, of its position-based primitives, and of the token,
 * field, case and number routines built on them. The table tests feed literal inputs through a
 * routine and compare the result with the expected text or number. Texts close to 255 bytes are
 * built separately, because there an append can be dropped and the routines take other paths.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/shortstring.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"

namespace qv::foundation {
namespace {

TEST(ShortStringTest, EveryWayOfBuildingCutsAt255) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(ShortString(long_text).size(), 255u);

  // 250 bytes leave room for five more, so the ten digits are cut after "4" and the later 'z' is
  // dropped whole.
  ShortString s(std::string(250, 'a'));
  s += "0123456789";
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.view().substr(250), "01234");
  s += 'z';
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.back(), '4');

  EXPECT_EQ((ShortString(std::string(200, 'b')) + std::string(100, 'c')).size(), 255u);
  EXPECT_EQ(CutTo(ShortString("abcdef"), 4), "abcd");
}

TEST(StrgTest, Copy) {
  struct Case {
    const char* text;
    int16_t index, count;
    const char* want;
  };
  // The count is limited to what remains from the start position: for "abc", 2, 10 that is 3 - 2 +
  // 1 = 2 bytes. An index below 1 moves the start without costing any count, which is where Copy
  // differs from Delete.
  const Case cases[] = {
      {"abc", 0, 2, "ab"},      // index below 1 counts as 1, the count is kept
      {"abc", -5, 2, "ab"},
      {"abc", 1, 3, "abc"},
      {"abc", 2, 10, "bc"},     // runs past the end
      {"abc", 3, 1, "c"},
      {"abc", 4, 1, ""},        // beyond the length
      {"abc", 2, 0, ""},
      {"abc", 2, -1, ""},
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Copy(c.text, c.index, c.count), c.want) << c.text << " " << c.index << " " << c.count;
  }
}

TEST(StrgTest, Delete) {
  struct Case {
    const char* text;
    int16_t index, count;
    const char* want;
  };
  // For index -1 and count 3 the distance to position 1 is 2, so one byte goes and "bcdef"
  // remains. For index -3 the distance is 4, the count drops to -1 and nothing is deleted.
  const Case cases[] = {
      {"abcdef", 0, 3, "cdef"},   // the distance below 1 shortens the count
      {"abcdef", -1, 3, "bcdef"},
      {"abcdef", -3, 3, "abcdef"},
      {"abcdef", 1, 3, "def"},
      {"abcdef", 3, 2, "abef"},
      {"abcdef", 4, 100, "abc"},  // runs past the end
      {"abcdef", 6, 1, "abcde"},
      {"abcdef", 7, 1, "abcdef"}, // beyond the length
      {"abcdef", 2, 0, "abcdef"},
      {"abcdef", 2, -4, "abcdef"},
  };
  for (const Case& c : cases) {
    // Delete works in place, so the case text is copied into a fresh string first.
    ShortString s(c.text);
    Delete(s, c.index, c.count);
    EXPECT_EQ(s, c.want) << c.text << " " << c.index << " " << c.count;
  }

  ShortString full(std::string(255, 'q'));
  // Index 0 costs one of the 256, leaving exactly 255 to delete. ExtractToken depends on this pair
  // of arguments to empty a value that has no terminator.
  Delete(full, 0, 256);
  EXPECT_TRUE(full.empty());
}

TEST(StrgTest, Pos) {
  struct Case {
    const char* pattern;
    const char* text;
    uint8_t want;
  };
  const Case cases[] = {
      {"", "abc", 0},   {"abcd", "abc", 0}, {"bc", "abcbc", 2}, {"a", "", 0},
      {"abc", "abc", 1}, {"C", "abc", 0},   {"c", "abc", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Pos(c.pattern, c.text), c.want) << c.pattern << " in " << c.text;

  // The last position a 255-byte text has.
  EXPECT_EQ(Pos("!", ShortString(std::string(254, '.') + "!")), 255);
}

TEST(SysStrTest, ExtractToken) {
  struct Case {
    const char* source;
    const char* key;
    uint8_t mode;
    const char* want;
  };
  // The key text decides where the value starts, so "FUNC=(" with mode 1 leaves the opening
  // parenthesis out. In "ROUTE=main)) X" the blank ends the value at "main))", and removing one
  // trailing parenthesis gives "main)".
  const Case cases[] = {
      {"FUNC=(Menu) ID=(7)", "ID=(", 1, "7"},
      {"FUNC=(Menu) ID=(7)", "FUNC=(", 1, "Menu"},
      {"FUNC=(Main Menu)", "FUNC=(", 1, "Main Menu"},  // blanks inside parentheses stay
      {"TITLE=(x", "TITLE=(", 1, "x"},                  // the appended ')' closes it
      {"CMD=OPEN DATA=x", "CMD=", 0, "OPEN"},
      {"CMD=OPEN DATA=x", "DATA=", 0, "x"},
      {"ROUTE=main)", "ROUTE=", 0, "main"},
      {"ROUTE=main)) X", "ROUTE=", 0, "main)"},          // only one ')' is stripped
      {"CMD=OPEN", "RAW=", 0, ""},
      {"CMD= DATA=x", "CMD=", 0, ""},                    // present but empty
      {"FUNC=()", "FUNC=(", 1, ""},
      {"cmd=open", "CMD=", 0, ""},                       // the key is matched exactly
      {"A=1 A=2", "A=", 0, "1"},                         // first occurrence wins
      {"CMD=OPEN", "", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractToken(c.source, c.key, c.mode), c.want) << c.source << " / " << c.key;
  }
}

TEST(SysStrTest, ExtractTokenAtTheLengthLimit) {
  // A value that runs to the end of the source: the terminator must be appended to be found.
  const std::string value254 = "F=(" + std::string(251, 'v');
  ASSERT_EQ(value254.size(), 254u);
  EXPECT_EQ(ExtractToken(value254, "F=(", 1), std::string(251, 'v'));
  // With the shorter key "F=" the opening parenthesis belongs to the value, which is therefore 252
  // bytes long.
  EXPECT_EQ(ExtractToken(value254, "F=", 0), std::string("(").append(251, 'v'));

  // At 255 bytes neither terminator can be appended. The search in the value returns 0, and
  // deleting from index 0 empties it.
  const std::string value255 = value254 + "v";
  EXPECT_EQ(ExtractToken(value255, "F=(", 1), "");
  EXPECT_EQ(ExtractToken(value255, "F=", 0), "");

  // A terminator inside the source still ends the value at 255 characters.
  const std::string inner = "A=(x) " + std::string(249, 'p');
  ASSERT_EQ(inner.size(), 255u);
  EXPECT_EQ(ExtractToken(inner, "A=(", 1), "x");
}

TEST(SysStrTest, FindRight) {
  EXPECT_EQ(FindRight('\\', ""), 0);
  // The result is a 1-based position: the backslashes stand at 3 and 5, and the scan from the
  // right meets 5 first.
  EXPECT_EQ(FindRight('\\', "D:\\A\\B"), 5);
  EXPECT_EQ(FindRight('/', "D:\\A\\B"), 0);
  EXPECT_EQ(FindRight('x', ShortString(std::string(255, 'x'))), 255);
}

TEST(SysStrTest, RipStringTakesFieldsApart) {
  struct Case {
    const char* text;
    const char* field;
    const char* rest;
  };
  // In the fourth case the comma is at position 6. The five bytes before it are trimmed to "a b",
  // while the two blanks after it stay in the rest until the next call trims them.
  const Case cases[] = {
      {"12,abc", "12", "abc"},
      {"abc", "abc", ""},
      {",x", "", "x"},
      {" a b ,  c", "a b", "  c"},  // the rest is not cleaned
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ShortString text(c.text);
    EXPECT_EQ(RipString(text), c.field) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }

  ShortString list("x, y ,z");
  EXPECT_EQ(RipString(list), "x");
  EXPECT_EQ(RipString(list), "y");
  EXPECT_EQ(RipString(list), "z");
  EXPECT_TRUE(list.empty());
  // An exhausted list keeps giving empty fields, so a caller has to test the text itself to tell
  // the end from an empty field.
  EXPECT_EQ(RipString(list), "");

  ShortString dated("01/31/1996");
  EXPECT_EQ(RipStringX(dated, '/'), "01");
  EXPECT_EQ(dated, "31/1996");

  // The fields are trimmed before they are parsed, and "$1f" is hexadecimal 31. The field "junk"
  // counts as 0 but is still removed, so the next call reaches -7.
  ShortString numbers("  12 ,$1f,junk,-7");
  EXPECT_EQ(RipNum(numbers), 12);
  EXPECT_EQ(RipNum(numbers), 31);
  EXPECT_EQ(RipNum(numbers), 0);
  EXPECT_EQ(RipNum(numbers), -7);
  EXPECT_TRUE(numbers.empty());
}

TEST(SysStrTest, StringClean) {
  struct Case {
    // std::string instead of const char* lets a case hold a zero byte, with the length given
    // explicitly; a C string would end there.
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"   ", ""},
      {"", ""},
      {"  abc  ", "abc"},
      {std::string("\x01  abc", 6), std::string("\x01  abc", 6)},  // code 1 stops the stripping
      {std::string("\0\x02\t\r\n x", 7), "x"},                       // codes 0 and 2..32 go
      {"abc\t", "abc\t"},                                            // only blanks at the end
      {"abc\t  ", "abc\t"},
      {"\xA0x", "\xA0x"},                                             // high bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(String_Clean(c.text), c.want);
}

TEST(SysStrTest, CaseRules) {
  EXPECT_EQ(String_UpCase("abc xyz-09 \xE9\xFF"), "ABC XYZ-09 \xE9\xFF");

  struct Case {
    const char* text;
    const char* want;
  };
  // A letter is raised at the start or after a separator and lowered elsewhere. In "2ND AVE" the
  // digit is no separator, so "ND" becomes "nd", and the blank before "AVE" keeps its first letter
  // large.
  const Case fancy[] = {
      {"", ""},
      {"mcDONALD", "Mcdonald"},
      {"a.b", "A.B"},
      {"JOHN o'BRIEN-SMITH", "John O'Brien-Smith"},
      {"x\"y'z(a)b,c[d]e<f>g+h=i:j;k l.m-n", "X\"Y'Z(A)B,C[D]E<F>G+H=I:J;K L.M-N"},
      {"abc/def", "Abc/def"},  // '/' is not a separator
      {"2ND AVE", "2nd Ave"},
      {"\xC9LAN", "\xC9lan"},  // a high byte is no letter, the rest still follows the rule
  };
  for (const Case& c : fancy) EXPECT_EQ(String_UpCaseFancy(c.text), c.want) << c.text;
}

TEST(SysStrTest, Numbers) {
  struct Case {
    const char* text;
    int32_t want_long;
    int16_t want_int;
  };
  // Both widths are checked on the same text, since AToI keeps the low 16 bits of AToL: 40000 -
  // 65536 = -25536, and 2147483647 ends in sixteen one bits, which is -1. Text that is no number
  // gives 0, just as a real zero does.
  const Case cases[] = {
      {"  12 ", 12, 12},
      {"12abc", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
      {"+", 0, 0},
      {"$", 0, 0},
      {"$1F", 31, 31},
      {"$1f", 31, 31},
      {"-$10", -16, -16},
      {"$FFFFFFFF", -1, -1},
      {"$123456789", 0, 0},  // more than eight digits
      {"$1G", 0, 0},
      {"+42", 42, 42},
      {"-42", -42, -42},
      {"- 42", 0, 0},
      {"1 2", 0, 0},
      {"40000", 40000, -25536},  // low 16 bits, no range check
      {"65536", 65536, 0},
      {"2147483647", 2147483647, -1},
      {"2147483648", 0, 0},
      {"-2147483648", -2147483648LL, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999", 0, 0},
      {"0000000000000000000007", 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AToL(c.text), c.want_long) << c.text;
    EXPECT_EQ(AToI(c.text), c.want_int) << c.text;
  }
}

TEST(SysStrTest, DecimalTexts) {
  EXPECT_EQ(IToA(0), "0");
  EXPECT_EQ(IToA(-32768), "-32768");
  EXPECT_EQ(IToA(32767), "32767");
  // Padding applies to 0 through 9 alone, so -3 gets no zero and 1996 keeps its four digits.
  EXPECT_EQ(PIToA(0), "00");
  EXPECT_EQ(PIToA(7), "07");
  EXPECT_EQ(PIToA(31), "31");
  EXPECT_EQ(PIToA(1996), "1996");
  EXPECT_EQ(PIToA(-3), "-3");
  EXPECT_EQ(LToA(123456789), "123456789");
  // The smallest value is written as a subtraction because 2147483648 does not fit an int literal
  // before the minus sign is applied.
  EXPECT_EQ(LToA(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LToA(2147483647), "2147483647");
  for (int32_t v : {0, 1, -1, 99, -100, 2147483647, -2147483647 - 1, 820454400}) {
    EXPECT_EQ(AToL(LToA(v)), v);
  }
}

}  // namespace
}  // namespace qv::foundation
