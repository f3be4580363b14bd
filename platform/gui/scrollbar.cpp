/*
 * Lays out, draws and operates the vertical scroll bar, and stores range and position for both
 * bars. VBar derives the geometry from the client size and the stored values; drawing and mouse
 * handling both use it, so a click hits what was drawn. The mouse code does not change the
 * position itself: it queues kWmVScroll codes, and the position is set through SetScrollPos or
 * clamped by SetScrollRange. The drag state in Desktop ties press, moves and release together.
 */
#include "platform/gui/desk_internal.h"

#include <algorithm>

namespace qv::platform::gui {

using namespace detail;

namespace {

// Reverses the thumb placement in VBar. Subtracting the grab offset keeps the thumb under the
// point where it was caught.
int ScrollPosAt(const Window& w, const BarGeometry& g, int y) {
  if (g.track_len <= 0) return w.vbar.pos;
  const int rel = std::clamp(y - D().drag.grab - g.up.bottom, 0, g.track_len);
  // Half the track is added to round to the nearest position: range 0 to 10, track 100 and rel 47
  // give 520 / 100 = 5, where plain division gives 4. The product is widened so that it cannot
  // overflow an int.
  return w.vbar.min + static_cast<int>((static_cast<long long>(rel) * (w.vbar.max - w.vbar.min) + g.track_len / 2) / g.track_len);
}

ScrollInfo* Bar(Hwnd h, int bar) {
  Window* w = D().Get(h);
  if (!w) return nullptr;
  return bar == kSbVert ? &w->vbar : &w->hbar;
}

}  // namespace

namespace detail {

BarGeometry VBar(const Window& w) {
  BarGeometry g;
  const Point o = ClientOrigin(w);
  const Size cs = ClientSize(w);
  g.bar = {o.x + cs.cx, o.y, o.x + cs.cx + kScrollBarWidth, o.y + cs.cy};
  // In a very low window each arrow shrinks to half the height, so the two never overlap.
  const int arrow = std::min(kScrollBarWidth, cs.cy / 2);
  g.up = {g.bar.left, g.bar.top, g.bar.right, g.bar.top + arrow};
  g.down = {g.bar.left, g.bar.bottom - arrow, g.bar.right, g.bar.bottom};
  // This is how far the top of the thumb can travel, not the gap between the arrows: the thumb's
  // own height is already taken off.
  g.track_len = std::max(0, cs.cy - 2 * arrow - kScrollBarWidth);
  // Without a range or room to move, the thumb stays an empty rectangle, which the drawing and
  // mouse code test for.
  if (w.vbar.max > w.vbar.min && g.track_len > 0) {
    // At min the thumb touches the up arrow; at max its top is track_len lower and its bottom
    // meets the down arrow.
    const int t = g.up.bottom + (w.vbar.pos - w.vbar.min) * g.track_len / (w.vbar.max - w.vbar.min);
    g.thumb = {g.bar.left, t, g.bar.right, t + kScrollBarWidth};
  }
  return g;
}

void DrawNonClient(Window& w) {
  if (!ShownChain(w)) return;
  Window* top = TopOf(&w);
  if (!top || !top->surface) return;
  const bool border = w.IsChild() && (w.style & (kWsBorder | kWsDlgFrame)) && !HasCaption(w);
  if (!border && !(w.style & kWsVScroll)) {  // nothing to draw: most controls
    MarkDirty(w);
    return;
  }
  // What of the window (client and frame) is visible: the parent's client area, less siblings above.
  Region vis;
  if (w.IsChild()) {
    vis.AddRect(WindowInSurface(w));
    if (Window* p = D().GetEvenDying(w.parent)) {
      const Point po = ClientOrigin(*p);
      const Size ps = ClientSize(*p);
      // Children draw on the surface of their top-level window, so without this clip a child
      // reaching past its parent would draw its frame over the surroundings.
      vis.IntersectRect({po.x, po.y, po.x + ps.cx, po.y + ps.cy});
    }
  } else {
    vis.AddRect({0, 0, top->surface->width(), top->surface->height()});
  }
  gfx::DeviceContext dc(top->surface, {0, 0}, std::move(vis));
  const Rect wr = WindowInSurface(w);
  if (border) {
    // The null brush leaves the client area inside the border untouched.
    dc.SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
    dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
    dc.Rectangle(wr.left, wr.top, wr.right, wr.bottom);
  }
  // Black outline and filled face, then a white line inside the left and top edges for a raised
  // look. An empty rectangle, such as a missing thumb, draws nothing.
  auto box = [&](const Rect& r, gfx::ColorRef face) {
    if (r.Empty()) return;
    dc.SelectPen(gfx::Pen::Solid(gfx::Rgb(0, 0, 0)));
    dc.SelectBrush(gfx::Brush::Solid(face));
    dc.Rectangle(r.left, r.top, r.right, r.bottom);
    dc.SelectPen(gfx::Pen::Solid(gfx::Rgb(255, 255, 255)));
    dc.MoveTo(r.left + 1, r.bottom - 2);
    dc.LineTo(r.left + 1, r.top + 1);
    dc.LineTo(r.right - 1, r.top + 1);
  };
  if (w.style & kWsVScroll) {
    BarGeometry g = VBar(w);
    dc.SelectPen(gfx::Pen::Solid(gfx::Rgb(0, 0, 0)));
    dc.SelectBrush(gfx::Brush::Solid(gfx::Rgb(224, 224, 224)));
    dc.Rectangle(g.bar.left, g.bar.top, g.bar.right, g.bar.bottom);
    box(g.up, gfx::Rgb(192, 192, 192));
    box(g.down, gfx::Rgb(192, 192, 192));
    const bool live = w.vbar.max > w.vbar.min;
    const gfx::ColorRef arrow = live ? gfx::Rgb(0, 0, 0) : gfx::Rgb(128, 128, 128);
    dc.SelectPen(gfx::Pen::Solid(arrow));
    const int cx = (g.bar.left + g.bar.right) / 2;
    // Builds both arrowheads from four rows, each reaching one pixel further to both sides; the up
    // arrow widens downwards, the down arrow upwards.
    for (int i = 0; i < 4; ++i) {
      const int uy = (g.up.top + g.up.bottom) / 2 - 2 + i;
      dc.MoveTo(cx - i, uy);
      dc.LineTo(cx + i + 1, uy);
      const int dy = (g.down.top + g.down.bottom) / 2 + 2 - i;
      dc.MoveTo(cx - i, dy);
      dc.LineTo(cx + i + 1, dy);
    }
    box(g.thumb, gfx::Rgb(192, 192, 192));
  }
  MarkDirty(w);
}

void ScrollBarMouse(Window& w, const present::InputEvent& ev, Point sp) {
  Desktop& d = D();
  BarGeometry g = VBar(w);
  using K = present::InputEvent::Kind;
  if (ev.kind == K::kMouseDown && ev.button == 1) {
    d.drag = {};
    d.drag.hwnd = w.hwnd;
    // Captured for every press on the bar, even with an empty range, so that the release arrives
    // here and ends the drag.
    d.presenter().SetCapture(true);
    if (w.vbar.max <= w.vbar.min) return;
    uint32_t code;
    if (g.up.Contains(sp.x, sp.y)) code = kSbLineUp;
    else if (g.down.Contains(sp.x, sp.y)) code = kSbLineDown;
    else if (!g.thumb.Empty() && g.thumb.Contains(sp.x, sp.y)) {
      d.drag.thumb = true;
      // Remembers where inside the thumb it was caught; nothing is sent until the position
      // changes.
      d.drag.grab = sp.y - g.thumb.top;
      d.drag.last_pos = w.vbar.pos;
      return;
    } else if (!g.thumb.Empty() && sp.y < g.thumb.top) code = kSbPageUp;
    else code = kSbPageDown;
    PushInput(w.hwnd, kWmVScroll, code, 0);
  } else if (ev.kind == K::kMouseMove && d.drag.thumb) {
    const int pos = ScrollPosAt(w, g, sp.y);
    // Several pixels can map to one position, so a message goes out only when the value differs
    // from the last one.
    if (pos != d.drag.last_pos) {
      d.drag.last_pos = pos;
      PushInput(w.hwnd, kWmVScroll, kSbThumbTrack, MakeLParam(pos, 0));
    }
  } else if (ev.kind == K::kMouseUp && ev.button == 1) {
    // A final position is reported only after a thumb drag, while kSbEndScroll follows every
    // release.
    if (d.drag.thumb) PushInput(w.hwnd, kWmVScroll, kSbThumbPosition, MakeLParam(ScrollPosAt(w, g, sp.y), 0));
    PushInput(w.hwnd, kWmVScroll, kSbEndScroll, 0);
    d.drag = {};
    // The presenter's capture is kept if a window still holds the mouse through d.capture.
    d.presenter().SetCapture(d.capture != 0);
  }
}

}  // namespace detail

void SetScrollRange(Hwnd h, int bar, int min, int max, bool redraw) {
  ScrollInfo* s = Bar(h, bar);
  if (!s) return;
  s->min = min;
  // A max below min becomes an empty range: 5 and 3 give 5 to 5. This also keeps the bounds in
  // order for the clamp that follows.
  s->max = std::max(min, max);
  s->pos = std::clamp(s->pos, s->min, s->max);
  // Bar has just found this window, so the second lookup cannot return null.
  if (redraw) DrawNonClient(*D().Get(h));
}

void GetScrollRange(Hwnd h, int bar, int* min, int* max) {
  ScrollInfo* s = Bar(h, bar);
  if (min) *min = s ? s->min : 0;
  if (max) *max = s ? s->max : 0;
}

int SetScrollPos(Hwnd h, int bar, int pos, bool redraw) {
  ScrollInfo* s = Bar(h, bar);
  if (!s) return 0;
  const int old = s->pos;
  // A position out of range lands on the nearest end; the caller gets back the stored old value.
  s->pos = std::clamp(pos, s->min, s->max);
  if (redraw) DrawNonClient(*D().Get(h));
  return old;
}

int GetScrollPos(Hwnd h, int bar) {
  ScrollInfo* s = Bar(h, bar);
  return s ? s->pos : 0;
}

}  // namespace qv::platform::gui
