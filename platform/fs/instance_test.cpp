/*
 * Checks where InstanceLock puts its lock file and what it does when something else already sits
 * at that path. The fixture builds a private temp and home directory, points TMPDIR and HOME at
 * them and removes the two variables LockDir looks at first, so the real environment has no say.
 * The tests then plant directories, links, files or a FIFO, call Acquire, and inspect the path,
 * the mode and the neighbouring files. Since the environment belongs to the whole process,
 * TearDown has to put it back.
 */
#include "platform/fs/instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::platform::fs {
namespace {

namespace stdfs = std::filesystem;

std::string Read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// No lock directory named: the lock goes to a directory of the user's own in the temp directory
// (here a private TMPDIR standing for /tmp), or below the home directory when that name is taken.
class LockFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "instance_test_XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    stdfs::create_directories(root_ / "tmp");
    stdfs::create_directories(root_ / "home");
    for (const char* v : {"QV_LOCK_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
      // Only variables that were set are saved; TearDown unsets the four names first, so one that
      // was missing ends up missing again.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
    }
    ::unsetenv("QV_LOCK_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // Must spell the name as LockDir does, effective user id included.
    own_ = root_ / "tmp" / ("quorval-" + std::to_string(::geteuid()));
    in_home_ = root_ / "home" / ".cache" / ("quorval-" + std::to_string(::geteuid()));
  }
  void TearDown() override {
    for (const char* v : {"QV_LOCK_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  static unsigned Mode(const stdfs::path& p) {
    struct stat st {};
    // lstat, so that a link shows its own mode and not that of its target.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  stdfs::path root_, own_, in_home_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LockFallbackTest, OwnDirectoryIsMadeAndCheckedBeforeUse) {
  struct Case {
    const char* what;
    void (*plant)(const stdfs::path& own, const stdfs::path& root);
    bool in_tmp;  // the temp directory's name is used (else the one below the home)
  } cases[] = {
      {"nothing there", [](const stdfs::path&, const stdfs::path&) {}, true},
      {"our directory, open to all", [](const stdfs::path& own, const stdfs::path&) {
         stdfs::create_directory(own);
         ::chmod(own.c_str(), 0777);
       }, true},
      {"a link to another directory", [](const stdfs::path& own, const stdfs::path& root) {
         stdfs::create_directories(root / "elsewhere");
         stdfs::create_directory_symlink(root / "elsewhere", own);
       }, false},
      {"a plain file", [](const stdfs::path& own, const stdfs::path&) { std::ofstream(own) << "x"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // remove_all on a link removes the link alone, which is why "elsewhere" is cleared separately.
    stdfs::remove_all(own_, ec);
    stdfs::remove_all(root_ / "home" / ".cache", ec);
    stdfs::remove_all(root_ / "elsewhere", ec);
    c.plant(own_, root_);
    const stdfs::path dir = c.in_tmp ? own_ : in_home_;
    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire("prog")) << lock.error();
    EXPECT_EQ(stdfs::path(lock.path()).parent_path(), dir);
    EXPECT_EQ(Mode(dir), 0700u);
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(lock.path())));
    if (stdfs::exists(root_ / "elsewhere")) {
      EXPECT_TRUE(stdfs::is_empty(root_ / "elsewhere"));
    }
    // The same program again finds the same file and is refused; another program is not.
    InstanceLock second, other;
    // flock belongs to the open file description, so a second open conflicts even within one
    // process. An empty error tells "already running" from a real failure.
    EXPECT_FALSE(second.Acquire("prog"));
    EXPECT_EQ(second.error(), "");
    EXPECT_TRUE(other.Acquire("other")) << other.error();
  }
}

TEST_F(LockFallbackTest, LinkInThePlaceOfTheLockFileIsReplacedNotFollowed) {
  stdfs::create_directory(own_, root_);
  ::chmod(own_.c_str(), 0700);
  std::ofstream(root_ / "victim") << "keep me";
  const stdfs::path lock_path = own_ / ("prog." + std::to_string(::getuid()) + ".lock");
  stdfs::create_symlink(root_ / "victim", lock_path);
  // A dangling link: following it with O_CREAT would create "absent".
  stdfs::create_symlink(root_ / "absent", own_ / ("gone." + std::to_string(::getuid()) + ".lock"));
  InstanceLock lock, gone;
  ASSERT_TRUE(lock.Acquire("prog")) << lock.error();
  EXPECT_TRUE(gone.Acquire("gone")) << gone.error();
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(lock_path)));
  EXPECT_EQ(Read(root_ / "victim"), "keep me");
  EXPECT_FALSE(stdfs::exists(root_ / "absent"));
}

TEST_F(LockFallbackTest, FifoInThePlaceOfTheLockFileIsRefusedWithoutBlocking) {
  ::setenv("QV_LOCK_DIR", (root_ / "named").c_str(), 1);
  // Naming the directory through QV_LOCK_DIR skips the OwnDirectory checks, leaving only those on
  // the file.
  stdfs::create_directories(root_ / "named");
  const stdfs::path lock_path = root_ / "named" / ("prog." + std::to_string(::getuid()) + ".lock");
  ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0);
  InstanceLock lock;
  // The open itself does not wait, thanks to O_NONBLOCK; the fstat check then refuses the FIFO.
  EXPECT_FALSE(lock.Acquire("prog"));
  EXPECT_NE(lock.error().find("not a regular file"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace qv::platform::fs
