/*
 * Keeps a scroll position in whole units, between 0 and a range for each axis, and shifts the
 * paint origin to match. Bar messages become steps or targets for ScrollTo, which clamps them,
 * asks for a repaint and moves the bars. Until the window has a handle, only the numbers change;
 * the window sets the page size and bars once it is created.
 */
#include "platform/owl/scroller.h"

#include <algorithm>

#include "platform/owl/window.h"

namespace qv::platform::owl {

// Units are at least 1 because page sizes are divided by them, and ranges at least 0 because
// std::clamp needs ordered bounds. The bar flags are read once, so the style must be set first.
Scroller::Scroller(Window* window, int xu, int yu, int xr, int yr)
    : x_unit(std::max(1, xu)), y_unit(std::max(1, yu)), x_range(std::max(0, xr)), y_range(std::max(0, yr)),
      window_(window) {
  has_h_scroll_bar = (window->attr.style & gui::kWsHScroll) != 0;
  has_v_scroll_bar = (window->attr.style & gui::kWsVScroll) != 0;
}

void Scroller::SetUnits(int xu, int yu) {
  x_unit = std::max(1, xu);
  y_unit = std::max(1, yu);
  SetPageSize();
}

void Scroller::SetRange(int xr, int yr) {
  x_range = std::max(0, xr);
  y_range = std::max(0, yr);
  x_pos = std::clamp(x_pos, 0, x_range);
  y_pos = std::clamp(y_pos, 0, y_range);
  SetSBarRange();
}

void Scroller::SetPageSize() {
  if (!window_->hwnd()) return;
  const gfx::Rect r = window_->GetClientRect();
  // Only whole units count: 100 pixels at 17 per unit make a page of 5. The minimum of 1 keeps
  // page steps moving in a tiny window.
  x_page = std::max(1, r.Width() / x_unit);
  y_page = std::max(1, r.Height() / y_unit);
}

void Scroller::SetSBarRange() {
  const Hwnd h = window_->hwnd();
  if (!h) return;
  if (has_h_scroll_bar) {
    // The range is set without redrawing, so the bar is drawn once, with the position.
    gui::SetScrollRange(h, gui::kSbHorz, 0, x_range, false);
    gui::SetScrollPos(h, gui::kSbHorz, x_pos, true);
  }
  if (has_v_scroll_bar) {
    gui::SetScrollRange(h, gui::kSbVert, 0, y_range, false);
    gui::SetScrollPos(h, gui::kSbVert, y_pos, true);
  }
}

void Scroller::ScrollTo(int x, int y) {
  const int nx = std::clamp(x, 0, x_range), ny = std::clamp(y, 0, y_range);
  // A step against either end changes nothing and costs no repaint.
  if (nx == x_pos && ny == y_pos) return;
  x_pos = nx;
  y_pos = ny;
  const Hwnd h = window_->hwnd();
  if (!h) return;
  gui::InvalidateRect(h, nullptr, true);
  if (has_h_scroll_bar) gui::SetScrollPos(h, gui::kSbHorz, x_pos, true);
  if (has_v_scroll_bar) gui::SetScrollPos(h, gui::kSbVert, y_pos, true);
}

void Scroller::VScroll(uint32_t code, int thumb) {
  switch (code) {
    case gui::kSbLineUp: ScrollBy(0, -y_line); break;
    case gui::kSbLineDown: ScrollBy(0, y_line); break;
    case gui::kSbPageUp: ScrollBy(0, -y_page); break;
    case gui::kSbPageDown: ScrollBy(0, y_page); break;
    case gui::kSbTop: ScrollTo(x_pos, 0); break;
    case gui::kSbBottom: ScrollTo(x_pos, y_range); break;
    case gui::kSbThumbPosition: ScrollTo(x_pos, thumb); break;
    case gui::kSbThumbTrack:
      if (track_mode) ScrollTo(x_pos, thumb);
      break;
    default: break;
  }
}

void Scroller::HScroll(uint32_t code, int thumb) {
  switch (code) {
    case gui::kSbLineUp: ScrollBy(-x_line, 0); break;
    case gui::kSbLineDown: ScrollBy(x_line, 0); break;
    case gui::kSbPageUp: ScrollBy(-x_page, 0); break;
    case gui::kSbPageDown: ScrollBy(x_page, 0); break;
    case gui::kSbTop: ScrollTo(0, y_pos); break;
    case gui::kSbBottom: ScrollTo(x_range, y_pos); break;
    case gui::kSbThumbPosition: ScrollTo(thumb, y_pos); break;
    case gui::kSbThumbTrack:
      if (track_mode) ScrollTo(thumb, y_pos);
      break;
    default: break;
  }
}

void Scroller::BeginView(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  if (auto_org) dc.SetViewportOrg({-x_pos * x_unit, -y_pos * y_unit});
}

void Scroller::EndView() {}

bool Scroller::IsVisibleRect(int x, int y, int w, int h) const {
  // A rectangle ending exactly where the view starts still counts as visible: y 2 with height 1 at
  // position 3.
  return x + w >= x_pos && y + h >= y_pos && x < x_pos + x_page && y < y_pos + y_page;
}

}  // namespace qv::platform::owl
