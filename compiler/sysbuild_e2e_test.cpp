// The built program on fixture hosts: every output file compared byte for byte with what the
// rules of the compiler give for the fixture, written out here by hand.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "foundation/files.h"
#include "foundation/sysstr.h"

namespace qv::compiler {
namespace {

namespace fs = std::filesystem;
using testing::FixtureHex;
using testing::FixtureHost;
using testing::Lines;
using testing::LzExpand;
using testing::ReadFile;

// Expected id of an area name: its CRC as the index files and compiled folders write it. Case
// counts: the tests pass message area names as the folder spells them ("General") and file area
// names in capitals ("GAMES"). Both functions called are the program's own, so these tests check
// where an id appears, not the CRC itself.
std::string Hex8(const std::string& text) {
  return foundation::Long2Hex(foundation::StringCRC(foundation::ShortString(text))).str();
}

// The first 1024 bytes shifted bit by bit through the polynomial 1021 from 0, without the
// closing zero bytes.
std::string IconSum(const draw::T_IconDat& rec) {
  // Each message bit enters at the bottom, and the polynomial is folded in when a set bit leaves
  // at the top. The first two bytes therefore just fill the register: 0x12, 0x34 give 0x1234, and
  // folding can start with the third byte.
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
  // Four digits from the highest nibble down, leading zeros kept: 0x00AB gives "00AB".
  for (int sh = 12; sh >= 0; sh -= 4) s += digits[(crc >> sh) & 15];
  return s;
}

// A record whose first half depends on position and seed and whose second half is the seed alone.
// With seed 3, byte 1 is 3 and byte 32 is (96 + 1) % 255 = 97; with seed 9 byte 1 is 9, so a
// record taken from the wrong place shows in the bytes. IconSum covers the first half only.
draw::T_IconDat IconImage(uint8_t seed) {
  draw::T_IconDat d{};
  for (int i = 0; i < 2048; ++i) d[i] = static_cast<uint8_t>(i < 1024 ? (i * seed + i / 32) % 255 : seed);
  return d;
}

// Every file of the host tree but the captured output, by path below the root.
std::map<std::string, std::string> TreeFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Links to directories are listed but not entered, the default of this iterator, so a link
  // cannot pull files from elsewhere into the capture.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();  // a link named, not followed
    // Run puts its captured output and the lock files below the root, where they would count as
    // changes made by the program.
    if (rel == "stdout.txt" || rel == "stderr.txt" || rel.starts_with("locks")) continue;
    // Links are asked about first, since is_directory and is_regular_file answer for the target of
    // a link.
    if (e.is_symlink()) {
      files[rel] = "<link " + fs::read_symlink(e.path()).string() + ">";
    } else if (e.is_directory()) {
      files[rel] = "<dir>";
    } else if (!e.is_regular_file()) {
      files[rel] = "<other>";  // never opened: a FIFO would block
    } else {
      files[rel] = ReadFile(e.path());
    }
  }
  return files;
}

// The paths whose entry differs between two captures of a tree (made, removed or changed).
std::set<std::string> Changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> changed;
  // Finds entries removed or altered; the second loop adds the new ones. Before {a=1, b=2} and
  // after {a=1, b=3, c=4} give {b, c}. Two equal captures give the empty set, which is how the
  // tests show that a refused run touched nothing.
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
  // -1 stands for a program that did not end through a normal exit.
  int code = -1;
  std::string out, err;
};

// Gives each test a host tree of its own and a private copy of the built program in prog/. The
// copy matters because the program looks for Pal.dat and leaves TREE.DAT beside itself, so a test
// can remove the one and look for the other without touching the build directory. A test writes
// sources and configuration, calls Run or RunHost, and compares what is then on the disk.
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
    // The display variables are removed first and `env` comes after them, so a test can still name
    // a display of its own. TZ is fixed so that local time is the same on every machine, and
    // QV_DRIVE_H maps H: to the host root. The whole line goes through the shell, which expands
    // `env` too; the display test relies on that for ASAN_OPTIONS. Input comes from /dev/null, so
    // the program cannot wait for someone to type.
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
  // Expected fingerprint of a source, computed from its file name and size, not its contents; the
  // compiled file is named after it. The source must already exist, and a change of its size gives
  // another name. For a link the link's own name counts, with the size of its target.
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
  // intro2.des and missing.des have no source and must leave no status line. EXTRA2 is found
  // without its extension, and NOTME.DES, though present, stays out because it is listed under
  // [OTHER]. LOGON is in no section and is compiled all the same.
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
  // TITLE is drawn twice, and the line break between the items is part of the stream. The bitmap
  // must be copied once, and the break must survive in the compiled bytes.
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

  // Item 1 writes its function in small letters and item 2 names its folder with an extension.
  // Item 3 has a trailing blank in DAT1, which still finds MENU.DES and is kept in the output. The
  // line beginning with a semicolon is compiled, but its folder HIDDEN is not walked. Lines
  // without a function, or with an empty one, are dropped, as is COLOR.
  Folder("ROOT.FLD", Lines({"[WINDOW]", "TITLE=Main Menu", "SIZE=640,480", "TYPE=ICON", "COLOR=3",
                            "IMAGE=logo.pcx", "[DATA]",
                            "ID=(1) FUNC=(folder) DAT1=(NEWS) ICON=(0000012A) XY=(10,20) DISP=(News)",
                            "ID=(2) FUNC=(FOLDER) DAT1=(files.fld) ICON=(3b01fced) XY=(60,20) DISP=(Files) "
                            "ACC=(5) TAGS=(A)",
                            "ID=(3) FUNC=(TEMPLATE) DAT1=(menu ) ICON=(DEADBEEF) XY=(110,20) DISP=(About us)",
                            "ID=(4) FUNC=(LOGOFF) DISP=(Bye)", ";ID=(5) FUNC=(FOLDER) DAT1=(HIDDEN) DISP=(x)",
                            "no function here", "ID=(6) FUNC=() DISP=(empty function)"}));
  // NOPE has no design, so the compiled folder loses its IMAGE line. TYPE decides the item
  // columns: LIST writes no position, TREE writes DEPTH, and the ICON folder above writes XY,
  // empty where the source gives none.
  Folder("NEWS.FLD", Lines({"[window]", "TITLE=News", "TYPE=LIST", "IMAGE=NOPE", "[DATA]",
                            "ID=(1) FUNC=(MSGLIST) DAT1=(H:\\MSG\\General) ICON=(0000012A) XY=(1,1) DISP=(General, chat)",
                            "ID=(2) FUNC=(msglist) DAT1=(H:\\MSG\\Sub\\Talk) DISP=(Talk)"}));
  // DAT1 holds the area and, after a comma, its download directory. The three closing backslashes
  // of the first come down to one in FILELIST.DAT; item 2 has no second part and gets a lone
  // backslash. Item 3 is what brings NEWS into the tree.
  Folder("FILES.FLD", Lines({"[WINDOW]", "TYPE=TREE", "[DATA]",
                             "ID=(1) FUNC=(FILELIST) DAT1=(h:\\areas\\games,h:\\dl\\games\\\\\\) DEPTH=(1) DISP=(Games)",
                             "ID=(2) FUNC=(FILELIST) DAT1=(H:\\AREAS\\UPLOADS) DEPTH=(1) DISP=(Uploads)",
                             "ID=(3) FUNC=(FOLDER) DAT1=(NEWS) DEPTH=(2) ICON=(0000012A) DISP=(News again)"}));
  Folder("HIDDEN.FLD", Lines({"[DATA]"}));

  const Result r = RunHost();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // A folder's own designs are reported right after it, before the next folder of the tree. Icons
  // follow after the designs, each key once and in capitals; the empty key comes from items
  // without an icon and counts as one more.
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
  // A design used as a folder's image is entered with the prefix D_, a template under its plain
  // name: LOGO becomes D_LOGO, MENU stays MENU.
  EXPECT_EQ(Compiled("MENUIDX.RES"),
            Lines({"D_LOGO=" + d_logo, "MENU=" + d_menu, "ROOT=" + root, "FILES=" + files, "NEWS=" + news,
                   "INTRO1=" + d_intro, "LOGON=" + d_logon, "EXTRA=" + d_extra,
                   "EXTRA2=" + d_extra2}));

  const std::string sum_a = IconSum(ico_a), sum_b = IconSum(ico_b);
  // PRESS.PCX is listed twice, directly after INTRO1 and again among the images, while TITLE.BMP
  // has one line. Icons that the library lacks get the sum 0 and no .ICO file; the others carry
  // the sum of the record found first, so 0000012A must show IconImage(3), not IconImage(9).
  EXPECT_EQ(Compiled("RESLIST.DAT"),
            Lines({"RES=" + root, "RES=" + d_logo, "RES=" + d_menu, "RES=" + files, "RES=" + news,
                   "RES=" + d_intro, "IMG=PRESS.PCX", "RES=" + d_logon, "RES=" + d_extra, "RES=" + d_extra2,
                   "RES=00000000", "IMG=TITLE.BMP", "IMG=PRESS.PCX", "ICO=" + sum_a + ",0000012A",
                   "ICO=0,3B01FCED", "ICO=0,DEADBEEF", "ICO=0,", "ICO=" + sum_b + ",C6C8E04A"}));

  // The icon key keeps its spelling here (3b01fced), though the resource list and the status lines
  // show it in capitals. Function names do come out in capitals, and a column is written even when
  // it is empty.
  EXPECT_EQ(LzExpand(Compiled(root + ".RES")),
            Lines({"[WINDOW]", "TITLE=Main Menu", "SIZE=640,480", "TYPE=ICON", "IMAGE=D_LOGO", "[DATA]",
                   "ID=(1) FUNC=(FOLDER) DATA=(NEWS) ACC=() TAGS=() XY=(10,20) ICON=(0000012A) DISP=(News)",
                   "ID=(2) FUNC=(FOLDER) DATA=(files.fld) ACC=(5) TAGS=(A) XY=(60,20) ICON=(3b01fced) "
                   "DISP=(Files)",
                   "ID=(3) FUNC=(TEMPLATE) DATA=(menu ) ACC=() TAGS=() XY=(110,20) ICON=(DEADBEEF) "
                   "DISP=(About us)",
                   "ID=(4) FUNC=(LOGOFF) DATA=() ACC=() TAGS=() XY=() ICON=() DISP=(Bye)",
                   "ID=(5) FUNC=(FOLDER) DATA=(HIDDEN) ACC=() TAGS=() XY=() ICON=() DISP=(x)"}));
  // The last part of DAT1 gives the id: H:\MSG\Sub\Talk is known by the CRC of "Talk".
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
  // The copy takes the name the design gives the image and the extension of the source: TITLE with
  // LOGO.BMP gives TITLE.BMP.
  EXPECT_EQ(Compiled("TITLE.BMP"), "BM logo bytes");
  EXPECT_EQ(Compiled("PRESS.PCX"), std::string("\x0A\x05\x01pcx", 6));
  const std::set<std::string> expected_names = {
      "MENUIDX.RES", "RESLIST.DAT", root + ".RES", news + ".RES", files + ".RES", d_logo + ".RES",
      d_menu + ".RES", d_intro + ".RES", d_logon + ".RES", d_extra + ".RES", d_extra2 + ".RES",
      "0000012A.ICO", "C6C8E04A.ICO", "TITLE.BMP", "PRESS.PCX"};
  // Compared as a whole set, so a stray output such as DEADBEEF.ICO or a compiled NOTME fails too.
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

// No source exists here, not even ROOT.FLD. ROOT still goes into TREE.DAT, as the walk starts from
// it, but it gets no status line and no menu entry.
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
  // TREE.DAT belongs to the run proper; its absence shows that the program stopped before that.
  EXPECT_FALSE(fs::exists(prog / "TREE.DAT"));
}

// The test process itself holds the lock, under the name the program asks for. The variable has to
// be set in this process as well, because Acquire runs here, while Run hands the same directory to
// the child. The refusal goes to stderr and leaves stdout empty.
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
  // Taken after the palette is removed, so that the removal does not count as a change.
  const auto before = TreeFiles(host.root);
  Result r = RunHost();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Pal.dat"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Changed(before, TreeFiles(host.root)), std::set<std::string>{});

  // Once more without CFG, where the program's directory holds nothing but the program.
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
    // The block ends before the last run: with the lock still held, that run would be refused for
    // the wrong reason.
    platform::fs::InstanceLock held;
    ASSERT_TRUE(held.Acquire("sysbuild"));
    r = Run("CFG=" + host.root.string(), display);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Only one copy of this program can be loaded at a time."), std::string::npos) << r.err;
  }

  // Replaces the configuration by one without CompiledDir, the outcome at which a window would
  // stay open. Run returns only if the program ends by itself.
  host.Write("QV_DIRS.INI", Lines({"FoldersDir=" + host.Path("folders").string()}));
  r = Run("CFG=" + host.root.string(), display);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "No COMPILED Directory\n");
}

// A wrong option exits with 2, apart from the 1 of a refused second copy or an incomplete run.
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
  // Three of the four images must be refused: a name of two dots with a backslash in the source, a
  // slash in the name, and a source path that climbs. FINE is accepted and copied as FINE.BMP, and
  // the design itself still compiles, so a refused image costs only itself.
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
  // The last status line is still Complete; the exit code tells that something was left out.
  EXPECT_EQ(r.code, 1);
  const std::string root = SourceHex("folders/ROOT.FLD"), index = SourceHex("folders/INDEX.FLD"),
                    fine = SourceHex("designs/UNSAFE.DES");
  // Each problem line follows the status line of the thing it concerns, so its place in the order
  // is part of what is checked.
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
  // A failure of the first index does not stop the second: both are tried, and each is reported
  // under its own heading.
  EXPECT_EQ(r.out, "Tree Structure\nMaster Menu Index\nMaster Message Index\nNot written - " + dir +
                       "MSGLIST.DAT\nMaster File Index\nNot written - " + dir + "FILELIST.DAT\nComplete\n");
  EXPECT_EQ(r.err, "Not written - " + dir + "MSGLIST.DAT\nNot written - " + dir + "FILELIST.DAT\n");
}

TEST_F(SysbuildTest, RunWideListsHoldAHostOfThousandsOfFolders) {
  // Beyond the sizes the lists once had: TREE.DAT 32,000 bytes, the menu index 8,192, the
  // message index 128,000.
  host.WriteConfig();
  // One root, 30 groups and 30 * 100 leaves make 3031 folders. Each leaf holds one message area,
  // which gives 3001 lines in MSGLIST.DAT with the mail box.
  const int groups = 30, leaves = 100;
  std::string root = "[DATA]\r\n", tree = Lines({"ROOT"});
  std::vector<std::string> msg;
  for (int g = 0; g < groups; ++g) {
    const std::string gname = "GROUP_FOLDER_" + std::to_string(g);
    root += "ID=(" + std::to_string(g) + ") FUNC=(FOLDER) DAT1=(" + gname + ")\r\n";
    // The expected tree is depth first: a group, its hundred leaves, then the next group.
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
  // The line break in front makes this match a whole line, not the tail of a longer name.
  EXPECT_NE(menu.find("\r\nLEAF_29_99=" + SourceHex("folders/LEAF_29_99.FLD") + "\r\n"), std::string::npos);
  const std::string areas = ReadFile(host.Path("index/MSGLIST.DAT"));
  EXPECT_GT(areas.size(), 128000u);
  EXPECT_EQ(std::count(areas.begin(), areas.end(), '\n'), 1 + groups * leaves);
  const std::string last = msg.back();
  EXPECT_NE(areas.find(Hex8("Area" + last) + ","), std::string::npos);
  // Guards the fixture: if it shrank below the sizes named above, the test would pass without
  // showing anything.
  EXPECT_GT(tree.size(), 32000u);
  EXPECT_GT(menu.size(), 8192u);
}

// A small host that a run writes something for, with a user database beside the indexes.
class BoundsTest : public SysbuildTest {
 protected:
  // The directories made here are targets of the refusal cases: nest/ holds a configured
  // directory, fakehome/ plays the home directory, and stray/ holds a user database under a
  // small-letter name, which must be recognised too.
  void SetUp() override {
    SysbuildTest::SetUp();
    Design("MENU.DES", testing::DesWindow(0, 0, 9, 9) + testing::DesImage(1, 1, "LOGO", "LOGO.BMP"));
    host.Write("bitmaps/LOGO.BMP", "BM logo");
    Folder("ROOT.FLD", Lines({"[WINDOW]", "TITLE=Main", "[DATA]", "ID=(1) FUNC=(TEMPLATE) DAT1=(MENU)"}));
    host.Write("DATA/QV_USER.DAT", "users");
    for (const char* d : {"compiled", "launch", "mail", "new", "nest/bitmaps2", "fakehome", "stray"}) {
      fs::create_directories(host.Path(d));
    }
    host.Write("stray/qv_user.dat", "a copy of the users");
    // Somewhere outside the host, of this user's own.
    std::string tmpl = host.root.string() + ".out.XXXXXX";
    // mkdtemp fills in the six X's in place, so tmpl then holds the real path, next to the host
    // root and not below it.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    outside = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(outside, ec);
  }
  // The configuration lies in cfg/, so that every directory that holds the host lies in the
  // fixture too: a fault here must not reach beyond it.
  void Config(const std::string& compiled) {
    // QVUTILDIR lies one level below nest/, so that nest/ is refused for what it holds, not for
    // what it is.
    host.Write("cfg/QV_DIRS.INI", Lines({"[DIRS]", "QVLAUNCHDIR=H:\\launch", "CompiledDir=" + compiled,
                                     "DesignsDir=H:\\designs\\", "FoldersDir=H:\\folders", "BitMapsDir=H:\\bitmaps",
                                     "MailBoxDir=H:\\mail", "NewFilesDir=H:\\new", "IndexDir=H:\\DATA",
                                     "QVUTILDIR=H:\\nest\\bitmaps2"}));
    host.Write("cfg/QV_CFG.INI", "");
  }
  // HOME points into the fixture, so the case of the home directory does not involve the real one.
  Result RunWithHome() {
    return Run("--headless CFG=" + host.Path("cfg").string(), "HOME=" + host.Path("fakehome").string());
  }

  fs::path outside;
};

TEST_F(BoundsTest, CompiledDirectoryThatIsNotItsOwnIsRefusedUntouched) {
  fs::create_symlink(host.Path("folders"), host.Path("linked"));
  struct Case {
    std::string compiled;
    std::string why;
  } cases[] = {
      {"H:\\DATA\\", "it is the directory of IndexDir"},
      {".\\", "it is the program's directory"},
      {"H:\\cfg\\", "it is the host directory"},
      {"H:\\", "it holds the host directory"},
      {"..\\", "it holds the host directory"},
      {"H:\\FOLDERS\\", "it is the directory of FoldersDir"},
      {"H:\\designs", "it is the directory of DesignsDir"},
      {"H:\\launch\\", "it is the directory of QVLAUNCHDIR"},
      {"H:\\MAIL\\", "it is the directory of MailBoxDir"},
      {"H:\\nest\\", "it holds the directory of QVUTILDIR"},
      {"H:\\linked\\", "it is the directory of FoldersDir"},
      {"H:\\stray\\", "it holds qv_user.dat"},
      {host.Path("fakehome").string(), "it is the home directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiled);
    Config(c.compiled);
    const auto before = TreeFiles(host.root);
    const Result r = RunWithHome();
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "No COMPILED Directory\n");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("Compiled directory " + c.compiled, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" refused: " + c.why), std::string::npos) << r.err;
    // Not even TREE.DAT may be new in prog/, so the refusal has to come before the run proper.
    EXPECT_EQ(Changed(before, TreeFiles(host.root)), std::set<std::string>{});
  }
}

TEST_F(BoundsTest, CompiledDirectoryOfItsOwnIsEmptiedOfFilesAndLinksOnly) {
  // A directory outside the host is accepted as well, as long as it is none of the refused ones;
  // both rounds must behave alike.
  for (const bool in_host : {true, false}) {
    SCOPED_TRACE(in_host ? "in the host" : "outside the host");
    const fs::path dir = in_host ? host.Path("compiled") : outside;
    Config(in_host ? "H:\\compiled\\" : outside.string());
    testing::WriteFile(dir / "STALE.RES", "old");
    host.Write("kept.txt", "the link's target");
    fs::create_symlink(host.Path("kept.txt"), dir / "LINK.RES");
    fs::create_directories(dir / "SUBDIR");
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
    const auto before = TreeFiles(host.root);
    const Result r = RunWithHome();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "Complete\n");
    // symlink_status looks at the entry itself; with exists() on the path a dangling link would
    // pass as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "STALE.RES")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "LINK.RES")));
    EXPECT_EQ(ReadFile(host.Path("kept.txt")), "the link's target");
    EXPECT_TRUE(fs::is_directory(dir / "SUBDIR"));
    EXPECT_TRUE(fs::is_fifo(dir / "PIPE"));
    EXPECT_EQ(ReadFile(dir / "LOGO.BMP"), "BM logo");
    // Outside the compiled directory only what a run writes.
    const std::set<std::string> written = {"prog/TREE.DAT", "DATA/MSGLIST.DAT", "DATA/FILELIST.DAT"};
    for (const std::string& p : Changed(before, TreeFiles(host.root))) {
      EXPECT_TRUE(p.starts_with("compiled/") || written.count(p)) << p;
    }
    fs::remove(dir / "PIPE");
  }
}

// Sources reached through links: read where the link leads into the host, refused where it leads
// out; outputs are never written through a link found in their place.
TEST_F(BoundsTest, LinksOutOfTheHostAreNotReadAndOutputLinksNotFollowed) {
  Config("H:\\compiled\\");
  testing::WriteFile(outside / "secret", "bytes 7f3a9c of another file");
  testing::WriteFile(outside / "victim", "keep me");
  // With CFG=cfg the host is the cfg directory, so a link to cfg/other counts as leading into it.
  host.Write("cfg/other/INSIDE.FLD", Lines({"[DATA]", "ID=(1) FUNC=(SHOW) DAT1=(X)"}));
  fs::create_symlink(host.Path("cfg/other/INSIDE.FLD"), host.Path("folders/INSIDE.FLD"));
  fs::create_symlink(outside / "secret", host.Path("folders/OUT.FLD"));
  fs::create_symlink(outside / "secret", host.Path("designs/SECRET.DES"));
  fs::create_symlink(outside / "secret", host.Path("bitmaps/PIC.BMP"));
  fs::create_symlink(outside / "secret", host.Path("launch/ICONBASE.NDX"));
  host.Write("launch/ICONBASE.DAT", "");
  Design("SHOWS.DES", testing::DesImage(1, 1, "PIC", "PIC.BMP") + testing::DesIcon(2, 2, "00000001"));
  Folder("ROOT.FLD", Lines({"[DATA]", "ID=(1) FUNC=(FOLDER) DAT1=(INSIDE)", "ID=(2) FUNC=(FOLDER) DAT1=(OUT)",
                            "ID=(3) FUNC=(TEMPLATE) DAT1=(SECRET)", "ID=(4) FUNC=(TEMPLATE) DAT1=(SHOWS)"}));
  // Outputs outside the compiled directory, planted as links.
  fs::create_symlink(outside / "victim", prog / "TREE.DAT");
  fs::create_symlink(outside / "victim", host.Path("DATA/MSGLIST.DAT"));
  const Result r = RunWithHome();
  EXPECT_EQ(r.code, 1);
  // The message names the resolved path, and the temporary directory may itself be reached through
  // a link.
  const std::string real = fs::canonical(outside / "secret").string();
  for (const char* source : {"H:\\folders\\OUT.FLD", "H:\\designs\\SECRET.DES", "H:\\bitmaps\\PIC.BMP",
                              "H:\\launch\\ICONBASE.NDX"}) {
    const std::string line = std::string("Not read - ") + source + ": a link that leads outside the host, to " + real + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
  // The same status lines as for sources that cannot be read.
  EXPECT_EQ(r.out, "Tree Structure\nFolder - ROOT\nDesign - SECRET\nDesign - SHOWS\nFolder - INSIDE\nFolder - OUT\n"
                   "Icon - 00000001\nIcon - \nMaster Menu Index\nMaster Message Index\nMaster File Index\nComplete\n");
  const std::string inside = SourceHex("folders/INSIDE.FLD");
  // INSIDE.FLD has no [WINDOW] section, yet the compiled folder begins with one, and without a
  // TYPE its items get the XY column.
  EXPECT_EQ(LzExpand(Compiled(inside + ".RES")),
            Lines({"[WINDOW]", "[DATA]", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() XY=() ICON=() DISP=()"}));
  for (const std::string& name : CompiledNames()) {
    const std::string bytes = Compiled(name);
    EXPECT_EQ(bytes.find("7f3a9c"), std::string::npos) << name;
    // The expanded bytes are searched too, as compression could break up the marker.
    EXPECT_EQ(LzExpand(bytes).find("7f3a9c"), std::string::npos) << name;
  }
  EXPECT_EQ(Compiled("PIC.BMP"), "");  // as for a bitmap that does not open
  EXPECT_EQ(ReadFile(outside / "victim"), "keep me");
  // The planted links are replaced by new files, not written through, so the victim keeps its
  // text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prog / "TREE.DAT")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(host.Path("DATA/MSGLIST.DAT"))));
  EXPECT_NE(ReadFile(prog / "TREE.DAT").find("INSIDE"), std::string::npos);
}

TEST_F(BoundsTest, AreaDirectoriesOutsideTheHostAreNotMade) {
  Config("H:\\compiled\\");
  const std::string far = (outside / "far").string();
  // The second path starts inside the host by its text and leaves it through the two dots, so it
  // must be judged with them resolved. The third lies inside and is made.
  Folder("ROOT.FLD", Lines({"[DATA]", "ID=(1) FUNC=(MSGLIST) DAT1=(" + far + "/msg/Talk) DISP=(T)",
                            "ID=(2) FUNC=(FILELIST) DAT1=(H:\\cfg\\..\\escaped\\Games,H:\\dl) DISP=(G)",
                            "ID=(3) FUNC=(MSGLIST) DAT1=(H:\\cfg\\areas\\Home) DISP=(H)"}));
  const Result r = RunWithHome();
  EXPECT_EQ(r.code, 1);
  // A message area is reported by its parent directory, here as written; the file area by its
  // whole path in capitals.
  EXPECT_EQ(r.err, "Not made, outside the host - " + far + "/msg/\nNot made, outside the host - H:\\CFG\\..\\ESCAPED\\GAMES\n");
  EXPECT_FALSE(fs::exists(outside / "far"));
  EXPECT_FALSE(fs::exists(host.Path("escaped")));
  EXPECT_FALSE(fs::exists(host.Path("ESCAPED")));
  EXPECT_TRUE(fs::is_directory(host.Path("cfg/areas")));
  // The index lines are written all the same.
  const std::string msg = ReadFile(host.Path("DATA/MSGLIST.DAT"));
  EXPECT_NE(msg.find(Hex8("Talk") + ","), std::string::npos) << msg;
  EXPECT_NE(msg.find(Hex8("Home") + ","), std::string::npos) << msg;
  EXPECT_NE(ReadFile(host.Path("DATA/FILELIST.DAT")).find(Hex8("GAMES") + ","), std::string::npos);
}

// Sources that exist but cannot be read whole: each told once on stderr, exit 1, and otherwise the
// very run a host without their content gives.
TEST_F(BoundsTest, SourcesThatCannotBeReadAreToldAndTheRunGoesOn) {
  Config("H:\\compiled\\");
  // Opening a pipe that has no writer would normally block, so a run that ends shows that the
  // program does not wait on one.
  ASSERT_EQ(::mkfifo(host.Path("folders/PIPE.FLD").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(host.Path("designs/PIPE.DES").c_str(), 0600), 0);
  fs::create_directories(host.Path("designs/DIR.DES"));
  // The icon item stops after five characters, so the stream ends inside an item.
  const std::string cut = testing::DesWindow(0, 0, 9, 9) + testing::DesIcon(1, 1, "00000001").substr(0, 5);
  Design("CUT.DES", cut);
  {
    draw::IconLibraryWriter w;
    w.AddIcon(1, IconImage(1));
    // Key 2 points at record 7 of an image file with one record. Together with the three loose
    // bytes added below, the index is 2 * 8 + 3 = 19 bytes long.
    w.AddIndex(draw::T_IconIdx{2, 0, 7});  // a record the image file does not hold
    std::string error;
    ASSERT_TRUE(w.WriteLibrary(host.Path("launch/").string(), "ICONBASE", error)) << error;
    std::string ndx = ReadFile(host.Path("launch/ICONBASE.NDX"));
    testing::WriteFile(host.Path("launch/ICONBASE.NDX"), ndx + "xyz");  // a record cut short
  }
  Folder("ROOT.FLD", Lines({"[DATA]", "ID=(1) FUNC=(FOLDER) DAT1=(PIPE)", "ID=(2) FUNC=(TEMPLATE) DAT1=(PIPE)",
                            "ID=(3) FUNC=(TEMPLATE) DAT1=(DIR)", "ID=(4) FUNC=(TEMPLATE) DAT1=(CUT)",
                            "ID=(5) FUNC=(SHOW) ICON=(00000001)", "ID=(6) FUNC=(SHOW) ICON=(00000002)",
                            "ID=(7) FUNC=(TEMPLATE) DAT1=(MISSING)"}));
  const std::string f = "H:\\folders\\", d = "H:\\designs\\", l = "H:\\launch\\";
  const Result r = RunWithHome();
  EXPECT_EQ(r.code, 1);
  // The order is that in which the run meets the sources: the folder during the walk, the library
  // index before the first design, the record that is not there last, when the icons are compiled.
  EXPECT_EQ(r.err, "Not read - " + f + "PIPE.FLD: not a regular file\n"
                   "Not read - " + l + "ICONBASE.NDX: cut short: " + std::to_string(2 * 8 + 3) +
                       " bytes, not whole records of 8\n"
                   "Not read - " + d + "PIPE.DES: not a regular file\n"
                   "Not read - " + d + "DIR.DES: a directory\n"
                   "Not read - " + d + "CUT.DES: cut short inside its last item, at byte " +
                       std::to_string(cut.size()) + "\n"
                   "Not read - " + l + "ICONBASE.DAT: icon 00000002 names record 7, which it does not hold\n");
  // The pipes and the directory get no status line, yet the two design entries do appear in
  // RESLIST.DAT below.
  EXPECT_EQ(r.out, "Tree Structure\nFolder - ROOT\nDesign - CUT\nIcon - 00000001\nIcon - 00000002\nIcon - \n"
                   "Master Menu Index\nMaster Message Index\nMaster File Index\nComplete\n");
  const std::string root = SourceHex("folders/ROOT.FLD"), d_cut = SourceHex("designs/CUT.DES");
  // Entries that are no files keep the fingerprint of what the directory lists.
  auto listed = [&](const char* rel) {
    // SourceHex needs the size of a regular file, which these entries do not have; the program's
    // own fcheckUnix is asked instead.
    return foundation::Long2Hex(foundation::fcheckUnix(foundation::ShortString(host.Path(rel).string()))).str();
  };
  EXPECT_EQ(Compiled("RESLIST.DAT"),
            Lines({"RES=" + root, "RES=" + listed("designs/PIPE.DES"), "RES=" + listed("designs/DIR.DES"),
                   "RES=" + d_cut, "RES=00000000", "ICO=" + IconSum(IconImage(1)) + ",00000001", "ICO=0,00000002",
                   "ICO=0,"}));
  // A cut design is reported but still compiled, byte for byte as far as it goes.
  EXPECT_EQ(LzExpand(Compiled(d_cut + ".RES")), cut);

  // A source that is not there is no fault.
  fs::remove(host.Path("folders/PIPE.FLD"));
  fs::remove(host.Path("designs/PIPE.DES"));
  fs::remove(host.Path("designs/DIR.DES"));
  Design("CUT.DES", testing::DesWindow(0, 0, 9, 9));
  fs::remove(host.Path("launch/ICONBASE.NDX"));
  fs::remove(host.Path("launch/ICONBASE.DAT"));
  // ROOT.FLD still names all of them, and the icons too. What is simply absent gives exit code 0
  // and no message, unlike what is there and cannot be read.
  const Result clean = RunWithHome();
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_FALSE(fs::exists(host.Path("launch/ICONBASE.NDX")));  // not made either
}

TEST_F(BoundsTest, SourceWithoutPermissionIsTold) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  Config("H:\\compiled\\");
  Design("LOCKED.DES", testing::DesWindow(0, 0, 9, 9));
  fs::permissions(host.Path("designs/LOCKED.DES"), fs::perms::none);
  Folder("ROOT.FLD", Lines({"[DATA]", "ID=(1) FUNC=(TEMPLATE) DAT1=(LOCKED)"}));
  const Result r = RunWithHome();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Not read - H:\\designs\\LOCKED.DES: Permission denied\n");
  // Unlike a pipe or a directory, a regular file that cannot be opened still gets its status line.
  EXPECT_NE(r.out.find("Design - LOCKED\n"), std::string::npos) << r.out;
}

// Compiles the host on one thread and then on several, each run on what the one before left,
// and expects the very same files, status lines, messages and exit code every time. From the
// third run on, the compiled files the one before left are on the disk (the run then reuses them).
class ThreadsTest : public SysbuildTest {
 protected:
  // The run with one thread sets the reference; the last "1" compares one thread with itself after
  // a run on eight. TreeFiles leaves out stdout.txt and stderr.txt, so those are compared through
  // Result.
  void ExpectSameOnEveryCount(const std::string& args) {
    const Result one = Run(args, "QV_THREADS=1");
    const auto expected = TreeFiles(host.root);
    for (const char* threads : {"2", "3", "8", "1"}) {
      SCOPED_TRACE(std::string("QV_THREADS=") + threads);
      if (std::string_view(threads) == "3") {
        for (const auto& e : fs::recursive_directory_iterator(host.root)) {
          const std::string dir = foundation::UpperAscii(e.path().parent_path().filename().string());
          // Capitals let both spellings in use match: compiled in the fixture, COMPILED in the
          // generated host.
          if (dir != "COMPILED" || e.is_symlink() || !e.is_regular_file()) continue;
          const int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK);
          ASSERT_GE(fd, 0) << e.path();
          ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // their blocks are given out
          ::close(fd);
        }
      }
      const Result r = Run(args, std::string("QV_THREADS=") + threads);
      EXPECT_EQ(r.code, one.code);
      EXPECT_EQ(r.out, one.out);
      EXPECT_EQ(r.err, one.err);
      const auto got = TreeFiles(host.root);
      // Catches extra files; the loop finds missing and changed ones.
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

// Repeatable bytes that hardly compress, from a linear congruential generator modulo 2^32. The low
// bits of such a generator repeat after short periods, so bits 23 to 30 are taken: seed 7 gives
// the state 3429651764 and the first byte 0x98. The same size and seed give the same design every
// time.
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
  // T3 and T9 are also templates of folders, and SHARED stands in both sections and in forty
  // folders, so the same output is asked for from several places.
  DosConfig(Lines({"[INTRO_SEQUENCE]", "SHARED.DES", "[COMPILE_ALSO]", "T3", "NEARLY", "OVER", "SHARED", "PIPE", "T9"}));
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
  // Sources that are told on stderr, in their place among the writes.
  fs::create_directories(host.Path("designs"));
  ASSERT_EQ(::mkfifo(host.Path("designs/PIPE.DES").c_str(), 0600), 0);
  fs::create_symlink("/etc/passwd", host.Path("bitmaps/OUT.BMP"));
  std::string root = "[WINDOW]\r\nIMAGE=SHARED\r\n[DATA]\r\n";
  // The remainders decide what is shared. Message area 0 belongs to folders 0, 9, 18, 27 and 36;
  // odd designs copy PIC.BMP and even ones OWN.BMP; T9, T19, T29 and T39 also draw the bitmap that
  // leads out of the host; T0 to T6 are folder images as well as templates. File areas differ for
  // each folder.
  for (int f = 0; f < 40; ++f) {
    const std::string name = "F" + std::to_string(f);
    root += "ID=(" + std::to_string(f) + ") FUNC=(FOLDER) DAT1=(" + name + ") ICON=(" +
            foundation::Long2Hex(0x101 + f % 12).str() + ")\r\n";
    Design("T" + std::to_string(f) + ".DES",
           testing::DesWindow(0, 0, f, f) + testing::DesText(1, 1, "Arial", "template " + std::to_string(f)) +
               testing::DesImage(3, 3, f % 2 ? "PIC" : "OWN", f % 2 ? "PIC.BMP" : "OWN.BMP") +
               (f % 10 == 9 ? testing::DesImage(5, 5, "OUT", "OUT.BMP") : std::string()) +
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
  // SourceHex needs the sources on the disk, so these directories are made last. A run keeps
  // subdirectories when it empties the compiled directory, so the obstacles last from one run to
  // the next.
  fs::create_directories(host.Path("compiled/" + SourceHex("folders/F7.FLD") + ".RES"));
  fs::create_directories(host.Path("compiled/OWN.BMP"));
  fs::create_directories(host.Path("compiled/00000104.ICO"));

  // Checks the fixture before comparing: if none of these problems arose, equal results would say
  // nothing about the way failed writes are handled. NEARLY must fit and OVER must not, which puts
  // the limit between the two.
  const Result check = RunHost();
  ASSERT_EQ(check.code, 1) << "the fixture must have outputs that cannot be written";
  for (const char* problem : {"Not written, too large - Design OVER", "Is a directory - OWN.BMP",
                              "Is a directory - 00000104.ICO"}) {
    ASSERT_NE(check.out.find(problem), std::string::npos) << problem << "\n" << check.out;
  }
  for (const char* problem : {"PIPE.DES: not a regular file", "OUT.BMP: a link that leads outside the host"}) {
    ASSERT_NE(check.err.find(problem), std::string::npos) << problem << "\n" << check.err;
  }
  ASSERT_EQ(check.out.find("too large - Design NEARLY"), std::string::npos);
  ExpectSameOnEveryCount("--headless CFG=" + host.root.string());
}

// The benchmark's generated host, at its full size.
TEST_F(ThreadsTest, GeneratedLargeHostComesOutTheSame) {
  const std::string gen = std::string(QV_SYSBUILD_GEN) + " " + host.root.string() + " 1 >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  fs::copy_file(prog / "sysbuild", host.Path("sysbuild"));
  // Run starts prog/sysbuild, so moving prog makes the copy in the generated host run, without
  // CFG, on the host it lies in.
  prog = host.root;
  ExpectSameOnEveryCount("--headless");
  // Equal trees would also come from runs that all stopped early; a list with content rules that
  // out.
  EXPECT_GT(fs::file_size(host.Path("COMPILED/RESLIST.DAT")), 0u);
}

}  // namespace
}  // namespace qv::compiler
