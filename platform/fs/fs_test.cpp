/*
 * Runs the file layer against real files and compares what it does with what the standard library
 * and POSIX calls see. Tests on the fixture get a fresh temporary directory that stands for drive
 * D, create entries in it natively, then mostly reach them through DOS paths in another letter
 * case and check names, contents, permissions and errno values. Drive Q stays unmapped to provoke
 * the failures. The wildcard matcher works on strings alone and is tested without the fixture.
 * Several tests put names side by side that differ only in case, so the temporary directory must
 * lie on a case-sensitive file system.
 */
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv::platform::fs {
namespace {

namespace stdfs = std::filesystem;

// Holds the state a test shares with its helpers: the native root behind drive D and the working
// directory to return to. The environment and working directory belong to the whole process, so
// two of these tests cannot run at once in one process.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "fs_test_XXXXXX";
    // mkdtemp replaces the six X's in the buffer itself, so the real name is known only after this
    // call and root_ must be copied from tmpl afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    setenv("QV_DRIVE_D", root_.c_str(), 1);
    // A mapping inherited from the environment would make the Q: cases succeed, so it is removed.
    unsetenv("QV_DRIVE_Q");
    old_cwd_ = stdfs::current_path();
  }
  void TearDown() override {
    // Leave the test directory before deleting it, as some tests make it, or a directory inside
    // it, the current one.
    stdfs::current_path(old_cwd_);
    unsetenv("QV_DRIVE_D");
    std::error_code ec;
    // Removing entries needs write and search permission on the directory. The error_code
    // overloads keep a failed cleanup from throwing out of the teardown.
    stdfs::permissions(root_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(root_, ec);
  }

  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  // The parent directory must exist already, since a failed open is not reported here. An existing
  // file is emptied first.
  void Touch(const std::string& rel, const std::string& content = "") const {
    std::ofstream(At(rel), std::ios::binary) << content;
  }
  // Creates missing parents too, so one call can set up a whole chain such as HOST/Designs.
  void Dir(const std::string& rel) const { stdfs::create_directories(At(rel)); }

  std::string root_;
  stdfs::path old_cwd_;
};

TEST_F(FsTest, MapPathResolvesDrivesSeparatorsAndLetterCase) {
  Dir("HOST/Designs");
  Touch("HOST/Designs/STATS.DES");
  Dir("HOST/mixed");

  struct Case {
    const char* in;
    std::string want;
  };
  // Besides letter case, the table pins the separators: a doubled one collapses, a trailing one is
  // kept, and a bare "D:" gives the root without a slash. In the ".." case "mixed" stays in the
  // result, so the path is not shortened.
  const std::vector<Case> cases = {
      {"D:\\HOST\\DESIGNS\\STATS.DES", At("HOST/Designs/STATS.DES")},
      {"d:\\host\\designs\\Stats.DES", At("HOST/Designs/STATS.DES")},
      {"D:/HOST\\Designs/stats.des", At("HOST/Designs/STATS.DES")},
      {"D:\\HOST\\\\Designs\\", At("HOST/Designs/")},
      // Levels that exist in no form keep the given name, below as well.
      {"D:\\host\\NewDir\\Sub\\File.Txt", At("HOST/NewDir/Sub/File.Txt")},
      // "." and ".." are taken as they stand, and resolution goes on behind them.
      {"D:\\HOST\\.\\MIXED\\..\\designs", At("HOST/./mixed/../Designs")},
      {"D:", root_},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = MapPath(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }

  EXPECT_FALSE(MapPath("Q:\\HOST\\X.DES").has_value());  // unmapped drive
  EXPECT_FALSE(MapPath("\\\\SRV\\SHR\\X").has_value());
  EXPECT_FALSE(MapPath("//SRV/SHR/X").has_value());
}

TEST_F(FsTest, MapPathPrefersExactNameThenFirstInByteOrder) {
  Touch("STATS.DES", "upper");
  Touch("stats.DES", "mixed");
  Touch("Stats.Des", "exact");
  // The exact name wins although STATS.DES sorts before it. The next lookup has no exact match and
  // three candidates: two begin with 'S', and 'T' sorts before 't', so STATS.DES is taken.
  EXPECT_EQ(*MapPath("D:\\Stats.Des"), At("Stats.Des"));
  EXPECT_EQ(*MapPath("D:\\stats.des"), At("STATS.DES"));  // 'S' sorts before 's'
}

TEST_F(FsTest, PlainNameFindsTheFileThatOpens) {
  // Sizes of the first match must belong to the file a load then opens.
  Touch("STATS.DES", "");
  // The three files hold 0, 5 and 6 bytes, so equal sizes further down show that search and open
  // chose the same file.
  Touch("Stats.Des", "exact");
  Touch("stats.des", "lower!");
  struct Case {
    const char* mask;
    std::string first;
  };
  const Case cases[] = {
      {"D:\\Stats.Des", "Stats.Des"},
      {"D:\\stats.des", "stats.des"},
      {"D:\\STATS.DES", "STATS.DES"},
      {"D:\\sTATS.dES", "STATS.DES"},  // no exact name: first in byte order, as MapPath takes
      {"D:\\S*.DES", "STATS.DES"},
  };
  for (const Case& c : cases) {
    const std::vector<DirEntry> found = FindFiles(c.mask);
    // Letter case is ignored in matching, so a mask without wildcards also finds all three; only
    // the order differs.
    ASSERT_EQ(found.size(), 3u) << c.mask;
    EXPECT_EQ(found[0].name, c.first) << c.mask;
    // A mask with a wildcard names no single file to open, so only its order is checked.
    if (std::string_view(c.mask).find('*') != std::string_view::npos) continue;
    File f;
    ASSERT_TRUE(f.Open(c.mask, File::Mode::kReadOnly)) << c.mask;
    EXPECT_EQ(f.Size(), static_cast<int64_t>(found[0].size)) << c.mask;
  }
}

TEST_F(FsTest, CapitalisedPosixHomeFindsLowerCaseDirectory) {
  Dir("host");
  Touch("host/QV_dirs.ini");
  std::string upper = At("HOST/QV_DIRS.INI");
  // The whole path is raised, the temporary directory's own levels included, so resolution has to
  // work from the root down. The cast matters because toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::optional<std::string> got = MapPath(upper);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(stdfs::canonical(*got), stdfs::canonical(At("host/QV_dirs.ini")));
}

TEST_F(FsTest, RelativePathsStayRelative) {
  Dir("Work/Sub");
  stdfs::current_path(root_);
  EXPECT_EQ(*MapPath("WORK\\sub\\x.txt"), "Work/Sub/x.txt");
  // Climbs out of the root and back in by its own name: the ".." stays in front and the level
  // behind it is still resolved, "work" to "Work".
  EXPECT_EQ(*MapPath("..\\" + stdfs::path(root_).filename().string() + "\\work"),
            "../" + stdfs::path(root_).filename().string() + "/Work");
  // An empty path is a valid result, distinct from the nullopt of an unmapped drive.
  EXPECT_EQ(*MapPath(""), "");
}

TEST_F(FsTest, NewFilesAndDirectoriesKeepTheirGivenNames) {
  Dir("Area");
  ASSERT_EQ(MakeDir("D:\\AREA\\NewDir"), 0);
  EXPECT_TRUE(stdfs::is_directory(At("Area/NewDir")));
  // The other spelling resolves to the NewDir just made, so no second directory appears beside it.
  EXPECT_EQ(MakeDir("D:\\area\\newdir"), EEXIST);

  File f;
  ASSERT_TRUE(f.Open("D:\\area\\NEWDIR\\Made.Txt", File::Mode::kCreate));
  // Both directories take their stored spelling, while the new last component keeps the one given.
  EXPECT_EQ(f.native_path(), At("Area/NewDir/Made.Txt"));
  f.Close();
  EXPECT_TRUE(stdfs::exists(At("Area/NewDir/Made.Txt")));
  EXPECT_TRUE(Exists("d:/AREA/newdir/MADE.TXT"));
  EXPECT_TRUE(IsDirectory("D:\\AREA\\NEWDIR"));
  EXPECT_FALSE(IsDirectory("D:\\AREA\\NEWDIR\\MADE.TXT"));
  EXPECT_EQ(MakeDir("Q:\\X"), ENOENT);
  EXPECT_EQ(MakeDir("\\\\SRV\\SHR\\X"), ENOENT);
}

TEST(MatchMaskTest, DosWildcardRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A closing ".*" accepts a name without a period, so "?ETA.*" takes "BETA", but '?' must use up
  // one character, which "ETA.X" cannot spare. "S*S.DES" needs two separate S's: '*' may be empty,
  // as in "SS.DES", yet "S.DES" has too few. The pattern must cover the whole name, so the final D
  // fails "AXXBYYBCD".
  const Case cases[] = {
      {"*.*", "README", true},       {"*.*", "A.B.C", true},       {"*.DES", "stats.des", true},
      {"*.DES", "STATS.DESX", false}, {"*.DES", "DES", false},      {"?ETA.*", "beta.fld", true},
      {"?ETA.*", "BETA", true},      {"?ETA.*", "ETA.X", false},   {"S*S.DES", "STATS.DES", true},
      {"S*S.DES", "SS.DES", true},   {"S*S.DES", "S.DES", false},  {"STATS.DES", "Stats.Des", true},
      {"*", "", true},               {"A*B*C", "AXXBYYBC", true},  {"A*B*C", "AXXBYYBCD", false},
      {"*.", "README", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchMask(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST_F(FsTest, FindFilesByMaskOverMixedCaseNames) {
  Dir("Src/Sub.DES");
  Touch("Src/ALPHA.DES", "12345");
  Touch("Src/beta.des", "1");
  Touch("Src/Gamma.Fld");
  Touch("Src/README");
  Touch("Src/.Hidden.DES");

  auto names = [](const std::vector<DirEntry>& v) {
    std::vector<std::string> r;
    for (const DirEntry& e : v) r.push_back(e.name);
    return r;
  };
  using V = std::vector<std::string>;
  // Asking for the archive bit alone leaves out the directory Sub.DES and the dot file, which
  // counts as hidden; the default on the next line brings both back. Sorting is by byte: '.'
  // before capitals, capitals before small letters. The extra parentheses keep the commas in the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(names(FindFiles("D:\\SRC\\*.des", kAttrArchive)), (V{"ALPHA.DES", "beta.des"}));
  EXPECT_EQ(names(FindFiles("D:\\src\\*.DES")), (V{".Hidden.DES", "ALPHA.DES", "Sub.DES", "beta.des"}));
  EXPECT_EQ(names(FindFiles("D:/Src/*.*", kAttrDirectory)),
            (V{"ALPHA.DES", "Gamma.Fld", "README", "Sub.DES", "beta.des"}));
  EXPECT_EQ(names(FindFiles("D:\\SRC\\*.*", kAttrHidden)), (V{".Hidden.DES", "ALPHA.DES", "Gamma.Fld", "README", "beta.des"}));
  EXPECT_EQ(names(FindFiles("D:\\SRC\\Stats.DES")), V{});
  EXPECT_EQ(names(FindFiles("D:\\SRC\\readme")), V{"README"});
  // A trailing separator leaves an empty last component, which matches nothing; it does not list
  // the directory.
  EXPECT_EQ(names(FindFiles("D:\\SRC\\")), V{});
  EXPECT_EQ(names(FindFiles("D:SRC")), V{"Src"});  // drive without separator: its root
  EXPECT_EQ(names(FindFiles("D:\\NOWHERE\\*.*")), V{});
  EXPECT_EQ(names(FindFiles("Q:\\SRC\\*.*")), V{});

  const std::vector<DirEntry> all = FindFiles("D:\\SRC\\*.DES");
  ASSERT_EQ(all.size(), 4u);
  // The indexes rely on the sorted order: .Hidden.DES, ALPHA.DES, Sub.DES, beta.des.
  EXPECT_EQ(all[0].attr, kAttrArchive | kAttrHidden);
  EXPECT_EQ(all[1].attr, kAttrArchive);
  EXPECT_EQ(all[1].size, 5u);
  EXPECT_EQ(all[2].attr, kAttrDirectory);
  // A directory reports size 0, whatever size the file system itself gives it.
  EXPECT_EQ(all[2].size, 0u);
}

TEST_F(FsTest, FindFilesReportsReadOnlyAndLocalModificationTime) {
  Touch("Old.Txt", "abc");
  const time_t when = 820454400 + 3600 * 5 + 7;  // a winter time, well away from any DST change
  // The first element is the access time and the second the modification time, the one read back
  // below.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("Old.Txt").c_str(), times, 0), 0);
  ASSERT_EQ(chmod(At("Old.Txt").c_str(), 0444), 0);

  const std::vector<DirEntry> found = FindFiles("D:\\OLD.TXT");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attr, kAttrArchive | kAttrReadOnly);
  std::tm want{};
  // The expected fields come from the same time zone conversion, so the test does not depend on
  // the machine's zone.
  localtime_r(&when, &want);
  EXPECT_EQ(found[0].mtime.tm_year, want.tm_year);
  EXPECT_EQ(found[0].mtime.tm_mon, want.tm_mon);
  EXPECT_EQ(found[0].mtime.tm_mday, want.tm_mday);
  EXPECT_EQ(found[0].mtime.tm_hour, want.tm_hour);
  EXPECT_EQ(found[0].mtime.tm_min, want.tm_min);
  EXPECT_EQ(found[0].mtime.tm_sec, want.tm_sec);
}

TEST_F(FsTest, FileReadWriteSeekTruncateWithoutLocks) {
  File f;
  EXPECT_FALSE(f.Open("D:\\MISSING.DAT", File::Mode::kOpenExisting));
  EXPECT_EQ(f.error(), ENOENT);
  EXPECT_FALSE(f.Open("Q:\\X.DAT", File::Mode::kCreate));
  EXPECT_EQ(f.error(), ENOENT);
  Dir("ADir");
  EXPECT_FALSE(f.Open("D:\\ADIR", File::Mode::kReadOnly));
  // POSIX lets a directory be opened for reading, so this refusal has to come from the layer
  // itself.
  EXPECT_EQ(f.error(), EISDIR);

  // Mode 0600 has no group or other bits for a usual umask to clear, so the permissions can be
  // compared exactly.
  ASSERT_TRUE(f.Open("D:\\Data.Bin", File::Mode::kCreate, 0600));
  EXPECT_EQ(stdfs::status(At("Data.Bin")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(f.Write("hello world", 11), 11);
  EXPECT_EQ(f.Tell(), 11);
  EXPECT_EQ(f.Size(), 11);
  ASSERT_TRUE(f.Seek(6));
  char buf[16] = {};
  // Of 11 bytes, 5 remain behind offset 6, so the 16-byte request comes back short; the next read
  // returns 0 at the end of the file.
  EXPECT_EQ(f.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);
  ASSERT_TRUE(f.Seek(20));  // past the end: the gap reads as zeros
  EXPECT_EQ(f.Write("!", 1), 1);
  // One byte written at offset 20 makes the size 21.
  EXPECT_EQ(f.Size(), 21);
  EXPECT_TRUE(f.Truncate(5));
  EXPECT_EQ(f.Size(), 5);
  EXPECT_TRUE(f.Sync());
  EXPECT_FALSE(f.Seek(-1));

  // Deny-none: another opener may take an exclusive lock while this file is open for writing.
  File second;
  ASSERT_TRUE(second.Open("d:\\DATA.BIN", File::Mode::kOpenExisting));
  const int probe = open(At("Data.Bin").c_str(), O_RDWR);
  ASSERT_GE(probe, 0);
  // flock locks belong to the open file description, so a lock held through either File would
  // conflict even within this process. LOCK_NB turns that conflict into a failure where the test
  // would otherwise hang.
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);
  second.Seek(0);
  // The second opener sees the truncation made through the first: only "hello" is left.
  EXPECT_EQ(second.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  File moved = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  // A closed file reports EBADF through the usual -1 and error() pair.
  EXPECT_EQ(moved.Read(buf, 1), -1);
  EXPECT_EQ(moved.error(), EBADF);
}

TEST_F(FsTest, OpenExistingFallsBackToReadOnly) {
  // Permission bits do not stop root, so the refusal that triggers the fallback would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  Touch("Ro.Dat", "data");
  ASSERT_EQ(chmod(At("Ro.Dat").c_str(), 0444), 0);
  File f;
  ASSERT_TRUE(f.Open("D:\\RO.DAT", File::Mode::kOpenExisting));
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 4);
  // The fallback makes Open succeed, so a caller learns that the file is not writable only at the
  // first write.
  EXPECT_EQ(f.Write("x", 1), -1);
  EXPECT_EQ(f.error(), EBADF);
}

TEST_F(FsTest, EraseRenameAndSameFile) {
  Touch("A.TXT", "a");
  Touch("B.TXT", "b");
  Touch("Locked.Txt");
  ASSERT_EQ(chmod(At("Locked.Txt").c_str(), 0444), 0);
  Dir("Folder");

  EXPECT_EQ(Erase("D:\\a.txt"), 0);
  EXPECT_FALSE(stdfs::exists(At("A.TXT")));
  EXPECT_EQ(Erase("D:\\a.txt"), ENOENT);
  EXPECT_EQ(Erase("D:\\FOLDER"), EISDIR);
  // unlink looks at the directory's permissions and not the file's, so EACCES here depends on
  // Erase checking the file first.
  EXPECT_EQ(Erase("D:\\LOCKED.TXT"), EACCES);
  EXPECT_TRUE(stdfs::exists(At("Locked.Txt")));
  EXPECT_EQ(Erase("Q:\\B.TXT"), ENOENT);

  Touch("New.Txt", "new");
  EXPECT_EQ(Rename("D:\\NEW.TXT", "D:\\b.txt"), 0);  // replaces B.TXT, found under its own name
  EXPECT_FALSE(stdfs::exists(At("New.Txt")));
  std::ifstream in(At("B.TXT"));
  std::string s;
  in >> s;
  EXPECT_EQ(s, "new");

  EXPECT_TRUE(SameFile("D:\\B.TXT", At("B.TXT")));
  EXPECT_FALSE(SameFile("D:\\B.TXT", "D:\\LOCKED.TXT"));
  EXPECT_FALSE(SameFile("D:\\B.TXT", "D:\\NONE.TXT"));
}

TEST_F(FsTest, WriteFileAtomicReplacesAndKeepsPermissions) {
  EXPECT_EQ(WriteFileAtomic("D:\\Fresh.Dat", "one", 0600), 0);
  EXPECT_EQ(stdfs::status(At("Fresh.Dat")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);

  Touch("Old.Dat", "old content");
  ASSERT_EQ(chmod(At("Old.Dat").c_str(), 0640), 0);
  // The mode argument is for new files only: the replaced file keeps its 0640 although 0600 is
  // passed.
  EXPECT_EQ(WriteFileAtomic("D:\\OLD.DAT", "replaced", 0600), 0);
  std::ifstream in(At("Old.Dat"));
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(s, "replaced");
  EXPECT_EQ(stdfs::status(At("Old.Dat")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);

  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(root_)) left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Fresh.Dat", "Old.Dat"}));  // no temporary left behind

  EXPECT_EQ(WriteFileAtomic("D:\\NODIR\\X.DAT", "x"), ENOENT);
  EXPECT_EQ(WriteFileAtomic("Q:\\X.DAT", "x"), ENOENT);
}

TEST_F(FsTest, WriteFileAtomicRenamesOnlyOverFilesAndLinks) {
  // A link is replaced by the new file; what it pointed at stays as it was.
  Touch("Elsewhere.Dat", "theirs");
  ASSERT_EQ(symlink(At("Elsewhere.Dat").c_str(), At("Link.Dat").c_str()), 0);
  EXPECT_EQ(WriteNativeFileAtomic(At("Link.Dat"), "mine"), 0);
  EXPECT_FALSE(stdfs::is_symlink(At("Link.Dat")));
  std::ifstream theirs(At("Elsewhere.Dat"));
  std::string s;
  theirs >> s;
  EXPECT_EQ(s, "theirs");

  // A device is written into, never replaced (nor, for a user, refused for want of a temp file).
  // Root gets a null device of its own, so that a fault here cannot replace the machine's.
  std::string null_dev = "/dev/null";
  if (geteuid() == 0) {
    null_dev = At("null");
    ASSERT_EQ(mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  }
  EXPECT_EQ(WriteNativeFileAtomic(null_dev, "gone"), 0);
  EXPECT_TRUE(stdfs::is_character_file(null_dev));

  // A FIFO hands the data to its reader and stays a FIFO.
  const std::string fifo = At("Pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end must be open before the write: opening a FIFO for writing without a reader blocks
  // or fails. O_NONBLOCK lets this open return with no writer there yet.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  EXPECT_EQ(WriteNativeFileAtomic(fifo, "through"), 0);
  char buf[16] = {};
  // The 7 bytes wait in the pipe's buffer, so writer and reader can take turns in one thread. The
  // zeroed buffer ends the string for the comparison below.
  EXPECT_EQ(read(rd, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf), "through");
  close(rd);
  EXPECT_TRUE(stdfs::is_fifo(fifo));
  // A plain rename does not replace it either.
  Touch("Moved.Dat", "x");
  EXPECT_EQ(Rename("D:\\MOVED.DAT", "D:\\Pipe"), EEXIST);
  EXPECT_TRUE(stdfs::is_fifo(fifo));

  Dir("Sub");
  EXPECT_EQ(WriteNativeFileAtomic(At("Sub"), "x"), EISDIR);
  EXPECT_TRUE(stdfs::is_directory(At("Sub")));
}

TEST_F(FsTest, ExecutableAndCurrentDirectory) {
  // Holds only while the test program is built under the name fs_test.
  EXPECT_EQ(stdfs::path(ExecutablePath()).filename(), "fs_test");
  EXPECT_TRUE(stdfs::path(ExecutablePath()).is_absolute());
  Dir("Here");
  ASSERT_EQ(ChangeDir("D:\\HERE"), 0);
  // Canonical forms are compared because the temporary directory may be reached through a symbolic
  // link.
  EXPECT_EQ(stdfs::canonical(CurrentDir()), stdfs::canonical(At("Here")));
  EXPECT_EQ(ChangeDir("D:\\NOT-THERE"), ENOENT);
  EXPECT_EQ(ChangeDir("Q:\\"), ENOENT);
}

}  // namespace
}  // namespace qv::platform::fs
