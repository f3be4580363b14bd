#include "users/dbwatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qv::users {
namespace {

namespace fsys = std::filesystem;
using Change = DatabaseWatch::Change;

class DatabaseWatchTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = fsys::path(::testing::TempDir()) / ("dbwatch_" + std::to_string(::getpid()));
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
    Write(dir_ / "QV_USER.DAT", std::string(548 * 3, 'a'));
    base_ = dir_.string() + "/";
  }
  void TearDown() override { fsys::remove_all(dir_); }
  static void Write(const fsys::path& p, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(p, std::ios::binary | std::ios::out | mode);
    out << bytes;
  }
  // Waits past the stat interval where there is no inotify.
  Change PollAfterChange(DatabaseWatch& w) {
    if (!w.uses_inotify()) std::this_thread::sleep_for(DatabaseWatch::kStatInterval + std::chrono::milliseconds(50));
    return w.Poll();
  }
  fsys::path dir_;
  std::string base_;
};

TEST_P(DatabaseWatchTest, TellsAWriteFromAReplacementAndIdleFromBoth) {
  DatabaseWatch w(base_, GetParam());
  EXPECT_EQ(w.Poll(), Change::kNone);

  // Written in place: same inode.
  Write(dir_ / "QV_USER.DAT", "b", std::ios::in);
  EXPECT_EQ(PollAfterChange(w), Change::kWritten);
  EXPECT_EQ(w.Poll(), Change::kNone);

  // Another file renamed over it, as a remove or an import does.
  Write(dir_ / "QV_USER.TMP", std::string(548 * 2, 'c'));
  fsys::rename(dir_ / "QV_USER.TMP", dir_ / "QV_USER.DAT");
  EXPECT_EQ(PollAfterChange(w), Change::kReplaced);

  // Other files of the directory are not the database.
  Write(dir_ / "QV_USER.LOG", "line\n", std::ios::app);
  EXPECT_EQ(PollAfterChange(w), Change::kNone);
}

TEST_P(DatabaseWatchTest, ReadsNothingWhileNothingChanges) {
  DatabaseWatch w(base_, GetParam());
  const unsigned before = w.stats();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(w.Poll(), Change::kNone);
  // Without inotify at most one stat may fall due meanwhile; with it, none.
  EXPECT_LE(w.stats() - before, GetParam() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DatabaseWatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Inotify") : std::string("Stat");
                         });

}  // namespace
}  // namespace qv::users
