/*
 * Paints a push button in layers from the outside in, so the order of the steps counts: framed
 * grey face, second frame, edge lines, label, focus dots. It keeps no state between calls and
 * leaves its last pen, brush, text colour and background mode selected in the context.
 */
#include "platform/gui/pushbutton.h"

namespace qv::platform::gui {

void DrawPushButton(gfx::DeviceContext& dc, const gfx::Rect& r, std::string_view label, bool is_default, bool down,
                    bool focused) {
  using gfx::Rgb;
  dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
  dc.SelectBrush(gfx::Brush::Solid(Rgb(192, 192, 192)));
  dc.Rectangle(r.left, r.top, r.right, r.bottom);
  if (is_default) {
    dc.SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
    dc.Rectangle(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  }
  // The edge lines start inside the frames, one pixel in or two for a default button.
  const int in = is_default ? 2 : 1;
  dc.SelectPen(gfx::Pen::Solid(down ? Rgb(128, 128, 128) : Rgb(255, 255, 255)));
  dc.MoveTo(r.left + in, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.top + in);
  dc.LineTo(r.right - in, r.top + in);
  // Swapping the light and dark colours between the two edges is what makes the button look sunk.
  dc.SelectPen(gfx::Pen::Solid(down ? Rgb(255, 255, 255) : Rgb(128, 128, 128)));
  dc.MoveTo(r.right - in - 1, r.top + in + 1);
  dc.LineTo(r.right - in - 1, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.bottom - in - 1);
  const gfx::Size ext = dc.GetTextExtent(label);
  const int shift = down ? 1 : 0;
  // Centred, and moved one pixel right and down while pressed: a width of 75 and a label of 31
  // give an offset of 22, or 23 when down.
  const int tx = r.left + (r.Width() - ext.cx) / 2 + shift, ty = r.top + (r.Height() - ext.cy) / 2 + shift;
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(Rgb(0, 0, 0));
  dc.TextOut(tx, ty, label);
  if (focused) {
    // A dotted frame around the label.
    const gfx::Rect f{tx - 3, ty, tx + ext.cx + 3, ty + ext.cy};
    for (int x = f.left; x < f.right; x += 2) {
      dc.SetPixel(x, f.top, Rgb(0, 0, 0));
      dc.SetPixel(x, f.bottom - 1, Rgb(0, 0, 0));
    }
    for (int y = f.top; y < f.bottom; y += 2) {
      dc.SetPixel(f.left, y, Rgb(0, 0, 0));
      dc.SetPixel(f.right - 1, y, Rgb(0, 0, 0));
    }
  }
}

}  // namespace qv::platform::gui
