/*
 * Checks the two area indexes from both ends: the lines built for writing, the fixed-size entries,
 * and the tables loaded from such lines. Expected identifiers are computed with the foundation
 * checksum and hex routines, so the tests pin down which text is hashed, not the checksum values.
 * The later tests join the two halves: built lines go to the loaders as text, then through a file
 * on disk, and last through the configured index directory.
 */
#include "formats/areaindex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/checksum.h"
#include "foundation/config.h"
#include <fstream>

namespace qv::formats {
namespace {

using foundation::ShortString;

std::string Id(const char* name) { return foundation::Long2Hex(foundation::StringCRC(name)).str(); }

// The blank after the last comma is part of the title. The load tests below expect it back in
// BaseName, so trimming it on either side breaks them.
TEST(AreaLines, FixedFirstLines) {
  EXPECT_EQ(MailBoxLine("D:\\HOST\\MAIL\\"), Id("MAILBOX") + ",D:\\HOST\\MAIL\\MAILBOX, Private Mail Box");
  // The directory comes out twice: alone as the file path, then with NEWFILES joined on as the
  // base path. The separator is the one the caller passed in; none is added.
  EXPECT_EQ(NewFilesLine("/srv/host/new/"),
            Id("NEWFILES") + ",/srv/host/new/,/srv/host/new/NEWFILES, New Files");
}

TEST(AreaLines, MessageAreaFromItem) {
  struct Case {
    std::string dat1, disp;
    std::string short_name, directory, line_rest;
  };
  // The third case shows what is cleaned and what is not: the blanks around dat1 vanish from
  // BasePath but stay in Directory and ShortName, and the title keeps its leading blank. "Local"
  // has no separator, so its Directory is empty and the whole text is the short name.
  const Case cases[] = {
      {"D:\\Host\\Msgs\\General", "General talk, all welcome", "General", "D:\\Host\\Msgs\\",
       ",D:\\HOST\\MSGS\\GENERAL,General talk, all welcome"},
      {"/srv/host/msgs/Chat", "Chat", "Chat", "/srv/host/msgs/", ",/SRV/HOST/MSGS/CHAT,Chat"},
      {"  D:\\M\\Tech  ", " Tech", "Tech  ", "  D:\\M\\", ",D:\\M\\TECH, Tech"},
      {"Local", "", "Local", "", ",LOCAL,"},
  };
  for (const Case& c : cases) {
    const MsgAreaItem a = MsgAreaFromItem(c.dat1, c.disp);
    EXPECT_EQ(a.ShortName, c.short_name) << c.dat1;
    EXPECT_EQ(a.Directory, c.directory) << c.dat1;
    // The hash covers the short name as written, so "Tech  " is hashed with its two trailing
    // blanks although the path in the line ends in TECH.
    EXPECT_EQ(a.Handle, foundation::StringCRC(c.short_name)) << c.dat1;
    EXPECT_EQ(a.line, foundation::Long2Hex(a.Handle).str() + c.line_rest) << c.dat1;
  }
  // The identifier keeps the source's letter case.
  EXPECT_NE(MsgAreaFromItem("D:\\M\\Tech", "").Handle, MsgAreaFromItem("D:\\M\\TECH", "").Handle);
}

TEST(AreaLines, FileAreaFromItem) {
  struct Case {
    std::string dat1;
    std::string base, directory, short_name, file_path;
  };
  // The file directory must end in exactly one separator: three trailing backslashes shrink to
  // one, none gains one, and a path with forward slashes ends in '/'. The blank after the comma in
  // the first case is cleaned away.
  const Case cases[] = {
      {"d:\\host\\fbase\\Uploads, d:\\host\\files\\up\\\\\\", "D:\\HOST\\FBASE\\UPLOADS",
       "D:\\HOST\\FBASE\\", "UPLOADS", "D:\\HOST\\FILES\\UP\\"},
      {"d:\\f\\Games,d:\\files\\games", "D:\\F\\GAMES", "D:\\F\\", "GAMES", "D:\\FILES\\GAMES\\"},
      {"/srv/fb/docs,/srv/files/docs//", "/SRV/FB/DOCS", "/SRV/FB/", "DOCS", "/SRV/FILES/DOCS/"},
  };
  for (const Case& c : cases) {
    const FileAreaItem a = FileAreaFromItem(c.dat1, "Title, with comma");
    EXPECT_EQ(a.BasePath, c.base) << c.dat1;
    EXPECT_EQ(a.Directory, c.directory) << c.dat1;
    EXPECT_EQ(a.ShortName, c.short_name) << c.dat1;
    EXPECT_EQ(a.FilePath, c.file_path) << c.dat1;
    // Unlike a message area, a file area hashes the name after upper-casing: "Uploads" in the
    // source gives the checksum of "UPLOADS".
    EXPECT_EQ(a.Handle, foundation::StringCRC(c.short_name)) << c.dat1;
    EXPECT_EQ(a.line, foundation::Long2Hex(a.Handle).str() + "," + c.file_path + "," + c.base +
                          ",Title, with comma");
  }
}

TEST(AreaLines, AppendedWholeAndFailureReported) {
  foundation::RamFileObj list(kMsgListName, kAreaListInitial, kAreaListElement, kAreaListMax);
  // 14 characters of fields and 300 of title make 314, more than the 255 a short string can hold,
  // so the line survives only if it is appended without passing through one.
  const std::string longline = "0000000A,D:\\X," + std::string(300, 't');
  EXPECT_TRUE(AppendAreaLine(list, "A,B,C"));
  EXPECT_TRUE(AppendAreaLine(list, longline));
  const std::string want = "A,B,C\r\n" + longline + "\r\n";
  ASSERT_EQ(list.ActiveSize, static_cast<int32_t>(want.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.content()), want.size()), want);

  // With a maximum of 1 the list must refuse data at some point. The loop stops at the first
  // refusal and does not care which append it is; 100 appends are just an upper bound.
  foundation::RamFileObj tiny("TINY.LIST", 1, 1, 1);
  bool ok = true;
  for (int i = 0; i < 100 && ok; ++i) ok = AppendAreaLine(tiny, std::string(100, 'x'));
  EXPECT_FALSE(ok);
}

TEST(AreaEntries, RecordLayout) {
  MsgAreaEntry m{0x01020304, "D:\\M\\A", " Title"};
  uint8_t b[kMsgAreaEntryBytes];
  // The handle is stored low byte first, so 0x01020304 begins with 0x04. Each text then takes 65
  // bytes: BasePath starts at 4 and BaseName at 69, and the entry ends at 4 + 2 * 65 = 134.
  EncodeMsgAreaEntry(m, b);
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 6);  // BasePath's length byte, then 64 bytes
  EXPECT_EQ(b[5], 'D');
  EXPECT_EQ(b[4 + 65], 6);  // BaseName
  EXPECT_EQ(b[4 + 65 + 1], ' ');
  const MsgAreaEntry m2 = DecodeMsgAreaEntry(b);
  EXPECT_EQ(m2.Handle, m.Handle);
  EXPECT_EQ(m2.BasePath, m.BasePath);
  EXPECT_EQ(m2.BaseName, m.BaseName);

  // A negative handle checks that the sign survives: -2 is stored as FE FF FF FF. The 70-character
  // title checks that encoding cuts to 64 instead of running past the entry, which ends at 4 + 3 *
  // 65 = 199.
  FileAreaEntry f{-2, "D:\\F\\", "D:\\B\\X", std::string(70, 'n')};
  uint8_t c[kFileAreaEntryBytes];
  EncodeFileAreaEntry(f, c);
  EXPECT_EQ(c[0], 0xFE);
  EXPECT_EQ(c[3], 0xFF);
  EXPECT_EQ(c[4 + 65 + 65], 64);  // cut to 64
  const FileAreaEntry f2 = DecodeFileAreaEntry(c);
  EXPECT_EQ(f2.Handle, -2);
  EXPECT_EQ(f2.FilePath, f.FilePath);
  EXPECT_EQ(f2.BasePath, f.BasePath);
  EXPECT_EQ(f2.BaseName, std::string(64, 'n'));
}

TEST(AreaIndexLoad, MessageAreas) {
  const std::string title70(70, 'T');
  // Seven lines give five entries, since the empty line and the line of three blanks are skipped.
  // A repeated identifier is not merged, and a line with a bad identifier and empty fields still
  // counts.
  const std::string text = MailBoxLine("D:\\MAIL\\") + "\r\n" +
                           "\r\n   \r\n" +  // blank lines: no entry
                           "0000ABCD,D:\\M\\GENERAL,General, and more\r\n" +
                           "0000ABCD,/srv/m/GENERAL," + title70 + "\n" +  // same id twice; LF only
                           "zz,,\r\n" +                                   // bad id, empty fields
                           "00000001,D:\\M\\LONG," + std::string(230, 'L') + "\r\n";
  MessageObj m;
  m.LoadText(text);
  ASSERT_EQ(m.Count(), 5);
  const MsgAreaEntry e0 = m.Entry(0);
  EXPECT_EQ(e0.Handle, foundation::StringCRC("MAILBOX"));
  EXPECT_EQ(e0.BasePath, "D:\\MAIL\\MAILBOX");
  EXPECT_EQ(e0.BaseName, " Private Mail Box");
  EXPECT_EQ(m.Entry(1).Handle, 0xABCD);
  EXPECT_EQ(m.Entry(1).BaseName, "General, and more");
  EXPECT_EQ(m.Entry(2).Handle, 0xABCD);
  // Loading takes the path's letter case as it stands; upper-casing belongs to the writing side.
  EXPECT_EQ(m.Entry(2).BasePath, "/srv/m/GENERAL");
  EXPECT_EQ(m.Entry(2).BaseName, std::string(64, 'T'));
  // Compared with Hex2Long itself, so no particular value is required for a bad identifier, only
  // that the loader uses that routine.
  EXPECT_EQ(m.Entry(3).Handle, foundation::Hex2Long("zz"));
  EXPECT_EQ(m.Entry(3).BasePath, "");
  // A line longer than 200 characters is one entry, not two.
  EXPECT_EQ(m.Entry(4).BaseName, std::string(64, 'L'));
  // Indexes start at 0, so with five entries 5 is the first one out of range.
  EXPECT_EQ(m.Entry(5).Handle, 0);  // out of range: empty
  EXPECT_EQ(m.HiNew, -1);
  EXPECT_EQ(m.LastCheck, -1);
  EXPECT_FALSE(m.BaseOpen);
}

TEST(AreaIndexLoad, FileAreas) {
  GoFObj f;
  // The source path is in mixed case, but the writer hashes and stores the upper-cased form, hence
  // "UP" in the checks below.
  f.LoadText(NewFilesLine("D:\\NEW\\") + "\r\n" + FileAreaFromItem("d:\\b\\Up,d:\\f\\up", "Uploads, new").line +
             "\r\n");
  ASSERT_EQ(f.Count(), 2);
  const FileAreaEntry e0 = f.Entry(0);
  EXPECT_EQ(e0.Handle, foundation::StringCRC("NEWFILES"));
  EXPECT_EQ(e0.FilePath, "D:\\NEW\\");
  EXPECT_EQ(e0.BasePath, "D:\\NEW\\NEWFILES");
  EXPECT_EQ(e0.BaseName, " New Files");
  const FileAreaEntry e1 = f.Entry(1);
  EXPECT_EQ(e1.Handle, foundation::StringCRC("UP"));
  EXPECT_EQ(e1.FilePath, "D:\\F\\UP\\");
  EXPECT_EQ(e1.BasePath, "D:\\B\\UP");
  EXPECT_EQ(e1.BaseName, "Uploads, new");
}

// What the compiler writes, the User Manager loads.
TEST(AreaIndexLoad, WrittenByTheCompilerSideLoadedFromDisk) {
  // mkdtemp replaces the six X characters in place, so the string must be writable, and the path
  // may be built from it only afterwards.
  std::string dir = ::testing::TempDir() + "area_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/MSGLIST.DAT";

  // Runs before the file is written, so the path names nothing yet and must give an empty index,
  // not an error.
  MessageObj missing;
  missing.LoadFile(path);
  EXPECT_EQ(missing.Count(), 0);

  foundation::RamFileObj list("AREA.TEST.LIST", kAreaListInitial, kAreaListElement, kAreaListMax);
  ASSERT_TRUE(AppendAreaLine(list, MailBoxLine("/srv/mail/")));
  const MsgAreaItem a = MsgAreaFromItem("/srv/msgs/Chat", "Chat, and such");
  ASSERT_TRUE(AppendAreaLine(list, a.line));
  list.RF_WriteFile(path);
  // Checked before loading, so that a failed write is reported as such and not as a wrong entry
  // count.
  ASSERT_FALSE(list.WriteFailed());

  MessageObj m;
  m.LoadFile(path);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Entry(1).Handle, a.Handle);
  EXPECT_EQ(m.Entry(1).BasePath, "/SRV/MSGS/CHAT");
  EXPECT_EQ(m.Entry(1).BaseName, "Chat, and such");
  std::filesystem::remove_all(dir);
}

// Start-up: both indexes from the configured index directory.
TEST(AreaIndexLoad, InitFindsTheIndexDirectory) {
  std::string home = ::testing::TempDir() + "areahome_XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  std::filesystem::create_directories(home + "/idx");
  // The value ends in a separator because Init puts the file name straight after it. Each
  // temporary stream closes at the end of its statement, so the files are complete before anything
  // reads them; binary mode keeps CR LF as written.
  std::ofstream(home + "/QV_DIRS.INI", std::ios::binary) << "INDEXDIR=" << home << "/idx/\r\n";
  std::ofstream(home + "/idx/MSGLIST.DAT", std::ios::binary)
      << MailBoxLine("/srv/mail/") << "\r\n" << MsgAreaFromItem("/srv/m/Chat", "Chat").line << "\r\n";
  std::ofstream(home + "/idx/FILELIST.DAT", std::ios::binary) << NewFilesLine("/srv/new/") << "\r\n";

  const std::string cfg = "CFG=" + home;
  const char* argv[] = {"qv_user", cfg.c_str()};
  // Order matters: the command line says where the configuration lives, loading it supplies
  // INDEXDIR, and only then can Init find the two files.
  foundation::SetCommandLine(2, argv);
  foundation::Load_QV_INI();
  MessageObj m;
  m.Init();
  GoFObj f;
  f.Init();
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Entry(1).BaseName, "Chat");
  EXPECT_EQ(f.Count(), 1);
  EXPECT_EQ(f.Entry(0).BaseName, " New Files");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace qv::formats
