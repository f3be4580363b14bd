#include "compiler/pipeline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "compiler/testhost.h"

namespace qv::compiler {
namespace {

namespace fs = std::filesystem;

// A change to the directories keeps its place before a later write that could meet what it
// makes: one naming entries before writes of those names, one naming none before every write.
// Each change is slow, so that a write let past it would be done first and succeed.
TEST(PipelineTest, WritesWaitForEarlierChangesThatTouchTheirEntry) {
  testing::FixtureHost host;
  fs::create_directories(host.Path("out"));
  HostFiles files;
  files.EmptyOutput(host.root.string() + "/out/");
  const fs::path out = host.Path("out");
  auto slowly_make = [](fs::path dir) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ignored;  // a write let past would have taken the name
    fs::create_directory(dir, ignored);
  };
  int named = -1, any = -1, other = -1;
  {
    Pipeline pipe(files, 2, 3);
    pipe.LaterAmong({"MSG", "A.RES"}, [&] { slowly_make(out / "A.RES"); });
    pipe.WriteOutput("A.RES", "A.RES", {1, 2, 3}, [&](int err) { named = err; });
    pipe.Later([&] { slowly_make(out / "B.RES"); });
    pipe.WriteOutput("B.RES", "B.RES", {4}, [&](int err) { any = err; });
    pipe.WriteOutput("C.RES", "C.RES", {5}, [&](int err) { other = err; });
    pipe.SettleAll();
  }
  EXPECT_EQ(named, EISDIR);
  EXPECT_EQ(any, EISDIR);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(testing::ReadFile(out / "C.RES"), "\x05");
}

}  // namespace
}  // namespace qv::compiler
