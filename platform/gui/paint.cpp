/*
 * Keeps track of which parts of windows need drawing and hands out the device contexts to draw
 * them with. Invalidation adds to a window's update region and passes down to its children;
 * NextPaint finds a window with something pending, and BeginPaint turns that region into the clip
 * of a context and empties it. Child windows draw into their top-level window's surface, which is
 * marked dirty and handed to the presenter by PresentDirty. Each context obtained must be given
 * back through EndPaint or ReleaseDC.
 */
#include "platform/gui/desk_internal.h"

namespace qv::platform::gui {

using namespace detail;

namespace {

// Preorder: parents before children.
Window* FindPaint(Window& w) {
  // A hidden window holds back its whole subtree, but the pending regions are kept.
  if (!w.Visible()) return nullptr;
  if (!w.update.Empty()) return &w;
  for (Hwnd ch : w.children) {
    Window* c = D().Get(ch);
    if (c && c->IsChild())
      if (Window* f = FindPaint(*c)) return f;
  }
  return nullptr;
}

}  // namespace

namespace detail {

void InvalidateRegion(Window& w, Region r, bool erase) {
  const Size cs = ClientSize(w);
  // Clipping to the client area also ends the recursion for children the region does not touch.
  r.IntersectRect({0, 0, cs.cx, cs.cy});
  if (r.Empty()) return;
  w.update.Union(r);
  // Once asked for, erasing stays due; a later call without it does not cancel it.
  if (erase) w.erase = true;
  const bool clips = (w.style & kWsClipChildren) != 0;
  for (Hwnd ch : w.children) {
    Window* c = D().Get(ch);
    if (!c || !c->IsChild() || !c->Visible()) continue;
    // A parent that clips its children does not draw over them, so they need no repaint. A
    // transparent child does, since the parent's drawing shows through it.
    if (clips && !(c->ex_style & kWsExTransparent)) continue;
    const Rect in = Insets(*c);
    Region cr = r;
    // Moves the region into the child's client coordinates: with the child at left 20 and an inset
    // of 2, x 30 becomes 8.
    cr.Offset(-(c->rect.left + in.left), -(c->rect.top + in.top));
    InvalidateRegion(*c, cr, erase);
  }
}

void InvalidateAll(Window& w, bool erase) {
  const Size cs = ClientSize(w);
  InvalidateRegion(w, Region::FromRect({0, 0, cs.cx, cs.cy}), erase);
  // Children drawn over by nothing still need their frames and contents after a show or move.
  for (Hwnd ch : w.children) {
    Window* c = D().Get(ch);
    if (c && c->IsChild() && c->Visible()) InvalidateAll(*c, erase);
  }
}

// The parent's area where a child is or was.
void InvalidateUnder(Window& child, const Rect& r) {
  Window* p = D().Get(child.parent);
  if (!p) return;
  InvalidateRegion(*p, Region::FromRect(r), true);
  // Siblings overlapping the area are drawn again over it.
  for (Hwnd s : p->children) {
    Window* sw = D().Get(s);
    if (!sw || sw == &child || !sw->IsChild() || !sw->Visible()) continue;
    const Rect ov = sw->rect.Intersect(r);
    if (ov.Empty()) continue;
    const Rect in = Insets(*sw);
    InvalidateRegion(*sw, Region::FromRect(ov.Offset(-(sw->rect.left + in.left), -(sw->rect.top + in.top))), true);
  }
}

// Changes nothing, so the same window comes back until its region is painted or validated.
Window* NextPaint() {
  for (Hwnd t : D().top_levels)
    if (Window* w = D().Get(t))
      if (Window* f = FindPaint(*w)) return f;
  return nullptr;
}

void PresentDirty() {
  Desktop& d = D();
  std::set<Hwnd> dirty;
  // Emptied before presenting, so windows marked dirty meanwhile wait for the next call.
  dirty.swap(d.dirty);
  for (Hwnd h : dirty) {
    Window* w = d.Get(h);
    if (w && w->surface) d.presenter().Present(h, {0, 0, w->surface->width(), w->surface->height()});
  }
}

}  // namespace detail

void InvalidateRect(Hwnd h, const Rect* r, bool erase) {
  Window* w = D().Get(h);
  if (!w) return;
  const Size cs = ClientSize(*w);
  InvalidateRegion(*w, Region::FromRect(r ? *r : Rect{0, 0, cs.cx, cs.cy}), erase);
}

void ValidateRect(Hwnd h, const Rect* r) {
  Window* w = D().Get(h);
  if (!w) return;
  if (!r) {
    w->update.Clear();
    w->erase = false;
    return;
  }
  w->update.SubtractRect(*r);
  // With nothing left to paint, no background is due either.
  if (w->update.Empty()) w->erase = false;
}

bool GetUpdateRect(Hwnd h, Rect* r) {
  Window* w = D().Get(h);
  if (!w || w->update.Empty()) {
    if (r) *r = {};
    return false;
  }
  if (r) *r = w->update.Bounds();
  return true;
}

void UpdateWindow(Hwnd h) {
  Window* w = D().Get(h);
  if (w && !w->update.Empty() && ShownChain(*w)) {
    SendMessage(h, kWmPaint, 0, 0);
    // Looked up again because the paint handler may have destroyed the window. Clearing here keeps
    // a handler that never calls BeginPaint from leaving the area pending.
    if (Window* x = D().Get(h)) {
      x->update.Clear();
      x->erase = false;
    }
  }
}

gfx::DeviceContext* BeginPaint(Hwnd h, PaintStruct& ps) {
  Desktop& d = D();
  Window* w = d.Get(h);
  ps = PaintStruct{};
  if (!w) return nullptr;
  DrawNonClient(*w);
  // Copied before the erase message, whose handler can run code that changes the window's region.
  Region update = w->update;
  ps.paint = update.Bounds();
  if (w->erase) {
    // A zero answer means the background was not erased, and ps.erase passes that job to the
    // painter.
    ps.erase = SendMessage(h, kWmEraseBkgnd, 0, 0) == 0;
    w = d.Get(h);
    if (!w) return nullptr;
  }
  w->update.Clear();
  w->erase = false;
  Window* top = TopOf(w);
  if (!top) return nullptr;
  Region vis = ClientVisible(*w);
  const Point o = ClientOrigin(*w);
  // From client to surface coordinates, to match the visible region: with the origin at (10, 30),
  // a point (5, 5) becomes (15, 35).
  update.Offset(o.x, o.y);
  vis.Intersect(update);
  // The window owns the context; the caller's pointer holds until ReleaseDC.
  w->dcs.push_back(std::make_unique<gfx::DeviceContext>(top->surface, o, std::move(vis)));
  ps.dc = w->dcs.back().get();
  MarkDirty(*w);
  return ps.dc;
}

void EndPaint(Hwnd h, const PaintStruct& ps) {
  if (ps.dc) ReleaseDC(h, ps.dc);
}

gfx::DeviceContext* GetDC(Hwnd h) {
  Window* w = D().Get(h);
  if (!w) return nullptr;
  Window* top = TopOf(w);
  if (!top) return nullptr;
  // Unlike BeginPaint, the clip is the whole visible client area, and the update region stays
  // pending.
  w->dcs.push_back(std::make_unique<gfx::DeviceContext>(top->surface, ClientOrigin(*w), ClientVisible(*w)));
  MarkDirty(*w);
  return w->dcs.back().get();
}

void ReleaseDC(Hwnd h, gfx::DeviceContext* dc) {
  Window* w = D().GetEvenDying(h);
  if (!w || !dc) return;
  std::erase_if(w->dcs, [&](const std::unique_ptr<gfx::DeviceContext>& p) { return p.get() == dc; });
  // Marked again on release, since the surface may have been presented while the context was still
  // drawing.
  MarkDirty(*w);
}

std::unique_ptr<gfx::DeviceContext> CreateScreenDC() {
  Desktop& d = D();
  const gfx::Size s = d.presenter().ScreenSize();
  // The screen bitmap is kept between calls and made anew only when the screen size changes.
  if (!d.screen || d.screen->width() != s.cx || d.screen->height() != s.cy) d.screen = std::make_shared<gfx::Bitmap>(s.cx, s.cy);
  return std::make_unique<gfx::DeviceContext>(d.screen, Point{0, 0}, Region::FromRect({0, 0, s.cx, s.cy}));
}

}  // namespace qv::platform::gui
