/*
 * Exercises home directory choice, loading, key lookup and section extraction against real files
 * in temporary directories and against RAM files filled by hand. The fixture points drive D at a
 * temporary directory, so the directories that QV_GetDir creates can be listed and compared. RAM
 * files are registered by name for the whole process, so each test closes what it opened, or a
 * later test could meet it again.
 */
#include "foundation/config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/fs.h"

namespace qv::foundation {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// mkdtemp writes the unique name over the X characters in place, so tmpl holds the real path
// afterwards. Adding it to temps is what gets the directory removed in TearDown.
std::string MakeTemp(std::vector<std::string>& temps) {
  std::string tmpl = ::testing::TempDir() + "config_test_XXXXXX";
  EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
  temps.push_back(tmpl);
  return tmpl;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Reads a RAM file's whole content from the start.
std::string Content(FileObj f) {
  std::string s(static_cast<size_t>(f->ActiveSize), '\0');
  f->RF_Seek(0);
  f->RF_BlockRead(s.data(), f->ActiveSize);
  return s;
}

// Rewinds after writing, so the file starts out like a freshly opened one. The caller closes it by
// name.
FileObj RamWith(const ShortString& name, const std::string& content) {
  FileObj f = RamOpenFile(name, 1024, 1, 64000);
  f->RF_BlockWrite(content.data(), static_cast<int32_t>(content.size()));
  f->RF_Seek(0);
  return f;
}

// Gives each test an empty home directory and an empty drive D. The code under test keeps
// process-wide state (current directory, stored parameters, two global handles, an environment
// variable), and TearDown puts each of these back so that the order of tests does not matter.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = stdfs::current_path();
    home_ = MakeTemp(temps_);
    drive_ = MakeTemp(temps_);
    setenv("QV_DRIVE_D", drive_.c_str(), 1);
  }
  void TearDown() override {
    RamCloseFile("DIR.INI");
    RamCloseFile("CFG.INI");
    // Closing by name leaves the globals pointing at closed files, so they are cleared by hand.
    DirFile = nullptr;
    CfgFile = nullptr;
    SetCommandLine(0, nullptr);
    // The saved directory is restored before the temporary ones are deleted, so the process is not
    // left standing in a removed directory.
    stdfs::current_path(old_cwd_);
    unsetenv("QV_DRIVE_D");
    for (const std::string& d : temps_) {
      std::error_code ec;
      stdfs::remove_all(d, ec);
    }
  }

  // Loads the two files from home_, named on the command line in capitals as operators type it.
  void Load(const std::string& dirs, const std::string& cfg = "") {
    // An empty text means the file is not written at all, which is how the missing-file case is
    // made. The name is in small letters while Load_QV_INI asks for capitals, and the home path is
    // upper-cased too, so loading succeeds only if file lookup ignores letter case.
    if (!dirs.empty()) WriteFile(home_ + "/qv_dirs.ini", dirs);
    if (!cfg.empty()) WriteFile(home_ + "/QV_CFG.INI", cfg);
    const std::string param = "cfg=" + home_;
    const char* argv[] = {"prog", param.c_str()};
    SetCommandLine(2, argv);
    Load_QV_INI();
    ASSERT_NE(DirFile, nullptr);
    ASSERT_NE(CfgFile, nullptr);
  }

  // Paths are relative to dir and sorted, because directory iteration has no fixed order.
  static Names Tree(const std::string& dir) {
    Names r;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) r.push_back(stdfs::relative(e.path(), dir).string());
    std::sort(r.begin(), r.end());
    return r;
  }

  std::string home_, drive_;
  std::vector<std::string> temps_;
  stdfs::path old_cwd_;
};

TEST_F(ConfigTest, HomeDirFromProgramOrCfgParameter) {
  const std::string exe_dir = stdfs::path(platform::fs::ExecutablePath()).parent_path().string() + "/";
  struct Case {
    std::vector<const char*> args;
    std::string home;
  };
  const std::vector<Case> cases = {
      {{}, exe_dir},
      {{"-v", "CONFIG=1"}, exe_dir},
      {{"cfg=e:\\host"}, "E:\\HOST\\"},
      {{"CFG=E:\\HOST\\"}, "E:\\HOST\\"},
      {{"CFG="}, "\\"},
      {{"CFG=A:\\ONE", "x", "  cfg=/srv/two  "}, "/SRV/TWO/"},
      {{"XCFG=D:\\Y"}, "D:\\Y\\"},
      {{"A=1,CFG=B"}, "1,CFG=B\\"},  // the text behind the first "="
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
    // Starting each case somewhere else shows that QV_HomeDir itself makes the change of
    // directory, not the case before it.
    stdfs::current_path(home_);
    EXPECT_EQ(QV_HomeDir(), c.home) << (c.args.empty() ? "(none)" : c.args.back());
    // The program's own directory becomes the current one, whatever the parameters say.
    EXPECT_EQ(stdfs::canonical(stdfs::current_path()), stdfs::canonical(exe_dir));
  }
}

TEST_F(ConfigTest, GetDirLooksUpCreatesAndCleans) {
  const std::string posix = drive_ + "/Compiled";
  Load(
      "[DIRECTORIES]\r\n"
      "INDEXDIR=D:\\Host\\Index\r\n"
      "QVUTILDIR=   D:\\HOST\\UTIL\\   \r\n"
      "DESIGNSDIR = D:\\Host\\Designs\r\n"
      "BITMAPSDIR=\r\n"
      "FoldersDir=D:\\Host\\Folders\r\n"
      "FOLDERSDIR=D:\\Host\\Second\r\n"
      "CompiledDir=" + posix + "\r\n"
      "DIR=D:\\Host\\Plain\r\n"
      "NoValueHere\r\n");

  struct Case {
    const char* key;
    std::string dir;
  };
  // IndexDir stands first on purpose: it creates "Host", and the later "D:\HOST\UTIL\" then joins
  // that directory instead of making one in capitals. The tree expected below depends on this
  // order.
  const std::vector<Case> cases = {
      {"IndexDir", "D:\\Host\\Index\\"},
      {"INDEXDIR", "D:\\Host\\Index\\"},
      {"QVUTILDIR", "D:\\HOST\\UTIL\\"},      // blanks on both sides go before the separator is added
      {"DesignsDir", ""},                     // a blank before "=" is not the key
      {"BitMapsDir", ""},                     // empty value: nothing is created
      {"FOLDERSDIR", "D:\\Host\\Folders\\"},  // the first of two lines wins
      {"CompiledDir", posix + "/"},           // a POSIX path gets '/'
      {"DIR", "D:\\Host\\Index\\"},           // a key that is the tail of an earlier key finds that line
      {"NOVALUEHERE", ""},
      {"MailBoxDir", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QV_GetDir(c.key), c.dir) << c.key;

  // Created on disk, the letter case of the first creator kept.
  EXPECT_EQ(Tree(drive_), (Names{"Compiled", "Host", "Host/Folders", "Host/Index", "Host/UTIL"}));

  // Every call looks again and creates again.
  stdfs::remove_all(drive_ + "/Host/Index");
  EXPECT_EQ(QV_GetDir("IndexDir"), "D:\\Host\\Index\\");
  EXPECT_TRUE(stdfs::is_directory(drive_ + "/Host/Index"));
  // The first removal took only the last level; this one takes its parent as well, so both levels
  // have to be made again.
  stdfs::remove_all(drive_ + "/Host");
  EXPECT_EQ(QV_GetDir("IndexDir"), "D:\\Host\\Index\\");
  EXPECT_TRUE(stdfs::is_directory(drive_ + "/Host/Index"));
}

TEST_F(ConfigTest, MissingFilesLeaveEverythingEmpty) {
  Load("");
  EXPECT_EQ(DirFile->ActiveSize, 0);
  EXPECT_EQ(CfgFile->ActiveSize, 0);
  EXPECT_EQ(QV_GetDir("IndexDir"), "");
  // A missing section still yields a registered, empty file, so it has to be closed like one with
  // content.
  FileObj s = INI_ExtractSection(CfgFile, "COMPILE_ALSO");
  EXPECT_EQ(s->ActiveSize, 0);
  RamCloseFile(s->Name);
  EXPECT_EQ(Tree(drive_), Names{});
}

TEST_F(ConfigTest, LoadsBothFilesUnderTheirNames) {
  Load("INDEXDIR=D:\\IDX\r\n", "[COMPILE_ALSO]\r\nEXTRA1\r\nEXTRA2\r\n");
  EXPECT_EQ(GetFileHandle("DIR.INI"), DirFile);
  EXPECT_EQ(GetFileHandle("cfg.ini"), CfgFile);
  EXPECT_EQ(INI_GetString(DirFile, "INDEXDIR="), "D:\\IDX");
  FileObj s = INI_ExtractSection(CfgFile, "Compile_Also");
  // The line end that closes the file reads as one more, empty, line; empty lines are copied.
  EXPECT_EQ(Content(s), "EXTRA1\r\nEXTRA2\r\n\r\n");
  RamCloseFile(s->Name);
}

// Operators edit these files with any editor: LF alone and CR alone end a line as CR LF does.
TEST_F(ConfigTest, EveryLineEndEndsALine) {
  const std::string dirs = "[DIRS]\r\nCompiledDir=D:\\OUT\\\r\nINDEXDIR=D:\\IDX\r\nQVUTILDIR=D:\\UTIL\r\n";
  const std::string cfg = "[INTRO_SEQUENCE]\r\nA.DES\r\n\r\nB.DES\r\n[COMPILE_ALSO]\r\nC\r\n";
  // Swaps each CR LF for the given end: "A\r\n\r\nB" with "\r" becomes "A\r\rB", where the two CRs
  // must still count as two line ends and keep the empty line.
  auto with_ends = [](std::string text, const std::string& end) {
    std::string out;
    for (size_t at = 0;;) {
      const size_t cr = text.find("\r\n", at);
      if (cr == std::string::npos) return out + text.substr(at);
      out += text.substr(at, cr - at) + end;
      at = cr + 2;
    }
  };
  struct Case {
    const char* what;
    std::string dirs, cfg;
  } cases[] = {
      {"CR LF", dirs, cfg},
      {"LF", with_ends(dirs, "\n"), with_ends(cfg, "\n")},
      {"CR", with_ends(dirs, "\r"), with_ends(cfg, "\r")},
      {"one LF among CR LF", "CompiledDir=D:\\OUT\\\nINDEXDIR=D:\\IDX\r\nQVUTILDIR=D:\\UTIL\r\n",
       "[INTRO_SEQUENCE]\r\nA.DES\n\r\nB.DES\r\n[COMPILE_ALSO]\rC\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DirFile and CfgFile still hold the old pointers here, so the next load also has to cope with
    // handles whose files were closed by name.
    RamCloseFile("DIR.INI");
    RamCloseFile("CFG.INI");
    Load(c.dirs, c.cfg);
    EXPECT_EQ(QV_GetDir("CompiledDir"), "D:\\OUT\\");
    EXPECT_EQ(QV_GetDir("IndexDir"), "D:\\IDX\\");
    EXPECT_EQ(QV_GetDir("QVUTILDIR"), "D:\\UTIL\\");
    FileObj intro = INI_ExtractSection(CfgFile, "INTRO_SEQUENCE");
    // Another header follows this section, so its text ends after B.DES. COMPILE_ALSO runs to the
    // end of the file and therefore gains one empty line.
    EXPECT_EQ(Content(intro), "A.DES\r\n\r\nB.DES\r\n");
    RamCloseFile(intro->Name);
    FileObj also = INI_ExtractSection(CfgFile, "COMPILE_ALSO");
    EXPECT_EQ(Content(also), "C\r\n\r\n");
    RamCloseFile(also->Name);
  }
  // No directory named after several lines run together.
  EXPECT_EQ(Tree(drive_), (Names{"IDX", "OUT", "UTIL"}));
}

// The text passes 70000 bytes while the RAM file may grow to 64000. The key is on the first line,
// so it survives the cut and can still be looked up.
TEST_F(ConfigTest, OversizedDirectoryFileIsCutAndSaysSo) {
  std::string big = "INDEXDIR=D:\\IDX\r\n";
  while (big.size() < 70000) big += "; filler filler filler filler filler filler filler filler\r\n";
  Load(big);
  EXPECT_TRUE(DirFile->GrowthFailed());
  EXPECT_LT(DirFile->ActiveSize, 70000);
  EXPECT_EQ(QV_GetDir("INDEXDIR"), "D:\\IDX\\");
}

TEST(IniGetStringTest, ValueOfFirstLineHoldingTheKey) {
  FileObj f = RamWith("INI.TEST",
                      "; comment\r\n"
                      "Name =  Quorval Host  \r\n"
                      "PORT=a=b\r\n"
                      "LONELY\r\n"
                      "x EMPTY=\r\n"
                      "name=second\r\n");
  struct Case {
    const char* key;
    const char* value;
  };
  // "NAME" finds "Name =" because the key is passed without "="; QV_GetDir adds one, so there a
  // blank before it hides the key. The first line has no "=", so an empty key gives an empty value
  // whether or not the search accepts it.
  const Case cases[] = {
      {"NAME", "Quorval Host"},  // letter case ignored, value cleaned
      {"port=", "a=b"},          // behind the first "="
      {"LONELY", ""},            // a line without "="
      {"EMPTY=", ""},            // the key may stand anywhere in the line
      {"MISSING", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    f->RF_Seek(f->ActiveSize);  // the search starts from the top whatever the position
    EXPECT_EQ(INI_GetString(f, c.key), c.value) << c.key;
  }
  EXPECT_EQ(INI_GetString(nullptr, "NAME"), "");
  RamCloseFile("INI.TEST");
}

TEST(IniExtractSectionTest, SectionBodies) {
  FileObj f = RamWith("SECTIONS.TEST",
                      "[INTRO_SEQUENCE]\r\n"
                      "LOGO\r\n"
                      "\r\n"
                      " [NOT A HEADER\r\n"
                      "WELCOME\r\n"
                      "[COMPILE_ALSO]\r\n"
                      "[SECOND]\r\n"
                      "; see [COMMENTED] here\r\n"
                      "INSIDE\r\n"
                      "[LAST]");
  struct Case {
    const char* section;
    const char* body;
  };
  // A header ends a section only when "[" is the first character, so " [NOT A HEADER" is copied.
  // The search for the start is looser: "[COMMENTED]" is found inside a comment line, that whole
  // line is skipped as the header, and the body begins at INSIDE.
  const Case cases[] = {
      {"intro_sequence", "LOGO\r\n\r\n [NOT A HEADER\r\nWELCOME\r\n"},
      {"COMPILE_ALSO", ""},  // followed at once by another header
      {"COMMENTED", "INSIDE\r\n"},
      {"LAST", ""},
      {"MISSING", ""},
  };
  for (const Case& c : cases) {
    FileObj s = INI_ExtractSection(f, c.section);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Content(s), c.body) << c.section;
    s->RF_Seek(s->ActiveSize);
    EXPECT_EQ(std::string(s->Name.view().substr(0, 8)), "EXTRACT.");
    // Skips the 8 characters of "EXTRACT." to read the number drawn for the name.
    const int n = std::atoi(s->Name.str().c_str() + 8);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 32000);
    RamCloseFile(s->Name);
  }
  RamCloseFile("SECTIONS.TEST");
}

TEST(IniExtractSectionTest, LeavesPositionAtEndAndNeverReusesAnOpenName) {
  FileObj f = RamWith("SRC.TEST", "[A]\r\nONE\r\nTWO\r\n");
  std::vector<FileObj> open;
  std::set<std::string> names;
  // The generator is seeded with the time in seconds, so calls within one second draw the same
  // sequence. The third call then meets the first two names again and must draw on until it finds
  // a free one, which is why the files stay open until the loop is over.
  for (int i = 0; i < 20; ++i) {
    FileObj s = INI_ExtractSection(f, "A");
    // The extract is left positioned behind its last line, so a reader has to seek to 0 first, as
    // Content does.
    EXPECT_EQ(s->SeekPos, s->ActiveSize);
    EXPECT_EQ(GetFileHandle(s->Name), s) << s->Name.str();
    names.insert(s->Name.str());
    open.push_back(s);
  }
  EXPECT_EQ(names.size(), open.size());
  for (FileObj s : open) RamCloseFile(s->Name);
  RamCloseFile("SRC.TEST");
}

}  // namespace
}  // namespace qv::foundation
