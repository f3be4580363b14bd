// The built program on fixture hosts: every output file compared byte for byte with what the
// rules of the compiler give for the fixture, written out here by hand.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/instance.h"
#include "compiler/testhost.h"
#include "draw/iconlib.h"
#include "foundation/checksum.h"

namespace qv::compiler {
namespace {

namespace fs = std::filesystem;
using testing::FixtureHex;
using testing::FixtureHost;
using testing::Lines;
using testing::LzExpand;
using testing::ReadFile;

std::string Hex8(const std::string& text) {
  return foundation::Long2Hex(foundation::StringCRC(foundation::ShortString(text))).str();
}

// The first 1024 bytes shifted bit by bit through the polynomial 1021 from 0, without the
// closing zero bytes.
std::string IconSum(const draw::T_IconDat& rec) {
  uint16_t crc = 0;
  for (int i = 0; i < 1024; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = crc & 0x8000;
      crc = static_cast<uint16_t>((crc << 1) | ((rec[i] >> bit) & 1));
      if (top) crc ^= 0x1021;
    }
  }
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int sh = 12; sh >= 0; sh -= 4) s += digits[(crc >> sh) & 15];
  return s;
}

draw::T_IconDat IconImage(uint8_t seed) {
  draw::T_IconDat d{};
  for (int i = 0; i < 2048; ++i) d[i] = static_cast<uint8_t>(i < 1024 ? (i * seed + i / 32) % 255 : seed);
  return d;
}

// Every file of the host tree but the captured output, by path below the root.
std::map<std::string, std::string> TreeFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel == "stdout.txt" || rel == "stderr.txt" || rel.starts_with("locks")) continue;
    files[rel] = e.is_directory() ? "<dir>" : ReadFile(e.path());
  }
  return files;
}

// The paths whose entry differs between two captures of a tree (made, removed or changed).
std::set<std::string> Changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> changed;
  for (const auto& [path, bytes] : before) {
    auto it = after.find(path);
    if (it == after.end() || it->second != bytes) changed.insert(path);
  }
  for (const auto& [path, bytes] : after) {
    if (!before.count(path)) changed.insert(path);
  }
  return changed;
}

struct Result {
  int code = -1;
  std::string out, err;
};

class SysbuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(host.root.empty());
    prog = host.Path("prog");
    fs::create_directories(prog);
    fs::copy_file(QV_SYSBUILD, prog / "sysbuild");
    std::string pal;
    for (int i = 0; i < 256; ++i) pal += std::to_string(i) + "," + std::to_string(255 - i) + ",0\r\n";
    testing::WriteFile(prog / "Pal.dat", pal);
    lock_dir = host.Path("locks");
  }

  Result Run(const std::string& args = "--headless CFG=" + std::string(), const std::string& env = "") {
    const std::string out = host.Path("stdout.txt"), err = host.Path("stderr.txt");
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC " + env + " QV_LOCK_DIR=" + lock_dir.string() +
                            " QV_DRIVE_H=" + host.root.string() + " " + (prog / "sysbuild").string() + " " +
                            args + " >" + out + " 2>" + err + " </dev/null";
    const int st = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  Result RunHost() { return Run("--headless CFG=" + host.root.string()); }

  void Design(const std::string& name, const std::string& stream) { host.Write("designs/" + name, stream); }
  void Folder(const std::string& name, const std::string& text) { host.Write("folders/" + name, text); }
  std::string SourceHex(const std::string& rel) {
    const fs::path p = host.Path(rel);
    return FixtureHex(p.filename().string(), fs::file_size(p));
  }
  std::set<std::string> CompiledNames() {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(host.Path("compiled"))) names.insert(e.path().filename().string());
    return names;
  }
  std::string Compiled(const std::string& name) { return ReadFile(host.Path("compiled/" + name)); }

  // H: is the host root, so that folder sources can use the host's own DOS paths.
  void DosConfig(const std::string& cfg) {
    host.Write("QV_DIRS.INI", Lines({"[DIRS]", "QVLAUNCHDIR=H:\\launch", "CompiledDir=H:\\compiled",
                                     "DesignsDir=H:\\designs\\", "FoldersDir=H:\\folders",
                                     "BitMapsDir=H:\\bitmaps", "MailBoxDir=H:\\MAIL",
                                     "NewFilesDir=H:\\NEW", "IndexDir=H:\\index"}));
    host.Write("QV_CFG.INI", cfg);
  }

  FixtureHost host;
  fs::path prog, lock_dir;
};

TEST_F(SysbuildTest, CompilesTheWholeHost) {
  DosConfig(Lines({"[INTRO_SEQUENCE]", "INTRO1.DES", "intro2.des", "[COMPILE_ALSO]", "EXTRA.DES", "EXTRA2",
                   "missing.des", "[OTHER]", "NOTME.DES"}));
  const draw::T_IconDat ico_a = IconImage(3), ico_b = IconImage(7);
  {
    draw::IconLibraryWriter w;
    w.AddIcon(0x0000012A, ico_a);
    w.AddIcon(static_cast<int32_t>(0xC6C8E04A), ico_b);
    w.AddIcon(0x0000012A, IconImage(9));  // a second record of a key is never found
    std::string error;
    fs::create_directories(host.Path("launch"));
    ASSERT_TRUE(w.WriteLibrary(host.Path("launch/").string(), "ICONBASE", error)) << error;
  }
  const std::string logo = testing::DesWindow(0, 0, 300, 200) + testing::DesText(10, 10, "GWT", "GIFT") +
                           testing::DesImage(5, 5, "TITLE", "LOGO.BMP") + "\r\n" +
                           testing::DesImage(50, 5, "TITLE", "LOGO.BMP") + testing::DesIcon(100, 100, "0000012A");
  Design("LOGO.DES", logo);
  Design("MENU.DES", testing::DesWindow(0, 0, 100, 100));
  const std::string intro = testing::DesWindow(0, 0, 640, 480) + testing::DesIcon(1, 1, "C6C8E04A") +
                            testing::DesImage(2, 2, "PRESS", "PRESS.PCX");
  Design("INTRO1.DES", intro);
  Design("LOGON.DES", testing::DesWindow(1, 1, 2, 2));
  Design("EXTRA.DES", "no items at all");
  Design("EXTRA2.DES", testing::DesWindow(3, 3, 9, 9));
  Design("NOTME.DES", "x");
  host.Write("bitmaps/LOGO.BMP", "BM logo bytes");
  host.Write("bitmaps/PRESS.PCX", std::string("\x0A\x05\x01pcx", 6));

  Folder("ROOT.FLD", Lines({"[WINDOW]", "TITLE=Main Menu", "SIZE=640,480", "TYPE=ICON", "COLOR=3",
                            "IMAGE=logo.pcx", "[DATA]",
                            "ID=(1) FUNC=(folder) DAT1=(NEWS) ICON=(0000012A) XY=(10,20) DISP=(News)",
                            "ID=(2) FUNC=(FOLDER) DAT1=(files.fld) ICON=(3b01fced) XY=(60,20) DISP=(Files) "
                            "ACC=(5) TAGS=(A)",
                            "ID=(3) FUNC=(TEMPLATE) DAT1=(menu ) ICON=(DEADBEEF) XY=(110,20) DISP=(About us)",
                            "ID=(4) FUNC=(LOGOFF) DISP=(Bye)", ";ID=(5) FUNC=(FOLDER) DAT1=(HIDDEN) DISP=(x)",
                            "no function here", "ID=(6) FUNC=() DISP=(empty function)"}));
  Folder("NEWS.FLD", Lines({"[window]", "TITLE=News", "TYPE=LIST", "IMAGE=NOPE", "[DATA]",
                            "ID=(1) FUNC=(MSGLIST) DAT1=(H:\\MSG\\General) ICON=(0000012A) XY=(1,1) DISP=(General, chat)",
                            "ID=(2) FUNC=(msglist) DAT1=(H:\\MSG\\Sub\\Talk) DISP=(Talk)"}));
  Folder("FILES.FLD", Lines({"[WINDOW]", "TYPE=TREE", "[DATA]",
                             "ID=(1) FUNC=(FILELIST) DAT1=(h:\\areas\\games,h:\\dl\\games\\\\\\) DEPTH=(1) DISP=(Games)",
                             "ID=(2) FUNC=(FILELIST) DAT1=(H:\\AREAS\\UPLOADS) DEPTH=(1) DISP=(Uploads)",
                             "ID=(3) FUNC=(FOLDER) DAT1=(NEWS) DEPTH=(2) ICON=(0000012A) DISP=(News again)"}));
  Folder("HIDDEN.FLD", Lines({"[DATA]"}));

  const Result r = RunHost();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Tree Structure\nFolder - ROOT\nDesign - LOGO\nDesign - MENU\n"
                   "Folder - FILES\nFolder - NEWS\nDesign - INTRO1\nDesign - LOGON\nDesign - EXTRA\n"
                   "Design - EXTRA2\nIcon - 0000012A\nIcon - 3B01FCED\nIcon - DEADBEEF\nIcon - \n"
                   "Icon - C6C8E04A\nMaster Menu Index\nMaster Message Index\nMaster File Index\nComplete\n");

  // An item of function "folder" is compiled as FOLDER but not walked: only FOLDER as written is.
  EXPECT_EQ(ReadFile(prog / "TREE.DAT"), Lines({"ROOT", "FILES", "NEWS"}));

  const std::string root = SourceHex("folders/ROOT.FLD"), news = SourceHex("folders/NEWS.FLD"),
                    files = SourceHex("folders/FILES.FLD"), d_logo = SourceHex("designs/LOGO.DES"),
                    d_menu = SourceHex("designs/MENU.DES"), d_intro = SourceHex("designs/INTRO1.DES"),
                    d_logon = SourceHex("designs/LOGON.DES"), d_extra = SourceHex("designs/EXTRA.DES"),
                    d_extra2 = SourceHex("designs/EXTRA2.DES");
  EXPECT_EQ(Compiled("MENUIDX.RES"),
            Lines({"D_LOGO=" + d_logo, "MENU=" + d_menu, "ROOT=" + root, "FILES=" + files, "NEWS=" + news,
                   "INTRO1=" + d_intro, "LOGON=" + d_logon, "EXTRA=" + d_extra,
                   "EXTRA2=" + d_extra2}));

  const std::string sum_a = IconSum(ico_a), sum_b = IconSum(ico_b);
  EXPECT_EQ(Compiled("RESLIST.DAT"),
            Lines({"RES=" + root, "RES=" + d_logo, "RES=" + d_menu, "RES=" + files, "RES=" + news,
                   "RES=" + d_intro, "IMG=PRESS.PCX", "RES=" + d_logon, "RES=" + d_extra, "RES=" + d_extra2,
                   "RES=00000000", "IMG=TITLE.BMP", "IMG=PRESS.PCX", "ICO=" + sum_a + ",0000012A",
                   "ICO=0,3B01FCED", "ICO=0,DEADBEEF", "ICO=0,", "ICO=" + sum_b + ",C6C8E04A"}));

  EXPECT_EQ(LzExpand(Compiled(root + ".RES")),
            Lines({"[WINDOW]", "TITLE=Main Menu", "SIZE=640,480", "TYPE=ICON", "IMAGE=D_LOGO", "[DATA]",
                   "ID=(1) FUNC=(FOLDER) DATA=(NEWS) ACC=() TAGS=() XY=(10,20) ICON=(0000012A) DISP=(News)",
                   "ID=(2) FUNC=(FOLDER) DATA=(files.fld) ACC=(5) TAGS=(A) XY=(60,20) ICON=(3b01fced) "
                   "DISP=(Files)",
                   "ID=(3) FUNC=(TEMPLATE) DATA=(menu ) ACC=() TAGS=() XY=(110,20) ICON=(DEADBEEF) "
                   "DISP=(About us)",
                   "ID=(4) FUNC=(LOGOFF) DATA=() ACC=() TAGS=() XY=() ICON=() DISP=(Bye)",
                   "ID=(5) FUNC=(FOLDER) DATA=(HIDDEN) ACC=() TAGS=() XY=() ICON=() DISP=(x)"}));
  const std::string general = Hex8("General"), talk = Hex8("Talk");
  EXPECT_EQ(LzExpand(Compiled(news + ".RES")),
            Lines({"[WINDOW]", "TITLE=News", "TYPE=LIST", "[DATA]",
                   "ID=(1) FUNC=(MSGLIST) DATA=(" + general + ") ACC=() TAGS=() ICON=(0000012A) DISP=(General, chat)",
                   "ID=(2) FUNC=(MSGLIST) DATA=(" + talk + ") ACC=() TAGS=() ICON=() DISP=(Talk)"}));
  const std::string games = Hex8("GAMES"), uploads = Hex8("UPLOADS");
  EXPECT_EQ(LzExpand(Compiled(files + ".RES")),
            Lines({"[WINDOW]", "TYPE=TREE", "[DATA]",
                   "ID=(1) FUNC=(FILELIST) DATA=(" + games + ") ACC=() TAGS=() DEPTH=(1) ICON=() DISP=(Games)",
                   "ID=(2) FUNC=(FILELIST) DATA=(" + uploads + ") ACC=() TAGS=() DEPTH=(1) ICON=() DISP=(Uploads)",
                   "ID=(3) FUNC=(FOLDER) DATA=(NEWS) ACC=() TAGS=() DEPTH=(2) ICON=(0000012A) DISP=(News again)"}));

  // Designs compile to their own bytes; icons to their raw records; bitmaps are copied.
  EXPECT_EQ(LzExpand(Compiled(d_logo + ".RES")), logo);
  EXPECT_EQ(LzExpand(Compiled(d_intro + ".RES")), intro);
  EXPECT_EQ(LzExpand(Compiled(d_extra + ".RES")), "no items at all");
  EXPECT_EQ(LzExpand(Compiled("0000012A.ICO")), std::string(ico_a.begin(), ico_a.end()));
  EXPECT_EQ(LzExpand(Compiled("C6C8E04A.ICO")), std::string(ico_b.begin(), ico_b.end()));
  EXPECT_EQ(Compiled("TITLE.BMP"), "BM logo bytes");
  EXPECT_EQ(Compiled("PRESS.PCX"), std::string("\x0A\x05\x01pcx", 6));
  const std::set<std::string> expected_names = {
      "MENUIDX.RES", "RESLIST.DAT", root + ".RES", news + ".RES", files + ".RES", d_logo + ".RES",
      d_menu + ".RES", d_intro + ".RES", d_logon + ".RES", d_extra + ".RES", d_extra2 + ".RES",
      "0000012A.ICO", "C6C8E04A.ICO", "TITLE.BMP", "PRESS.PCX"};
  EXPECT_EQ(CompiledNames(), expected_names);

  const std::string msg_line1 = Hex8("MAILBOX") + ",H:\\MAIL\\MAILBOX, Private Mail Box";
  EXPECT_EQ(ReadFile(host.Path("index/MSGLIST.DAT")),
            Lines({msg_line1, general + ",H:\\MSG\\GENERAL,General, chat", talk + ",H:\\MSG\\SUB\\TALK,Talk"}));
  EXPECT_EQ(ReadFile(host.Path("index/FILELIST.DAT")),
            Lines({Hex8("NEWFILES") + ",H:\\NEW\\,H:\\NEW\\NEWFILES, New Files",
                   games + ",H:\\DL\\GAMES\\,H:\\AREAS\\GAMES,Games", uploads + ",\\,H:\\AREAS\\UPLOADS,Uploads"}));
  // The areas' directories are made.
  EXPECT_TRUE(fs::is_directory(host.Path("MSG/Sub")));
  EXPECT_TRUE(fs::is_directory(host.Path("AREAS")));

  // A second run empties the compiled directory first and gives the same files.
  host.Write("compiled/STALE.RES", "old");
  const Result again = RunHost();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(CompiledNames(), expected_names);
}

TEST_F(SysbuildTest, EmptyTreeStillWritesTheIndexes) {
  host.WriteConfig();
  const Result r = RunHost();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Tree Structure\nMaster Menu Index\nMaster Message Index\nMaster File Index\nComplete\n");
  EXPECT_EQ(ReadFile(prog / "TREE.DAT"), Lines({"ROOT"}));
  EXPECT_EQ(Compiled("MENUIDX.RES"), "");
  EXPECT_EQ(Compiled("RESLIST.DAT"), Lines({"RES=00000000"}));
  const std::string r_ = host.root.string();
  EXPECT_EQ(ReadFile(host.Path("index/MSGLIST.DAT")),
            Lines({Hex8("MAILBOX") + "," + r_ + "/mail/MAILBOX, Private Mail Box"}));
  EXPECT_EQ(ReadFile(host.Path("index/FILELIST.DAT")),
            Lines({Hex8("NEWFILES") + "," + r_ + "/newfiles/," + r_ + "/newfiles/NEWFILES, New Files"}));
}

TEST_F(SysbuildTest, NoCompiledDirectoryTouchesNothing) {
  host.Write("QV_DIRS.INI", Lines({"FoldersDir=" + host.Path("folders").string()}));
  host.Write("QV_CFG.INI", "");
  const Result r = RunHost();
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "No COMPILED Directory\n");
  EXPECT_FALSE(fs::exists(prog / "TREE.DAT"));
}

TEST_F(SysbuildTest, SecondCopyIsRefused) {
  host.WriteConfig();
  ::setenv("QV_LOCK_DIR", lock_dir.c_str(), 1);
  platform::fs::InstanceLock held;
  ASSERT_TRUE(held.Acquire("sysbuild"));
  const Result r = RunHost();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Only one copy of this program can be loaded at a time.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(host.Path("compiled")));
}

// Without its palette the program stops before it makes anything: no launch directory, no icon
// library, also when started in an empty directory.
TEST_F(SysbuildTest, MissingPaletteStopsStartUpBeforeAnythingIsMade) {
  host.WriteConfig();
  fs::remove(prog / "Pal.dat");
  const auto before = TreeFiles(host.root);
  Result r = RunHost();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Pal.dat"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Changed(before, TreeFiles(host.root)), std::set<std::string>{});

  r = Run("--headless");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Pal.dat"), std::string::npos) << r.err;
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(prog)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"sysbuild"});
}

// A display that is named but cannot be opened: the run goes on without a window, as with
// --headless, and ends, also where the window would wait for the operator or ask about a second copy.
TEST_F(SysbuildTest, DisplayThatCannotBeOpenedRunsWithoutAWindow) {
  ::unsetenv("SDL_VIDEODRIVER");
  // SDL's D-Bus library keeps an allocation when the display fails; our code is leak-checked elsewhere.
  const std::string display = "DISPLAY=:64999 ASAN_OPTIONS=${ASAN_OPTIONS}:detect_leaks=0";
  host.WriteConfig();
  Result r = Run("CFG=" + host.root.string(), display);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Tree Structure\nMaster Menu Index\nMaster Message Index\nMaster File Index\nComplete\n");
#ifdef QV_SYSBUILD_HAS_WINDOW
  EXPECT_NE(r.err.find("DISPLAY=:64999 cannot be opened; running without a window"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << "Wayland was tried for an X display: " << r.err;
#endif

  ::setenv("QV_LOCK_DIR", lock_dir.c_str(), 1);
  {
    platform::fs::InstanceLock held;
    ASSERT_TRUE(held.Acquire("sysbuild"));
    r = Run("CFG=" + host.root.string(), display);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Only one copy of this program can be loaded at a time."), std::string::npos) << r.err;
  }

  host.Write("QV_DIRS.INI", Lines({"FoldersDir=" + host.Path("folders").string()}));
  r = Run("CFG=" + host.root.string(), display);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "No COMPILED Directory\n");
}

TEST_F(SysbuildTest, HelpAndBadUsage) {
  Result r = Run("--help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage: sysbuild"), std::string::npos);
  r = Run("--bogus");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos);
}

TEST_F(SysbuildTest, WhatCannotBeWrittenWholeIsReportedAndLeftOut) {
  host.WriteConfig(Lines({"[COMPILE_ALSO]", "BIG", "UNSAFE"}));
  // Beyond what the design's RAM file may hold (16000 + 2048 bytes).
  std::string big = testing::DesWindow(0, 0, 10, 10);
  while (big.size() <= 18048) big += testing::DesText(1, 1, "Arial", "filler text for a large design");
  Design("BIG.DES", big);
  Design("UNSAFE.DES", testing::DesImage(0, 0, "..", "\\ETC.BMP") + testing::DesImage(0, 0, "A/B", "OK.BMP") +
                           testing::DesImage(0, 0, "OK", "../../SECRET.BMP") + testing::DesImage(0, 0, "FINE", "F.BMP"));
  host.Write("bitmaps/F.BMP", "f");
  host.Write("SECRET.BMP", "secret");
  // A folder beyond its RAM file (8192 + 2048 bytes), next to one named like the run's index.
  std::string huge = Lines({"[DATA]"});
  while (huge.size() <= 10240) huge += Lines({"ID=(1) FUNC=(SHOW) DAT1=(X) DISP=(a line to fill the folder)"});
  Folder("ROOT.FLD", Lines({"[DATA]", "ID=(1) FUNC=(FOLDER) DAT1=(HUGE)", "ID=(2) FUNC=(FOLDER) DAT1=(INDEX)"}));
  Folder("HUGE.FLD", huge);
  Folder("INDEX.FLD", Lines({"[DATA]", "ID=(1) FUNC=(SHOW) DAT1=(Y)"}));

  const Result r = RunHost();
  EXPECT_EQ(r.code, 1);
  const std::string root = SourceHex("folders/ROOT.FLD"), index = SourceHex("folders/INDEX.FLD"),
                    fine = SourceHex("designs/UNSAFE.DES");
  EXPECT_EQ(r.out, "Tree Structure\nFolder - ROOT\nFolder - HUGE\nNot written, too large - Folder HUGE\n"
                   "Folder - INDEX\nDesign - BIG\nNot written, too large - Design BIG\n"
                   "Design - UNSAFE\nNot copied, unsafe image name - .. \\ETC.BMP\n"
                   "Not copied, unsafe image name - A/B OK.BMP\n"
                   "Not copied, unsafe image name - OK ../../SECRET.BMP\n"
                   "Icon - \nMaster Menu Index\nMaster Message Index\nMaster File Index\nComplete\n");
  for (const char* line : {"Not written, too large - Folder HUGE", "Not written, too large - Design BIG",
                           "Not copied, unsafe image name - OK ../../SECRET.BMP"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  }
  // The menu index still holds the folder named INDEX; nothing of the left-out files is listed.
  EXPECT_EQ(Compiled("MENUIDX.RES"), Lines({"ROOT=" + root, "INDEX=" + index, "UNSAFE=" + fine}));
  EXPECT_EQ(Compiled("RESLIST.DAT"),
            Lines({"RES=" + root, "RES=" + index, "RES=00000000", "RES=" + fine, "IMG=FINE.BMP", "ICO=0,"}));
  EXPECT_EQ(CompiledNames(), (std::set<std::string>{"MENUIDX.RES", "RESLIST.DAT", root + ".RES", index + ".RES",
                                                    fine + ".RES", "FINE.BMP"}));
}

TEST_F(SysbuildTest, IndexThatCannotBeWrittenIsReported) {
  // The index directory's parent is a plain file, so nothing can be made below it.
  host.Write("blocker", "a file");
  host.Write("QV_DIRS.INI", Lines({"CompiledDir=" + host.Path("compiled").string(),
                                   "IndexDir=" + host.Path("blocker/index").string()}));
  host.Write("QV_CFG.INI", "");
  const Result r = RunHost();
  EXPECT_EQ(r.code, 1);
  const std::string dir = host.Path("blocker/index/").string();
  EXPECT_EQ(r.out, "Tree Structure\nMaster Menu Index\nMaster Message Index\nNot written - " + dir +
                       "MSGLIST.DAT\nMaster File Index\nNot written - " + dir + "FILELIST.DAT\nComplete\n");
  EXPECT_EQ(r.err, "Not written - " + dir + "MSGLIST.DAT\nNot written - " + dir + "FILELIST.DAT\n");
}

TEST_F(SysbuildTest, RunWideListsHoldAHostOfThousandsOfFolders) {
  // Beyond the sizes the lists once had: TREE.DAT 32,000 bytes, the menu index 8,192, the
  // message index 128,000.
  host.WriteConfig();
  const int groups = 30, leaves = 100;
  std::string root = "[DATA]\r\n", tree = Lines({"ROOT"});
  std::vector<std::string> msg;
  for (int g = 0; g < groups; ++g) {
    const std::string gname = "GROUP_FOLDER_" + std::to_string(g);
    root += "ID=(" + std::to_string(g) + ") FUNC=(FOLDER) DAT1=(" + gname + ")\r\n";
    tree += gname + "\r\n";
    std::string group = "[DATA]\r\n";
    for (int l = 0; l < leaves; ++l) {
      const std::string lname = "LEAF_" + std::to_string(g) + "_" + std::to_string(l);
      group += "ID=(" + std::to_string(l) + ") FUNC=(FOLDER) DAT1=(" + lname + ")\r\n";
      tree += lname + "\r\n";
      Folder(lname + ".FLD", Lines({"[DATA]", "ID=(1) FUNC=(MSGLIST) DAT1=(" + host.root.string() + "/areas/Area" + lname +
                                              ") DISP=(The message area of " + lname + ")"}));
      msg.push_back(lname);
    }
    Folder(gname + ".FLD", group);
  }
  Folder("ROOT.FLD", root);
  const Result r = RunHost();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(prog / "TREE.DAT"), tree);
  const std::string menu = Compiled("MENUIDX.RES");
  EXPECT_EQ(std::count(menu.begin(), menu.end(), '\n'), 1 + groups + groups * leaves);
  EXPECT_NE(menu.find("\r\nLEAF_29_99=" + SourceHex("folders/LEAF_29_99.FLD") + "\r\n"), std::string::npos);
  const std::string areas = ReadFile(host.Path("index/MSGLIST.DAT"));
  EXPECT_GT(areas.size(), 128000u);
  EXPECT_EQ(std::count(areas.begin(), areas.end(), '\n'), 1 + groups * leaves);
  const std::string last = msg.back();
  EXPECT_NE(areas.find(Hex8("Area" + last) + ","), std::string::npos);
  EXPECT_GT(tree.size(), 32000u);
  EXPECT_GT(menu.size(), 8192u);
}

// Compiles the host on one thread and then on several, each run on what the one before left,
// and expects the very same files, status lines, messages and exit code every time.
class ThreadsTest : public SysbuildTest {
 protected:
  void ExpectSameOnEveryCount(const std::string& args) {
    const Result one = Run(args, "QV_THREADS=1");
    const auto expected = TreeFiles(host.root);
    for (const char* threads : {"2", "3", "8", "1"}) {
      SCOPED_TRACE(std::string("QV_THREADS=") + threads);
      const Result r = Run(args, std::string("QV_THREADS=") + threads);
      EXPECT_EQ(r.code, one.code);
      EXPECT_EQ(r.out, one.out);
      EXPECT_EQ(r.err, one.err);
      const auto got = TreeFiles(host.root);
      EXPECT_EQ(got.size(), expected.size());
      for (const auto& [path, bytes] : expected) {
        auto it = got.find(path);
        if (it == got.end()) {
          ADD_FAILURE() << path << " is missing";
        } else if (it->second != bytes) {
          ADD_FAILURE() << path << " differs";
        }
      }
    }
  }
};

std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back(static_cast<char>(seed >> 23));
  }
  return s;
}

// A host with the cases that make the run wait for a write: designs named again by other folders
// and by the compile-also list, a bitmap shared by designs, outputs that cannot be written, a
// stream that only just fits its RAM file and one that does not, areas to make.
TEST_F(ThreadsTest, MixedHostComesOutTheSame) {
  DosConfig(Lines({"[INTRO_SEQUENCE]", "SHARED.DES", "[COMPILE_ALSO]", "T3", "NEARLY", "OVER", "SHARED"}));
  {
    draw::IconLibraryWriter w;
    for (uint8_t i = 1; i <= 12; ++i) w.AddIcon(0x100 + i, IconImage(i));
    std::string error;
    fs::create_directories(host.Path("launch"));
    ASSERT_TRUE(w.WriteLibrary(host.Path("launch/").string(), "ICONBASE", error)) << error;
  }
  Design("SHARED.DES", testing::DesWindow(0, 0, 9, 9) + testing::DesImage(1, 1, "PIC", "PIC.BMP") +
                           testing::DesIcon(2, 2, "00000101"));
  // Compressed, one a little over 16000 bytes and one beyond what the RAM file can hold.
  Design("NEARLY.DES", testing::DesWindow(0, 0, 1, 1) + Noise(14400, 7));
  Design("OVER.DES", testing::DesWindow(0, 0, 1, 1) + Noise(17000, 9));
  host.Write("bitmaps/PIC.BMP", "BM shared picture");
  host.Write("bitmaps/OWN.BMP", "BM own picture");
  std::string root = "[WINDOW]\r\nIMAGE=SHARED\r\n[DATA]\r\n";
  for (int f = 0; f < 40; ++f) {
    const std::string name = "F" + std::to_string(f);
    root += "ID=(" + std::to_string(f) + ") FUNC=(FOLDER) DAT1=(" + name + ") ICON=(" +
            foundation::Long2Hex(0x101 + f % 12).str() + ")\r\n";
    Design("T" + std::to_string(f) + ".DES",
           testing::DesWindow(0, 0, f, f) + testing::DesText(1, 1, "Arial", "template " + std::to_string(f)) +
               testing::DesImage(3, 3, f % 2 ? "PIC" : "OWN", f % 2 ? "PIC.BMP" : "OWN.BMP") +
               testing::DesIcon(4, 4, foundation::Long2Hex(0x101 + f % 5).str().c_str()));
    Folder(name + ".FLD", Lines({"[WINDOW]", "TITLE=Folder " + name, "IMAGE=T" + std::to_string(f % 7), "[DATA]",
                                 "ID=(1) FUNC=(TEMPLATE) DAT1=(T" + std::to_string(f) + ")",
                                 "ID=(2) FUNC=(TEMPLATE) DAT1=(SHARED)",
                                 "ID=(3) FUNC=(MSGLIST) DAT1=(H:\\MSG\\Area" + std::to_string(f % 9) + ") DISP=(A)",
                                 "ID=(4) FUNC=(FILELIST) DAT1=(H:\\FILES\\F" + std::to_string(f) + ") DISP=(F)"}));
  }
  Folder("ROOT.FLD", root);
  // Outputs that a directory of the same name keeps from being written.
  fs::create_directories(host.Path("compiled/" + SourceHex("designs/T5.DES") + ".RES"));
  fs::create_directories(host.Path("compiled/" + SourceHex("folders/F7.FLD") + ".RES"));
  fs::create_directories(host.Path("compiled/OWN.BMP"));
  fs::create_directories(host.Path("compiled/00000104.ICO"));

  const Result check = RunHost();
  ASSERT_EQ(check.code, 1) << "the fixture must have outputs that cannot be written";
  for (const char* problem : {"Not written, too large - Design OVER", "Is a directory - OWN.BMP",
                              "Is a directory - 00000104.ICO"}) {
    ASSERT_NE(check.out.find(problem), std::string::npos) << problem << "\n" << check.out;
  }
  ASSERT_EQ(check.out.find("too large - Design NEARLY"), std::string::npos);
  ExpectSameOnEveryCount("--headless CFG=" + host.root.string());
}

// The benchmark's generated host, at its full size.
TEST_F(ThreadsTest, GeneratedLargeHostComesOutTheSame) {
  const std::string gen = std::string(QV_SYSBUILD_GEN) + " " + host.root.string() + " 1 >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  fs::copy_file(prog / "sysbuild", host.Path("sysbuild"));
  prog = host.root;
  ExpectSameOnEveryCount("--headless");
  EXPECT_GT(fs::file_size(host.Path("COMPILED/RESLIST.DAT")), 0u);
}

}  // namespace
}  // namespace qv::compiler
