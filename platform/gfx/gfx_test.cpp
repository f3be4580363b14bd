/*
 * Checks the drawing layer through exact pixels: a test draws on a small bitmap through a device
 * context, then reads the bitmap back and compares colours, bounds and counts. Rectangles
 * throughout are half-open, so right and bottom lie one past the last pixel. The font tests add
 * font files, some of them built here byte by byte, ask for a face by name and compare metrics and
 * rendered masks. The font table, the glyph cache limit and the screen depth outlive a single
 * test, so tests that change them put them back before they end. The remaining tests cover
 * regions, clipping, palettes, device-independent bitmaps and PNG files.
 */
#include "platform/gfx/gfx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gfx/font.h"
#include "platform/gfx/png.h"

namespace qv::platform::gfx {
namespace {

// A Pixel holds red in the high byte of its 24 bits and blue in the low one, so drawing with
// Rgb(255, 0, 0) has to read back as kRed.
constexpr Pixel kWhite = 0xFFFFFF;
constexpr Pixel kRed = 0xFF0000;
constexpr Pixel kBlue = 0x0000FF;

// A white memory bitmap with a red pen and a blue brush selected.
class Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    dc = DeviceContext::CreateCompatible(nullptr);
    bmp = CreateCompatibleBitmap(dc.get(), 40, 30);
    bmp->Fill(kWhite);
    // The fixture and the context share this bitmap, so tests draw through dc and read bmp
    // directly. Filling bmp between cases clears the picture but leaves the pen, brush and current
    // position as they were.
    dc->SelectBitmap(bmp);
    dc->SelectPen(Pen::Solid(Rgb(255, 0, 0)));
    dc->SelectBrush(Brush::Solid(Rgb(0, 0, 255)));
  }
  // The set of pixels of one colour, as "x,y;" text in row order, for readable failures.
  std::string Pixels(Pixel p) const {
    // The order is that of the scan, not of the drawing: a line drawn from 6,3 back to 2,3 still
    // reads "3,3;4,3;5,3;6,3;".
    std::string s;
    for (int y = 0; y < bmp->height(); ++y)
      for (int x = 0; x < bmp->width(); ++x)
        if (bmp->At(x, y) == p) s += std::to_string(x) + "," + std::to_string(y) + ";";
    return s;
  }
  Rect BoundsOf(Pixel p) const {
    // Grows from an empty rectangle by one-pixel boxes, so a lone pixel at 2,3 gives {2, 3, 3, 4}.
    // This relies on Union ignoring an empty operand; otherwise the starting value would count
    // towards the bounds. With no matching pixel the result stays empty.
    Rect b;
    for (int y = 0; y < bmp->height(); ++y)
      for (int x = 0; x < bmp->width(); ++x)
        if (bmp->At(x, y) == p) b = b.Union({x, y, x + 1, y + 1});
    return b;
  }
  int Count(Pixel p) const {
    // Each comparison adds 0 or 1, over the whole bitmap of 40 x 30 = 1200 pixels.
    int n = 0;
    for (Pixel q : bmp->pixels()) n += q == p;
    return n;
  }
  std::unique_ptr<DeviceContext> dc;
  std::shared_ptr<Bitmap> bmp;
};

// Because the end point is left out, a line and its reverse cover different pixels, and a line of
// no length draws nothing. The current position still moves to the end point, so a chained LineTo
// starts with the pixel the previous one skipped.
TEST_F(Canvas, LinesLeaveOutTheirEndPoint) {
  struct Case {
    int x0, y0, x1, y1;
    const char* pixels;
  } cases[] = {
      {2, 3, 6, 3, "2,3;3,3;4,3;5,3;"},
      {6, 3, 2, 3, "3,3;4,3;5,3;6,3;"},
      {4, 1, 4, 4, "4,1;4,2;4,3;"},
      {4, 4, 4, 1, "4,2;4,3;4,4;"},
      {1, 1, 4, 4, "1,1;2,2;3,3;"},
      {5, 5, 5, 5, ""},
  };
  for (const Case& c : cases) {
    // Red left over from the case before would show up in this case's pixel list.
    bmp->Fill(kWhite);
    dc->MoveTo(c.x0, c.y0);
    dc->LineTo(c.x1, c.y1);
    EXPECT_EQ(Pixels(kRed), c.pixels) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    EXPECT_EQ(dc->GetCurrentPosition(), (Point{c.x1, c.y1}));
  }
}

TEST_F(Canvas, NullPenDrawsNoLine) {
  dc->SelectPen(Pen::Null());
  dc->MoveTo(0, 0);
  dc->LineTo(10, 0);
  EXPECT_EQ(Count(kWhite), 40 * 30);
}

TEST_F(Canvas, RectangleExcludesRightAndBottom) {
  // The box is 5 wide and 6 high with an outline one pixel thick. That leaves columns 3 to 5 and
  // rows 4 to 7 for the brush, 12 blue pixels, and 30 - 12 = 18 red ones.
  dc->Rectangle(2, 3, 7, 9);
  EXPECT_EQ(BoundsOf(kRed), (Rect{2, 3, 7, 9}));
  EXPECT_EQ(BoundsOf(kBlue), (Rect{3, 4, 6, 8}));
  EXPECT_EQ(Count(kBlue), 3 * 4);
  EXPECT_EQ(Count(kRed), 5 * 6 - 3 * 4);
  // Corners given the other way round draw the same.
  bmp->Fill(kWhite);
  dc->Rectangle(7, 9, 2, 3);
  EXPECT_EQ(BoundsOf(kRed), (Rect{2, 3, 7, 9}));
}

TEST_F(Canvas, RectangleOfOnePixelAndWithoutOutline) {
  // A box of one pixel is all outline, with no inside left for the brush.
  dc->Rectangle(0, 0, 1, 1);
  EXPECT_EQ(Pixels(kRed), "0,0;");
  bmp->Fill(kWhite);
  dc->SelectPen(Pen::Null());
  // The full box would be columns 2 to 5 and rows 2 to 4; with the null pen only columns 2 to 4
  // and rows 2 to 3 are filled.
  dc->Rectangle(2, 2, 6, 5);
  // Without an outline the fill stops one short at the right and bottom.
  EXPECT_EQ(BoundsOf(kBlue), (Rect{2, 2, 5, 4}));
  EXPECT_EQ(Count(kRed), 0);
}

TEST_F(Canvas, FillRectUsesTheBrushGivenAndNoOutline) {
  // The context still has the blue brush selected, so red pixels show that the argument is what
  // counts. Unlike Rectangle without a pen, FillRect covers the full half-open box: columns 1 to
  // 3, rows 1 and 2.
  dc->FillRect({1, 1, 4, 3}, *Brush::Solid(Rgb(255, 0, 0)));
  EXPECT_EQ(Pixels(kRed), "1,1;2,1;3,1;1,2;2,2;3,2;");
}

TEST_F(Canvas, EllipseStaysInsideItsBoxAndTouchesEachSide) {
  // The boxes include an odd-sized one, one of 2 x 2 and one a single column wide, where rounding
  // would most easily lose a side or spill over it.
  for (Rect box : {Rect{2, 2, 12, 8}, Rect{0, 0, 21, 21}, Rect{5, 5, 7, 7}, Rect{3, 1, 4, 9}}) {
    bmp->Fill(kWhite);
    dc->Ellipse(box.left, box.top, box.right, box.bottom);
    // Outline and fill are joined because a small ellipse may have no inside at all; an empty blue
    // rectangle then adds nothing to the union.
    Rect drawn = BoundsOf(kRed).Union(BoundsOf(kBlue));
    EXPECT_EQ(drawn, box) << box.left << "," << box.top << "," << box.right << "," << box.bottom;
  }
  // A hollow brush leaves the inside alone.
  bmp->Fill(kWhite);
  dc->SelectBrush(Brush::Null());
  dc->Ellipse(0, 0, 20, 20);
  EXPECT_EQ(Count(kBlue), 0);
  EXPECT_EQ(bmp->At(10, 10), kWhite);
  // The leftmost pixel at half height belongs to the outline, which shows that the ellipse was
  // drawn and that only its filling was left out.
  EXPECT_EQ(bmp->At(0, 10), kRed);
}

TEST_F(Canvas, TextIsDrawnTransparentlyWithinItsExtent) {
  LogFont lf;
  lf.face_name = "Arial";
  lf.height = 16;
  dc->SelectFont(CreateFontIndirect(lf));
  // Green is neither the text colour nor a colour selected in the context, so a painted text
  // background would stand out.
  bmp->Fill(0x00FF00);
  dc->SetBkMode(BkMode::kTransparent);
  dc->SetTextColor(Rgb(255, 0, 0));
  const Size ext = dc->GetTextExtent("Hg");
  ASSERT_GT(ext.cx, 0);
  EXPECT_EQ(ext.cy, 16);
  // The width of a string is the sum of its characters' widths, with no kerning between them.
  EXPECT_EQ(ext.cx, dc->GetTextExtent("H").cx + dc->GetTextExtent("g").cx);
  dc->TextOut(3, 4, "Hg");
  ASSERT_GT(Count(kRed), 0);
  // Blended edge pixels would be neither pure red nor pure green, so the two counts reach 1200
  // only if glyphs are drawn without smoothing and the background is left alone.
  EXPECT_EQ(Count(kRed) + Count(0x00FF00), 40 * 30) << "only the text colour and the old background";
  const Rect b = BoundsOf(kRed);
  EXPECT_GE(b.left, 3);
  EXPECT_GE(b.top, 4);
  EXPECT_LE(b.right, 3 + ext.cx);
  EXPECT_LE(b.bottom, 4 + ext.cy);
  // Opaque text fills its whole cell.
  dc->SetBkMode(BkMode::kOpaque);
  dc->SetBkColor(Rgb(0, 0, 255));
  bmp->Fill(kWhite);
  dc->TextOut(0, 0, "Hg");
  // Background and glyph pixels are joined because ink may reach the edge of the cell; together
  // they must fill exactly the measured extent.
  EXPECT_EQ(BoundsOf(kBlue).Union(BoundsOf(kRed)), (Rect{0, 0, ext.cx, ext.cy}));
}

// Text hanging over an edge of the surface: what lands on it is what the same text, drawn whole
// on a larger surface, shows there (the viewport and the surface's edge cut alike).
TEST_F(Canvas, TextOverAnEdgeKeepsThePixelsThatLandOnTheSurface) {
  LogFont lf;
  lf.face_name = "Arial";
  lf.height = 40;
  const auto font = CreateFontIndirect(lf);
  dc->SelectFont(font);
  const Size ext = dc->GetTextExtent("Wg");
  struct Case {
    int x, y;
    Point viewport;
  } cases[] = {{-20, 2, {0, 0}}, {25, -15, {0, 0}}, {10, 5, {0, 0}}, {30, 20, {0, 0}}, {0, 0, {-20, -25}}, {-5, -5, {15, 0}}};
  // The large surface has this margin on every side, so the text starts inside it in each case.
  // Pixel x,y of the canvas corresponds to x + 100, y + 100 there.
  constexpr int kPad = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " viewport " + std::to_string(c.viewport.x) + "," +
                 std::to_string(c.viewport.y));
    bmp->Fill(kWhite);
    dc->SetViewportOrg(c.viewport);
    dc->TextOut(c.x, c.y, "Wg");
    dc->SetViewportOrg({0, 0});
    auto big_dc = DeviceContext::CreateCompatible(nullptr);
    auto big = CreateCompatibleBitmap(big_dc.get(), 40 + 2 * kPad, 30 + 2 * kPad);
    big->Fill(kWhite);
    big_dc->SelectBitmap(big);
    big_dc->SelectFont(font);
    // The large context keeps its default viewport, so the case's viewport is added by hand. Text
    // at -20,2 with no viewport is drawn at 80,102.
    big_dc->TextOut(c.x + c.viewport.x + kPad, c.y + c.viewport.y + kPad, "Wg");
    // Counting ink as well keeps the comparison from passing on two blank surfaces.
    int differ = 0, inked = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        differ += bmp->At(x, y) != big->At(x + kPad, y + kPad);
        inked += bmp->At(x, y) != kWhite;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(inked, 0) << "the case should put ink on the surface (text " << ext.cx << "x" << ext.cy << ")";
  }
}

TEST(Fonts, ArialIsAMetricCompatibleFaceAndHeightsFollowTheSign) {
  LogFont lf;
  lf.face_name = "Arial";
  // A positive height asks for the whole cell, so metrics().height is 18. A negative one asks for
  // the character height, which is the cell less its internal leading, so the cell for -18 comes
  // out taller than 18.
  lf.height = 18;
  lf.weight = kFwLight;
  auto cell = CreateFontIndirect(lf);
  EXPECT_NE(cell->face_name().find("Liberation Sans"), std::string::npos) << cell->face_name();
  EXPECT_EQ(cell->metrics().height, 18);
  EXPECT_GT(cell->metrics().internal_leading, 0);
  lf.height = -18;
  auto chr = CreateFontIndirect(lf);
  EXPECT_EQ(chr->metrics().height - chr->metrics().internal_leading, 18);
  EXPECT_GT(chr->metrics().height, 18);
  // Only the weight changes here; the height is still -18, so the widths of the bold and the light
  // font can be compared.
  lf.weight = kFwBold;
  auto bold = CreateFontIndirect(lf);
  EXPECT_NE(bold->file().find("Bold"), std::string::npos) << bold->file();
  EXPECT_GT(bold->TextExtent("ssss").cx, chr->TextExtent("ssss").cx);
}

TEST(Fonts, WindowsPunctuationBytesHaveTheirGlyphs) {
  LogFont lf;
  lf.face_name = "Arial";
  lf.height = 16;
  auto font = CreateFontIndirect(lf);
  // Euro, ellipsis, curly quotes, dashes, trade mark, S and z with caron.
  for (const char* s : {"\x80", "\x85", "\x91", "\x92", "\x93", "\x94", "\x96", "\x97", "\x99", "\x8A",
                        "\x9E"}) {
    // Going through uint8_t shows the byte as 128 and up; a plain char may be signed and would
    // print as negative.
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(s[0])));
    EXPECT_GT(font->TextExtent(s).cx, 0);
    const TextMask m = RenderText(*font, s);
    // A mask holds 1 where there is ink, so a character that has a width but no glyph fails here.
    EXPECT_NE(std::count(m.bits.begin(), m.bits.end(), 1), 0);
  }
  // The five bytes the code page leaves undefined are no characters.
  for (const char* s : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) EXPECT_EQ(font->TextExtent(s).cx, 0);
}

// Glyphs too large to keep are drawn from their outlines, part by part: the same pixels as the
// kept bitmaps, and any part of a text the same as that part of the whole.
TEST(Fonts, GlyphsDrawnFromOutlinesMatchKeptBitmaps) {
  struct Case {
    int height;
    bool underline;
    const char* text;
  };
  for (const Case& c : {Case{-11, false, "Hg,;"}, Case{-40, true, "Quorval@%"}, Case{-150, false, "Wg&"}}) {
    SCOPED_TRACE(c.height);
    LogFont lf;
    lf.face_name = "Arial";
    lf.height = c.height;
    lf.underline = c.underline;
    auto kept = CreateFontIndirect(lf);
    const TextMask whole = RenderText(*kept, c.text);
    lf.weight = kFwNormal + 1;  // another font of the same face, made while nothing is kept
    // The limit has to be 0 before the second font is made and stay there until its text is
    // rendered, or its glyphs could come from kept bitmaps and the comparison would prove nothing.
    SetGlyphCacheLimit(0);
    auto drawn = CreateFontIndirect(lf);
    const TextMask outline = RenderText(*drawn, c.text);
    // Restored before the assertions below: a failed ASSERT leaves the test at once and would
    // carry the limit of 0 into later tests.
    SetGlyphCacheLimit(256 * 256);
    ASSERT_EQ(outline.width, whole.width);
    ASSERT_EQ(outline.height, whole.height);
    EXPECT_EQ(outline.bits, whole.bits);
    EXPECT_NE(std::count(whole.bits.begin(), whole.bits.end(), 1), 0);

    for (const TextMask* m : {&whole, &outline}) {
      const Font& f = m == &whole ? *kept : *drawn;
      // An area inside the text that cuts through glyphs on its sides. For a mask of 30 x 12 it is
      // {10, 3, 20, 9}, a part 10 wide and 6 high.
      const Rect part{whole.width / 3, whole.height / 4, whole.width * 2 / 3, whole.height * 3 / 4};
      const TextMask p = RenderTextArea(f, c.text, part);
      ASSERT_EQ(p.width, part.Width());
      ASSERT_EQ(p.height, part.Height());
      int differ = 0;
      // Masks are stored row by row with no padding, so pixel x,y of the part is found in the
      // whole at row top + y and column left + x.
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          differ += p.bits[y * p.width + x] != whole.bits[(part.top + y) * whole.width + part.left + x];
      EXPECT_EQ(differ, 0);
    }
  }
}

// A size far beyond any screen costs what shows: inside the stem of an "H" of 30000 pixels every
// pixel of the canvas is set, and nothing larger than the canvas is made.
TEST_F(Canvas, HugeTextIsDrawnWhereItShows) {
  LogFont lf;
  lf.face_name = "Arial";
  lf.height = -30000;
  ::testing::internal::CaptureStderr();
  // Making a font of this height writes a warning to stderr, which is captured so that it can be
  // checked.
  auto font = CreateFontIndirect(lf);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("taller than any screen"), std::string::npos);
  dc->SelectFont(font);
  dc->SetBkMode(BkMode::kTransparent);
  dc->SetTextColor(Rgb(255, 0, 0));
  // The ascent takes the text's top down to its baseline. With y at -(ascent - 18000) the baseline
  // lies 18000 pixels below the canvas top, 60% of the height.
  const TextMetrics& tm = font->metrics();
  // The stem: from about 8% to 18% of the height across, from the cap height to the baseline down.
  dc->TextOut(-30000 * 10 / 100, -(tm.ascent - 30000 * 60 / 100), "H");
  EXPECT_EQ(Count(kRed), 40 * 30);
  bmp->Fill(kWhite);
  // Half the height across puts canvas columns at 15000 to 15039 of the text, where the letter has
  // no ink, so nothing may turn red.
  dc->TextOut(-30000 * 50 / 100, -(tm.ascent - 30000 * 60 / 100), "H");  // between the stems, above the bar
  EXPECT_EQ(Count(kRed), 0);
}

// Fonts of one face at several sizes, their glyphs loaded in turns, each at its own size: the
// same pixels as a font of that size used on its own.
TEST(Fonts, SizesOfOneFaceTakingTurnsDrawAsEachAlone) {
  const int heights[] = {-11, 30, -40, 16, -150};
  const std::string text = "Qg&W";
  std::vector<TextMask> alone;
  // The reference masks: each font is made, renders the whole text and is let go before the next
  // size is asked for.
  for (int h : heights) alone.push_back(RenderText(*CreateFontIndirect({.height = h, .face_name = "Arial"}), text));
  std::vector<std::shared_ptr<Font>> turns;
  // The weight differs by one so that these are separate requests from the fonts above, not the
  // same ones handed out again.
  for (int h : heights) turns.push_back(CreateFontIndirect({.height = h, .weight = kFwNormal + 1, .face_name = "Arial"}));
  // The letter is the outer loop, so the size changes with every call: four letters at five sizes
  // give twenty switches. A glyph loaded at a neighbour's size would show in the masks compared
  // below.
  for (char ch : text)
    for (const auto& f : turns) f->TextExtent(std::string(1, ch));
  for (size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(heights[i]);
    const TextMask m = RenderText(*turns[i], text);
    ASSERT_EQ(m.width, alone[i].width);
    ASSERT_EQ(m.height, alone[i].height);
    EXPECT_EQ(m.bits, alone[i].bits);
    EXPECT_NE(std::count(m.bits.begin(), m.bits.end(), 1), 0);
  }
}

TEST(Fonts, SystemFontIsOneFixedFace) {
  auto a = StockSystemFont();
  // Compares shared pointers, so both calls must return the very same font object, which is also
  // the one a new context starts with.
  EXPECT_EQ(a, StockSystemFont());
  EXPECT_EQ(a->metrics().height, 16);
  EXPECT_GT(a->TextExtent("Compiling:").cx, 0);
  auto dc = DeviceContext::CreateCompatible(nullptr);
  EXPECT_EQ(dc->font(), a);
}

TEST(Fonts, UnreadableFontFileAddsNothing) {
  const std::string path = ::testing::TempDir() + "/not_a_font.fon";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("MZ this is no font", f);
  std::fclose(f);
  // The result is the number of faces added. As none were, there is also nothing under this path
  // to remove.
  EXPECT_EQ(AddFontResource(path), 0);
  EXPECT_FALSE(RemoveFontResource(path));
  std::remove(path.c_str());
}

TEST(Fonts, AddedFontFileAnswersToItsFaceName) {
  // A real face file under a name fontconfig does not match by itself.
  auto probe = CreateFontIndirect({.height = 12, .face_name = "Liberation Serif"});
  ASSERT_FALSE(probe->file().empty());
  // The name is taken from the font that was found, since the system may answer the request with
  // another face.
  const std::string face = probe->face_name();
  ASSERT_GT(AddFontResource(probe->file()), 0);
  auto f = CreateFontIndirect({.height = 12, .face_name = face});
  EXPECT_EQ(f->file(), probe->file());
  EXPECT_TRUE(RemoveFontResource(probe->file()));
}

TEST(Regions, UnionOfSquaresOffsetAndBounds) {
  Region r;
  EXPECT_TRUE(r.Empty());
  // Five unit squares in the shape of an arch: columns 1 to 3 in row 1, columns 1 and 3 in row 2,
  // with a gap at 2,2.
  for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}}) r.AddRect({x, y, x + 1, y + 1});
  EXPECT_EQ(r.Bounds(), (Rect{1, 1, 4, 3}));
  EXPECT_TRUE(r.Contains(2, 1));
  EXPECT_FALSE(r.Contains(2, 2));
  EXPECT_EQ(r.Spans().size(), 3u) << "row 1 merged into one span, row 2 two spans";
  r.Offset(10, 20);
  EXPECT_TRUE(r.Contains(13, 22));
  EXPECT_FALSE(r.Contains(3, 2));
  r.Offset(-10, -20);
  // The same area built from three rectangles. Equality depends on the pixels covered, not on how
  // many rectangles were added or in what order.
  Region same;
  same.AddRect({1, 1, 4, 2});
  same.AddRect({1, 2, 2, 3});
  same.AddRect({3, 2, 4, 3});
  EXPECT_EQ(r, same);
  // Taking out column 2 removes the middle of row 1. Keeping only row 2 afterwards leaves the
  // squares at 1,2 and 3,2, whose bounds are {1, 2, 4, 3}.
  r.SubtractRect({2, 0, 3, 10});
  EXPECT_FALSE(r.Contains(2, 1));
  EXPECT_TRUE(r.Contains(3, 1));
  r.IntersectRect({0, 2, 10, 3});
  EXPECT_EQ(r.Bounds(), (Rect{1, 2, 4, 3}));
}

TEST_F(Canvas, ClipRegionIsInDeviceCoordinatesAndCanBeRemoved) {
  Region clip;
  clip.AddRect({10, 10, 12, 11});
  dc->SetViewportOrg({5, 5});
  // The viewport moves drawing coordinates but not the clip region. Logical 5,5 is device 10,10,
  // and the fill below would cover device columns 5 to 34 if the region did not cut it to two
  // pixels.
  dc->SelectClipRgn(&clip);
  EXPECT_TRUE(dc->RectVisible({5, 5, 6, 6}));    // device 10,10
  EXPECT_FALSE(dc->RectVisible({0, 0, 5, 5}));
  dc->FillRect({0, 0, 30, 20}, *Brush::Solid(Rgb(255, 0, 0)));
  EXPECT_EQ(Pixels(kRed), "10,10;11,10;");
  dc->SelectClipRgn(nullptr);
  dc->SetViewportOrg({0, 0});
  dc->FillRect({0, 0, 1, 1}, *Brush::Solid(Rgb(255, 0, 0)));
  EXPECT_EQ(bmp->At(0, 0), kRed);
}

TEST_F(Canvas, BlockCopiesThroughARegionChangeOnlyItsPixels) {
  auto src = DeviceContext::CreateCompatible(dc.get());
  auto icon = CreateCompatibleBitmap(src.get(), 4, 4);
  icon->Fill(kBlue);
  src->SelectBitmap(icon);
  Region opaque;
  opaque.AddRect({0, 0, 1, 1});
  opaque.AddRect({3, 3, 4, 4});
  // The region is described in the icon's own coordinates and then moved to where the icon goes,
  // because clipping is done in the destination's coordinates. The corners 0,0 and 3,3 become 6,7
  // and 9,10.
  opaque.Offset(6, 7);
  dc->SelectClipRgn(&opaque);
  dc->BitBlt(6, 7, 4, 4, src.get(), 0, 0);
  EXPECT_EQ(Pixels(kBlue), "6,7;9,10;");
  dc->SelectClipRgn(nullptr);
  dc->BitBlt(0, 0, 4, 4, src.get(), 0, 0);
  // The full copy fills 0,0 to 3,3; the bounds reach 10,11 because the pixel at 9,10 is still
  // there from the clipped copy.
  EXPECT_EQ(BoundsOf(kBlue), (Rect{0, 0, 10, 11}));
}

TEST_F(Canvas, OverlappingCopyWithinOneSurface) {
  for (int x = 0; x < 6; ++x) bmp->Set(x, 0, static_cast<Pixel>(x + 1));
  // Source columns 0 to 5 overlap destination columns 2 to 7. A plain left-to-right copy would
  // read pixels it had already overwritten and give 1, 2, 1, 2, 1, 2.
  dc->BitBlt(2, 0, 6, 1, dc.get(), 0, 0);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(bmp->At(x + 2, 0), static_cast<Pixel>(x + 1)) << x;
}

TEST_F(Canvas, PaletteRelativeColoursUseTheSelectedPalette) {
  std::vector<PaletteEntry> entries(256);
  entries[16] = {10, 20, 30, 0};
  // Entry 0 is given a colour other than black so that falling back to it can be told apart from a
  // plain black result.
  entries[0] = {1, 2, 3, 0};
  auto pal = std::make_shared<Palette>(entries);
  EXPECT_EQ(dc->Resolve(PaletteIndex(30)), MakePixel(0, 0, 0)) << "default palette: past its end";
  auto old = dc->SelectPalette(pal, false);
  EXPECT_EQ(old, Palette::Default());
  dc->RealizePalette();
  EXPECT_EQ(dc->Resolve(PaletteIndex(16)), MakePixel(10, 20, 30));
  // A plain colour does not go through the palette, while PaletteIndex(16) is looked up in it.
  EXPECT_EQ(dc->Resolve(Rgb(10, 20, 30)), MakePixel(10, 20, 30));
  dc->SetPixel(0, 0, PaletteIndex(16));
  // The surface stores the resolved colour, so reading the pixel gives back a plain colour and not
  // the palette index.
  EXPECT_EQ(dc->GetPixel(0, 0), Rgb(10, 20, 30));
  // Covers entries 0 to 16 only, which puts index 200 past the end.
  auto small = std::make_shared<Palette>(std::span<const PaletteEntry>(entries.data(), 17));
  dc->SelectPalette(small, false);
  EXPECT_EQ(dc->Resolve(PaletteIndex(200)), MakePixel(1, 2, 3)) << "past the end: entry 0";
}

TEST(Dib, RowsColourTablesAndShortData) {
  // Colour table entries are in the order blue, green, red, so entry 0 is red and entry 1 is blue.
  DibInfo info{.width = 3, .height = 2, .bit_count = 8, .colors = {{0, 0, 255, 0}, {255, 0, 0, 0}}};
  // Bottom-up: the first row in the data is the bottom row. Rows are 4 bytes.
  const uint8_t bits8[] = {1, 0, 1, 0, 0, 1, 0, 0};
  auto b = CreateDIBitmap(info, bits8);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->At(0, 1), kBlue);
  EXPECT_EQ(b->At(1, 1), kRed);
  EXPECT_EQ(b->At(1, 0), kBlue);
  // A negative height means the rows run from the top down. The same bytes now put their first
  // row, 1, 0, 1, at y = 0.
  info.height = -2;
  auto t = CreateDIBitmap(info, bits8);
  EXPECT_EQ(t->At(0, 0), kBlue);
  DibInfo rgb{.width = 1, .height = 1, .bit_count = 24, .colors = {}};
  // Pixel bytes also run blue, green, red; the fourth byte only pads the row to 4 bytes.
  const uint8_t bits24[] = {3, 2, 1, 0};
  EXPECT_EQ(CreateDIBitmap(rgb, bits24)->At(0, 0), MakePixel(1, 2, 3));
  // Two rows of 4 bytes need 8. One byte less is refused even though the missing byte would only
  // be padding.
  EXPECT_EQ(CreateDIBitmap(info, std::span<const uint8_t>(bits8, 7)), nullptr);
  info.bit_count = 5;
  EXPECT_EQ(CreateDIBitmap(info, bits8), nullptr);
  // Heights beyond the layer's limit, or none, are refused even with all their rows there.
  const std::vector<uint8_t> rows(4 * 16385, 0);
  for (int32_t height : {-16385, 16385, 0}) {
    DibInfo bad{.width = 1, .height = height, .bit_count = 8, .colors = {}};
    EXPECT_EQ(CreateDIBitmap(bad, rows), nullptr) << height;
  }
  DibInfo four{.width = 3, .height = 1, .bit_count = 4, .colors = {{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}}};
  // Two pixels share a byte, the high half being the left one: 0x12 gives entries 1 and 2, and
  // 0x10 gives entry 1 for the third pixel.
  const uint8_t bits4[] = {0x12, 0x10, 0, 0};
  auto f = CreateDIBitmap(four, bits4);
  EXPECT_EQ(f->At(0, 0), kRed);
  EXPECT_EQ(f->At(1, 0), kBlue);
  EXPECT_EQ(f->At(2, 0), kRed);
}

TEST(WindowContext, DrawsOnlyInsideItsVisiblePart) {
  auto surface = std::make_shared<Bitmap>(20, 20);
  Region visible = Region::FromRect({5, 5, 10, 10});
  // The window's origin is at 5,5 on the surface. The visible region is in surface coordinates,
  // while drawing, GetClipBox and RectVisible use the window's own.
  DeviceContext dc(surface, {5, 5}, visible);
  dc.SelectPen(Pen::Solid(Rgb(255, 0, 0)));
  dc.SelectBrush(Brush::Solid(Rgb(255, 0, 0)));
  // In surface coordinates the rectangle starts at 2,2 and runs past the surface on the right and
  // bottom; only the 5 x 5 visible pixels may change.
  dc.Rectangle(-3, -3, 30, 30);
  int red = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (surface->At(x, y) == kRed) {
        ++red;
        EXPECT_TRUE(x >= 5 && x < 10 && y >= 5 && y < 10) << x << "," << y;
      }
  EXPECT_EQ(red, 25);
  EXPECT_EQ(dc.GetClipBox(), (Rect{0, 0, 5, 5}));
  EXPECT_FALSE(dc.RectVisible({5, 0, 8, 5}));
  // A clip region counts only where the window is visible too.
  Region clip = Region::FromRect({3, 3, 10, 10});
  dc.SelectClipRgn(&clip);
  EXPECT_TRUE(dc.RectVisible({4, 4, 6, 6}));
  EXPECT_FALSE(dc.RectVisible({0, 0, 3, 3})) << "visible, but outside the clip region";
  EXPECT_FALSE(dc.RectVisible({5, 5, 9, 9})) << "in the clip region, but outside the window";
}

TEST(ScreenDepth, CapsMultiplyToTheDepth) {
  for (int bpp : {4, 8, 24}) {
    SetScreenBitsPerPixel(bpp);
    auto dc = DeviceContext::CreateCompatible(nullptr);
    // Only the product is fixed; how a depth is split between planes and bits per pixel is left
    // open.
    EXPECT_EQ(dc->GetDeviceCaps(kPlanes) * dc->GetDeviceCaps(kBitsPixel), bpp);
  }
  // The depth belongs to no single context and outlasts this test, so it is set to 24 whatever the
  // loop ends with.
  SetScreenBitsPerPixel(24);
}

TEST(Png, WrittenAndReadBack) {
  Bitmap b(3, 2);
  b.Set(0, 0, 0x123456);
  b.Set(2, 1, 0xABCDEF);
  // The process id keeps test runs that share a temporary directory from using the same file.
  const std::string path = ::testing::TempDir() + "/gfx_test_" + std::to_string(getpid()) + ".png";
  std::string err;
  ASSERT_TRUE(WritePng(b, path, &err)) << err;
  auto r = ReadPng(path, &err);
  ASSERT_TRUE(r) << err;
  // Compares all six pixels, so the four that were never set have to survive the round trip as
  // well.
  EXPECT_EQ(r->pixels(), b.pixels());
  std::remove(path.c_str());
  EXPECT_EQ(ReadPng(path, &err), nullptr);
  EXPECT_FALSE(err.empty());
}

TEST(Png, ALinkInThePlaceOfTheFileIsReplacedNotFollowed) {
  Bitmap b(2, 2);
  const std::string dir = ::testing::TempDir() + "/gfx_png_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string victim = dir + "/victim", link = dir + "/shot.png";
  { std::FILE* f = std::fopen(victim.c_str(), "w"); ASSERT_TRUE(f); std::fputs("keep", f); std::fclose(f); }
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  std::string err;
  ASSERT_TRUE(WritePng(b, link, &err)) << err;
  struct stat st {};
  // lstat looks at the name itself without following a link, so a regular file here means the link
  // is gone.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  // The four bytes of "keep" are still there, so nothing was written through the link.
  EXPECT_EQ(st.st_size, 4);
  std::remove(link.c_str());
  std::remove(victim.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace qv::platform::gfx

namespace qv::platform::gfx {
namespace {

// A small Windows bitmap font of our own: "A" is a filled 6 x height block, "B" a 4-pixel bar on
// its top row; ascent height - 2.
std::vector<uint8_t> BitmapFont(unsigned height) {
  // A header of 118 bytes, then three glyph entries of 4 bytes, each a width and an offset. Fields
  // not written below stay 0. The height must be at least 2, as the ascent is height - 2.
  std::vector<uint8_t> f(118 + 3 * 4, 0);
  auto u16 = [&](size_t at, unsigned v) {
    f[at] = v & 0xFF;
    f[at + 1] = (v >> 8) & 0xFF;
  };
  auto u32 = [&](size_t at, unsigned v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  };
  const char copyright[] = "test font";
  std::copy(copyright, copyright + sizeof copyright - 1, f.begin() + 6);
  u16(0, 0x0200);
  u16(68, 8);    // points
  u16(70, 96);   // vertical resolution
  u16(72, 96);
  u16(74, height - 2);  // ascent
  // With 2 rows of leading the character height is height - 2, so a font with a cell of 10 answers
  // to a request for -8.
  u16(76, 2);    // internal leading
  u16(83, 400);  // weight
  u16(88, height);  // pixel height
  f[90] = 0x30;  // modern family, variable pitch
  u16(91, 5);
  u16(93, 6);
  f[95] = 'A';
  f[96] = 'B';
  f[97] = 0;
  f[98] = 0;
  u16(99, 2);
  // Glyphs: column bytes, each column all rows.
  std::vector<uint8_t> a(height, 0xFC), b(height, 0);
  b[0] = 0xF0;
  // The offsets must be taken before the glyphs are appended, since they come from the current
  // size. For height 10 they are 130 and 140.
  const size_t a_at = f.size(), b_at = a_at + a.size();
  f.insert(f.end(), a.begin(), a.end());
  f.insert(f.end(), b.begin(), b.end());
  u16(118, 6);
  u16(120, static_cast<unsigned>(a_at));
  u16(122, 4);
  u16(124, static_cast<unsigned>(b_at));
  u16(126, 0);
  u16(128, static_cast<unsigned>(b_at));
  const std::string face = "QvTestTerm";
  const size_t face_at = f.size();
  f.insert(f.end(), face.begin(), face.end());
  f.push_back(0);
  u32(105, static_cast<unsigned>(face_at));
  u32(113, static_cast<unsigned>(a_at));
  // The total length can only be written once the face name and its closing zero are in: 161 bytes
  // for height 10.
  u32(2, static_cast<unsigned>(f.size()));
  return f;
}

std::string WriteFontFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The process id follows the extension, so the files end in neither .fnt nor .fon and are
  // recognised by their content.
  const std::string path = ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
  FILE* out = std::fopen(path.c_str(), "wb");
  // An empty path tells the caller that the file could not be created.
  if (!out) return "";
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return path;
}

std::string WriteBitmapFont(unsigned height = 10) {
  // The height is part of the name, so fonts of two sizes can lie side by side.
  return WriteFontFile("qvterm_" + std::to_string(height) + ".fnt", BitmapFont(height));
}

// A program file holding `fonts` as its font resources, one face each.
std::vector<uint8_t> FontLibrary(const std::vector<std::vector<uint8_t>>& fonts) {
  std::vector<uint8_t> f(0x40 + 0x40, 0);
  auto u16 = [&](size_t at, unsigned v) {
    f[at] = v & 0xFF;
    f[at + 1] = (v >> 8) & 0xFF;
  };
  f[0] = 'M';
  f[1] = 'Z';
  u16(0x3C, 0x40);  // where the program header is
  f[0x40] = 'N';
  f[0x41] = 'E';
  // The offset counts from the program header at 0x40, which places the table at 0x80, right after
  // the two header blocks.
  u16(0x40 + 0x24, 0x40);  // resource table, from the program header
  u16(0x40 + 0x26, static_cast<unsigned>(0x40 + 8 + 12 * fonts.size() + 2));  // resident names: none
  const size_t table = f.size();
  f.resize(table + 2 + 8 + 12 * fonts.size() + 2 + 1, 0);
  u16(table, 4);  // offsets and lengths in units of 16 bytes
  u16(table + 2, 0x8008);
  u16(table + 4, static_cast<unsigned>(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    // Offsets are stored in units of 16 bytes, so each font must start on a multiple of 16 or the
    // shift would lose its low bits. With one font the table ends at 153 and the font starts at
    // 160, stored as 10.
    f.resize((f.size() + 15) & ~size_t{15}, 0);
    const size_t entry = table + 10 + 12 * i;
    u16(entry, static_cast<unsigned>(f.size() >> 4));
    // The length is rounded up to whole units: a font of 161 bytes counts as 11.
    u16(entry + 2, static_cast<unsigned>((fonts[i].size() + 15) >> 4));
    u16(entry + 6, static_cast<unsigned>(0x8001 + i));
    f.insert(f.end(), fonts[i].begin(), fonts[i].end());
  }
  return f;
}

// "AB" of the test font drawn at (1, 1): A a 6x10 box, B a 4-pixel bar on the top row; nothing else.
void ExpectAbDrawnAt1(const Bitmap& bmp) {
  // Two checks together fix the picture: no set pixel may lie outside the two shapes, and there
  // must be 6 x 10 + 4 = 64 of them. The bitmap must be at least 20 x 12 with a background of 0,
  // as every other value counts as set.
  int set = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      if (bmp.At(x, y)) {
        ++set;
        EXPECT_TRUE((x >= 1 && x < 7 && y >= 1 && y < 11) || (x >= 7 && x < 11 && y == 1)) << x << "," << y;
      }
  EXPECT_EQ(set, 64);
}

TEST(Fonts, BitmapFontFileAnswersToItsFaceNameWithItsOwnMetrics) {
  const std::string path = WriteBitmapFont();
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(AddFontResource(path), 1);
  LogFont lf;
  lf.face_name = "qvtestterm";  // face names match without regard to case
  lf.height = -8;
  auto font = CreateFontIndirect(lf);
  EXPECT_EQ(font->face_name(), "QvTestTerm");
  EXPECT_EQ(font->metrics().height, 10);
  EXPECT_EQ(font->metrics().ascent, 8);
  EXPECT_EQ(font->TextExtent("AB").cx, 10);
  auto dc = DeviceContext::CreateCompatible(nullptr);
  auto bmp = std::make_shared<Bitmap>(20, 12);
  dc->SelectBitmap(bmp);
  dc->SelectFont(font);
  dc->SetBkMode(BkMode::kTransparent);
  dc->SetTextColor(Rgb(255, 255, 255));
  dc->TextOut(1, 1, "AB");
  ExpectAbDrawnAt1(*bmp);
  EXPECT_TRUE(RemoveFontResource(path));
  std::remove(path.c_str());
}

TEST(Fonts, BitmapFacesOfOneNamePickTheNearestSize) {
  const std::string small = WriteBitmapFont(10), large = WriteBitmapFont(14);
  ASSERT_EQ(AddFontResource(small), 1);
  ASSERT_EQ(AddFontResource(large), 1);
  EXPECT_EQ(FontResourceFaces(large), std::vector<std::string>{"QvTestTerm"});
  struct Case {
    int height;
    int cell;
  } cases[] = {{10, 10}, {14, 14}, {-12, 14}, {-8, 10}, {11, 10}, {30, 14}};
  for (const Case& c : cases) {
    auto f = CreateFontIndirect({.height = c.height, .face_name = "QvTestTerm"});
    EXPECT_EQ(f->metrics().height, c.cell) << "asked for " << c.height;
  }
  RemoveFontResource(small);
  RemoveFontResource(large);
  EXPECT_TRUE(FontResourceFaces(large).empty());
  std::remove(small.c_str());
  std::remove(large.c_str());
}

// A file of many faces: those past the ones kept open from the adding on are opened when asked
// for, and draw the same.
TEST(Fonts, EveryFaceOfAFileOfManyDraws) {
  std::vector<std::vector<uint8_t>> fonts;
  // Heights 8 to 39 give 32 faces under one name, told apart by their height alone.
  for (unsigned h = 8; h < 40; ++h) fonts.push_back(BitmapFont(h));
  const std::string path = WriteFontFile("qvterm_many.fon", FontLibrary(fonts));
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(AddFontResource(path), static_cast<int>(fonts.size()));
  std::vector<std::shared_ptr<Font>> made;
  for (int round = 0; round < 2; ++round)
    for (unsigned h = 8; h < 40; ++h) {
      SCOPED_TRACE(h);
      // The weight changes with the round, so the second round makes new requests and does not
      // simply repeat those of the first.
      auto font = CreateFontIndirect({.height = static_cast<int>(h), .weight = kFwNormal + round, .face_name = "QvTestTerm"});
      EXPECT_EQ(font->metrics().height, static_cast<int>(h));
      EXPECT_EQ(font->TextExtent("AB").cx, 10);
      const TextMask m = RenderText(*font, "A");
      EXPECT_EQ(std::count(m.bits.begin(), m.bits.end(), 1), 6 * static_cast<int>(h));
      if (round == 0) made.push_back(font);  // the first round's stay alive, the second's go
    }
  EXPECT_TRUE(RemoveFontResource(path));
  std::remove(path.c_str());
  // The file has left the table and the disk by now, yet each font must still render. The size
  // counts all cells of the mask, 4 columns by the font's height, not just the inked ones.
  for (const auto& font : made) EXPECT_EQ(RenderText(*font, "B").bits.size(), 4u * font->metrics().height);
}

// A font stays whole after its file leaves the table, while a context still draws with it, and
// whatever then becomes of the file: glyphs it never drew before are drawn from what was read.
TEST(Fonts, FontRemovedWhileSelectedKeepsDrawingWhenItsFileIsCutOrGone) {
  for (const bool unlink_too : {false, true}) {
    SCOPED_TRACE(unlink_too ? "file cut and removed" : "file cut");
    const std::string path = WriteBitmapFont();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(AddFontResource(path), 1);
    auto dc = DeviceContext::CreateCompatible(nullptr);
    auto bmp = std::make_shared<Bitmap>(20, 12);
    dc->SelectBitmap(bmp);
    // The test keeps no pointer of its own to the font, so after the removal below it depends on
    // the context to keep it alive.
    dc->SelectFont(CreateFontIndirect({.height = 10, .face_name = "QvTestTerm"}));
    dc->SetBkMode(BkMode::kTransparent);
    dc->SetTextColor(Rgb(255, 255, 255));
    // Only A is drawn before the file is cut; B has to be drawn for the first time afterwards.
    dc->TextOut(1, 1, "A");
    EXPECT_TRUE(RemoveFontResource(path));
    // Cutting the file to no bytes leaves its name in place but nothing to read, so a font that
    // went back to its file for B would fail here.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    if (unlink_too) std::remove(path.c_str());
    // A is 6 wide and starts at 1, so B at 7 completes the same picture as "AB" drawn in one call.
    dc->TextOut(7, 1, "B");
    EXPECT_EQ(dc->GetTextExtent("AB").cx, 10);
    ExpectAbDrawnAt1(*bmp);
    // Cleans up the case where the file was only cut; in the other it is already gone and the
    // failed removal does not matter.
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace qv::platform::gfx
