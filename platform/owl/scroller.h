#pragma once

#include <cstdint>

#include "platform/gfx/gfx.h"
#include "platform/gui/gui.h"

namespace qv::platform::owl {

class Window;

// Scrolling in units. Positions run from 0 to the range. With auto_org the paint context's
// viewport origin follows the position; without it the window draws every row where it belongs.
class Scroller {
 public:
  Scroller(Window* window, int x_unit, int y_unit, int x_range, int y_range);
  virtual ~Scroller() = default;

  Window* window() const { return window_; }
  int x_unit, y_unit;
  int x_range, y_range;
  int x_pos = 0, y_pos = 0;
  int x_line = 1, y_line = 1;
  int x_page = 1, y_page = 1;  // recomputed from the client size
  bool auto_org = true;
  bool auto_mode = true;
  bool track_mode = true;
  bool has_h_scroll_bar = false;
  bool has_v_scroll_bar = false;

  void SetUnits(int x_unit, int y_unit);
  void SetRange(int x_range, int y_range);  // clamps the position; updates the scroll bars
  void SetPageSize();                       // from the client size
  void SetSBarRange();
  void ScrollTo(int x, int y);  // clamped; repaints when it moved
  void ScrollBy(int dx, int dy) { ScrollTo(x_pos + dx, y_pos + dy); }
  void VScroll(uint32_t code, int thumb);
  void HScroll(uint32_t code, int thumb);
  // Around painting: the viewport origin when auto_org.
  void BeginView(gfx::DeviceContext& dc, const gui::PaintStruct& ps);
  void EndView();
  bool IsVisibleRect(int x, int y, int w, int h) const;  // in units

 private:
  Window* window_;
};

}  // namespace qv::platform::owl
