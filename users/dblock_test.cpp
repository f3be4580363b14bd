/*
 * Checks the database lock against real files in a temporary directory: who excludes whom, how a
 * waiter gets its turn, what may stand in the lock file's place and who may open it. The tests
 * need no second process, because flock belongs to the open file and each Acquire opens its own.
 * Two locks in one test therefore conflict as two programs would.
 */
#include "users/dblock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qv::users {
namespace {

namespace fsys = std::filesystem;
using std::chrono::milliseconds;

// The process id in the directory name keeps test processes running side by side apart, and SetUp
// clears what an earlier run with the same id left.
class DatabaseLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fsys::path(::testing::TempDir()) / ("dblock_" + std::to_string(::getpid()));
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
    // Acquire appends the lock file's name directly, so the separator must be here.
    base_ = dir_.string() + "/";
  }
  void TearDown() override { fsys::remove_all(dir_); }
  fsys::path dir_;
  std::string base_;
};

TEST_F(DatabaseLockTest, WritersExcludeEveryoneReadersShare) {
  struct Case {
    LockMode first, second;
    DatabaseLock::Status expected;
  };
  const Case cases[] = {
      {LockMode::kShared, LockMode::kShared, DatabaseLock::Status::kHeld},
      {LockMode::kShared, LockMode::kExclusive, DatabaseLock::Status::kBusy},
      {LockMode::kExclusive, LockMode::kShared, DatabaseLock::Status::kBusy},
      {LockMode::kExclusive, LockMode::kExclusive, DatabaseLock::Status::kBusy},
  };
  for (const Case& c : cases) {
    // Both locks go at the end of each round, so the next case starts with a free file.
    DatabaseLock a = DatabaseLock::Acquire(base_, c.first, milliseconds(0));
    ASSERT_TRUE(a.held()) << a.error();
    const auto start = std::chrono::steady_clock::now();
    int waits = 0;
    DatabaseLock b = DatabaseLock::Acquire(base_, c.second, milliseconds(150), [&] { ++waits; });
    EXPECT_EQ(b.status(), c.expected);
    if (c.expected == DatabaseLock::Status::kBusy) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150)) << "a busy lock waits";
      EXPECT_NE(b.error().find(kBusyText), std::string::npos);
      EXPECT_GT(waits, 0) << "the caller is called back while it waits";
    } else {
      // A lock that is free is had on the first try, before any callback.
      EXPECT_EQ(waits, 0);
    }
  }
}

TEST_F(DatabaseLockTest, AReleasedLockIsTakenByTheWaiter) {
  // The first try for `b` fails, its callback releases `a`, and the next try succeeds long before
  // the 5000 ms are over. Release may run again in a later callback without harm.
  DatabaseLock a = DatabaseLock::Acquire(base_, LockMode::kExclusive, milliseconds(0));
  ASSERT_TRUE(a.held());
  // Let go while the other waits (a window repainting meanwhile could do anything).
  DatabaseLock b = DatabaseLock::Acquire(base_, LockMode::kExclusive, milliseconds(5000), [&] { a.Release(); });
  EXPECT_TRUE(b.held());
  DatabaseLock moved = std::move(b);
  EXPECT_TRUE(moved.held());
  // The move must have kept the descriptor open, or this shared request would succeed.
  EXPECT_FALSE(DatabaseLock::Acquire(base_, LockMode::kShared, milliseconds(0)).held());
}

TEST_F(DatabaseLockTest, ALinkOrDirectoryInPlaceOfTheLockFileIsRefused) {
  const fsys::path target = dir_ / "victim";
  std::ofstream(target) << "keep";
  fsys::create_symlink(target, dir_ / kLockFileName);
  DatabaseLock viaLink = DatabaseLock::Acquire(base_, LockMode::kExclusive, milliseconds(0));
  EXPECT_EQ(viaLink.status(), DatabaseLock::Status::kError);
  EXPECT_NE(viaLink.error().find(kLockFileName), std::string::npos);
  fsys::remove(dir_ / kLockFileName);
  fsys::create_directory(dir_ / kLockFileName);
  // The directory cannot be opened for writing, which gives kError and not kBusy.
  EXPECT_EQ(DatabaseLock::Acquire(base_, LockMode::kExclusive, milliseconds(0)).status(), DatabaseLock::Status::kError);
  std::ifstream in(target);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(DatabaseLockTest, TheLockFileIsPrivate) {
  DatabaseLock a = DatabaseLock::Acquire(base_, LockMode::kExclusive, milliseconds(0));
  ASSERT_TRUE(a.held());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / kLockFileName).c_str(), &st), 0);
  // The mask 0077 covers group and others: mode 0600 leaves 0, while 0640 would leave 0040.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

}  // namespace
}  // namespace qv::users
