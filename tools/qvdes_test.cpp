// Runs the built qvdes on files in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef QVDES_RENDER
#include "platform/gfx/png.h"
#endif

namespace {

namespace stdfs = std::filesystem;

// Drives the built tool from outside and judges it by exit status, captured output and the files
// it leaves. A typical test writes a text design, has asm turn it into a binary one, then checks
// what dis or render makes of that. Each test gets a scratch directory of its own, and dir_ roots
// the files it makes there. Run replaces out_ and err_, so they describe the latest command only
// and must be read before the next one. The render tests are built only with QVDES_RENDER and look
// at decoded PNG pixels.
class QvdesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "qvdes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // With the slash kept here, names are simply appended, and P("") gives the directory itself,
    // which the "Is a directory" cases use.
    dir_ = tmpl + "/";
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Exit status of qvdes with `args`; stdout and stderr land in out_ and err_.
  int Run(const std::string& args, const std::string& cwd = "") {
    // args goes to the shell unquoted, so callers quote their own paths. The redirections belong
    // to the tool, not to cd, and are resolved after it: dir_ has to be absolute whenever cwd is
    // given.
    const std::string cmd = (cwd.empty() ? "" : "cd '" + cwd + "' && ") + "'" + QVDES_PATH + "' " + args + " >'" +
                            dir_ + "out' 2>'" + dir_ + "err'";
    const int status = std::system(cmd.c_str());
    out_ = Read("out");
    err_ = Read("err");
    // std::system returns a wait status, not an exit code; -1 marks an abnormal end and matches no
    // code the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const std::string& data) {
    // The temporary stream is closed at the end of this statement, so the data is in the file
    // before a following Run starts the tool.
    std::ofstream(dir_ + name, std::ios::binary) << data;
  }
  std::string P(const std::string& name) { return "'" + dir_ + name + "'"; }

  std::string dir_, out_, err_;
};

TEST_F(QvdesTest, AssemblesAndDisassembles) {
  Write("a.txt", "# demo\nW (8,31) (400,300)\n\nTR (10,20) (100,20) \"Hi\"  # greeting\n");
  ASSERT_EQ(Run("asm " + P("a.txt") + " " + P("A.DES")), 0) << err_;
  const std::string des = Read("A.DES");
  EXPECT_EQ(des.substr(0, 1), "W");
  // The W item fills offsets 0 to 6, so the next item starts at 7 with no separator between them.
  EXPECT_EQ(des.substr(7, 2), "TR");
  EXPECT_EQ(des.back(), 'i');

  ASSERT_EQ(Run("dis " + P("A.DES")), 0) << err_;
  EXPECT_EQ(out_, "W (8,31) (400,300)\nTR (10,20) (100,20) \"Hi\"\n");
  const std::string printed = out_;
  ASSERT_EQ(Run("dis " + P("A.DES") + " " + P("b.txt")), 0) << err_;
  EXPECT_EQ(Read("b.txt"), printed);

  // A stream with bytes that are no item comes back byte for byte.
  Write("odd.DES", std::string("\r\nRX\x01W  \0", 9));
  // The count of 9 given above keeps the final NUL byte, at which a string built from the bare
  // literal would end.
  ASSERT_EQ(Run("dis " + P("odd.DES") + " " + P("odd.txt")), 0) << err_;
  ASSERT_EQ(Run("asm " + P("odd.txt") + " " + P("odd2.DES")), 0) << err_;
  EXPECT_EQ(Read("odd2.DES"), Read("odd.DES"));
}

TEST_F(QvdesTest, UsageAndBadInput) {
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(out_.find("qvdes asm"), std::string::npos);

  struct Case {
    std::string args;
    int code;
    std::string message_part;
  };
  Write("bad.txt", "W (1,2) (3,4)\nQQ 1\n");
  const Case cases[] = {
      {"", 2, "usage"},
      {"frobnicate x", 2, "usage"},
      {"asm " + P("bad.txt"), 2, "usage"},
      {"asm " + P("bad.txt") + " " + P("X.DES"), 2, "bad.txt:2: unknown item"},
      {"asm " + P("missing.txt") + " " + P("X.DES"), 2, "cannot read"},
      {"dis " + P("missing.DES"), 2, "cannot read"},
      {"dis " + P(""), 2, "Is a directory"},
      {"dis /dev/zero", 2, "too large"},
      {"asm " + P("") + " " + P("X.DES"), 2, "Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args;
    EXPECT_NE(err_.find(c.message_part), std::string::npos) << c.args << " -> " << err_;
  }
  // Nothing is written for bad input.
  EXPECT_FALSE(stdfs::exists(dir_ + "X.DES"));
}

#ifdef QVDES_RENDER
namespace gfx = qv::platform::gfx;

// The demo host's gallery, rendered with the first account's values, is the reviewed picture: one
// for screens of 256 colours and more, one for 16-colour screens, which paint with fewer colours.
TEST_F(QvdesTest, RendersTheGalleryAsReviewed) {
  const std::string host = std::string(QV_BUILD_DIR) + "/host";
  const struct {
    const char* bpp;
    const char* reviewed;
  } cases[] = {{"24", "gallery.png"}, {"8", "gallery.png"}, {"4", "gallery-4bpp.png"}};
  for (const auto& c : cases) {
    const std::string name = std::string("g") + c.bpp + ".png";
    ASSERT_EQ(Run("render '" + host + "/DESIGNS/GALLERY.DES' " + P(name) + " 'CFG=" + host + "' --user 1 --bpp " + c.bpp),
              0)
        << err_;
    std::string error;
    auto got = gfx::ReadPng(dir_ + name, &error);
    ASSERT_NE(got, nullptr) << error;
    auto want = gfx::ReadPng(std::string(QV_SOURCE_DIR) + "/plates/testdata/" + c.reviewed, &error);
    ASSERT_NE(want, nullptr) << error;
    ASSERT_EQ(got->width(), want->width()) << c.bpp;
    ASSERT_EQ(got->height(), want->height()) << c.bpp;
    // Equal sizes were asserted first, so one pair of loops stays inside both pictures; each
    // unequal pixel adds 1.
    int differ = 0;
    for (int y = 0; y < got->height(); ++y)
      for (int x = 0; x < got->width(); ++x) differ += got->At(x, y) != want->At(x, y);
    EXPECT_EQ(differ, 0) << c.bpp << " bits per pixel";
  }
}

TEST_F(QvdesTest, RenderSizeDepthAndFonts) {
  Write("s.txt", "W (0,0) (199,99)\nC 0 7\nTR (10,10) (100,10) \"Text\"\nC 12 12\nRF (20,40) (60,80)\n");
  ASSERT_EQ(Run("asm " + P("s.txt") + " " + P("S.DES")), 0) << err_;
  ASSERT_EQ(Run("render " + P("S.DES") + " " + P("s24.png")), 0) << err_;
  auto small = gfx::ReadPng(dir_ + "s24.png");
  ASSERT_NE(small, nullptr);
  // For W (0,0) (199,99) the picture measures 199 + 2 by 99 + 4 pixels.
  EXPECT_EQ(small->width(), 201);
  EXPECT_EQ(small->height(), 103);  // the plate's height less the caption
  // (40,60) is inside the box (20,40) (60,80) filled after C 12 12, so it is red; (5,5) below lies
  // outside both box and text and shows the background.
  EXPECT_EQ(small->At(40, 60), gfx::MakePixel(255, 0, 0));
  EXPECT_EQ(small->At(5, 5), gfx::MakePixel(192, 192, 192));

  ASSERT_EQ(Run("render " + P("S.DES") + " " + P("big.png") + " --big-fonts"), 0) << err_;
  auto big = gfx::ReadPng(dir_ + "big.png");
  ASSERT_NE(big, nullptr);
  // Gives the first row from 0 to 29 with a black pixel in columns 10 to 99, or -1 if there is
  // none. The red box starts lower, at 40.
  auto top_of_text = [](const gfx::Bitmap& b) {
    for (int y = 0; y < 30; ++y)
      for (int x = 10; x < 100; ++x)
        if (b.At(x, y) == gfx::MakePixel(0, 0, 0)) return y;
    return -1;
  };
  // Without this check a -1 for missing text could enter the comparison below as if it were a row.
  ASSERT_GE(top_of_text(*big), 0);
  EXPECT_EQ(top_of_text(*small), top_of_text(*big) + 2);
}

// The design is read by the tool itself: no cut of a plate's file specification applies to its path.
TEST_F(QvdesTest, RenderTakesAnyPathWhole) {
  Write("s.txt", "W (0,0) (99,49)\nC 12 12\nRF (20,20) (40,40)\n");
  const std::string deep = dir_ + "with,comma/" + std::string(90, 'd');
  stdfs::create_directories(deep);
  ASSERT_EQ(Run("asm " + P("s.txt") + " '" + deep + "/S.DES'"), 0) << err_;
  for (const std::string& path : {dir_ + "with,comma/" + std::string(90, 'd') + "/S.DES"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(Run("render '" + path + "' " + P("o.png")), 0) << err_;
    auto got = gfx::ReadPng(dir_ + "o.png");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width(), 101);
    EXPECT_EQ(got->At(30, 30), gfx::MakePixel(255, 0, 0));
  }
}

// A plate larger than the simulated screen is drawn whole at its place, not moved to fit: its
// corner boxes stand where the same boxes stand on a small plate (the far one moved by the growth).
TEST_F(QvdesTest, RenderDrawsALargePlateWhole) {
  // Smallest rectangle round the pixels of colour p. Each pixel counts as x to x + 1, so right and
  // bottom are exclusive; with no match r stays as constructed.
  auto bounds = [](const gfx::Bitmap& b, gfx::Pixel p) {
    gfx::Rect r;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x)
        if (b.At(x, y) == p) r = r.Union({x, y, x + 1, y + 1});
    return r;
  };
  const gfx::Pixel red = gfx::MakePixel(255, 0, 0), blue = gfx::MakePixel(0, 0, 255);
  struct Case {
    int w, h;
  };
  std::vector<gfx::Rect> reds, blues;
  // The blue box ends at the far corner: it starts at (190,90) on the small plate and (990,690) on
  // the large one, hence the shift of 999 - 199 = 800 and 699 - 99 = 600 expected below.
  for (const Case c : {Case{199, 99}, Case{999, 699}}) {
    Write("l.txt", "W (0,0) (" + std::to_string(c.w) + "," + std::to_string(c.h) + ")\nC 12 12\nRF (0,0) (9,9)\nC 9 9\nRF (" +
                       std::to_string(c.w - 9) + "," + std::to_string(c.h - 9) + ") (" + std::to_string(c.w) + "," +
                       std::to_string(c.h) + ")\n");
    ASSERT_EQ(Run("asm " + P("l.txt") + " " + P("L.DES")), 0) << err_;
    ASSERT_EQ(Run("render " + P("L.DES") + " " + P("l.png")), 0) << err_;
    auto got = gfx::ReadPng(dir_ + "l.png");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width(), c.w + 2);
    EXPECT_EQ(got->height(), c.h + 4);
    reds.push_back(bounds(*got, red));
    blues.push_back(bounds(*got, blue));
  }
  EXPECT_FALSE(reds[0].Empty());
  EXPECT_EQ(reds[1], reds[0]);
  EXPECT_FALSE(blues[0].Empty());
  EXPECT_EQ(blues[1], blues[0].Offset(800, 600));
}

// One changed digit in a design must not take the machine: huge font sizes cost what shows.
// The peak memory of each run, as the kernel counts it for the finished child.
TEST_F(QvdesTest, RenderOfHugeFontsStaysWithinItsMemory) {
  const std::string w200(200, 'W');
  std::string mixed;
  const std::string letters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz&%@#";
  for (int i = 0; i < 200; ++i) mixed += letters[i % letters.size()];
  const struct {
    const char* name;
    int points;
    std::string text;
  } cases[] = {{"hg", 32767, "Hg"}, {"mixed", 6000, mixed}, {"w", 17924, w200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("f.txt", "W (0,0) (399,299)\nC 0 7\nTF (10,10) (300,60) " + std::to_string(c.points) +
                       " 400 0 \"Arial\" \"" + c.text + "\"\n");
    ASSERT_EQ(Run("asm " + P("f.txt") + " " + P("F.DES")), 0) << err_;
    // Forked by hand rather than through Run, because wait4 then reports the usage of this one
    // process, without a shell in between.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string design = dir_ + "F.DES", out = dir_ + "f.png";
      // After fork the child leaves only through execl or _exit, so it does not run the test
      // program's own exit handlers or flush its buffered output a second time; 127 shows up as a
      // failed status in the parent.
      if (!freopen("/dev/null", "w", stderr)) _exit(127);
      execl(QVDES_PATH, QVDES_PATH, "render", design.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Linux gives ru_maxrss in kilobytes, so the limit is 200 MiB.
    EXPECT_LT(ru.ru_maxrss, 200 * 1024) << "peak kilobytes";
    EXPECT_NE(gfx::ReadPng(dir_ + "f.png"), nullptr);
  }
}

// A text wider than 32767 pixels (a large size, a long text) still shows its visible part.
TEST_F(QvdesTest, RenderDrawsTextWiderThanSixteenBits) {
  // One letter is the plain case; 40 and 80 letters of the same size run far past the right edge
  // of the plate, yet have to leave the same minimum of ink.
  for (const int n : {1, 40, 80}) {
    SCOPED_TRACE(n);
    Write("t.txt", "W (0,0) (799,599)\nC 4 7\nTF (0,0) (300,60) 1200 400 0 \"Arial\" \"" + std::string(n, 'H') + "\"\n");
    ASSERT_EQ(Run("asm " + P("t.txt") + " " + P("T.DES")), 0) << err_;
    ASSERT_EQ(Run("render " + P("T.DES") + " " + P("t.png")), 0) << err_;
    auto got = gfx::ReadPng(dir_ + "t.png");
    ASSERT_NE(got, nullptr);
    int ink = 0;
    for (gfx::Pixel p : got->pixels()) ink += p == gfx::MakePixel(128, 0, 0);
    EXPECT_GT(ink, 10000);
  }
}

// Render reads the host; it creates nothing there (no empty icon libraries for a missing one).
TEST_F(QvdesTest, RenderWritesOnlyItsOutput) {
  Write("i.txt", "W (0,0) (99,49)\nGI (10,10) \"C6C8E04A\"\n");
  ASSERT_EQ(Run("asm " + P("i.txt") + " " + P("I.DES")), 0) << err_;
  const std::string host = dir_ + "host";
  stdfs::create_directories(host);
  // The empty host is the working directory and no CFG is given, so a file made under a relative
  // name would land there; input and output are named by full path. The missing icon still ends in
  // status 0.
  ASSERT_EQ(Run("render " + P("I.DES") + " " + P("i.png"), host), 0) << err_;
  EXPECT_TRUE(stdfs::exists(dir_ + "i.png"));
  EXPECT_TRUE(stdfs::is_empty(host)) << "something was made in the host";
  EXPECT_NE(err_.find("icon library"), std::string::npos) << err_;
  EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 2) << err_;  // ICONSYS and ICONBASE, once each
}

TEST_F(QvdesTest, RenderRefusesBadInput) {
  Write("s.txt", "W (0,0) (99,49)\n");
  ASSERT_EQ(Run("asm " + P("s.txt") + " " + P("S.DES")), 0) << err_;
  const std::string host = std::string(QV_BUILD_DIR) + "/host";
  struct Case {
    std::string args;
    int code;
    std::string message_part;
  } cases[] = {
      {"render " + P("S.DES"), 2, "usage"},
      {"render " + P("missing.DES") + " " + P("o.png"), 2, "cannot read"},
      {"render " + P("S.DES") + " " + P("o.png") + " --bpp 16", 2, "--bpp"},
      {"render " + P("S.DES") + " " + P("o.png") + " --user x", 2, "bad user"},
      {"render " + P("S.DES") + " " + P("o.png") + " CFG=" + P("nohost"), 2, "no such host"},
      {"render " + P("S.DES") + " " + P("o.png") + " 'CFG=" + host + "' --user 999", 1, "user record 999"},
      {"render " + P("S.DES") + " " + P("nodir/o.png"), 1, "cannot write"},
      {"render " + P("") + " " + P("o.png"), 2, "Is a directory"},
      {"render /dev/zero " + P("o.png"), 2, "too large"},
      {"render " + P("NEG.DES") + " " + P("o.png"), 2, "nothing to draw"},
  };
  Write("neg.txt", "W (500,0) (100,50)\n");
  // The table above only names NEG.DES; the file has to exist before the loop runs its row. Its
  // right edge 100 lies left of 500, which leaves no width to draw.
  ASSERT_EQ(Run("asm " + P("neg.txt") + " " + P("NEG.DES")), 0) << err_;
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args;
    EXPECT_NE(err_.find(c.message_part), std::string::npos) << c.args << " -> " << err_;
  }
  EXPECT_FALSE(stdfs::exists(dir_ + "o.png"));
}
#endif

}  // namespace
