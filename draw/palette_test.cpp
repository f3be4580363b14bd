/*
 * Checks the palette code from three sides: the text parser on strings held in memory, the file
 * reader on files in a temporary directory, and the generated standard palette by parsing its text
 * back. Most inputs come from Lines, whose line i is the grey i,i,i, so one channel value tells
 * which line reached which entry. Failing inputs must return false and name their source in the
 * error text.
 */
#include "draw/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::draw {
namespace {

// n lines "i,i,i" ended by `eol`.
std::string Lines(int n, const std::string& eol = "\r\n") {
  // The numbers are not cut to a byte: Lines(300) runs up to 299, which does no harm because the
  // lines from 256 on lie past the last palette entry.
  std::string s;
  for (int i = 0; i < n; ++i) {
    const std::string v = std::to_string(i);
    s += v + "," + v + "," + v + eol;
  }
  return s;
}

TEST(PalText, FieldsByTheNumberRules) {
  struct Case {
    std::string line;
    int r, g, b;
  };
  // A dollar sign marks a hexadecimal number, so $10 is 16. For the values out of range, 300 - 256
  // = 44, and the low byte of -1 has all its bits set, which is 255.
  const Case cases[] = {
      {"255, 128 ,0", 255, 128, 0},
      {"  1 ,2,  3  ", 1, 2, 3},
      {"$FF,$10,7", 255, 16, 7},
      {"256,300,-1", 0, 44, 255},  // one byte kept: the low 8 bits
      {"12abc,,x", 0, 0, 0},       // not numbers, or missing: 0
      {"9", 9, 0, 0},
      {"", 0, 0, 0},
      {"1,2,3,4", 1, 2, 3},
  };
  for (const Case& c : cases) {
    const std::string text = c.line + "\r\n" + Lines(255);
    PaletteTable pal;
    std::string error;
    ASSERT_TRUE(ParsePalText(text, pal, error)) << error;
    EXPECT_EQ(pal[0].peRed, c.r) << c.line;
    EXPECT_EQ(pal[0].peGreen, c.g) << c.line;
    EXPECT_EQ(pal[0].peBlue, c.b) << c.line;
    EXPECT_EQ(pal[0].peFlags, 0);
    EXPECT_EQ(pal[255].peRed, 254);  // line i + 1 is entry i
  }
}

TEST(PalText, LineEndsAndLength) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {Lines(256), true},
      {Lines(256, "\n"), true},
      {Lines(256, "\r"), true},
      {Lines(255) + "255,255,255", true},  // no line end after the last line
      {Lines(300), true},                  // lines after the 256th are ignored
      {Lines(255), false},                 // a final line end starts no further line
      {Lines(255) + "\r\n", true},         // ... but an empty line is a line (entry 0, 0, 0)
      {"", false},
  };
  for (const Case& c : cases) {
    PaletteTable pal;
    // A marker in the last entry. The failing cases expect to find it again, which catches a
    // parser that clears or pads the table before it knows that there are enough lines.
    pal[255].peRed = 99;
    std::string error;
    EXPECT_EQ(ParsePalText(c.text, pal, error, "X/Pal.dat"), c.ok) << c.text.size();
    if (c.ok) {
      EXPECT_EQ(pal[200].peGreen, 200);
      EXPECT_TRUE(error.empty());
    } else {
      EXPECT_NE(error.find("X/Pal.dat"), std::string::npos) << error;
      EXPECT_EQ(pal[255].peRed, 99);  // nothing half-filled
    }
  }
}

TEST(PalFile, ReadsAndNamesTheFileOnError) {
  // mkdtemp overwrites the six X characters in place, so the name has to be in a writable string.
  std::string dir = ::testing::TempDir() + "pal_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/Pal.dat";
  PaletteTable pal;
  std::string error;
  // Nothing has been written at this path yet: this is the missing-file case.
  EXPECT_FALSE(ReadPalFile(path, pal, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;

  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next read.
  std::ofstream(path, std::ios::binary) << Lines(10);
  // Emptied so that the message of the previous failure cannot satisfy the checks below.
  error.clear();
  EXPECT_FALSE(ReadPalFile(path, pal, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("10 lines"), std::string::npos) << error;

  std::ofstream(path, std::ios::binary) << Lines(256);
  error.clear();
  ASSERT_TRUE(ReadPalFile(path, pal, error)) << error;
  EXPECT_EQ(pal[17].peBlue, 17);
  std::filesystem::remove_all(dir);
}

TEST(PalText, StandardPaletteFillsEveryEntryOnce) {
  const std::string text = StandardPalText();
  size_t lines = 0;
  // Steps over both characters of a line end after each find, so the count is the number of
  // terminated lines.
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 256u);
  PaletteTable pal;
  std::string error;
  ASSERT_TRUE(ParsePalText(text, pal, error)) << error;
  struct Case {
    // Samples from each part of the table. Entry 16 + 36 + 2 * 6 + 3 = 67 is step 1, 2, 3 of a 6
    // by 6 by 6 cube with steps of 51, hence 51, 102, 153; 231 is the last cube entry. The greys
    // run from 8 at entry 232 to 8 + 23 * 10 = 238 at entry 255.
    int entry, r, g, b;
  } cases[] = {{9, 0, 0, 255}, {16, 0, 0, 0}, {16 + 36 + 2 * 6 + 3, 51, 102, 153}, {231, 255, 255, 255},
               {232, 8, 8, 8}, {255, 238, 238, 238}};
  for (const Case& c : cases) {
    const PalEntry& e = pal[static_cast<size_t>(c.entry)];
    EXPECT_EQ((std::array<int, 3>{e.peRed, e.peGreen, e.peBlue}), (std::array<int, 3>{c.r, c.g, c.b})) << c.entry;
  }
}

}  // namespace
}  // namespace qv::draw
