/*
 * Converts between client, surface and screen coordinates and works out which pixels a window may
 * draw on. A top-level window's surface starts at its client origin, and children are placed on it
 * by adding offsets up the parent chain. Insets is the base for the sizes and origins, and
 * ClientVisible combines these with the visibility and clipping styles.
 */
#include "platform/gui/desk_internal.h"

#include <algorithm>

namespace qv::platform::gui {

using namespace detail;

namespace detail {

// The full mask must be set; a style with only part of its bits is no caption.
bool HasCaption(const Window& w) { return (w.style & kWsCaption) == kWsCaption; }

// The frame between the window rectangle and its client area (scroll bars included).
Rect Insets(const Window& w) {
  // The four fields are thicknesses, not corners. A caption plus a vertical bar gives {1, 20, 18,
  // 1}, so a 200 by 100 window has a 181 by 79 client area.
  Rect in;
  if (HasCaption(w)) {
    in = {kBorderWidth, kCaptionHeight, kBorderWidth, kBorderWidth};
  } else if (w.style & (kWsBorder | kWsDlgFrame | kWsThickFrame)) {
    in = {kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth};
  }
  if (w.style & kWsVScroll) in.right += kScrollBarWidth;
  if (w.style & kWsHScroll) in.bottom += kScrollBarWidth;
  return in;
}

Size ClientSize(const Window& w) {
  const Rect in = Insets(w);
  return {std::max(0, w.rect.Width() - in.left - in.right), std::max(0, w.rect.Height() - in.top - in.bottom)};
}

// A top-level window's surface holds everything inside its caption and border.
Size SurfaceSize(const Window& w) {
  Rect in = Insets(w);
  // Scroll bars lie on the surface, so their width is taken back out of the insets: the same 200
  // by 100 window has a 198 by 79 surface. The minimum of 1 below keeps a tiny window from asking
  // for a zero-sized one.
  if (w.style & kWsVScroll) in.right -= kScrollBarWidth;
  if (w.style & kWsHScroll) in.bottom -= kScrollBarWidth;
  return {std::max(1, w.rect.Width() - in.left - in.right), std::max(1, w.rect.Height() - in.top - in.bottom)};
}

Window* TopOf(Window* w) {
  while (w && w->IsChild()) w = D().Get(w->parent);
  return w;
}

// Where a window's client (0, 0) lies in its top-level surface.
Point ClientOrigin(const Window& w) {
  if (!w.IsChild()) return {0, 0};
  Window* p = D().GetEvenDying(w.parent);
  if (!p) return {0, 0};
  const Point po = ClientOrigin(*p);
  const Rect in = Insets(w);
  return {po.x + w.rect.left + in.left, po.y + w.rect.top + in.top};
}

// The window rectangle in its top-level surface (children only).
Rect WindowInSurface(const Window& w) {
  if (!w.IsChild()) return {0, 0, w.surface ? w.surface->width() : 0, w.surface ? w.surface->height() : 0};
  Window* p = D().GetEvenDying(w.parent);
  const Point po = p ? ClientOrigin(*p) : Point{};
  return w.rect.Offset(po.x, po.y);
}

bool ShownChain(const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!c->Visible()) return false;
    if (!c->IsChild()) return true;
    c = D().GetEvenDying(c->parent);
  }
  // Reached when a parent is gone: a child cut off from its top-level window is not shown.
  return false;
}

// The pixels of the surface a window's client area may draw on.
Region ClientVisible(const Window& w) {
  Region r;
  if (!ShownChain(w)) return r;
  const Point o = ClientOrigin(w);
  const Size cs = ClientSize(w);
  r.AddRect({o.x, o.y, o.x + cs.cx, o.y + cs.cy});
  // Up the chain: each parent's client area, its clip-children rule and sibling clipping.
  const Window* c = &w;
  while (c->IsChild()) {
    Window* p = D().GetEvenDying(c->parent);
    if (!p) break;
    const Point po = ClientOrigin(*p);
    const Size ps = ClientSize(*p);
    r.IntersectRect({po.x, po.y, po.x + ps.cx, po.y + ps.cy});
    if (c->style & kWsClipSiblings) {
      bool above = false;
      // The list runs bottom first, so only siblings after c lie above it. In {A, B, C}, B loses
      // C's area but not A's.
      for (Hwnd s : p->children) {
        if (s == c->hwnd) {
          above = true;
          continue;
        }
        Window* sw = D().GetEvenDying(s);
        if (above && sw && sw->Visible()) r.SubtractRect(WindowInSurface(*sw));
      }
    }
    c = p;
  }
  if (w.style & kWsClipChildren) {
    for (Hwnd ch : w.children) {
      Window* cw = D().GetEvenDying(ch);
      // The area under a kWsExTransparent child stays drawable by the parent.
      if (cw && cw->Visible() && cw->IsChild() && !(cw->ex_style & kWsExTransparent)) r.SubtractRect(WindowInSurface(*cw));
    }
  }
  return r;
}

void MarkDirty(const Window& w) {
  Window* t = TopOf(const_cast<Window*>(&w));
  if (t) D().dirty.insert(t->hwnd);
}

}  // namespace detail

Rect GetWindowRect(Hwnd h) {
  Window* w = D().Get(h);
  if (!w) return {};
  if (!w->IsChild()) return w->rect;
  const Point o = ClientToScreen(w->parent, {0, 0});
  return w->rect.Offset(o.x, o.y);
}

Rect GetClientRect(Hwnd h) {
  Window* w = D().Get(h);
  if (!w) return {};
  const Size cs = ClientSize(*w);
  return {0, 0, cs.cx, cs.cy};
}

Point ClientToScreen(Hwnd h, Point p) {
  Window* w = D().Get(h);
  if (!w) return p;
  Window* top = TopOf(w);
  const Point o = ClientOrigin(*w);
  const Rect in = top ? Insets(*top) : Rect{};
  const Rect tr = top ? top->rect : Rect{};
  // The surface starts inside the top window's frame, so that frame is added once here. With the
  // top window at (100, 50) under a caption and a borderless child at (10, 5), the child's origin
  // is (111, 75).
  return {p.x + o.x + tr.left + in.left, p.y + o.y + tr.top + in.top};
}

Point ScreenToClient(Hwnd h, Point p) {
  // Nothing is scaled, so subtracting the client origin is enough. An unknown handle gives (0, 0)
  // and leaves p unchanged.
  const Point z = ClientToScreen(h, {0, 0});
  return {p.x - z.x, p.y - z.y};
}

}  // namespace qv::platform::gui
