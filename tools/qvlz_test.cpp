// Runs the built qvlz on files in a scratch directory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/lz.h"

// Runs the built tool as a separate process and checks its exit status, its messages and the files
// it leaves. The fixture makes a new scratch directory before each test and removes it afterwards.
// Its spawn helper sends the tool's output and errors to files in that directory and returns them
// with the exit status as an Outcome. Expected streams come from LzCompress called inside the
// test, so the tool is measured against the library. Mixed gives the same bytes for the same size,
// so a test may call it again instead of keeping its input.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The code stays -1 when the tool could not be started or was ended by a signal, so it equals none
// of the exit statuses the tests expect.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class QvlzTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "qvlz_test.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and it names the real directory only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  static std::string Text(const std::string& path) {
    const Bytes b = Read(path);
    return std::string(b.begin(), b.end());
  }

  Outcome Qvlz(std::vector<std::string> args) {
    const std::string tool = std::string(QV_BUILD_DIR) + "/tools/qvlz";
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change between this loop and
    // the spawn. The null pointer added below ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out_path = Path(".stdout");
    const std::string err_path = Path(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome o;
    // posix_spawn returns the error number itself, so the result is tested directly and errno is
    // not consulted.
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot run " << tool;
    if (rc != 0) return o;
    int status = 0;
    // The output files are read only after this wait, when the tool has ended and written all it
    // will write.
    waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Text(out_path);
    o.err = Text(err_path);
    // The captures lie in the scratch directory itself. Left there, they would turn up in Entries
    // and break the exact listings the tests compare.
    fs::remove(out_path);
    fs::remove(err_path);
    return o;
  }

  // Names in the scratch directory, to see that nothing half-written is left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted to compare with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// A fixed seed makes the bytes repeatable. Repeated text, runs of 20 to 99 equal bytes and random
// stretches give the compressor both matches and literals to deal with.
Bytes Mixed(size_t n) {
  std::mt19937 rng(3);
  Bytes out;
  while (out.size() < n) {
    switch (rng() % 3) {
      case 0:
        for (const char c : std::string("the host and the caller; ")) out.push_back(static_cast<uint8_t>(c));
        break;
      case 1: {
        const size_t n_run = 20 + rng() % 80;
        out.insert(out.end(), n_run, static_cast<uint8_t>(rng()));
        break;
      }
      default:
        for (int k = 0; k < 30; ++k) out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  // The last piece usually overshoots n, so the surplus is cut off.
  out.resize(n);
  return out;
}

TEST_F(QvlzTool, Help) {
  const Outcome o = Qvlz({"--help"});
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("usage: qvlz compress IN OUT"), std::string::npos);
  EXPECT_NE(o.out.find("qvlz expand IN OUT"), std::string::npos);
}

TEST_F(QvlzTool, BadUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"compress"}, {"compress", "a"}, {"squash", "a", "b"}, {"expand", "a", "b", "c"}};
  for (const auto& args : cases) {
    const Outcome o = Qvlz(args);
    EXPECT_EQ(o.code, 2) << testing::PrintToString(args);
    EXPECT_NE(o.err.find("usage:"), std::string::npos);
  }
}

TEST_F(QvlzTool, CompressesWholeFilesAndExpandsThem) {
  // Far beyond what the compiler's RAM files hold, and across many blocks.
  const Bytes input = Mixed(300000);
  Write(Path("in.bin"), input);
  // An output that already exists, with content and permissions of its own, so that the run below
  // has to replace it.
  Write(Path("out.lz"), Bytes(10, 'o'));
  chmod(Path("out.lz").c_str(), 0640);

  Outcome o = Qvlz({"compress", Path("in.bin"), Path("out.lz")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Read(Path("out.lz")), qv::formats::LzCompress(input));
  struct stat st {};
  ASSERT_EQ(stat(Path("out.lz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

  o = Qvlz({"expand", Path("out.lz"), Path("back.bin")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Read(Path("back.bin")), input);

  Write(Path("empty"), {});
  ASSERT_EQ(Qvlz({"compress", Path("empty"), Path("empty.lz")}).code, 0);
  EXPECT_EQ(Read(Path("empty.lz")), (Bytes{0x40, 0x00}));
  ASSERT_EQ(Qvlz({"expand", Path("empty.lz"), Path("empty.out")}).code, 0);
  EXPECT_TRUE(Read(Path("empty.out")).empty());
  // The exact listing also shows that no work file of the tool remains.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"back.bin", "empty", "empty.lz", "empty.out", "in.bin", "out.lz"}));
}

TEST_F(QvlzTool, FailuresLeaveTheOutputAlone) {
  Bytes stream = qv::formats::LzCompress(Mixed(5000));
  // Half a stream has lost its end, which must be noticed before the existing output is touched.
  stream.resize(stream.size() / 2);
  Write(Path("cut.lz"), stream);
  const Bytes old = {'k', 'e', 'e', 'p'};
  Write(Path("out"), old);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"expand", Path("cut.lz"), Path("out")}, 2, "ends inside a token"},
      {{"expand", Path("missing"), Path("out")}, 2, "cannot read"},
      {{"compress", Path("missing"), Path("out")}, 2, "cannot read"},
      {{"compress", dir_.string(), Path("out")}, 2, "cannot read"},
      {{"compress", Path("cut.lz"), Path("no/such/dir/out")}, 1, "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Qvlz(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(Read(Path("out")), old);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"cut.lz", "out"}));
  }
}

TEST_F(QvlzTool, BytesAfterTheEndAreReportedAndIgnored) {
  Bytes stream = qv::formats::LzCompress(Mixed(100));
  // One byte is enough to test the message in its singular form, "1 trailing byte".
  stream.push_back(0xAA);
  Write(Path("tail.lz"), stream);
  const Outcome o = Qvlz({"expand", Path("tail.lz"), Path("out")});
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.err.find("ignored 1 trailing byte after the end"), std::string::npos) << o.err;
  EXPECT_EQ(Read(Path("out")), Mixed(100));
}

}  // namespace
