/*
 * Checks the in-memory files from outside: line and record access, exact growth and its refusal,
 * disk loading and writing, and the table of open files. Most tests build a local RamFileObj, put
 * bytes in with Fill or RF_BlockWrite, and compare positions, sizes and content with numbers
 * worked out by hand. Console reports are checked by capturing stderr. The fixture gives each test
 * its own directory and afterwards demands an empty table, so a test that opens a file by name
 * must also close it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ramfile.h"

namespace qv::foundation {
namespace {

// Takes ActiveSize bytes, not the whole block, so spare capacity does not enter the comparison.
std::string Content(const RamFileObj& f) {
  return std::string(reinterpret_cast<const char*>(f.content()), static_cast<size_t>(f.ActiveSize));
}

// A text file with the given bytes, positioned at 0.
void Fill(RamFileObj& f, const std::string& bytes) {
  f.RF_BlockWrite(bytes.data(), static_cast<int32_t>(bytes.size()));
  f.RF_Seek(0);
}

// The limit of 1000 lines turns a reader that stops advancing into a failed comparison instead of
// an endless loop.
std::vector<std::string> ReadAll(RamFileObj& f) {
  std::vector<std::string> lines;
  ShortString line;
  while (!f.RF_EOF() && lines.size() < 1000) {
    f.RF_ReadLn(line);
    lines.push_back(line.str());
  }
  return lines;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain i * 7 would repeat every 256 bytes; the i / 251 term shifts the cycle. Byte 0 is 0 while
// byte 12000 is (84000 + 47) & 0xFF = 79, so a page copied to the wrong place is noticed.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class RamFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A refused growth waits for a key on a terminal; tests never do.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    std::string tmpl = testing::TempDir() + "ramfileXXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable string, and the
    // path is taken from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    for (int slot = 1; slot <= FileMax; ++slot) EXPECT_EQ(FileList[slot], nullptr) << "slot " << slot << " left open";
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(RamFileTest, ReadLnLineRules) {
  const std::string x250(250, 'x');
  // Index 201 is the 202nd character: the first read takes 0 to 199 and skips 200, which leaves 49
  // characters for the second.
  std::string x202_to_250(x250.substr(201));
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
    uint16_t line_count;
  };
  // RF_LineCount and the reads may differ. In "\r\r" the first byte is not tested as a line end,
  // so one read takes everything, yet two carriage returns count as three lines. Line feeds alone
  // end nothing, so "A\nB\n" joins to "AB".
  const Case cases[] = {
      {"CR LF, ending with a line end", "A\r\nB\r\n", {"A", "B", ""}, 3},
      {"LF only reads as one line", "A\nB\n", {"AB"}, 1},
      {"no line end at all", "AB", {"AB"}, 1},
      {"empty", "", {}, 1},
      {"CR only", "A\rB\r", {"A", "B"}, 3},
      {"the first byte is never a line end", "\r\r", {""}, 3},
      {"250 characters: cut at 200, the 201st skipped", x250 + "\r\n", {x250.substr(0, 200), x202_to_250, ""}, 2},
      {"exactly 200: its CR is the skipped byte", std::string(200, 'y') + "\r\nB", {std::string(200, 'y'), "B"}, 2},
  };
  for (const Case& c : cases) {
    RamFileObj f("LINES", 128, 1, 64000);
    Fill(f, c.content);
    EXPECT_EQ(f.RF_LineCount(), c.line_count) << c.what;
    EXPECT_EQ(ReadAll(f), c.lines) << c.what;
  }
}

TEST_F(RamFileTest, ReadLnReturnsWhereTheLineStarted) {
  RamFileObj f("STARTS", 128, 1, 0);
  Fill(f, "one\r\ntwo\r\n");
  ShortString line;
  EXPECT_EQ(f.RF_ReadLn(line), 0);
  EXPECT_EQ(f.RF_ReadLn(line), 4);  // the LF of the line before
  EXPECT_EQ(line, "two");
  EXPECT_EQ(f.RF_ReadLn(line), 9);
  EXPECT_TRUE(f.RF_EOF());

  // A line that fills the whole block ends at the block, not beyond.
  RamFileObj full("FULL", 128, 1, 0);
  Fill(full, std::string(128, 'q'));
  // The write needs 128 bytes and the block has exactly 128, so the size must not change.
  // Otherwise the read below would not meet the end of the block.
  ASSERT_EQ(full.DataSize, 128);
  EXPECT_EQ(ReadAll(full), std::vector<std::string>{std::string(128, 'q')});

  // Past the block nothing is read and nothing changes.
  full.RF_Seek(500);
  line = "kept";
  // The page at 500 does not open in a block of 128, so RF_ReadLn returns before it touches the
  // text or the position.
  EXPECT_EQ(full.RF_ReadLn(line), 500);
  EXPECT_EQ(line, "kept");
  EXPECT_EQ(full.SeekPos, 500);
}

TEST_F(RamFileTest, SeekLineAndCurrentLine) {
  RamFileObj f("SEEK", 128, 1, 0);
  Fill(f, "A\r\nB\r\nC");  // A at 0, CR 1, LF 2, B 3, CR 4, LF 5, C 6
  ShortString line;

  struct SeekCase {
    int16_t line;
    int32_t pos;
    const char* reads;
  };
  const SeekCase seeks[] = {
      {1, 0, "A"}, {2, 2, "B"}, {3, 5, "C"}, {4, 0, "A"}, {5, 0, "A"}, {0, 0, "A"}, {-1, 0, "A"},
  };
  for (const SeekCase& c : seeks) {
    // Starting away from 0 shows that RF_SeekLine resets the position itself when the line is not
    // found.
    f.RF_Seek(4);
    f.RF_SeekLine(c.line);
    EXPECT_EQ(f.SeekPos, c.pos) << "line " << c.line;
    f.RF_ReadLn(line);
    EXPECT_EQ(line, c.reads) << "line " << c.line;
  }

  struct CurCase {
    int32_t pos;
    uint16_t line;
  };
  // A carriage return belongs to the line after it; at or past the end it is line 1.
  const CurCase cur[] = {{0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {6, 3}, {7, 1}, {100, 1}};
  for (const CurCase& c : cur) {
    f.RF_Seek(c.pos);
    EXPECT_EQ(f.RF_GetCurLine(), c.line) << "pos " << c.pos;
  }
}

TEST_F(RamFileTest, SeekText) {
  RamFileObj f("FIND", 128, 1, 0);
  Fill(f, "first\r\nsecond xABCx\r\nthird abc\r\n");
  const int32_t second = 6;  // its line starts at the LF before it
  const int32_t third = 20;

  EXPECT_TRUE(f.RF_SeekText("abc"));
  EXPECT_EQ(f.SeekPos, second);
  EXPECT_EQ(f.RF_GetCurLine(), 2);
  EXPECT_TRUE(f.RF_SeekText("  abc "));  // from the current line, which holds it
  EXPECT_EQ(f.SeekPos, second);

  f.RF_Seek(third + 3);  // inside the third line: the search goes back to its start
  EXPECT_TRUE(f.RF_SeekText("ABC"));
  EXPECT_EQ(f.SeekPos, third);

  f.RF_Seek(third);
  // The search runs from the current line to the end and does not wrap to the top, where the word
  // stands.
  EXPECT_FALSE(f.RF_SeekText("first"));
  EXPECT_TRUE(f.RF_EOF());

  for (const char* nothing : {"", "   "}) {
    f.RF_Seek(0);
    EXPECT_FALSE(f.RF_SeekText(nothing));
  }
  f.RF_Seek(0);
  EXPECT_FALSE(f.RF_SeekText("zzz"));
  // The final read starts on the last line feed, at ActiveSize - 1, with k = 1, and moves on by k
  // + 1 = 2.
  EXPECT_EQ(f.SeekPos, f.ActiveSize + 1);  // the last read stepped past the end
}

TEST_F(RamFileTest, SeekTextPastLinesLongerThanARead) {
  // A line over 200 characters takes several reads; the text found must still be the line that
  // holds it, or INI_GetString would read the value of another line.
  struct Case {
    const char* what;
    std::string content;
    const char* text;
    std::string line_found;
  };
  const std::string x250(250, 'x');
  const Case cases[] = {
      {"a long line before", x250 + "\r\nKEY=one\r\nNEXT=two\r\n", "KEY=", "KEY=one"},
      {"two long lines before", x250 + "\r\n" + x250 + "\r\nKEY=one\r\nNEXT=two\r\n", "KEY=", "KEY=one"},
      {"a line of 201 before", std::string(201, 'y') + "\r\nKEY=one\r\nNEXT=two\r\n", "KEY=", "KEY=one"},
      {"found in the tail of a long line", x250 + "KEY=t\r\nB=1\r\n", "KEY=", x250.substr(0, 200)},
  };
  for (const Case& c : cases) {
    RamFileObj f("LONG", 128, 1, 64000);
    Fill(f, c.content);
    ASSERT_TRUE(f.RF_SeekText(c.text)) << c.what;
    ShortString line;
    f.RF_ReadLn(line);
    EXPECT_EQ(line, c.line_found) << c.what;
  }
}

TEST_F(RamFileTest, RecordsAndBlockReadAtTheEnd) {
  RamFileObj f("RECS", 128, 4, 0);
  f.RF_BlockWrite("aaaabbbb", 2);
  EXPECT_EQ(f.ActiveSize, 8);
  EXPECT_EQ(f.RF_FileSize(), 2);

  char buf[16] = "untouched";
  f.RF_Seek(2);
  EXPECT_EQ(f.SeekPos, 8);
  EXPECT_EQ(f.RF_BlockRead(buf, 1), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(f.SeekPos, 8);

  f.RF_Seek(0);
  EXPECT_EQ(f.RF_BlockRead(buf, 3), 2);  // limited to what is there
  EXPECT_EQ(std::string(buf, 8), "aaaabbbb");
  EXPECT_EQ(f.SeekPos, 8);

  f.RF_Seek(1);
  f.RF_BlockWrite("cccc", 1);  // overwrites in place
  EXPECT_EQ(Content(f), "aaaacccc");
  f.RF_BlockWrite("", 0);
  EXPECT_EQ(f.SeekPos, 8);

  // A part of an element at the end is not read.
  RamFileObj odd("ODD", 128, 1, 0);
  Fill(odd, "0123456789");
  odd.ElementSize = 4;
  odd.RF_Seek(2);
  // Position 8 leaves 2 of the 10 bytes, less than one element of 4.
  EXPECT_EQ(odd.RF_BlockRead(buf, 1), 0);
}

TEST_F(RamFileTest, SizesAndExactGrowth) {
  RamFileObj f("grow", 1000, 1, 4000);
  EXPECT_EQ(f.Name, "GROW");
  EXPECT_EQ(f.DataSize, 1000);
  EXPECT_EQ(f.TopSize, 4000 + 2048);
  EXPECT_EQ(f.PageSize, 12000);
  EXPECT_EQ(RamFileObj("T", 5000, 1, 10).TopSize, 5000 + 2048);  // at least the initial size

  const std::string bytes(1200, 'b');
  f.RF_BlockWrite(bytes.data(), 1200);
  EXPECT_EQ(f.DataSize, 1200);  // content + need, no factor
  // The block is exactly full here, so the three characters plus the five spare bytes RF_Write
  // asks for set the new size.
  f.RF_Write("abc");
  EXPECT_EQ(f.DataSize, 1200 + 3 + 5);
  f.RF_Write("d");  // 4 free, 6 needed
  EXPECT_EQ(f.DataSize, 1203 + 6);
  EXPECT_FALSE(f.GrowthFailed());
  EXPECT_EQ(Content(f), bytes + "abcd");

  f.RF_WriteLn(std::string(254, 'w'));  // the joined text is cut at 255: CR kept, LF lost
  EXPECT_EQ(f.ActiveSize, 1204 + 255);
  EXPECT_EQ(Content(f).back(), '\r');
}

TEST_F(RamFileTest, RefusedGrowthIsReportedAndRemembered) {
  RamFileObj f("SMALL", 128, 1, 0);  // may reach 2176 bytes
  const std::string big = Pattern(3000);
  testing::internal::CaptureStderr();
  f.RF_BlockWrite(big.data(), 3000);
  const std::string err = testing::internal::GetCapturedStderr();
  // 27 is the value of EFBIG on Linux, the code GrowTo reports for a size above TopSize.
  EXPECT_EQ(err, "--------------- ERROR ---\n27\n-------------------------\n");
  EXPECT_TRUE(f.GrowthFailed());
  EXPECT_EQ(f.DataSize, 128);
  EXPECT_EQ(Content(f), big.substr(0, 128));  // what fits is kept, the rest dropped
  EXPECT_EQ(f.SeekPos, 128);

  // Growing to exactly TopSize is allowed; only a larger size is refused.
  f.RF_Grow(2176);
  f.RF_BlockWrite("x", 1);
  EXPECT_EQ(Content(f), big.substr(0, 128) + "x");
  EXPECT_TRUE(f.GrowthFailed()) << "a cut file stays marked";
}

TEST_F(RamFileTest, WritePastTheContentStaysInsideTheBlock) {
  RamFileObj f("GAP", 128, 1, 64000);
  Fill(f, "abc");
  f.RF_Seek(1000);
  // The room check sees 125 free bytes and passes, so the growth to 1003 comes from PutBytes,
  // which looks at the end of the write. The 997 zeros fill positions 3 to 999.
  f.RF_Write("xyz");
  EXPECT_GE(f.DataSize, 1003);
  EXPECT_EQ(f.ActiveSize, 1003);
  EXPECT_EQ(Content(f), "abc" + std::string(997, '\0') + "xyz");

  f.RF_Seek(5000);
  // Two growths happen here: to 1004 for the byte behind the content, then to 5001 for the
  // position itself.
  f.RF_BlockWrite("r", 1);
  EXPECT_EQ(f.ActiveSize, 5001);
  EXPECT_EQ(Content(f).substr(1003), std::string(3997, '\0') + "r");
  EXPECT_FALSE(f.GrowthFailed());

  // Beyond the largest size the write is refused, and nothing else changes.
  RamFileObj small("GAPSMALL", 128, 1, 0);
  Fill(small, "abc");
  small.RF_Seek(3000);
  testing::internal::CaptureStderr();
  // The write would end at 3003, above the limit of 2176. Position 3000 lies outside the block of
  // 128, so unlike a write that starts inside it, nothing is stored.
  small.RF_Write("xyz");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
  EXPECT_TRUE(small.GrowthFailed());
  EXPECT_EQ(Content(small), "abc");
  EXPECT_EQ(small.SeekPos, 3000);
}

TEST_F(RamFileTest, TransfersLargerThanAPageLoseNothing) {
  RamFileObj f("PAGES", 128, 1, 100000);
  const std::string big = Pattern(30000);
  // Crosses two page borders, at 12000 and 24000.
  f.RF_BlockWrite(big.data(), 30000);
  EXPECT_EQ(Content(f), big);
  std::string back(30000, '\0');
  f.RF_Seek(0);
  EXPECT_EQ(f.RF_BlockRead(back.data(), 30000), 30000);
  EXPECT_EQ(back, big);
  EXPECT_EQ(f.Data, nullptr) << "no page stays open between calls";
}

TEST_F(RamFileTest, Pages) {
  RamFileObj f("VIEW", 20000, 1, 0);
  // Nothing has been written yet: pages depend on DataSize, so they open in a file whose content
  // is empty.
  EXPECT_TRUE(f.RF_NewBlock(0));
  EXPECT_EQ(f.GlobSize, 12000);
  EXPECT_EQ(f.Data, f.content());
  f.RF_FreeBlock();
  EXPECT_TRUE(f.RF_NewBlock(15000));
  EXPECT_EQ(f.GlobSize, 5000);
  f.RF_FreeBlock();
  EXPECT_FALSE(f.RF_NewBlock(20000));
  EXPECT_FALSE(f.RF_NewBlock(-1));
  EXPECT_EQ(f.Data, nullptr);

  testing::internal::CaptureStderr();
  f.RF_FreeBlock();  // no page open
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Dealloc Error\n");
}

TEST_F(RamFileTest, LoadAndWriteDisk) {
  const std::string big = Pattern(25000);  // several load chunks and write pages
  std::ofstream(dir_ / "BIG.BIN", std::ios::binary) << big;
  std::ofstream(dir_ / "SHORT.TXT", std::ios::binary) << "hi";

  // 25000 is not a multiple of 137: moving whole records would lose the last 66 bytes. The test
  // thus shows that loading and writing work in bytes and then restore the record size.
  RamFileObj f("DISK", 128, 137, 64000);
  // The name differs from the one on disk in case, so on a case-sensitive file system the load has
  // to find it regardless.
  f.RF_LoadFile(Path("big.bin"));
  EXPECT_EQ(Content(f), big);
  EXPECT_EQ(f.SeekPos, 0);
  EXPECT_EQ(f.ElementSize, 137);
  EXPECT_EQ(f.PageSize, 12000);

  f.RF_WriteFile(Path("OUT.BIN"));
  EXPECT_FALSE(f.WriteFailed());
  EXPECT_EQ(Slurp(dir_ / "OUT.BIN"), big);
  EXPECT_EQ(f.SeekPos, f.ActiveSize);
  EXPECT_EQ(f.ElementSize, 137);

  // A shorter load replaces the content; old bytes never show through a gap written later.
  f.RF_LoadFile(Path("SHORT.TXT"));
  EXPECT_EQ(Content(f), "hi");
  f.ElementSize = 1;
  f.RF_Seek(10);
  // The block still holds bytes of the 25000-byte file behind "hi"; PutBytes has to clear
  // positions 2 to 9 before the new byte lands at 10.
  f.RF_Write("!");
  EXPECT_EQ(Content(f), std::string("hi") + std::string(8, '\0') + "!");

  RamFileObj missing("MISSING", 128, 4, 0);
  Fill(missing, "old!");
  missing.RF_LoadFile(Path("NOPE.TXT"));
  // A load that finds no file still discards the old content.
  EXPECT_EQ(missing.ActiveSize, 0);
  EXPECT_EQ(missing.ElementSize, 4);

  RamFileObj empty("EMPTY", 128, 1, 0);
  empty.RF_WriteFile(Path("EMPTY.TXT"));
  EXPECT_FALSE(empty.WriteFailed());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "EMPTY.TXT"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "EMPTY.TXT"), 0u);
}

TEST_F(RamFileTest, WriteFailuresAndCutLoadsAreVisible) {
  RamFileObj f("FAIL", 128, 1, 0);
  Fill(f, "data");
  f.RF_WriteFile(Path("NODIR/OUT.TXT"));
  EXPECT_TRUE(f.WriteFailed());
  // The flag describes the latest write only, so a success clears the earlier failure, unlike
  // GrowthFailed.
  f.RF_WriteFile(Path("OUT.TXT"));
  EXPECT_FALSE(f.WriteFailed());
  EXPECT_EQ(Slurp(dir_ / "OUT.TXT"), "data");

  RamFileObj empty("EMPTYFAIL", 128, 1, 0);
  empty.RF_WriteFile(Path("NODIR/EMPTY.TXT"));
  EXPECT_TRUE(empty.WriteFailed());

  const std::string big = Pattern(5000);
  std::ofstream(dir_ / "BIG.BIN", std::ios::binary) << big;
  RamFileObj small("CUT", 128, 1, 0);  // may reach 2176 bytes
  testing::internal::CaptureStderr();
  small.RF_LoadFile(Path("BIG.BIN"));
  const std::string err = testing::internal::GetCapturedStderr();
  // The first and last match coincide only if the word occurs once. The refused room check makes
  // PutBytes skip its own growth, which would report again.
  EXPECT_EQ(err.find("ERROR"), err.rfind("ERROR")) << "one report per load: " << err;
  EXPECT_TRUE(small.GrowthFailed());
  EXPECT_LE(small.ActiveSize, small.TopSize);
  EXPECT_EQ(Content(small), big.substr(0, static_cast<size_t>(small.ActiveSize)));
}

TEST_F(RamFileTest, Registry) {
  FileObj first = RamOpenFile("temp.res", 0, 1, 512);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name, "TEMP.RES");
  EXPECT_EQ(first->DataSize, 128);  // initial sizes below 128 are raised
  EXPECT_EQ(first->TopSize, 512 + 2048);
  EXPECT_EQ(GetFileHandle("Temp.Res"), first);
  const int slot = FindFile("TEMP.RES");
  ASSERT_GE(slot, 1);
  EXPECT_EQ(FileList[slot], first);

  testing::internal::CaptureStderr();
  FileObj second = RamOpenFile("TEMP.RES", 256, 1, 512);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FILE ALREADY LOADED TEMP.RES\n");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(GetFileHandle("temp.res"), first) << "lookups keep finding the first";

  RamCloseFile("temp.res");
  // Closing by name removes the first match, the file in the lower slot, and so uncovers the
  // second.
  EXPECT_EQ(GetFileHandle("TEMP.RES"), second);
  RamCloseFile("TEMP.RES");
  EXPECT_EQ(GetFileHandle("TEMP.RES"), nullptr);
  EXPECT_EQ(FindFile("TEMP.RES"), -1);
  RamCloseFile("TEMP.RES");  // not registered: ignored

  const std::string long_name(70, 'n');
  FileObj cut = RamOpenFile(long_name, 128, 1, 0);
  EXPECT_EQ(cut->Name.size(), 64u);
  // The stored name is cut to 64 characters but the wanted one is not, so the 70-character name
  // finds nothing. Closing therefore also needs the cut form.
  EXPECT_EQ(FindFile(long_name), -1);
  EXPECT_EQ(GetFileHandle(std::string(64, 'N')), cut);
  RamCloseFile(std::string(64, 'n'));
}

TEST_F(RamFileTest, SlotsAreReused) {
  RamOpenFile("A", 128, 1, 0);
  RamOpenFile("B", 128, 1, 0);
  const int b = FindFile("B");
  RamCloseFile("A");
  RamOpenFile("C", 128, 1, 0);
  // The lowest free slot is taken, so C gets the one A left, ahead of B.
  EXPECT_LT(FindFile("C"), b);
  RamCloseFile("B");
  RamCloseFile("C");
}

TEST_F(RamFileTest, FullTableIsDumpedAndEndsTheProgramAsAFailure) {
  // The expected dump pairs slot i with file Fi, which holds only if the table starts empty.
  for (int slot = 1; slot <= FileMax; ++slot) ASSERT_EQ(FileList[slot], nullptr);
  const std::string dir = dir_.string();
  // The block runs in a child process, so its open files and its change of directory do not reach
  // this one. The directory matters because the dump is written under a relative name. The first
  // message proves that the 250th file still opened, and the exit codes 99 and 0 tell a failed
  // chdir and a call that returned from the expected end.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::_Exit(99);
        for (int i = 1; i <= kFileOpenLimit; ++i) RamOpenFile(std::string("F").append(std::to_string(i)), 0, 1, 0);
        std::fputs("all 250 open\n", stderr);
        RamOpenFile("ONE.TOO.MANY", 0, 1, 0);
        std::_Exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "all 250 open\nDumping\n");

  const std::string dump = Slurp(dir_ / "FASTDUMP.TXT");
  std::string want;
  for (int i = 1; i <= kFileOpenLimit; ++i) {
    std::string number = std::to_string(i);
    // Slot numbers are padded to three places, so slot 7 gives an at sign, two spaces and 7, then
    // "F7" in quotes.
    want.append("@").append(3 - number.size(), ' ').append(number).append(" \"F").append(number).append("\"\r\n");
  }
  EXPECT_EQ(dump, want);
}

}  // namespace
}  // namespace qv::foundation
