#include "platform/fs/mapped.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QV_ADDRESS_SANITIZER)
// The sanitizer's own SIGBUS report would be the handler found before ours; the deaths below are
// those of a process without one.
extern "C" const char* __asan_default_options() { return "handle_sigbus=0"; }
#endif

namespace qv::platform::fs {
namespace {

namespace stdfs = std::filesystem;

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Bytes that differ from page to page, so that a view of the wrong place shows.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

class ReadOnlyBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string tmpl = ::testing::TempDir() + "mapped_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  // A new file holding `content`, open for reading and writing (the caller closes it).
  int Make(const std::string& name, const std::string& content) const {
    const int fd = ::open((root_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fd;
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return -1;
    ::lseek(fd, 0, SEEK_SET);
    return fd;
  }

  std::string root_;
};

TEST_F(ReadOnlyBytesTest, ReadsFilesAndPipesWhole) {
  const std::string data = Pattern(3 * kPage + 123);
  struct Case {
    const char* what;
    std::string content;
    off_t offset;  // where the file's offset stands when it is loaded
    bool mapped;
  };
  const std::vector<Case> cases = {
      {"regular", data, 0, true},
      {"empty", "", 0, false},
      // Taken from where the caller's reading stands, as a read would.
      {"part read", data, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = Make("f", c.content);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
    ReadOnlyBytes bytes;
    int error = 0;
    ASSERT_TRUE(bytes.Load(fd, "cut\n", 9, &error));
    EXPECT_EQ(bytes.mapped(), c.mapped);
    EXPECT_EQ(bytes.view(), std::string_view(c.content).substr(static_cast<size_t>(c.offset)));
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor stays the caller's";
    bytes.Release();
    EXPECT_TRUE(bytes.view().empty());
    EXPECT_FALSE(bytes.mapped());
    ::close(fd);
  }

  // A pipe, with more than one pipe buffer and more than the first guess of its size.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string big = Pattern(300000);
  std::thread writer([&] {
    for (size_t at = 0; at < big.size();) {
      const ssize_t n = ::write(p[1], big.data() + at, big.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(p[1]);
  });
  ReadOnlyBytes bytes;
  int error = 0;
  EXPECT_TRUE(bytes.Load(p[0], "cut\n", 9, &error));
  writer.join();
  EXPECT_FALSE(bytes.mapped());
  EXPECT_EQ(bytes.view(), big);
  ::close(p[0]);
}

TEST_F(ReadOnlyBytesTest, AReadFailureGivesItsError) {
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ReadOnlyBytes bytes;
  int error = 0;
  EXPECT_FALSE(bytes.Load(fd, "cut\n", 9, &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_TRUE(bytes.view().empty());
  ::close(fd);
}

TEST_F(ReadOnlyBytesTest, MoreFilesThanGuardedMappingsAreReadInstead) {
  constexpr int kFiles = 64;
  std::vector<std::unique_ptr<ReadOnlyBytes>> held;
  int mapped = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = Pattern(kPage + static_cast<size_t>(i));
    const int fd = Make("f" + std::to_string(i), content);
    ASSERT_GE(fd, 0);
    held.push_back(std::make_unique<ReadOnlyBytes>());
    int error = 0;
    ASSERT_TRUE(held.back()->Load(fd, "cut\n", 9, &error));
    ::close(fd);
    EXPECT_EQ(held.back()->view(), content) << i;
    mapped += held.back()->mapped() ? 1 : 0;
  }
  EXPECT_GT(mapped, 0);
  EXPECT_LT(mapped, kFiles);
  // A released mapping gives its place to the next file.
  ASSERT_TRUE(held.front()->mapped());
  held.front()->Release();
  const int fd = Make("again", "again");
  ReadOnlyBytes again;
  int error = 0;
  ASSERT_TRUE(again.Load(fd, "cut\n", 9, &error));
  ::close(fd);
  EXPECT_TRUE(again.mapped());
}

// Loads a file of three pages, cuts it to one and reads the third.
void TouchACutFile(const std::string& path, bool other_thread) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ReadOnlyBytes bytes;
  int error = 0;
  if (fd < 0 || !bytes.Load(fd, "qvtest: " + path + ": the file became shorter\n", 7, &error)) std::abort();
  if (!bytes.mapped() || ::ftruncate(fd, static_cast<off_t>(kPage)) != 0) std::abort();
  auto touch = [&] { static_cast<void>(*static_cast<const volatile char*>(&bytes.view()[2 * kPage])); };
  if (other_thread) {
    std::thread(touch).join();
  } else {
    touch();
  }
  std::_Exit(0);
}

TEST_F(ReadOnlyBytesTest, AFileCutUnderTheReaderEndsTheProcessWithItsMessage) {
  const std::string path = root_ + "/cut.dat";
  ::close(Make("cut.dat", Pattern(3 * kPage)));
  for (const bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "touched in another thread" : "touched in the loading thread");
    EXPECT_EXIT(TouchACutFile(path, other_thread), ::testing::ExitedWithCode(7),
                "^qvtest: .*/cut\\.dat: the file became shorter\n$");
  }
}

void OnBusExit(int) { ::_exit(42); }

// With one guarded mapping held, a SIGBUS that is not a fault in it: raised, or a fault in a
// mapping of someone else's. Core dumps are kept off: the death is expected.
void ForeignBus(const std::string& guarded, const std::string& foreign, bool raised, bool own_handler) {
  const struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (own_handler) std::signal(SIGBUS, OnBusExit);
  const int fd = ::open(guarded.c_str(), O_RDONLY | O_CLOEXEC);
  ReadOnlyBytes bytes;
  int error = 0;
  if (fd < 0 || !bytes.Load(fd, "guarded\n", 7, &error) || !bytes.mapped()) std::abort();
  if (raised) {
    std::raise(SIGBUS);
  } else {
    const int other = ::open(foreign.c_str(), O_RDWR | O_CLOEXEC);
    void* p = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, other, 0);
    if (other < 0 || p == MAP_FAILED || ::ftruncate(other, 0) != 0) std::abort();
    static_cast<void>(static_cast<const volatile char*>(p)[kPage]);
  }
  std::_Exit(0);
}

TEST_F(ReadOnlyBytesTest, ASigbusOutsideEveryMappingIsNotSwallowed) {
  const std::string guarded = root_ + "/guarded.dat";
  const std::string foreign = root_ + "/foreign.dat";
  ::close(Make("guarded.dat", Pattern(2 * kPage)));
  for (const bool raised : {true, false}) {
    SCOPED_TRACE(raised ? "raised" : "faulted");
    ::close(Make("foreign.dat", Pattern(2 * kPage)));
    EXPECT_EXIT(ForeignBus(guarded, foreign, raised, false), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(ForeignBus(guarded, foreign, raised, true), ::testing::ExitedWithCode(42), "");
  }
}

}  // namespace
}  // namespace qv::platform::fs
