// Runs the built qvimg on pictures in a scratch directory and reads its output with the loader.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plates/bmpfile.h"

namespace {

namespace stdfs = std::filesystem;
using qv::plates::BmpHeader;
using qv::plates::BmpStatus;

// The code stays -1 when the command could not be started, so it cannot pass for a real exit
// status.
struct Outcome {
  int code = -1;
  std::string out;
};

// Each test gets a fresh directory that already holds pic.png, and the directory is removed with
// its contents afterwards.
class QvimgTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "qvimg_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // A 12 x 8 picture of two colours, written by ImageMagick's tool.
    const std::string cmd = "convert -size 6x8 xc:'rgb(10,200,30)' -size 6x8 xc:'rgb(70,70,70)' +append '" +
                            P("pic.png") + "'";
    // Fails the setup when the `convert` tool is absent or cannot write. The command joins two 6 x
    // 8 halves side by side, which gives the 12 x 8 that DepthOf checks.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { stdfs::remove_all(dir); }
  std::string P(const std::string& name) const { return (dir / name).string(); }

  // stdout and stderr together; `env` is put before the command.
  Outcome Run(const std::string& args, const std::string& env = "") {
    // An empty `env` leaves just a leading space. It may be an assignment such as QV_SCREEN_BPP=8
    // or a command such as `env -u`, since the shell reads it in front of the program's path.
    const std::string cmd = env + " '" QVIMG_PATH "' " + args + " 2>&1";
    Outcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return o;
    std::array<char, 512> buf{};
    // The pipe is drained to its end before pclose, so a long message cannot leave the program
    // blocked on a full pipe.
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
    const int status = pclose(p);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
  }
  // Returns -1 when the file does not decode or is not 12 x 8, so a matching depth also proves
  // that the picture kept its size.
  int DepthOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BmpHeader h;
    BmpStatus status = BmpStatus::kOk;
    auto bmp = qv::plates::DecodeBmp(f, h, status);
    if (!bmp || bmp->width() != 12 || bmp->height() != 8) return -1;
    return h.bit_count;
  }
  stdfs::path dir;
};

TEST_F(QvimgTool, DepthFromTheOptionOrTheScreen) {
  struct Case {
    const char* args;
    const char* env;
    int depth;
  };
  // Sun raster files answer to either of their names.
  ASSERT_EQ(std::system(("convert '" + P("pic.png") + "' 'sun:" + P("pic.ras") + "'").c_str()), 0);
  const Outcome sun = Run("tobmp '" + P("pic.ras") + "' '" + P("ras.bmp") + "'");
  EXPECT_EQ(sun.code, 0) << sun.out;
  EXPECT_EQ(DepthOf(P("ras.bmp")), 24);
  // A device as DEST is written into and stays a device. Root gets a null device of its own, so
  // that a fault here cannot replace the machine's.
  std::string null_dev = "/dev/null";
  if (geteuid() == 0) {
    null_dev = P("null");
    ASSERT_EQ(mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const Outcome dev = Run("tobmp '" + P("pic.png") + "' '" + null_dev + "'");
  EXPECT_EQ(dev.code, 0) << dev.out;
  EXPECT_TRUE(stdfs::is_character_file(null_dev));

  for (const Case& c : std::vector<Case>{{"", "env -u QV_SCREEN_BPP", 24},
                                         {"", "QV_SCREEN_BPP=8", 8},
                                         {"", "QV_SCREEN_BPP=4", 4},
                                         {"", "QV_SCREEN_BPP=16", 24},
                                         {"--bpp 4", "QV_SCREEN_BPP=8", 4},
                                         {"--bpp 24", "QV_SCREEN_BPP=4", 24}}) {
    SCOPED_TRACE(std::string(c.env) + " " + c.args);
    stdfs::remove(P("out.bmp"));
    const Outcome o = Run("tobmp '" + P("pic.png") + "' '" + P("out.bmp") + "' " + c.args, c.env);
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(DepthOf(P("out.bmp")), c.depth);
  }
}

TEST_F(QvimgTool, ErrorsAndUsage) {
  std::ofstream(P("text.txt")) << "hello\n";
  struct Case {
    std::string args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"", 2, "usage: qvimg"},
      {"frobnicate a b", 2, "unknown command"},
      {"tobmp '" + P("pic.png") + "'", 2, "needs SOURCE and DEST"},
      {"tobmp '" + P("pic.png") + "' '" + P("o.bmp") + "' --bpp 16", 2, "--bpp must be 4, 8 or 24"},
      {"tobmp '" + P("pic.png") + "' '" + P("o.bmp") + "' --bpp", 2, "--bpp needs a value"},
      {"tobmp '" + P("none.png") + "' '" + P("o.bmp") + "'", 1, "ERROR = -1"},
      {"tobmp '" + P("text.txt") + "' '" + P("o.bmp") + "'", 2, "ERROR = -2"},
      {"tobmp '" + P("pic.png") + "' '" + P("no/o.bmp") + "'", 1, "ERROR = -6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    EXPECT_FALSE(stdfs::exists(P("o.bmp")));
  }
  // An empty source is no picture, whatever it is (the imaging component must never see it).
  std::ofstream(P("empty.png")).close();
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);  // no writer: reading it would wait
  // A source name longer than the conversion takes would name another file: the cut-off prefix.
  const std::string deep = P(std::string(120, 'd'));
  stdfs::create_directories(deep);
  const std::string long_src = deep + "/pic.png";
  stdfs::copy_file(P("pic.png"), long_src);
  stdfs::copy_file(P("pic.png"), long_src.substr(0, 128));
  for (const Case& c : std::vector<Case>{
           {"tobmp /dev/null '" + P("o.bmp") + "'", 1, "not a picture"},
           {"tobmp '" + P("fifo") + "' '" + P("o.bmp") + "'", 1, "not a picture"},
           {"tobmp '" + P("empty.png") + "' '" + P("o.bmp") + "'", 1, "not a picture"},
           {"tobmp '" + long_src + "' '" + P("o.bmp") + "'", 2, "longer than 128 characters"},
       }) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    EXPECT_FALSE(stdfs::exists(P("o.bmp")));
  }
  const Outcome help = Run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qvimg tobmp SOURCE DEST [--bpp 4|8|24]"), std::string::npos);
}

}  // namespace
