/*
 * Puts generated pictures through MakeBMP and MakeBMPCode and checks the resulting BMP files with
 * the project's own header parser and decoder. A picture starts as a pixel function, is written as
 * a PPM file, is turned into PNG or Photo CD by the external convert command, and comes back
 * through Load as pixels that can be compared with the same function. The failure tests look at
 * the return code, the text on stderr, the error string and what is left on disk. The tests need
 * convert on the search path and share no files, because the fixture gives each one a directory of
 * its own.
 */
#include "plates/makebmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "plates/bmpfile.h"

namespace qv::plates {
namespace {

namespace gfx = platform::gfx;
namespace stdfs = std::filesystem;

struct Rgb {
  uint8_t r, g, b;
};
using PixelFn = Rgb (*)(int x, int y);

// Fixtures: our own pixels as a PPM file, turned into PNG and Photo CD files by ImageMagick's tool.
class MakeBmp : public ::testing::Test {
 protected:
  // The process id and the test name together keep parallel runs apart. The directory is emptied
  // first because an earlier process with the same id may have left files that would make the
  // existence checks wrong.
  void SetUp() override {
    dir = stdfs::temp_directory_path() /
          ("makebmp_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
  }
  void TearDown() override { stdfs::remove_all(dir); }

  std::string P(const std::string& name) const { return (dir / name).string(); }

  // The extension in the name decides which format convert writes. A failed command is only an
  // EXPECT, so the path is returned all the same and the test goes on. Names are put between
  // single quotes for the shell and so must not contain one.
  std::string Picture(const std::string& name, int w, int h, PixelFn fn, const std::string& convert_args = "") {
    const std::string ppm = P(name + ".ppm");
    std::ofstream out(ppm, std::ios::binary);
    // Binary PPM: with a maximum of 255 each sample is one byte, so the header is followed by
    // exactly w * h * 3 bytes, row by row from the top.
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb c = fn(x, y);
        out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
      }
    // convert runs as another process, so the buffered pixels have to reach the file before the
    // command starts.
    out.close();
    const std::string cmd = "convert '" + ppm + "' " + convert_args + " '" + P(name) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return P(name);
  }

  // The converter's output through our own loader.
  std::shared_ptr<gfx::Bitmap> Load(const std::string& path, BmpHeader& h, BmpLayout& l) {
    // A file that cannot be opened gives an empty vector, which then goes to the parser like any
    // other content. The checks here do not end the test, so callers test the returned pointer
    // before using it.
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BmpStatus status = BmpStatus::kOk;
    EXPECT_EQ(ParseBmpHeader(f, f.size(), h, l), BmpStatus::kOk);
    auto bmp = DecodeBmp(f, h, status);
    EXPECT_EQ(status, BmpStatus::kOk) << BmpStatusText(status);
    return bmp;
  }

  stdfs::path dir;
};

// Four flat 8 x 8 areas in a 16 x 16 picture: (9, 3) takes entry 1, (3, 9) entry 2 and (9, 9)
// entry 3. So few colours fit a palette without loss.
Rgb Quadrants(int x, int y) {
  static const Rgb q[4] = {{200, 30, 40}, {10, 120, 250}, {90, 90, 90}, {250, 240, 5}};
  return q[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)];
}
// For coordinates up to 63 no channel wraps, as 63 * 4 and 126 * 2 are both 252. Red and green
// alone identify x and y, so a 64 x 64 picture has 4096 different colours.
Rgb Gradient(int x, int y) {
  return {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>((x + y) * 2)};
}
Rgb DarkGrey(int, int) { return {64, 64, 64}; }
Rgb Red(int, int) { return {230, 20, 20}; }

// Averages one channel: shift 16 picks red, 8 green and 0 blue. The bitmap must have at least one
// pixel, or the division has no meaningful result.
double Mean(const gfx::Bitmap& b, int shift) {
  double sum = 0;
  for (gfx::Pixel p : b.pixels()) sum += (p >> shift) & 0xFF;
  return sum / static_cast<double>(b.pixels().size());
}

TEST_F(MakeBmp, WritesTheScreensDepthWithFullColourTable) {
  const std::string png = Picture("g.png", 64, 64, Gradient);
  for (int bpp : {1, 4, 8, 24}) {
    SCOPED_TRACE(bpp);
    const std::string out = P("out" + std::to_string(bpp) + ".bmp");
    std::string error;
    ASSERT_TRUE(MakeBMP(png, out, bpp, &error)) << error;
    BmpHeader h;
    BmpLayout l;
    auto bmp = Load(out, h, l);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(h.info_size, 40u);
    EXPECT_EQ(h.bit_count, bpp);
    // The table has its full size for the depth, 2, 16 or 256 entries, even if the picture needs
    // fewer; at 24 bits the pixels hold the colours themselves and there is no table.
    EXPECT_EQ(l.color_count, bpp == 24 ? 0u : 1u << bpp);
    EXPECT_EQ(bmp->width(), 64);
    EXPECT_EQ(bmp->height(), 64);
  }
}

TEST_F(MakeBmp, TwentyFourBitScreenKeepsEveryPixel) {
  // A 24-bit picture is neither dithered nor reduced on a 24-bit screen; a palette picture comes
  // out at 24 bits with its exact colours.
  for (const char* args : {"", "PNG8:"}) {
    SCOPED_TRACE(args);
    const std::string name = std::string(args).empty() ? "full.png" : "pal.png";
    const std::string src = Picture(name, 16, 16, Quadrants);
    // The PNG8: prefix must stand directly before the output name, while Picture puts a space
    // after its extra arguments. The finished PNG is therefore moved aside and converted once more
    // into a palette file of the same name.
    if (std::string(args) == "PNG8:") {
      stdfs::rename(P(name), P("tmp.png"));
      ASSERT_EQ(std::system(("convert '" + P("tmp.png") + "' PNG8:'" + P(name) + "'").c_str()), 0);
    }
    ASSERT_TRUE(MakeBMP(src, P("o.bmp"), 24));
    BmpHeader h;
    BmpLayout l;
    auto bmp = Load(P("o.bmp"), h, l);
    ASSERT_NE(bmp, nullptr);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const Rgb c = Quadrants(x, y);
        ASSERT_EQ(bmp->At(x, y), gfx::MakePixel(c.r, c.g, c.b)) << x << "," << y;
      }
  }
  const std::string grad = Picture("grad.png", 64, 64, Gradient);
  ASSERT_TRUE(MakeBMP(grad, P("g.bmp"), 24));
  BmpHeader h;
  BmpLayout l;
  auto bmp = Load(P("g.bmp"), h, l);
  ASSERT_NE(bmp, nullptr);
  // Gradient at (10, 20) is 10 * 4 = 40, 20 * 4 = 80 and (10 + 20) * 2 = 60.
  EXPECT_EQ(bmp->At(10, 20), gfx::MakePixel(40, 80, 60));
}

TEST_F(MakeBmp, SixteenColourScreensGetADitheredPictureOfTheirColours) {
  // Dark grey lies between black and grey: nearest colour alone would give one of them, dithering
  // mixes both so that the picture keeps its brightness.
  const std::string src = Picture("grey.png", 32, 32, DarkGrey);
  ASSERT_TRUE(MakeBMP(src, P("o.bmp"), 4));
  BmpHeader h;
  BmpLayout l;
  auto bmp = Load(P("o.bmp"), h, l);
  ASSERT_NE(bmp, nullptr);
  std::set<gfx::Pixel> seen(bmp->pixels().begin(), bmp->pixels().end());
  std::set<gfx::Pixel> allowed;
  for (const BmpColor& c : kScreenColors16) allowed.insert(gfx::MakePixel(c.red, c.green, c.blue));
  for (gfx::Pixel p : seen) EXPECT_TRUE(allowed.count(p)) << std::hex << p;
  // One flat allowed colour would pass the palette check above, so a mixture is asked for here and
  // the channel means below tie it to the source value 64.
  EXPECT_GE(seen.size(), 2u);
  EXPECT_NEAR(Mean(*bmp, 16), 64, 10);
  EXPECT_NEAR(Mean(*bmp, 0), 64, 10);
}

TEST_F(MakeBmp, TwoHundredFiftySixColourScreensGetADitheredPictureOfAtMost256Colours) {
  const std::string src = Picture("grad.png", 64, 64, Gradient);  // 4096 colours
  ASSERT_TRUE(MakeBMP(src, P("o.bmp"), 8));
  BmpHeader h;
  BmpLayout l;
  auto bmp = Load(P("o.bmp"), h, l);
  ASSERT_NE(bmp, nullptr);
  std::set<gfx::Pixel> seen(bmp->pixels().begin(), bmp->pixels().end());
  EXPECT_LE(seen.size(), 256u);
  // The upper bound is what 8 bits can index; the lower one rules out a result that meets it by
  // using only a few colours.
  EXPECT_GT(seen.size(), 64u);
  // Every 8 x 8 block keeps its average colour.
  for (int by = 0; by < 64; by += 8)
    for (int bx = 0; bx < 64; bx += 8) {
      // Sums over the 64 pixels of a block, s for the result and e for the source. In the block at
      // (0, 0) the expected red mean is 3.5 * 4 = 14, and the result may differ by 6.
      double sr = 0, sg = 0, er = 0, eg = 0;
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x) {
          sr += (bmp->At(x, y) >> 16) & 0xFF;
          sg += (bmp->At(x, y) >> 8) & 0xFF;
          er += Gradient(x, y).r;
          eg += Gradient(x, y).g;
        }
      ASSERT_NEAR(sr / 64, er / 64, 6) << bx << "," << by;
      ASSERT_NEAR(sg / 64, eg / 64, 6) << bx << "," << by;
    }
}

TEST_F(MakeBmp, PhotoCdPathIsChosenByTheNameInCapitals) {
  const std::string pcd = Picture("red.pcd", 96, 64, Red);
  const std::string png = Picture("red.png", 96, 64, Red);
  // The copies cross name and content: Photo CD data under a capital name, PNG data under a
  // capital name and PNG data under a lower-case one.
  stdfs::copy_file(pcd, P("PHOTO.PCD"));
  stdfs::copy_file(png, P("NOTPHOTO.PCD"));
  stdfs::copy_file(png, P("photo2.pcd"));
  // ImageMagick's Photo CD writer keeps the layout but not the pixels (every pixel reads back as one
  // light colour, with its own tools too): Photo CD results are told by their fixed base size.
  struct Case {
    const char* source;
    bool ok;
    int width;
  };
  for (const Case& c : std::vector<Case>{{"PHOTO.PCD", true, 768},      // Photo CD through its own path
                                         {"red.pcd", true, 768},        // lower case: the general path
                                         {"NOTPHOTO.PCD", false, 0},    // the Photo CD path refuses a PNG
                                         {"photo2.pcd", true, 96}}) {   // the general path reads it
    SCOPED_TRACE(c.source);
    // The output of the case before must go, or the existence check below would see it instead of
    // this case's result.
    stdfs::remove(P("o.bmp"));
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(MakeBMP(P(c.source), P("o.bmp"), 24, &error), c.ok) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stdfs::exists(P("o.bmp")), c.ok);
    // Works in both directions: a failure must begin its stderr text with the marker, and a
    // success must not.
    EXPECT_EQ(err.find("ERROR = ") == 0, !c.ok) << err;
    if (!c.ok) continue;
    BmpHeader h;
    BmpLayout l;
    auto bmp = Load(P("o.bmp"), h, l);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->width(), c.width);
    // Both sizes are 3 to 2, so one formula serves: 768 gives 512 and 96 gives 64.
    EXPECT_EQ(bmp->height(), c.width * 2 / 3);
    if (c.width == 96) {
      EXPECT_GT(Mean(*bmp, 16), 180);
      EXPECT_LT(Mean(*bmp, 8), 70);
    }
  }
}

TEST_F(MakeBmp, FailuresReportAndLeaveTheDestinationAlone) {
  const std::string png = Picture("ok.png", 8, 8, Red);
  {
    // The unnamed stream is destroyed at the end of the statement, which closes the file and puts
    // its text on disk.
    std::ofstream(P("text.png")) << "not a picture\n";
    std::ifstream in(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first half still starts like a PNG but lacks the rest of its data, which separates the
    // damaged-picture code from the unknown-format one.
    std::ofstream(P("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(P("svg.png")) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"/etc/passwd\"/></svg>";
  }
  struct Case {
    const char* what;
    std::string source, dest;
    int bpp;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing source", P("none.png"), P("keep.bmp"), 24, kMakeBmpCannotRead},
      {"not a picture", P("text.png"), P("keep.bmp"), 24, kMakeBmpUnknownFormat},
      {"a drawing that reads other files", P("svg.png"), P("keep.bmp"), 24, kMakeBmpUnknownFormat},
      {"damaged picture", P("cut.png"), P("keep.bmp"), 24, kMakeBmpBadPicture},
      {"screen depth 2", png, P("keep.bmp"), 2, kMakeBmpBadDepth},
      {"destination directory missing", png, P("nodir/x.bmp"), 24, kMakeBmpCannotWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that the comparison at the end of the loop does not depend on
    // what an earlier case did to the file.
    std::ofstream(P("keep.bmp")) << "OLD";
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(MakeBMPCode(c.source, c.dest, c.bpp, &error), c.code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR = " + std::to_string(c.code) + "\n");
    // rfind with position 0 can match only at the start, so this is a prefix test: the string
    // carries the same code as stderr, followed by a colon and a text.
    EXPECT_EQ(error.rfind("ERROR = " + std::to_string(c.code) + ": ", 0), 0u) << error;
    std::ifstream in(P("keep.bmp"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "OLD");
  }
  // Nothing half-written is left beside the destination.
  for (const auto& e : stdfs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

TEST_F(MakeBmp, SourceNameIsCutTo128Characters) {
  Picture("p.png", 8, 8, Red);
  // Repeated separators pad the name to exactly 128 characters; what follows must be ignored.
  const size_t pad = 128 - dir.string().size() - std::string("p.png").size();
  // At least one slash is needed between directory and file name. A directory path of 40
  // characters gives 128 - 40 - 5 = 83 of them.
  ASSERT_GE(pad, 1u);
  const std::string name = dir.string() + std::string(pad, '/') + "p.png";
  ASSERT_EQ(name.size(), 128u);
  // The 128-character cut removes exactly ".missing" and leaves the existing picture.
  EXPECT_TRUE(MakeBMP(name + ".missing", P("o.bmp"), 24));
  // Here the 128th character is x instead of g, so the cut name ends in p.pnx, which does not
  // exist. This shows that the first 128 characters do count.
  EXPECT_FALSE(MakeBMP(name.substr(0, 127) + "x.missing", P("o2.bmp"), 24));
}

}  // namespace
}  // namespace qv::plates
