/*
 * Draws lines, boxes, text and icons on the context that GlobDC points at, with one shared
 * DrawEngine holding the target and the objects selected into it. T_EngineInitFrom builds the icon
 * cache, font and palette; SetDC or SetTempDC then names a target, and without one the drawing
 * routines do nothing. A shape tests visibility, selects its pen or brush, draws, and puts the old
 * objects back before it returns. An icon goes from the library's bytes to a bitmap and a region,
 * through the cache, and reaches the target by way of WorkDC.
 */
#include "draw/w_draw.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "draw/iconlib.h"
#include "platform/fs/fs.h"
#include "platform/gui/gui.h"

namespace qv::draw {
namespace gui = platform::gui;

namespace {

DrawEngine g_engine;

constexpr int kIconSize = 32;

// Releases what a start of the engine acquired (all but WorkDC).
void StopParts() {
  DrawEngine& e = g_engine;
  e.AppPal.reset();
  e.OldPal.reset();
  T_CloseLib();
  FreeIconCache();
  // font_file is set only when a font was really added, so the removal and its broadcast match one
  // successful add.
  if (!e.font_file.empty()) {
    gfx::RemoveFontResource(e.font_file);
    e.font_file.clear();
    gui::BroadcastFontChange();
  }
  e.started = false;
}

gfx::LogFont ToLogFont(const FontSpec& f) {
  gfx::LogFont lf;
  lf.face_name = f.face;
  lf.height = f.height;
  lf.width = f.width;
  lf.weight = f.weight;
  lf.italic = f.italic;
  lf.underline = f.underline;
  lf.strike_out = f.strike_out;
  lf.char_set = 1;  // the default character set
  lf.quality = f.proof_quality ? gfx::kProofQuality : gfx::kDefaultQuality;
  uint8_t family = gfx::kFfDontCare;
  switch (f.family) {
    case FontFamily::kRoman: family = gfx::kFfRoman; break;
    case FontFamily::kSwiss: family = gfx::kFfSwiss; break;
    case FontFamily::kDecorative: family = gfx::kFfDecorative; break;
    case FontFamily::kDontCare: break;
  }
  const uint8_t pitch = f.pitch == FontPitch::kVariable ? gfx::kVariablePitch : gfx::kDefaultPitch;
  lf.pitch_and_family = static_cast<uint8_t>(family | pitch);
  return lf;
}

// OldFont receives what the target had selected before. A second call without DisposeFont would
// overwrite it with the engine's own font, and the target's original could no longer be put back.
// Without a target the new font is simply dropped.
void SelectNewFont(std::shared_ptr<gfx::Font> font) {
  DrawEngine& e = g_engine;
  if (!e.GlobDC) return;
  e.GlobFont = std::move(font);
  e.OldFont = e.GlobDC->SelectFont(e.GlobFont);
}

// The edges of a shaded box, each a T_Line whose end point is left out.
struct Edge {
  int16_t x1, y1, x2, y2;
};

void DrawPair(const Edge& a, const Edge& b, int32_t colour) {
  if (IsSkipColour(colour)) return;
  T_Line(a.x1, a.y1, a.x2, a.y2, colour);
  T_Line(b.x1, b.y1, b.x2, b.y2, colour);
}

// Paints the area one pixel inside the edges, with pen and brush in the same colour: corners 10
// and 20 fill 11 to 19. Expects sorted corners, which T_SBox and T_ISBox see to.
void FillInterior(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t fill) {
  if (IsSkipColour(fill)) return;
  // A box of one or two pixels has no interior; filling it would paint over its edges.
  if (x2 - x1 < 2 || y2 - y1 < 2) return;
  T_FBox(static_cast<int16_t>(x1 + 1), static_cast<int16_t>(y1 + 1), static_cast<int16_t>(x2 - 1),
         static_cast<int16_t>(y2 - 1), fill, fill);
}

int16_t Add(int16_t a, int b) { return static_cast<int16_t>(a + b); }

}  // namespace

DrawEngine& Engine() { return g_engine; }

void ReadScreenSize() {
  SetScreenSize(static_cast<int16_t>(gui::GetSystemMetrics(gui::kSmCxScreen)),
                static_cast<int16_t>(gui::GetSystemMetrics(gui::kSmCyScreen)));
}

bool T_EngineInit(std::string& error) { return T_EngineInitFrom("Pal.dat", "SYSTERM.FON", error); }

bool T_EngineInitFrom(std::string_view pal_path, std::string_view font_path, std::string& error,
                      bool open_icon_library) {
  DrawEngine& e = g_engine;
  // A restart first gives back the font, palette, library and cache of the running start; WorkDC
  // is kept.
  if (e.started) StopParts();
  AllocIconCache();
  if (open_icon_library) T_OpenLib();
  ResetPrime();

  // The font is optional: a path that cannot be mapped, a missing file or a failed add leaves
  // font_file as it was, and the start goes on.
  if (auto native = platform::fs::MapPath(font_path); native && platform::fs::Exists(*native)) {
    if (gfx::AddFontResource(*native) > 0) {
      e.font_file = *native;
      gui::BroadcastFontChange();
    }
  }

  if (!ReadPalFile(pal_path, e.palette_table, error)) return false;
  std::vector<gfx::PaletteEntry> entries(kPaletteEntries);
  for (int i = 0; i < kPaletteEntries; ++i) {
    entries[i] = {e.palette_table[i].peRed, e.palette_table[i].peGreen, e.palette_table[i].peBlue, 0};
  }
  e.AppPal = std::make_shared<gfx::Palette>(entries);

  // Without a screen context the depth comes from the platform as a single plane. A display of 4
  // planes with 1 bit each gives 4, the value T_GetIcon tests to choose the pixel set.
  auto screen = gui::CreateScreenDC();
  W_RealScreenBPP = screen ? RealScreenBPP(screen->GetDeviceCaps(gfx::kPlanes),
                                           screen->GetDeviceCaps(gfx::kBitsPixel))
                           : RealScreenBPP(1, gfx::ScreenBitsPerPixel());
  e.started = true;
  return true;
}

// The screen context serves only as the model for WorkDC and is released on return. An existing
// WorkDC is replaced.
void T_SetWork() {
  auto screen = gui::CreateScreenDC();
  g_engine.WorkDC = gfx::DeviceContext::CreateCompatible(screen.get());
}

void T_CloseWork() { g_engine.WorkDC.reset(); }

// StopParts does not look at started, so this also releases the font and the cache left by a start
// that failed at the palette.
void T_EngineDone() {
  StopParts();
  T_CloseWork();
}

void SetDC(gfx::DeviceContext* dc) { g_engine.GlobDC = dc; }

// GlobDC is a plain pointer and is not cleared when the returned context is destroyed, so call
// SetDC with another target or null before anything draws again.
std::unique_ptr<gfx::DeviceContext> SetTempDC() {
  auto dc = gui::CreateScreenDC();
  g_engine.GlobDC = dc.get();
  return dc;
}

void T_SetPointer() { gui::SetCursor(gui::Cursor::kArrow); }
void T_SetHour() { gui::SetCursor(gui::Cursor::kWait); }

// The target's own palette waits in OldPal for RestorePal. Calls do not nest: a second one before
// RestorePal would store AppPal itself as the old palette.
void SetFixedPal() {
  DrawEngine& e = g_engine;
  if (!e.GlobDC || !e.AppPal) return;
  e.OldPal = e.GlobDC->SelectPalette(e.AppPal, false);
  e.GlobDC->RealizePalette();
}

void RestorePal() {
  DrawEngine& e = g_engine;
  if (!e.GlobDC || !e.OldPal) return;
  e.GlobDC->SelectPalette(e.OldPal, false);
  e.OldPal.reset();
}

// An invisible colour selects a null pen, so the shape is drawn without an outline. OldPen has
// room for one pen only, so DisposePen must run before the next PenColor.
void PenColor(int32_t colour) {
  DrawEngine& e = g_engine;
  if (!e.GlobDC) return;
  const PenChoice p = PenFor(colour);
  e.GlobPen = p.invisible ? gfx::Pen::Null() : gfx::Pen::Solid(p.color, 1);
  e.OldPen = e.GlobDC->SelectPen(e.GlobPen);
}

void SetBrush(int32_t colour) {
  DrawEngine& e = g_engine;
  if (!e.GlobDC) return;
  e.GlobBrush = gfx::Brush::Solid(GetPalRGB(ColourNumber(colour)));
  e.OldBrush = e.GlobDC->SelectBrush(e.GlobBrush);
}

// The old pen goes back into the target before GlobPen is released, so the target does not keep
// the engine's pen. GlobDC must still be the context PenColor worked on. With no pen selected the
// call does nothing.
void DisposePen() {
  DrawEngine& e = g_engine;
  if (!e.GlobDC || !e.GlobPen) return;
  e.GlobDC->SelectPen(e.OldPen);
  e.GlobPen.reset();
  e.OldPen.reset();
}

void DisposeBrush() {
  DrawEngine& e = g_engine;
  if (!e.GlobDC || !e.GlobBrush) return;
  e.GlobDC->SelectBrush(e.OldBrush);
  e.GlobBrush.reset();
  e.OldBrush.reset();
}

void DisposeFont() {
  DrawEngine& e = g_engine;
  if (!e.GlobDC || !e.GlobFont) return;
  e.GlobDC->SelectFont(e.OldFont);
  e.GlobFont.reset();
  e.OldFont.reset();
}

// A number without a font spec leaves the current font selected. BigFonts affects the choice, so
// the screen size has to be read before fonts are set.
void T_SetFont(int16_t number) {
  const auto spec = FontSpecFor(number, BigFonts);
  if (!spec) return;
  SelectNewFont(spec->stock_system ? gfx::StockSystemFont() : gfx::CreateFontIndirect(ToLogFont(*spec)));
}

void T_CustomFont(std::string_view face, int16_t height, uint8_t italic, int16_t weight) {
  SelectNewFont(gfx::CreateFontIndirect(ToLogFont(CustomFontSpec(std::string(face), height, italic != 0, weight))));
}

// Having no target counts as clipped. Callers rely on this: once the test has passed they use
// GlobDC without checking it.
bool IsClipped(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (!g_engine.GlobDC) return true;
  // The corners are inclusive: a box of one pixel is a visible area.
  const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
  return !g_engine.GlobDC->RectVisible({l, t, r + 1, b + 1});
}

void T_Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t colour) {
  if (IsClipped(Add(x1, -1), Add(y1, -1), Add(x2, 1), Add(y2, 1))) return;
  PenColor(colour);
  g_engine.GlobDC->MoveTo(x1, y1);
  // LineTo leaves out its end point: from (10, 5) to (20, 5) it paints x 10 to 19. The shaded
  // boxes pass an end one further where the last pixel must be painted.
  g_engine.GlobDC->LineTo(x2, y2);
  DisposePen();
}

// Each side leaves out its end point and the next side starts there, so the four strokes close the
// outline with its corners.
void T_Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t colour) {
  if (IsClipped(x1, y1, x2, y2)) return;
  PenColor(colour);
  gfx::DeviceContext* dc = g_engine.GlobDC;
  dc->MoveTo(x1, y1);
  dc->LineTo(x2, y1);
  dc->LineTo(x2, y2);
  dc->LineTo(x1, y2);
  dc->LineTo(x1, y1);
  DisposePen();
}

void T_FBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t pen, int32_t fill) {
  // Inclusive whichever way the corners come: the same pixels with or without an outline.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (IsClipped(x1, y1, x2, y2)) return;
  PenColor(pen);
  SetBrush(fill);
  DrawEngine& e = g_engine;
  if (e.GlobPen->style() == gfx::Pen::Style::kNull) {
    // Without an outline the fill alone must still cover the box inclusively.
    e.GlobDC->FillRect({x1, y1, x2 + 1, y2 + 1}, *e.GlobBrush);
  } else {
    // Rectangle excludes its right and bottom bounds, hence the + 1: corners 10 and 20 are passed
    // as 10 and 21, and the outline's last column is 20.
    e.GlobDC->Rectangle(x1, y1, x2 + 1, y2 + 1);
  }
  DisposeBrush();
  DisposePen();
}

// Draws the outline only, as the null brush leaves the inside untouched. The bounds are inset and
// the far ones excluded, so corners 10 and 20 keep the curve within 11 to 19. There is no
// visibility test here, just the check for a target.
void T_Ellipse(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t colour) {
  DrawEngine& e = g_engine;
  if (!e.GlobDC) return;
  PenColor(colour);
  auto old_brush = e.GlobDC->SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
  e.GlobDC->SetBkMode(gfx::BkMode::kTransparent);
  e.GlobDC->Ellipse(x1 + 1, y1 + 1, x2, y2);
  e.GlobDC->SelectBrush(old_brush);
  DisposePen();
}

// The light pair is drawn last and runs over the full top and left edges, so it owns the top right
// and bottom left corners; only the bottom right corner stays dark. Swapping the two pairs would
// change those corners.
void T_SBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t light, int32_t dark, int32_t fill) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (IsClipped(Add(x1, -1), Add(y1, -1), Add(x2, 1), Add(y2, 1))) return;
  DrawPair({x1, y2, Add(x2, 1), y2}, {x2, y1, x2, y2}, dark);
  DrawPair({x1, y1, Add(x2, 1), y1}, {x1, y1, x1, Add(y2, 1)}, light);
  FillInterior(x1, y1, x2, y2, fill);
}

// The reverse of T_SBox in its corners: the dark pair comes last and takes the bottom left, top
// right and bottom right, leaving light only the top left.
void T_ISBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t light, int32_t dark, int32_t fill) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (IsClipped(Add(x1, -1), Add(y1, -1), Add(x2, 1), Add(y2, 1))) return;
  DrawPair({x1, y1, x2, y1}, {x1, y1, x1, y2}, light);
  DrawPair({x1, y2, x2, y2}, {x2, y1, x2, Add(y2, 1)}, dark);
  FillInterior(x1, y1, x2, y2, fill);
}

// Measures with the font selected in GlobDC at that moment, so set the font first.
int16_t T_StringWidth(std::string_view text) {
  if (!g_engine.GlobDC) return 0;
  return static_cast<int16_t>(g_engine.GlobDC->GetTextExtent(text).cx);
}

int16_t T_StringHieght(std::string_view text) {
  if (!g_engine.GlobDC) return 0;
  return static_cast<int16_t>(g_engine.GlobDC->GetTextExtent(text).cy);
}

void T_Write(int16_t x, int16_t y, int32_t colour, std::string_view text) {
  if (!g_engine.GlobDC) return;
  const gfx::Size ext = g_engine.GlobDC->GetTextExtent(text);
  // The far corner in full width: a text wider than 32767 pixels must not wrap out of sight.
  if (!g_engine.GlobDC->RectVisible({x, y, x + ext.cx + 1, y + ext.cy + 1})) return;
  gfx::DeviceContext* dc = g_engine.GlobDC;
  dc->SetBkMode(gfx::BkMode::kTransparent);
  dc->SetTextColor(GetPalRGB(ColourNumber(colour)));
  dc->TextOut(x, y, text);
}

// x is the column just after the text: at x = 100 a text 30 pixels wide starts at 70 and covers 70
// to 99.
void T_WriteRight(int16_t x, int16_t y, int32_t colour, std::string_view text) {
  T_Write(Add(x, -T_StringWidth(text)), y, colour, text);
}

bool T_GetIcon(int32_t icon_id, T_IconCacheRec& entry) {
  if (icon_id == 0) return false;
  if (IconFromCache(icon_id, entry)) return true;
  const std::optional<T_IconDat> raw = T_GetIconRaw(icon_id);
  if (!raw) return false;

  DrawEngine& e = g_engine;
  if (!e.WorkDC) T_SetWork();
  // Offset into the raw record, which holds two sets of kIconPixels bytes one after the other: 0
  // reads the first, kIconPixels the second.
  const size_t half = W_RealScreenBPP == 4 ? kIconPixels : 0;
  auto bmp = gfx::CreateCompatibleBitmap(e.GlobDC, kIconSize, kIconSize);
  auto rgn = std::make_shared<gfx::Region>();
  auto old_bmp = e.WorkDC->SelectBitmap(bmp);
  std::shared_ptr<gfx::Palette> old_pal;
  if (e.AppPal) {
    old_pal = e.WorkDC->SelectPalette(e.AppPal, false);
    e.WorkDC->RealizePalette();
  }
  // The shape a run of each row at a time: a pixel at a time it costs a region's worth each.
  for (int row = 0; row < kIconSize; ++row) {
    int from = -1;
    // The extra step at column 32 counts as transparent and so closes a run that touches the right
    // edge. With columns 30 and 31 opaque, it adds the rectangle from 30 to 32, right bound
    // excluded.
    for (int col = 0; col <= kIconSize; ++col) {
      const uint8_t b = col < kIconSize ? (*raw)[half + row * kIconSize + col] : kIconTransparent;
      if (b != kIconTransparent) {
        // Transparent pixels are never painted into the bitmap; the region keeps whatever is there
        // off the target.
        e.WorkDC->SetPixel(col, row, GetPalRGB(b));
        if (from < 0) from = col;
      } else if (from >= 0) {
        rgn->AddRect({from, row, col, row + 1});
        from = -1;
      }
    }
  }
  // The bitmap must leave WorkDC before it is handed out, because T_SmallIcon selects it there
  // again.
  e.WorkDC->SelectBitmap(old_bmp);
  if (old_pal) e.WorkDC->SelectPalette(old_pal, false);

  T_IconCacheRec made{icon_id, rgn, bmp};
  // Without a cache the caller's entry holds the new bitmap and region, and the next request
  // builds them again.
  if (!IconCache()) {
    entry = made;
    return true;
  }
  IconToCache(made);
  return IconFromCache(icon_id, entry);
}

void T_SmallIcon(int16_t x, int16_t y, int32_t icon_id) {
  if (IsClipped(x, y, Add(x, 31), Add(y, 31))) return;
  T_IconCacheRec icon;
  if (!T_GetIcon(icon_id, icon)) return;
  DrawEngine& e = g_engine;
  if (!e.WorkDC) T_SetWork();  // a cached icon after T_CloseWork
  auto old_bmp = e.WorkDC->SelectBitmap(icon.IconBMP);
  // Moves a copy, since the region is shared with the cache and an offset applied to it would
  // shift every later drawing of the icon.
  gfx::Region clip = *icon.IconRGN;
  // The clip region is in device coordinates while BitBlt takes logical ones, so the viewport
  // origin is added: at origin (100, 50) an icon at (10, 20) has its region moved by (110, 70).
  const gfx::Point org = e.GlobDC->GetViewportOrg();
  clip.Offset(x + org.x, y + org.y);
  e.GlobDC->SelectClipRgn(std::move(clip));
  e.GlobDC->BitBlt(x, y, kIconSize, kIconSize, e.WorkDC.get(), 0, 0, gfx::Rop::kSrcCopy);
  // Null removes clipping altogether, so a clip region the caller had selected earlier is gone
  // after an icon is drawn.
  e.GlobDC->SelectClipRgn(nullptr);
  e.WorkDC->SelectBitmap(old_bmp);
}

void T_Icon(int16_t x, int16_t y, int32_t icon_id) {
  if (IsClipped(x, y, Add(x, 32), Add(y, 32))) return;
  T_SmallIcon(x, y, icon_id);
}

// Only the visibility test is smaller. If the top left 21 x 17 pixels are hidden nothing is drawn,
// even where a lower part of the icon would show; otherwise the whole icon is.
void T_TransIcon(int16_t x, int16_t y, int32_t icon_id) {
  if (IsClipped(x, y, Add(x, 20), Add(y, 16))) return;
  T_SmallIcon(x, y, icon_id);
}

}  // namespace qv::draw
