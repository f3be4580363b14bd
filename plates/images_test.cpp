/*
 * Checks the bitmap loader and the shared image list against small files built in memory.
 * PictureFile encodes one 3 x 2 picture at a chosen depth, and the Put helpers then overwrite
 * single header fields to make variants and broken files. The fixture writes them to a directory
 * of its own, from which BMPMan loads them by path or the list by bare name. Since the list
 * outlives a test, it is emptied before and after each one, and tests that use bare names change
 * the current directory and leave it again before it is removed.
 */
#include "plates/images.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plates/bmpfile.h"
#include "plates/makebmp.h"

namespace qv::plates {
namespace {

namespace gfx = platform::gfx;
namespace stdfs = std::filesystem;

constexpr gfx::Pixel kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                     kBlack = 0x000000, kGrey = 0x808080;

// A Pixel holds red in bits 16 to 23, green in 8 to 15 and blue in the lowest byte.
BmpColor ColorOf(gfx::Pixel p) {
  return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
}

// The picture every depth can hold: 3 x 2, top row red green blue, bottom row white black grey.
const gfx::Pixel kPicture[2][3] = {{kRed, kGreen, kBlue}, {kWhite, kBlack, kGrey}};

// A bitmap file of kPicture at `bpp`, written by our own encoder (rows bottom-up).
std::string PictureFile(uint16_t bpp) {
  // In the same order as the picture read row by row, so a pixel's position y * 3 + x is also its
  // colour index.
  std::vector<BmpColor> pal = {ColorOf(kRed), ColorOf(kGreen), ColorOf(kBlue),
                               ColorOf(kWhite), ColorOf(kBlack), ColorOf(kGrey)};
  const size_t row = BmpRowBytes(3, bpp);
  // Zeroed because the 4-bit and 1-bit cases only set bits, and because rows are padded to four
  // bytes: 9 bytes of 24-bit pixels take 12.
  std::vector<uint8_t> bits(row * 2, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The file starts with the bottom row, so picture row 0 goes into the second row of the
      // buffer.
      uint8_t* out = bits.data() + row * (1 - y);
      const size_t i = static_cast<size_t>(y * 3 + x);
      const gfx::Pixel p = kPicture[y][x];
      switch (bpp) {
        // Bitmap files store blue first, then green, then red.
        case 24: out[3 * x] = p & 0xFF; out[3 * x + 1] = (p >> 8) & 0xFF; out[3 * x + 2] = p >> 16; break;
        case 8: out[x] = static_cast<uint8_t>(i); break;
        // The left pixel of a pair takes the high half of the byte. Top row indices 0, 1, 2 become
        // 0x01, 0x20.
        case 4: out[x / 2] |= static_cast<uint8_t>(x % 2 ? i : i << 4); break;
      }
    }
  if (bpp == 1) {
    // Two colours only: white where the picture is light.
    pal = {ColorOf(kBlack), ColorOf(kWhite)};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        if (kPicture[y][x] == kWhite || kPicture[y][x] == kGreen) bits[row * (1 - y)] |= 0x80 >> x;
  }
  return EncodeBmp(3, 2, bpp, pal, bits);
}

// Must use the same rule as the 1-bit branch of PictureFile, or the comparison fails for the wrong
// reason.
gfx::Pixel Expected1Bit(gfx::Pixel p) { return (p == kWhite || p == kGreen) ? kWhite : kBlack; }

// Writes the lowest byte first and replaces as many bytes as it writes, so the file keeps its size
// and later offsets stay valid.
void PutLe(std::string& s, size_t at, uint32_t v, size_t width) {
  std::string bytes;
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  s.replace(at, width, bytes);
}
void Put32(std::string& s, size_t at, uint32_t v) { PutLe(s, at, v, 4); }
void Put16(std::string& s, size_t at, uint16_t v) { PutLe(s, at, v, 2); }

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearImageList();
    // The process number and the test name keep tests that run at the same time out of each
    // other's files.
    dir = stdfs::temp_directory_path() /
          ("images_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
  }
  void TearDown() override {
    ClearImageList();
    stdfs::remove_all(dir);
  }
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is used.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  stdfs::path dir;
};

TEST_F(Images, EveryDepthLoadsItsPixels) {
  for (uint16_t bpp : {1, 4, 8, 24}) {
    SCOPED_TRACE(bpp);
    BMPMan img;
    ASSERT_TRUE(img.LoadBitmapFile(Write("D" + std::to_string(bpp) + ".BMP", PictureFile(bpp))));
    ASSERT_TRUE(img.loaded());
    EXPECT_EQ(img.ImgX, 3);
    EXPECT_EQ(img.ImgY, 2);
    EXPECT_EQ(img.PixelWidth, 3);
    EXPECT_EQ(img.PixelHeight, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(img.bitmap()->At(x, y), bpp == 1 ? Expected1Bit(kPicture[y][x]) : kPicture[y][x])
            << x << "," << y;
  }
}

TEST_F(Images, TwentyFourBitsHaveNoColourTable) {
  // The rows start right after the headers; a colour table would shift them.
  const std::string f = PictureFile(24);
  EXPECT_EQ(f.size(), kBmpHeadersSize + 2 * BmpRowBytes(3, 24));
  BmpHeader h;
  BmpLayout l;
  ASSERT_EQ(ParseBmpHeader(std::span(reinterpret_cast<const uint8_t*>(f.data()), f.size()), f.size(), h, l),
            BmpStatus::kOk);
  EXPECT_EQ(l.color_count, 0u);
  EXPECT_EQ(l.bits_at, kBmpHeadersSize);
}

TEST_F(Images, TopDownRowsAndShortSelfConsistentColourTable) {
  // Top-down: the same rows with a negative height show the picture upside down.
  std::string top_down = PictureFile(24);
  // Offset 22 holds the height. Its sign only tells the row order, so the loaded bitmap still has
  // a height of 2.
  Put32(top_down, 22, static_cast<uint32_t>(-2));
  BMPMan a;
  ASSERT_TRUE(a.LoadBitmapFile(Write("TD.BMP", top_down)));
  EXPECT_EQ(a.bitmap()->At(0, 0), kWhite);
  EXPECT_EQ(a.bitmap()->At(0, 1), kRed);
  EXPECT_EQ(a.PixelHeight, 2);

  // An 8-bit file that stores only its 6 colours and says so in both the count and the offset.
  std::string full = PictureFile(8);
  // The encoder wrote a table of 256 entries of 4 bytes. This keeps the first 24 bytes of it and
  // joins the rows directly behind them.
  std::string shortened = full.substr(0, kBmpHeadersSize) + full.substr(kBmpHeadersSize, 6 * 4) +
                          full.substr(kBmpHeadersSize + 256 * 4);
  // Offset 10 says where the rows start and offset 46 how many colours are stored. Both have to
  // change together for the file to agree with itself.
  Put32(shortened, 10, kBmpHeadersSize + 6 * 4);
  Put32(shortened, 46, 6);
  BMPMan b;
  ASSERT_TRUE(b.LoadBitmapFile(Write("SHORT.BMP", shortened)));
  EXPECT_EQ(b.bitmap()->At(2, 0), kBlue);
  // Grey is index 5, the last entry kept, so this proves that the short table is read to its end.
  EXPECT_EQ(b.bitmap()->At(2, 1), kGrey);
}

TEST_F(Images, InconsistentHeadersLoadNothing) {
  const std::string good8 = PictureFile(8), good24 = PictureFile(24);
  struct Case {
    const char* what;
    std::string data;
    BmpStatus status;
  };
  // Takes the file by value, so the good ones stay intact and calls can be nested to change two
  // fields. The depth needs width 2, because four bytes at offset 28 would also overwrite the
  // compression field at 30.
  auto with = [](std::string s, size_t at, uint32_t v, int width = 4) {
    if (width == 2) Put16(s, at, static_cast<uint16_t>(v));
    else Put32(s, at, v);
    return s;
  };
  // The status tells which check refused the file. 0x10000 times 0x10000 would wrap to 0 in 32
  // bits, the most negative height has no positive counterpart, and a height of 3 asks for 36
  // bytes of rows where 24 are stored.
  const std::vector<Case> cases = {
      {"core header", with(good24, 14, 12), BmpStatus::kNotBitmap},
      {"v5 header", with(good24, 14, 124), BmpStatus::kNotBitmap},
      {"shorter than the headers", good24.substr(0, 40), BmpStatus::kNotBitmap},
      {"empty file", "", BmpStatus::kNotBitmap},
      {"depth 16", with(good24, 28, 16, 2), BmpStatus::kBadHeader},
      {"depth 32", with(good24, 28, 32, 2), BmpStatus::kBadHeader},
      {"depth 0", with(good24, 28, 0, 2), BmpStatus::kBadHeader},
      {"width 0", with(good24, 18, 0), BmpStatus::kBadHeader},
      {"negative width", with(good24, 18, static_cast<uint32_t>(-3)), BmpStatus::kBadHeader},
      {"height 0", with(good24, 22, 0), BmpStatus::kBadHeader},
      {"most negative height", with(good24, 22, 0x80000000u), BmpStatus::kBadHeader},
      {"run-length compressed", with(good8, 30, 1), BmpStatus::kBadHeader},
      {"width beyond any screen", with(good24, 18, 0x7FFFFFFF), BmpStatus::kTooLarge},
      {"product overflows 32 bits", with(with(good24, 18, 0x10000), 22, 0x10000), BmpStatus::kTooLarge},
      {"area too large", with(with(good24, 18, 16384), 22, 16384), BmpStatus::kTooLarge},
      {"colour table past the end", good8.substr(0, kBmpHeadersSize + 100), BmpStatus::kTruncated},
      {"rows past the end", good24.substr(0, good24.size() - 1), BmpStatus::kTruncated},
      {"height claims more rows", with(good24, 22, 3), BmpStatus::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpHeader h;
    BmpStatus status = BmpStatus::kOk;
    // The same bytes are decoded from memory first, because BMPMan returns just true or false and
    // hides the status.
    EXPECT_EQ(DecodeBmp(std::span(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), h, status),
              nullptr);
    EXPECT_EQ(status, c.status) << BmpStatusText(status);

    BMPMan img;
    EXPECT_FALSE(img.LoadBitmapFile(Write("BAD.BMP", c.data)));
    EXPECT_FALSE(img.loaded());
    auto dc = gfx::DeviceContext::CreateCompatible(nullptr);
    auto target = gfx::CreateCompatibleBitmap(dc.get(), 8, 8);
    // Green marks the target, so a Paint that copied something without a bitmap would show.
    target->Fill(kGreen);
    dc->SelectBitmap(target);
    img.Paint(*dc, 0, 0);
    EXPECT_EQ(target->At(0, 0), kGreen);
  }
}

TEST_F(Images, ReadErrorsLoadNothing) {
  const std::string f = PictureFile(8);
  // A reader that fails at the header, the colour table or the rows.
  for (uint64_t fail_at : {uint64_t{0}, uint64_t{kBmpHeadersSize}, uint64_t{kBmpHeadersSize + 1024}}) {
    SCOPED_TRACE(fail_at);
    auto read_at = [&](uint64_t at, uint8_t* dst, size_t n) {
      // Compares the start of a read, so the loader has to fetch each part with a read of its own
      // for the failure to hit.
      if (at == fail_at) return false;
      std::memcpy(dst, f.data() + at, n);
      return true;
    };
    BmpHeader h;
    BmpStatus status = BmpStatus::kOk;
    EXPECT_EQ(LoadBmp(read_at, f.size(), h, status), nullptr);
    EXPECT_EQ(status, BmpStatus::kReadError);
  }
}

TEST_F(Images, PaintCopiesUnscaledAtThePoint) {
  BMPMan img;
  ASSERT_TRUE(img.LoadBitmapFile(Write("P.BMP", PictureFile(4))));
  auto dc = gfx::DeviceContext::CreateCompatible(nullptr);
  auto target = gfx::CreateCompatibleBitmap(dc.get(), 10, 10);
  target->Fill(kGreen);
  dc->SelectBitmap(target);
  // Shifts drawing one pixel to the right, so that point (4, 5) lands on (5, 5) and Paint is seen
  // to respect the origin.
  dc->SetViewportOrg({1, 0});
  img.Paint(*dc, 4, 5);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // Three columns from 5 and two rows from 5, the size of the picture itself.
      const bool inside = x >= 5 && x < 8 && y >= 5 && y < 7;
      EXPECT_EQ(target->At(x, y), inside ? kPicture[y - 5][x - 5] : kGreen) << x << "," << y;
    }
}

TEST_F(Images, SameFileInEitherCaseLoadsOnce) {
  // The name on disk is in capitals because the list upper-cases a name before it opens the file.
  Write("LOGO.BMP", PictureFile(24));
  stdfs::current_path(dir);
  BMPMan* first = AddImageHandle("logo.bmp");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->loaded());
  EXPECT_EQ(first->FileName, "LOGO.BMP");
  // Gone from the disk: the second request must not read it again.
  stdfs::remove(dir / "LOGO.BMP");
  BMPMan* second = AddImageHandle("LOGO.BMP");
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->LoadCount, 2);
  EXPECT_TRUE(second->loaded());
  EXPECT_EQ(FindImageHandle("Logo.Bmp"), first);
  EXPECT_EQ(FindImageHandle("OTHER.BMP"), nullptr);
  // Leaves the directory before TearDown removes it.
  stdfs::current_path(stdfs::temp_directory_path());
}

TEST_F(Images, MissingFilesStillTakeASlotAndTheHundredThirtiethIsRefused) {
  stdfs::current_path(dir);
  Write("REAL.BMP", PictureFile(1));
  BMPMan* real = AddImageHandle("real.bmp");
  ASSERT_NE(real, nullptr);
  EXPECT_TRUE(real->loaded());
  // One real picture and 128 missing ones fill the 129 slots, so the next new name is the one
  // refused.
  for (int i = 1; i < 129; ++i) {
    BMPMan* m = AddImageHandle("MISSING" + std::to_string(i) + ".BMP");
    ASSERT_NE(m, nullptr) << i;
    EXPECT_FALSE(m->loaded());
    EXPECT_EQ(m->LoadCount, 1);
  }
  EXPECT_EQ(AddImageHandle("ONE_TOO_MANY.BMP"), nullptr);
  // Known names are still found when the list is full.
  EXPECT_EQ(AddImageHandle("REAL.BMP"), real);
  EXPECT_EQ(real->LoadCount, 2);
  stdfs::current_path(stdfs::temp_directory_path());
}

TEST(ImageNames, OnlyBareNamesMayBecomeFiles) {
  struct Case {
    const char* name;
    bool ok;
  };
  // C:LOGO has no separator and is refused for its colon alone, and the empty name is refused
  // before the searches.
  for (const Case& c : std::vector<Case>{{"LOGO", true},
                                         {"LOGO.BMP", true},
                                         {"", false},
                                         {"../LOGO", false},
                                         {"..", false},
                                         {"A/B", false},
                                         {"A\\B", false},
                                         {"C:LOGO", false},
                                         {"/etc/passwd", false}}) {
    EXPECT_EQ(IsPlainImageName(c.name), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace qv::plates
