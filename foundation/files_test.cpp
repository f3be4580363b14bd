/*
 * Runs the file helpers against real directories and checks what is left on disk as well as what
 * they return. The tests that touch the disk share a fixture that makes a fresh temporary root and
 * maps drive D to it through an environment variable, so D:\WORK\A.DES is acted on by its DOS name
 * and checked by its host path. The pure string routines need no disk and run as tables of input
 * and expected result. Message pump, environment and current directory belong to the whole
 * process, so TearDown resets them for the next test.
 */
#include "foundation/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/checksum.h"
#include "foundation/timeslice.h"

namespace qv::foundation {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTemp();
    setenv("QV_DRIVE_D", root_.c_str(), 1);
    old_cwd_ = stdfs::current_path();
  }
  void TearDown() override {
    // The copy test installs a pump that captures a local counter by reference; left in place, it
    // would refer to a dead variable.
    SetMessagePump(nullptr);
    // Some tests move into a temporary directory. Leave it before it is removed, or the process
    // would stand in a deleted directory and the next SetUp could not read its current path.
    stdfs::current_path(old_cwd_);
    unsetenv("QV_DRIVE_D");
    for (const std::string& d : temps_) {
      // With an error code, a directory that cannot be removed does not throw, and the loop goes
      // on to the others.
      std::error_code ec;
      stdfs::remove_all(d, ec);
    }
  }

  std::string MakeTemp() {
    // mkdtemp replaces the six X characters in place, so afterwards tmpl holds the real name.
    std::string tmpl = ::testing::TempDir() + "files_test_XXXXXX";
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    temps_.push_back(tmpl);
    return tmpl;
  }
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  void Touch(const std::string& rel, const std::string& content = "") const {
    // The temporary stream closes at the end of the statement, so the content is written before
    // the next call looks at it. The parent directory must exist: a failed open goes unreported.
    std::ofstream(At(rel), std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Everything below dir, relative, sorted.
  static Names Tree(const std::string& dir) {
    Names r;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
      r.push_back(stdfs::relative(e.path(), dir).string());
    }
    std::sort(r.begin(), r.end());
    return r;
  }
  // The count includes the descriptor the iterator itself holds, so compare two counts rather than
  // reading one as exact.
  static size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()));
  }

  std::string root_;
  std::vector<std::string> temps_;
  stdfs::path old_cwd_;
};

TEST(PathLevelsTest, DirectoriesComputedForEachForm) {
  struct Case {
    const char* path;
    Names levels;
  };
  // Text after the last separator is a file name and makes no level, which is why 'D:\A\B' between
  // blanks gives only D:\A. Blanks around a piece are dropped, and the server and share of a
  // network path are not levels to create.
  const std::vector<Case> cases = {
      {"D:\\A\\B\\file.txt", {"D:\\A", "D:\\A\\B"}},
      {"D:\\A\\\\", {"D:\\A"}},
      {"\\\\SRV\\SHR\\X\\", {"\\\\SRV\\SHR\\X"}},
      {"\\\\SRV\\SHR\\", {}},
      {"REL\\SUB\\", {"REL", "REL\\SUB"}},
      {"NAME.EXT", {}},
      {"  D:\\A\\B  ", {"D:\\A"}},
      {"D:\\A \\ B\\", {"D:\\A", "D:\\A\\B"}},
      // Rooted paths stay rooted, in either separator.
      {"\\HOST\\DESIGNS\\", {"\\HOST", "\\HOST\\DESIGNS"}},
      {"/srv/host/designs/", {"/srv", "/srv/host", "/srv/host/designs"}},
      {"/srv/host/designs/x.des", {"/srv", "/srv/host", "/srv/host/designs"}},
      {"D:/HOST/DESIGNS/", {"D:/HOST", "D:/HOST/DESIGNS"}},
      {"\\", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PathLevels(c.path), c.levels) << c.path;
}

TEST_F(FilesTest, CreatePathThroughDriveResolvesExistingLevels) {
  stdfs::create_directory(At("host"));
  // The existing 'host' serves for HOST, while the levels still to be made take the spelling
  // given; file.des has no separator after it and is not created.
  CreatePath("D:\\HOST\\Designs\\Sub\\file.des");
  EXPECT_EQ(Tree(root_), (Names{"host", "host/Designs", "host/Designs/Sub"}));
  CreatePath("D:\\HOST\\DESIGNS\\");  // exists in another case: nothing new
  EXPECT_EQ(Tree(root_), (Names{"host", "host/Designs", "host/Designs/Sub"}));
  // Levels removed since are made again, however many of them.
  stdfs::remove_all(At("host/Designs"));
  CreatePath("D:\\HOST\\Designs\\Sub\\");
  EXPECT_EQ(Tree(root_), (Names{"host", "host/Designs", "host/Designs/Sub"}));
}

TEST_F(FilesTest, CreatePathRootedRelativeAndUnmapped) {
  const std::string cwd = MakeTemp();
  stdfs::current_path(cwd);

  CreatePath(ShortString(root_ + "/srv/host/designs/"));
  EXPECT_EQ(Tree(root_), (Names{"srv", "srv/host", "srv/host/designs"}));
  // Had the leading separator been lost, the levels would have appeared here.
  EXPECT_EQ(Tree(cwd), Names{});

  CreatePath("Rel\\Sub\\");
  EXPECT_EQ(Tree(cwd), (Names{"Rel", "Rel/Sub"}));

  CreatePath("\\\\SRV\\SHR\\X\\");
  CreatePath("Q:\\A\\B\\");  // no QV_DRIVE_Q
  // A backslash is an ordinary name character to the host, so passing these paths through
  // unresolved could leave oddly named directories here.
  EXPECT_EQ(Tree(cwd), (Names{"Rel", "Rel/Sub"}));
}

TEST(SplitFileNameTest, SplitsAtLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {"D:\\DIR\\NAME.EXT", "NAME.EXT", "D:\\DIR\\"},
      {"NAME.EXT", "NAME.EXT", ""},
      {"/srv/host/x.des", "x.des", "/srv/host/"},
      {"D:\\DIR/sub\\x", "x", "D:\\DIR/sub\\"},
      {"D:\\DIR\\", "", "D:\\DIR\\"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Preset values show that both outputs are overwritten, even when a part is empty.
    ShortString name = "stale", dir = "stale";
    SplitFileName(c.path, name, dir);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
  }
}

TEST(SeparatorForTest, SlashOnlyForPurePosixPaths) {
  EXPECT_EQ(SeparatorFor("/srv/host"), '/');
  EXPECT_EQ(SeparatorFor("D:\\HOST"), '\\');
  EXPECT_EQ(SeparatorFor("D:\\HOST/X"), '\\');
  EXPECT_EQ(SeparatorFor("HOST"), '\\');
  EXPECT_EQ(SeparatorFor(""), '\\');
}

TEST_F(FilesTest, FileDeleteByMask) {
  struct Case {
    const char* mask;
    Names left;
  };
  // Sub.DES is a directory and RO.DES is read-only, so both stay although *.DES matches them.
  // '?.*' takes only the one-letter names: A.DES, b.des and C.FLD.
  const std::vector<Case> cases = {
      {"D:\\WORK\\*.DES", {"C.FLD", "RO.DES", "Sub.DES", "keep.txt"}},
      {"d:/work/*.*", {"RO.DES", "Sub.DES"}},
      {"D:\\WORK\\b.DES", {"A.DES", "C.FLD", "RO.DES", "Sub.DES", "keep.txt"}},
      {"D:\\WORK\\?.*", {"RO.DES", "Sub.DES", "keep.txt"}},
      {"D:\\WORK\\NONE.*", {"A.DES", "C.FLD", "RO.DES", "Sub.DES", "b.des", "keep.txt"}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    stdfs::permissions(At("Work/RO.DES"), stdfs::perms::owner_write, stdfs::perm_options::add, ec);
    stdfs::remove_all(At("Work"), ec);
    stdfs::create_directories(At("Work/Sub.DES"));
    for (const char* f : {"A.DES", "b.des", "C.FLD", "keep.txt", "RO.DES"}) Touch(std::string("Work/") + f, "x");
    chmod(At("Work/RO.DES").c_str(), 0444);
    // Same name as a file in Work, one level up: it would go if the directory part were dropped
    // from the mask.
    Touch("A.DES", "outside");

    FileDelete(c.mask);
    Names left;
    for (const auto& e : stdfs::directory_iterator(At("Work"))) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.mask;
    EXPECT_TRUE(stdfs::exists(At("A.DES"))) << c.mask;
  }
}

TEST_F(FilesTest, FileDeleteOnADriveWithoutSeparatorStaysOnThatDrive) {
  const std::string cwd = MakeTemp();
  stdfs::current_path(cwd);
  Touch("A.DES", "drive");
  std::ofstream(cwd + "/A.DES") << "here";
  // The found name has to be joined to 'D:' again; alone, it would name the file in the current
  // directory.
  FileDelete("D:*.DES");
  EXPECT_FALSE(stdfs::exists(At("A.DES")));
  EXPECT_TRUE(stdfs::exists(cwd + "/A.DES"));
}

TEST_F(FilesTest, FileDeleteUsesALongDirectoryPartWhole) {
  const std::string long_dir(50, 'L');
  stdfs::create_directory(At(long_dir));
  Touch(long_dir + "/X.DAT", "x");
  // What a directory part cut to 42 characters ("D:\" and 39 letters) joined with the found name names.
  const std::string victim = long_dir.substr(0, 39) + "X.DAT";
  Touch(victim, "keep");
  FileDelete(ShortString("D:\\" + long_dir + "\\*.DAT"));
  EXPECT_FALSE(stdfs::exists(At(long_dir + "/X.DAT")));
  EXPECT_TRUE(stdfs::exists(At(victim)));
}

TEST_F(FilesTest, FcheckUnixFingerprintsNameSizeAndTime) {
  Touch("Design.DES", std::string(12345, 'd'));
  {
    const int fd = open(At("Big.Bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 123456789), 0);  // sparse: nine digits without writing them
    close(fd);
  }
  // Local 1996-01-01 00:00:00 is host time 820454400, whatever the zone.
  std::tm local{};
  local.tm_year = 96;
  local.tm_mon = 0;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{when, 0}, {when, 0}};
  for (const char* f : {"Design.DES", "Big.Bin"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, At(f).c_str(), times, 0), 0);
  }

  struct Case {
    const char* mask;
    const char* text;
  };
  // The text uses the name as stored on disk, not as the mask spells it. Size and time show at
  // most eight digits here: 123456789 becomes 12345678 and 820454400 becomes 82045440, while 12345
  // stays whole.
  const Case cases[] = {
      {"D:\\DESIGN.DES", "Design.DES 12345 82045440"},
      {"D:\\*.DES", "Design.DES 12345 82045440"},
      {"D:\\big.bin", "Big.Bin 12345678 82045440"},
  };
  for (const Case& c : cases) {
    const int32_t got = fcheckUnix(c.mask);
    EXPECT_EQ(got, StringCRC(c.text)) << c.mask;
    // Zero means no match, so a real fingerprint in this table must differ from it.
    EXPECT_NE(got, 0) << c.mask;
  }

  // Ten seconds later is another fingerprint.
  const timespec later[2] = {{when + 10, 0}, {when + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("Design.DES").c_str(), later, 0), 0);
  EXPECT_EQ(fcheckUnix("D:\\DESIGN.DES"), StringCRC("Design.DES 12345 82045441"));

  EXPECT_EQ(fcheckUnix("D:\\NOTHERE.DES"), 0);
  EXPECT_EQ(fcheckUnix("Q:\\DESIGN.DES"), 0);
}

TEST_F(FilesTest, CopyFilesCopiesAndReportsFailures) {
  // An odd length leaves a partial last read for a buffer of even size.
  std::string data(200001, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  Touch("Source.Bin", data);
  // Longer than the source: without truncation, 99,999 old bytes would remain at the end.
  Touch("Dest.Bin", std::string(300000, 'z'));

  int slices = 0;
  SetMessagePump([&slices] {
    ++slices;
    return PumpResult::kNone;
  });
  EXPECT_TRUE(CopyFiles("D:\\SOURCE.BIN", "D:\\dest.bin"));
  EXPECT_EQ(Read(At("Dest.Bin")), data);
  EXPECT_GE(slices, 8);  // the windows stay alive during the copy

  EXPECT_TRUE(CopyFiles("D:\\SOURCE.BIN", "D:\\New.Bin"));
  EXPECT_EQ(Read(At("New.Bin")), data);

  // Onto itself, under another spelling: nothing may be lost.
  EXPECT_TRUE(CopyFiles("D:\\SOURCE.BIN", "D:\\source.bin"));
  EXPECT_EQ(Read(At("Source.Bin")), data);

  // Taken before the failing copies, so that a file left open on one of those paths shows in the
  // final comparison.
  const size_t fds = OpenDescriptors();
  // The destination is created even when the source cannot be opened, and stays behind empty.
  EXPECT_FALSE(CopyFiles("D:\\MISSING.BIN", "D:\\Empty.Bin"));
  EXPECT_TRUE(stdfs::exists(At("Empty.Bin")));
  EXPECT_EQ(stdfs::file_size(At("Empty.Bin")), 0u);
  EXPECT_FALSE(CopyFiles("D:\\SOURCE.BIN", "D:\\NODIR\\X.BIN"));
  EXPECT_FALSE(CopyFiles("D:\\SOURCE.BIN", "/dev/full"));      // every write fails
  // This opens, but reading at offset 0 fails because nothing is mapped at address zero.
  EXPECT_FALSE(CopyFiles("/proc/self/mem", "D:\\Mem.Bin"));    // the first read fails
  EXPECT_EQ(OpenDescriptors(), fds);
}

}  // namespace
}  // namespace qv::foundation
