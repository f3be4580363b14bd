// The engine's pixel rules, drawn into an offscreen surface and read back pixel by pixel.
#include "draw/w_draw.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "draw/iconlib.h"

namespace qv::draw {
namespace {

namespace fsys = std::filesystem;
using gfx::Pixel;

// The backdrop has a colour that the tests do not draw with, so a pixel that still has it was not
// touched.
constexpr Pixel kBack = gfx::MakePixel(1, 2, 3);

// Entry i of the test palette; entry 16 comes from a line with blanks ('255, 128 ,0').
gfx::Pixel PalPixel(int i) {
  if (i == 16) return gfx::MakePixel(255, 128, 0);
  // The casts wrap at 256 just as the mask in PalText does: entry 200 has green 600 - 512 = 88.
  // The two functions must be changed together.
  return gfx::MakePixel(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i));
}

std::string PalText(int lines) {
  std::string text;
  // Written for up to 256 lines; fewer give the short files that the start has to refuse.
  for (int i = 0; i < lines; ++i) {
    if (i == 16) {
      text += "255, 128 ,0\r\n";
    } else {
      text += std::to_string(i) + "," + std::to_string((i * 3) & 255) + "," + std::to_string(255 - i) + "\r\n";
    }
  }
  return text;
}

void WriteFile(const fsys::path& p, const std::string& text) {
  // The stream is closed when the statement ends, so the text is on disk before the engine opens
  // it.
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test a started engine whose files lie in a fresh temporary directory, and a 120 by 60
// bitmap as its drawing target. Tests draw through the engine's free functions and read the bitmap
// back with At or Picture. The engine's state is program-wide, so TearDown has to undo everything
// for the next test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "/w_draw_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The palette file, the directory and the library name must be in place before StartEngine,
    // which reads them. The screen metrics are reset first because the start then measures the
    // colour depth anew.
    WriteFile(dir_ / "Pal.dat", PalText(256));
    ResetScreenMetrics();
    Sysdir = (dir_.string() + "/").c_str();
    LibName = "ICONSYS";
    StartEngine();
    surface_ = std::make_shared<gfx::Bitmap>(kW, kH);
    surface_->Fill(kBack);
    dc_ = std::make_unique<gfx::DeviceContext>(surface_, gfx::Point{0, 0},
                                               gfx::Region::FromRect({0, 0, kW, kH}));
    // The fixture keeps ownership of the context; the engine just borrows it.
    SetDC(dc_.get());
  }
  void TearDown() override {
    // The engine lets go of the context before the fixture destroys it, and shuts down before its
    // files are deleted.
    SetDC(nullptr);
    T_EngineDone();
    ResetScreenMetrics();
    std::error_code ec;
    // The form with an error code does not throw, so a failed clean-up cannot break the test run.
    fsys::remove_all(dir_, ec);
  }

  void StartEngine() {
    std::string error;
    // No font file is written to this directory, so every start here also shows that the engine
    // does without one. Tests may call this again to restart a running engine.
    ASSERT_TRUE(T_EngineInitFrom((dir_ / "Pal.dat").string(), (dir_ / "SYSTERM.FON").string(), error))
        << error;
    T_SetWork();
  }

  Pixel At(int x, int y) const { return surface_->At(x, y); }

  // The area (0, 0)..(w - 1, h - 1) as rows of letters, one per known colour.
  std::vector<std::string> Picture(int w, int h) const {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
      std::string row;
      for (int x = 0; x < w; ++x) {
        const Pixel p = At(x, y);
        // A colour outside the list shows as a question mark, which makes a wrong pixel stand out
        // in the printed rows.
        char c = '?';
        if (p == kBack) c = '.';
        else if (p == gfx::MakePixel(255, 255, 255)) c = 'W';
        else if (p == gfx::MakePixel(128, 128, 128)) c = 'G';
        else if (p == gfx::MakePixel(128, 0, 0)) c = 'R';
        else if (p == gfx::MakePixel(0, 0, 0)) c = 'K';
        else if (p == PalPixel(16)) c = 'P';
        row += c;
      }
      rows.push_back(row);
    }
    return rows;
  }

  void WriteIcons(const std::vector<std::pair<int32_t, T_IconDat>>& icons) {
    IconLibraryWriter w;
    for (const auto& [id, rec] : icons) w.AddIcon(id, rec);
    std::string error;
    ASSERT_TRUE(w.WriteLibrary(dir_.string() + "/", "ICONSYS", error)) << error;
    // Reopening makes the engine read the new library, but the icon cache is not emptied. Icons
    // drawn earlier keep their old picture, and the eviction test depends on that.
    T_CloseLib();
    T_OpenLib();
  }

  static constexpr int kW = 120;
  static constexpr int kH = 60;
  fsys::path dir_;
  std::shared_ptr<gfx::Bitmap> surface_;
  std::unique_ptr<gfx::DeviceContext> dc_;
};

// Colour numbers in the shaded-box table: W = 15, G = 8, R = 4, or -1 for a part left out.
TEST_F(EngineTest, ShadedBoxesEdgeOrderCornersAndSkippedParts) {
  enum Kind { kRaised, kSunken };
  struct Case {
    const char* name;
    Kind kind;
    int16_t x1, y1, x2, y2;
    int32_t light, dark, fill;
    std::vector<std::string> picture;
  } cases[] = {
      {"raised: light edges take the top-right and bottom-left corners", kRaised, 1, 1, 5, 4, 15, 8, -1,
       {".......", ".WWWWW.", ".W...G.", ".W...G.", ".WGGGG.", "......."}},
      {"raised with corners given the other way round", kRaised, 5, 4, 1, 1, 15, 8, -1,
       {".......", ".WWWWW.", ".W...G.", ".W...G.", ".WGGGG.", "......."}},
      {"raised, filled", kRaised, 1, 1, 5, 4, 15, 8, 4,
       {".......", ".WWWWW.", ".WRRRG.", ".WRRRG.", ".WGGGG.", "......."}},
      {"raised without light edges", kRaised, 1, 1, 5, 4, -1, 8, 4,
       {".......", ".....G.", "..RRRG.", "..RRRG.", ".GGGGG.", "......."}},
      {"sunken: dark edges take both right corners and the bottom-left", kSunken, 1, 1, 5, 4, 15, 8, -1,
       {".......", ".WWWWG.", ".W...G.", ".W...G.", ".GGGGG.", "......."}},
      {"sunken with corners given the other way round, filled", kSunken, 5, 1, 1, 4, 15, 8, 4,
       {".......", ".WWWWG.", ".WRRRG.", ".WRRRG.", ".GGGGG.", "......."}},
      {"sunken without dark edges", kSunken, 1, 1, 5, 4, 15, -1, -1,
       {".......", ".WWWW..", ".W.....", ".W.....", ".......", "......."}},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since skipped parts must show the backdrop and not the previous box.
    surface_->Fill(kBack);
    if (c.kind == kRaised) T_SBox(c.x1, c.y1, c.x2, c.y2, c.light, c.dark, c.fill);
    else T_ISBox(c.x1, c.y1, c.x2, c.y2, c.light, c.dark, c.fill);
    // The picture is one pixel larger than the box on all sides, (1, 1) to (5, 4) inside 7 by 6,
    // so an edge that runs too far is seen as well.
    EXPECT_EQ(Picture(7, 6), c.picture) << c.name;
  }
}

TEST_F(EngineTest, BoxesAreInclusiveAndLinesLeaveOutTheirEndPoint) {
  // With a single pixel the outline wins over the fill.
  T_FBox(0, 0, 0, 0, 15, 4);
  EXPECT_EQ(Picture(3, 2), (std::vector<std::string>{"W..", "..."}));

  surface_->Fill(kBack);
  // Two rows leave no interior, so the fill colour must not appear.
  T_FBox(1, 1, 3, 2, 15, 4);
  EXPECT_EQ(Picture(5, 4), (std::vector<std::string>{".....", ".WWW.", ".WWW.", "....."}));

  surface_->Fill(kBack);
  // The smallest box here with an interior: the two pixels (2, 2) and (3, 2).
  T_FBox(1, 1, 4, 3, 15, 4);
  EXPECT_EQ(Picture(6, 5), (std::vector<std::string>{"......", ".WWWW.", ".WRRW.", ".WWWW.", "......"}));

  surface_->Fill(kBack);  // an invisible pen: the fill alone still covers the box
  T_FBox(1, 1, 3, 2, 1030, 4);
  EXPECT_EQ(Picture(5, 4), (std::vector<std::string>{".....", ".RRR.", ".RRR.", "....."}));

  // Corners given the other way round cover the same pixels, with or without an outline.
  for (int32_t pen : {15, 1030}) {
    surface_->Fill(kBack);
    // Pen 15 gives an outline that covers all six pixels; the invisible pen leaves them to the
    // fill. The expected letter changes but the shape does not.
    T_FBox(3, 2, 1, 1, pen, 4);
    const char* edge = pen == 15 ? "W" : "R";
    EXPECT_EQ(Picture(5, 4), (std::vector<std::string>{".....", std::string(".") + edge + edge + edge + ".",
                                                        std::string(".") + edge + edge + edge + ".", "....."}))
        << pen;
  }

  surface_->Fill(kBack);
  // Ends before x = 4, so three pixels are drawn: 1, 2 and 3.
  T_Line(1, 1, 4, 1, 8);
  T_Line(1, 2, 1, 4, 15);
  T_Line(4, 4, 2, 4, 4);  // drawn right to left: (2, 4) is the end point
  EXPECT_EQ(Picture(6, 5), (std::vector<std::string>{"......", ".GGG..", ".W....", ".W....", "...RR."}));

  surface_->Fill(kBack);
  T_Line(1, 1, 4, 1, 1024);  // an invisible pen draws nothing
  EXPECT_EQ(Picture(6, 2), (std::vector<std::string>{"......", "......"}));
}

TEST_F(EngineTest, ColourSixIsColourFourAndPaletteColoursComeFromPalDat) {
  // The two colours go to neighbouring pixels so that they can be compared directly, besides the
  // check against the fixed value.
  T_FBox(0, 0, 0, 0, 4, 4);
  T_FBox(1, 0, 1, 0, 6, 6);
  EXPECT_EQ(At(0, 0), gfx::MakePixel(128, 0, 0));
  EXPECT_EQ(At(1, 0), At(0, 0));

  // Palette numbers are drawn with the engine's palette selected into the target, and the target's
  // own palette comes back before the pixels are read.
  SetFixedPal();
  T_FBox(2, 0, 2, 0, 16, 16);
  T_FBox(3, 0, 3, 0, 200, 200);
  RestorePal();
  EXPECT_EQ(At(2, 0), PalPixel(16));
  EXPECT_EQ(At(3, 0), PalPixel(200));
}

TEST_F(EngineTest, OutlinesKeepTheContextAsTheyFoundIt) {
  // All four corners belong to the box, although a single line would leave out its end point.
  T_Box(1, 1, 4, 3, 8);
  EXPECT_EQ(Picture(6, 5), (std::vector<std::string>{"......", ".GGGG.", ".G..G.", ".GGGG.", "......"}));

  // The ellipse leaves its interior and the caller's brush alone.
  surface_->Fill(kBack);
  // A green brush on the target would show at the centre if the ellipse filled its interior with
  // it.
  auto brush = gfx::Brush::Solid(gfx::Rgb(0, 255, 0));
  dc_->SelectBrush(brush);
  T_Ellipse(10, 10, 30, 30, 0);
  EXPECT_EQ(dc_->brush(), brush);
  EXPECT_EQ(At(20, 20), kBack);
  int outline = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (At(x, y) == kBack) continue;
      EXPECT_EQ(At(x, y), gfx::MakePixel(0, 0, 0)) << x << "," << y;
      // The outline lies one pixel inside the left and top corner values and stops before the
      // right and bottom ones.
      EXPECT_TRUE(x >= 11 && x < 30 && y >= 11 && y < 30) << x << "," << y;
      ++outline;
    }
  // Guards the loop above, which would also pass if nothing had been drawn.
  EXPECT_GT(outline, 20);

  const auto before = dc_->palette();
  SetFixedPal();
  // Proves that the palette really was exchanged; otherwise the comparison after RestorePal would
  // say nothing.
  EXPECT_EQ(dc_->palette(), Engine().AppPal);
  RestorePal();
  EXPECT_EQ(dc_->palette(), before);
}

TEST_F(EngineTest, NothingIsDrawnOutsideTheVisibleArea) {
  // The right and bottom are excluded, so pixels 10 to 19 are visible.
  gfx::Region clip = gfx::Region::FromRect({10, 10, 20, 20});
  dc_->SelectClipRgn(&clip);
  // Wholly outside: the test returns before any pen or brush is made.
  T_FBox(0, 0, 5, 5, 15, 4);
  T_SBox(30, 30, 40, 40, 15, 8, 4);
  EXPECT_FALSE(Engine().GlobPen);
  // The box has its outline at 8 and 12 and its fill from 9 to 11. Of that, 10 to 12 is visible:
  // (11, 11) shows the fill and (12, 12) the corner of the outline, while (8, 8) and (9, 10) stay
  // as they were.
  T_FBox(8, 8, 12, 12, 15, 4);  // partly inside: only the visible part changes
  dc_->SelectClipRgn(nullptr);
  EXPECT_EQ(At(5, 5), kBack);
  EXPECT_EQ(At(8, 8), kBack);
  EXPECT_EQ(At(9, 10), kBack);
  EXPECT_EQ(At(11, 11), gfx::MakePixel(128, 0, 0));
  EXPECT_EQ(At(12, 12), gfx::MakePixel(255, 255, 255));
  EXPECT_EQ(At(35, 35), kBack);
}

TEST_F(EngineTest, WriteRightEndsJustLeftOfX) {
  T_SetFont(T_Fnt_TINY);
  // Measured with the same font that T_WriteRight uses below, because both run before DisposeFont.
  const int16_t width = T_StringWidth("Compiling:");
  ASSERT_GT(width, 20);
  EXPECT_GT(T_StringHieght("Compiling:"), 8);
  T_WriteRight(100, 5, 0, "Compiling:");
  DisposeFont();
  // The start values lie outside the surface on the opposite sides, so the first ink pixel
  // replaces both, and right stays negative when no text appears.
  int left = kW, right = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (At(x, y) == gfx::MakePixel(0, 0, 0)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, 0) << "no text drawn";
  EXPECT_LT(right, 100);
  // The last character may leave a little empty space on its right, hence a tolerance of three
  // pixels before x.
  EXPECT_GE(right, 100 - 3);
  EXPECT_GE(left, 100 - width);
  // Transparent background: everything that is not ink is untouched.
  for (int x = 0; x < kW; ++x) EXPECT_EQ(At(x, 3), kBack) << x;
}

TEST_F(EngineTest, FontHeightsWithAndWithoutBigFonts) {
  struct Case {
    int16_t width;
    int16_t number;
    int height;
  } cases[] = {
      {800, T_Fnt_TINY, 14}, {1024, T_Fnt_TINY, 15}, {800, T_Fnt_Roman16, 16},
      {1024, T_Fnt_Roman16, 18}, {800, T_Fnt_ArialBold, 18}, {1024, T_Fnt_ArialBold, 20},
      {1024, T_Fnt_Mini, 14}, {1024, T_Fnt_Spacer, 18},
  };
  for (const Case& c : cases) {
    // Needed before every width: SetScreenSize turns big fonts on but not off, and the table goes
    // back from 1024 to 800.
    ResetScreenMetrics();
    SetScreenSize(c.width, 600);
    T_SetFont(c.number);
    ASSERT_TRUE(dc_->font()) << c.number;
    EXPECT_EQ(dc_->font()->request().face_name, "Arial");
    EXPECT_EQ(dc_->font()->request().height, c.height) << c.number << " at width " << c.width;
    // A positive height is the cell height of the face made for it.
    EXPECT_EQ(dc_->font()->metrics().height, c.height) << c.number;
    // Puts the first font back before the next case selects another.
    DisposeFont();
  }
  ResetScreenMetrics();
}

TEST_F(EngineTest, FontNumbersWithoutAFontLeaveTheFontAlone) {
  const auto before = dc_->font();
  // This number has no font in the engine, so the context must keep the very same font object.
  T_SetFont(T_Fnt_Helv16);
  EXPECT_EQ(dc_->font(), before);
  DisposeFont();  // nothing was made, so nothing is put back
  EXPECT_EQ(dc_->font(), before);

  // The system font is a shared stock object, yet it is selected and given back like a created
  // one.
  T_SetFont(T_Fnt_SYS);
  EXPECT_EQ(dc_->font(), gfx::StockSystemFont());
  DisposeFont();
  EXPECT_EQ(dc_->font(), before);
}

// The blank picture that icon tests start from; they then set single pixels.
std::array<uint8_t, kIconPixels> Transparent() {
  std::array<uint8_t, kIconPixels> a;
  a.fill(kIconTransparent);
  return a;
}

TEST_F(EngineTest, IconsChangeOnlyTheirOpaquePixels) {
  // The two pictures differ on purpose, so that a pixel on the target tells which of them was
  // drawn.
  auto idata4 = Transparent();
  idata4[0] = 12;             // (0, 0) bright red
  idata4[32 + 1] = 16;        // (1, 1) palette entry 16
  idata4[31 * 32 + 31] = 0;   // (31, 31) black
  auto idata8 = Transparent();
  idata8[0] = 9;              // the 16-colour picture: (0, 0) blue
  idata8[2] = 9;
  WriteIcons({{0x1234, MakeIconRecord(idata4, idata8)}});

  // A caller's clip region over the whole surface: it hides nothing, but lets the test see what
  // becomes of it.
  gfx::Region caller = gfx::Region::FromRect({0, 0, kW, kH});
  dc_->SelectClipRgn(&caller);
  T_SmallIcon(10, 10, 0x1234);
  EXPECT_EQ(At(10, 10), gfx::MakePixel(255, 0, 0));
  EXPECT_EQ(At(11, 11), PalPixel(16));
  // The last pixel of the icon lands at 10 + 31 = 41.
  EXPECT_EQ(At(41, 41), gfx::MakePixel(0, 0, 0));
  // Counting over the whole surface shows that the transparent pixels were left out, wherever they
  // would have landed.
  int changed = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) changed += At(x, y) != kBack;
  EXPECT_EQ(changed, 3);
  EXPECT_FALSE(dc_->HasClipRgn());  // an icon ends with no clip region, whatever was set

  // The region follows the viewport origin.
  surface_->Fill(kBack);
  // The icon at (2, 3) now belongs at (52, 8). A region left at (2, 3) would hide it completely.
  dc_->SetViewportOrg({50, 5});
  T_SmallIcon(2, 3, 0x1234);
  dc_->SetViewportOrg({0, 0});
  EXPECT_EQ(At(52, 8), gfx::MakePixel(255, 0, 0));
  EXPECT_EQ(At(53, 9), PalPixel(16));
  // Lies between the two opaque pixels and is transparent in the icon.
  EXPECT_EQ(At(53, 8), kBack);

  // Missing icons and checksum 0 draw nothing.
  surface_->Fill(kBack);
  T_SmallIcon(10, 10, 0x999);
  T_SmallIcon(10, 10, 0);
  EXPECT_EQ(At(10, 10), kBack);

  // A 16-colour screen draws the record's second picture.
  StartEngine();
  // Set after the restart, which measures the depth itself. The restart also empties the cache;
  // without that the icon made from the first picture would be drawn again.
  W_RealScreenBPP = 4;
  T_SmallIcon(10, 10, 0x1234);
  EXPECT_EQ(At(10, 10), gfx::MakePixel(0, 0, 255));
  EXPECT_EQ(At(12, 10), gfx::MakePixel(0, 0, 255));
  // This pixel is opaque in the first picture only.
  EXPECT_EQ(At(11, 11), kBack);
}

TEST_F(EngineTest, TheSeventySixthIconEvictsTheFirstDrawn) {
  auto pixels = [](uint8_t colour) {
    auto a = Transparent();
    a[0] = colour;
    // Both pictures are the same, so the result does not depend on the colour depth of the screen.
    return MakeIconRecord(a, a);
  };
  std::vector<std::pair<int32_t, T_IconDat>> icons;
  // One icon more than the 75 that the test expects the cache to hold.
  for (int32_t id = 1; id <= 76; ++id) icons.push_back({id, pixels(12)});
  WriteIcons(icons);
  for (int32_t id = 1; id <= 75; ++id) T_SmallIcon(0, 0, id);
  // A cache hit, which must not move icon 1 out of its turn: the next new icon still takes its
  // slot.
  T_SmallIcon(0, 0, 1);  // used last, yet first in the rotation
  T_SmallIcon(0, 0, 76);

  // The library now paints every icon blue: cached icons keep their red, re-read ones turn blue.
  // Icon 1 comes last: reading it again takes the next slot, that of icon 2.
  for (auto& icon : icons) icon.second = pixels(9);
  WriteIcons(icons);
  struct Case {
    int32_t id;
    Pixel expected;
  } cases[] = {{2, gfx::MakePixel(255, 0, 0)}, {75, gfx::MakePixel(255, 0, 0)},
               {76, gfx::MakePixel(255, 0, 0)}, {1, gfx::MakePixel(0, 0, 255)}};
  // The order of the cases matters, because looking an icon up can change the cache for those
  // after it.
  for (const Case& c : cases) {
    // Cleared so that an icon that fails to draw is not mistaken for the one before it.
    surface_->Fill(kBack);
    T_SmallIcon(0, 0, c.id);
    EXPECT_EQ(At(0, 0), c.expected) << c.id;
  }
}

TEST_F(EngineTest, PaletteFileMissingOrShortStopsTheStart) {
  struct Case {
    const char* name;
    bool write;
    int lines;
  } cases[] = {{"missing", false, 0}, {"short", true, 255}, {"empty", true, 0}};
  for (const Case& c : cases) {
    const fsys::path p = dir_ / (std::string("pal_") + c.name + ".dat");
    if (c.write) WriteFile(p, PalText(c.lines));
    std::string error;
    // The engine from SetUp is running here, so each attempt is a restart. The fixture's
    // T_EngineDone still follows after the failed starts.
    EXPECT_FALSE(T_EngineInitFrom(p.string(), (dir_ / "SYSTERM.FON").string(), error)) << c.name;
    EXPECT_NE(error.find(p.filename().string()), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace qv::draw
