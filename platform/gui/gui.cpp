/*
 * Keeps a tree of windows in memory and drives it with a Win32-style message loop, drawing into
 * one bitmap per top-level window and leaving display and raw input to a Presenter. PeekMessage
 * serves posted messages first, then converted input, then paint requests, then due timers;
 * DispatchMessage hands the result to the window procedure through SendMessage. Invalidation only
 * collects regions, and BeginPaint later turns them into a clipped drawing context. State lives in
 * a single Desktop that D() creates on demand. Handlers may destroy windows, so code looks handles
 * up again after sending a message.
 */
#include "platform/gui/gui.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

namespace qv::platform::gui {

using gfx::Region;

namespace {

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
// which a plain char above 127 can be.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Both ends of the range are valid positions. A range with max equal to min counts as empty: the
// bar then has no thumb and its arrows are drawn grey.
struct ScrollInfo {
  int min = 0;
  int max = 100;
  int pos = 0;
};

// State of one window, child or top-level. The kWsChild bit decides how parent, rect and surface
// are read: a child has no surface of its own and draws into that of its top-level ancestor.
struct Window {
  Hwnd hwnd = 0;
  std::string class_key;  // lower-case class name
  // Set by SetWindowProc. While it is empty, SendMessage looks up the procedure of the class by
  // class_key.
  WndProc proc;           // nullptr: the class's
  std::string title;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  int id = 0;
  Hwnd parent = 0;               // children: the parent; top-level: the owner
  // The order is the stacking order: HitTest walks it backwards to meet the topmost child first,
  // and ClientVisible treats later entries as lying above earlier ones.
  std::vector<Hwnd> children;    // bottom first
  std::vector<Hwnd> owned;       // popups owned by this window
  Rect rect;                     // children: in the parent's client area; top-level: screen
  bool enabled = true;
  // Set by DestroyWindow once the window has handled kWmDestroy. From then until the entry is
  // erased, Desktop::Get no longer finds the window, but GetEvenDying does.
  bool destroying = false;
  // Area waiting to be painted. A non-empty region on a shown window is itself the paint request;
  // no kWmPaint is queued for it.
  Region update;                 // client coordinates
  // Remembers that at least one invalidation asked for the background to be erased; it holds for
  // the whole update region until that is painted or validated.
  bool erase = false;
  void* data = nullptr;
  // The window owns the contexts given out by GetDC and BeginPaint, so the raw pointers callers
  // hold end with ReleaseDC or with the window.
  std::vector<std::unique_ptr<gfx::DeviceContext>> dcs;
  std::shared_ptr<gfx::Bitmap> surface;  // top-level: the area inside caption and border
  ScrollInfo vbar, hbar;
  bool IsChild() const { return (style & kWsChild) != 0; }
  bool Visible() const { return (style & kWsVisible) != 0; }
};

// next is an absolute time on the presenter's 32-bit millisecond clock, which wraps, so compare
// times by signed difference. order settles ties in favour of the timer created first.
struct Timer {
  Hwnd hwnd;
  uint32_t id;
  uint32_t period;
  uint32_t next;
  uint64_t order;
};

// A press on a vertical scroll bar that has not been released yet. While hwnd is set, ConvertInput
// sends mouse events here before it considers capture or hit testing.
struct ScrollDrag {
  Hwnd hwnd = 0;
  int bar = kSbVert;
  bool thumb = false;
  int grab = 0;  // pointer offset inside the thumb
  // Last position reported with kSbThumbTrack, kept so that pointer moves that map to the same
  // position queue nothing.
  int last_pos = 0;
};

// All the mutable state of the window system. windows owns the Window objects; every other list
// refers to them by handle, so a stale handle is found out by a failed lookup and not by a
// dangling pointer.
class Desktop {
 public:
  // The gfx screen settings are global, so creating a new Desktop replaces them with those of its
  // presenter.
  explicit Desktop(std::unique_ptr<present::Presenter> p) : presenter_(std::move(p)) {
    gfx::SetScreenBitsPerPixel(presenter_->ScreenBitsPerPixel());
    gfx::SetScreenSize(presenter_->ScreenSize());
  }

  present::Presenter& presenter() { return *presenter_; }

  std::map<std::string, WndClass> classes;
  std::map<Hwnd, std::unique_ptr<Window>> windows;
  // Being in creation order, it lets default placement count windows and activation search from
  // the newest. Raising a window does not reorder it.
  std::vector<Hwnd> top_levels;  // creation order
  // Served before input, whatever the times of the messages. TranslateMessage and PumpPending also
  // push to its front.
  std::deque<Msg> posted;
  // Messages made from presenter events by PushInput. PeekMessage polls for more events only while
  // this queue is empty.
  std::deque<Msg> input;
  std::vector<Timer> timers;
  uint64_t timer_order = 0;
  Hwnd next_handle = 1;
  Hwnd capture = 0;
  Hwnd focus = 0;
  Hwnd active = 0;
  Cursor cursor = Cursor::kArrow;
  // Keys held down as of the last converted event, by virtual key code, with the mouse buttons
  // among them.
  std::map<int, bool> keys;
  Point cursor_pos;
  uint32_t message_time = 0;
  // Double-click tracking.
  Hwnd last_down_hwnd = 0;
  uint32_t last_down_msg = 0;
  uint32_t last_down_time = 0;
  Point last_down_pt;
  ScrollDrag drag;
  // Filled by MarkDirty and emptied by PresentDirty. Holds handles of top-level windows, never of
  // children.
  std::set<Hwnd> dirty;  // top-level surfaces changed since last presented

  // Finds live windows only; 0, unknown handles and windows marked as destroying give nullptr. Use
  // it again after each SendMessage, since the handler may have destroyed the window.
  Window* Get(Hwnd h) {
    auto it = windows.find(h);
    if (it == windows.end() || it->second->destroying) return nullptr;
    return it->second.get();
  }
  // Also finds windows in the middle of DestroyWindow. Geometry needs this to walk up through a
  // parent that is already marked, and DestroyWindow needs it to unlink its tree.
  Window* GetEvenDying(Hwnd h) {
    auto it = windows.find(h);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Handles run from 1 to 65534 and then start again at 1, skipping those still in the map. 0 is
  // kept free because it means "no window" throughout.
  Hwnd NewHandle() {
    for (;;) {
      Hwnd h = next_handle++;
      if (next_handle >= 65535) next_handle = 1;
      if (h != 0 && h != 65535 && !windows.count(h)) return h;
    }
  }

 private:
  std::unique_ptr<present::Presenter> presenter_;
};

std::unique_ptr<Desktop> g_desk;

// Creates a desktop with an offscreen presenter if Startup was not called, so the public functions
// work without set-up. A call made after Shutdown likewise starts a new, empty desktop.
Desktop& D() {
  if (!g_desk) g_desk = std::make_unique<Desktop>(std::make_unique<present::OffscreenPresenter>());
  return *g_desk;
}

// --- geometry -------------------------------------------------------------------------------

bool HasCaption(const Window& w) { return (w.style & kWsCaption) == kWsCaption; }

// The frame between the window rectangle and its client area (scroll bars included).
Rect Insets(const Window& w) {
  Rect in;
  if (HasCaption(w)) {
    in = {kBorderWidth, kCaptionHeight, kBorderWidth, kBorderWidth};
  } else if (w.style & (kWsBorder | kWsDlgFrame | kWsThickFrame)) {
    in = {kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth};
  }
  // The bars are taken off the right and bottom only, so they never shift the client origin.
  if (w.style & kWsVScroll) in.right += kScrollBarWidth;
  if (w.style & kWsHScroll) in.bottom += kScrollBarWidth;
  return in;
}

// Clamped at 0, so a window smaller than its own frame has an empty client area and not a negative
// one.
Size ClientSize(const Window& w) {
  const Rect in = Insets(w);
  return {std::max(0, w.rect.Width() - in.left - in.right), std::max(0, w.rect.Height() - in.top - in.bottom)};
}

// A top-level window's surface holds everything inside its caption and border.
Size SurfaceSize(const Window& w) {
  Rect in = Insets(w);
  if (w.style & kWsVScroll) in.right -= kScrollBarWidth;
  if (w.style & kWsHScroll) in.bottom -= kScrollBarWidth;
  return {std::max(1, w.rect.Width() - in.left - in.right), std::max(1, w.rect.Height() - in.top - in.bottom)};
}

// Follows parent links only while kWsChild is set, so it stops at an owned popup and does not go
// on to its owner. Gives nullptr if a parent on the way is being destroyed.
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

// True if the window and each ancestor up to its top-level window have the visible bit. The owner
// of a popup plays no part, and a child whose parent is gone counts as hidden.
bool ShownChain(const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!c->Visible()) return false;
    if (!c->IsChild()) return true;
    c = D().GetEvenDying(c->parent);
  }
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
    // Tested at each level, with that level's own style. The siblings after c in the parent's list
    // lie above it, so subtraction starts once the loop has passed c itself.
    if (c->style & kWsClipSiblings) {
      bool above = false;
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
  // Transparent children are left in, so that the parent's drawing shows through beneath them.
  if (w.style & kWsClipChildren) {
    for (Hwnd ch : w.children) {
      Window* cw = D().GetEvenDying(ch);
      if (cw && cw->Visible() && cw->IsChild() && !(cw->ex_style & kWsExTransparent)) r.SubtractRect(WindowInSurface(*cw));
    }
  }
  return r;
}

// Only notes that the surface needs presenting; the pixels go out at the next PresentDirty.
void MarkDirty(const Window& w) {
  Window* t = TopOf(const_cast<Window*>(&w));
  if (t) D().dirty.insert(t->hwnd);
}

// --- non-client: border and scroll bars -----------------------------------------------------

struct BarGeometry {
  Rect bar;       // surface coordinates
  Rect up, down;  // arrow boxes
  Rect thumb;     // empty when the range is empty
  int track_len = 0;
};

// Lays out the vertical bar from the client size and the scroll position. It is worked out afresh
// for each drawing and each mouse event, so the picture and the hit areas agree.
BarGeometry VBar(const Window& w) {
  BarGeometry g;
  const Point o = ClientOrigin(w);
  const Size cs = ClientSize(w);
  g.bar = {o.x + cs.cx, o.y, o.x + cs.cx + kScrollBarWidth, o.y + cs.cy};
  // A bar too short for two full arrow boxes gives each of them half its height.
  const int arrow = std::min(kScrollBarWidth, cs.cy / 2);
  g.up = {g.bar.left, g.bar.top, g.bar.right, g.bar.top + arrow};
  g.down = {g.bar.left, g.bar.bottom - arrow, g.bar.right, g.bar.bottom};
  // The distance the thumb's top can travel, so the thumb's own height is already taken off. At 0
  // there is no room and the thumb stays empty.
  g.track_len = std::max(0, cs.cy - 2 * arrow - kScrollBarWidth);
  if (w.vbar.max > w.vbar.min && g.track_len > 0) {
    // Maps position to pixels in proportion. With range 0 to 100, position 25 and a track of 200,
    // the thumb's top lies 25 * 200 / 100 = 50 pixels below the up arrow. ScrollPosAt does the
    // reverse.
    const int t = g.up.bottom + (w.vbar.pos - w.vbar.min) * g.track_len / (w.vbar.max - w.vbar.min);
    g.thumb = {g.bar.left, t, g.bar.right, t + kScrollBarWidth};
  }
  return g;
}

// Draws straight into the surface without touching the update region, so it can run outside a
// paint: the scroll functions call it to redraw a bar at once, BeginPaint to refresh the frame.
void DrawNonClient(Window& w) {
  if (!ShownChain(w)) return;
  Window* top = TopOf(&w);
  if (!top || !top->surface) return;
  // What of the window (client and frame) is visible: the parent's client area, less siblings above.
  Region vis;
  if (w.IsChild()) {
    vis.AddRect(WindowInSurface(w));
    if (Window* p = D().GetEvenDying(w.parent)) {
      const Point po = ClientOrigin(*p);
      const Size ps = ClientSize(*p);
      vis.IntersectRect({po.x, po.y, po.x + ps.cx, po.y + ps.cy});
    }
  } else {
    vis.AddRect({0, 0, top->surface->width(), top->surface->height()});
  }
  gfx::DeviceContext dc(top->surface, {0, 0}, vis);
  const Rect wr = WindowInSurface(w);
  if (w.IsChild() && (w.style & (kWsBorder | kWsDlgFrame)) && !HasCaption(w)) {
    dc.SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
    dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
    dc.Rectangle(wr.left, wr.top, wr.right, wr.bottom);
  }
  // A raised box: black outline with a filled face, then a white line along the inside of the left
  // and top edges. Does nothing for an empty rectangle, such as the thumb of an empty range.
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
    // Row i reaches from cx - i to cx + i + 1. The up arrow's rows are placed downwards and the
    // down arrow's upwards, so each widens away from its tip.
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

// --- invalidation ---------------------------------------------------------------------------

void InvalidateRegion(Window& w, Region r, bool erase) {
  const Size cs = ClientSize(w);
  r.IntersectRect({0, 0, cs.cx, cs.cy});
  if (r.Empty()) return;
  w.update.Union(r);
  if (erase) w.erase = true;
  const bool clips = (w.style & kWsClipChildren) != 0;
  for (Hwnd ch : w.children) {
    Window* c = D().Get(ch);
    if (!c || !c->IsChild() || !c->Visible()) continue;
    // A parent that clips its children cannot paint over them, so they keep their pixels.
    // Transparent ones are the exception: they show the parent beneath and must follow it.
    if (clips && !(c->ex_style & kWsExTransparent)) continue;
    const Rect in = Insets(*c);
    Region cr = r;
    // Shifts the region from the parent's client coordinates into the child's by taking off the
    // child's position and its frame.
    cr.Offset(-(c->rect.left + in.left), -(c->rect.top + in.top));
    InvalidateRegion(*c, cr, erase);
  }
}

// Unlike InvalidateRegion, reaches the shown children even if the parent clips them. This is
// needed when the old pixels are no longer valid, as after a show, a move or a resize.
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

// Preorder: parents before children.
Window* FindPaint(Window& w) {
  if (!w.Visible()) return nullptr;
  if (!w.update.Empty()) return &w;
  for (Hwnd ch : w.children) {
    Window* c = D().Get(ch);
    if (c && c->IsChild())
      if (Window* f = FindPaint(*c)) return f;
  }
  return nullptr;
}

Window* NextPaint() {
  for (Hwnd t : D().top_levels)
    if (Window* w = D().Get(t))
      if (Window* f = FindPaint(*w)) return f;
  return nullptr;
}

void PresentDirty() {
  Desktop& d = D();
  // The set is swapped out before the loop, so a window marked while presenting goes into the
  // fresh set and is kept for the next round.
  std::set<Hwnd> dirty;
  dirty.swap(d.dirty);
  for (Hwnd h : dirty) {
    Window* w = d.Get(h);
    if (w && w->surface) d.presenter().Present(h, {0, 0, w->surface->width(), w->surface->height()});
  }
}

// --- activation and focus -------------------------------------------------------------------

bool IsInside(Hwnd h, Hwnd ancestor) {
  while (h) {
    if (h == ancestor) return true;
    Window* w = D().Get(h);
    if (!w || !w->IsChild()) return false;
    h = w->parent;
  }
  return false;
}

// Moves activation to the top-level window containing h, or to none for 0, and returns the
// previous active window. Deactivation is announced first, then the focus is taken from the old
// window, then the new one is raised and told.
Hwnd Activate(Hwnd h, uint32_t code) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (w) w = TopOf(w);
  const Hwnd target = w ? w->hwnd : 0;
  const Hwnd old = d.active;
  if (target == old) return old;
  // Must come before the messages: the default kWmActivate handling calls SetFocus, which calls
  // Activate again unless the window is already recorded as active.
  d.active = target;
  if (old && d.Get(old)) SendMessage(old, kWmActivate, kWaInactive, MakeLParam(static_cast<int>(target), 0));
  // Focus is dropped only if it lies in the window losing activation. It is cleared before
  // kWmKillFocus is sent, so a handler that asks sees no focus.
  if (d.focus && old && IsInside(d.focus, old) && !(target && IsInside(d.focus, target))) {
    const Hwnd f = d.focus;
    d.focus = 0;
    if (d.Get(f)) SendMessage(f, kWmKillFocus, 0, 0);
  }
  // Checked again, because the handlers called above may have destroyed the target.
  if (target && d.Get(target)) {
    d.presenter().Raise(target);
    SendMessage(target, kWmActivate, code, MakeLParam(static_cast<int>(old), 0));
  }
  return old;
}

// After the active window goes away or hides: its owner, else the newest shown enabled window.
void ActivateAnother(Hwnd leaving) {
  Desktop& d = D();
  Window* lw = d.GetEvenDying(leaving);
  Hwnd pick = 0;
  if (lw && lw->parent) {
    Window* o = d.Get(lw->parent);
    if (o) o = TopOf(o);
    if (o && o->Visible() && o->enabled && o->hwnd != leaving) pick = o->hwnd;
  }
  if (!pick)
    for (auto it = d.top_levels.rbegin(); it != d.top_levels.rend(); ++it) {
      Window* t = d.Get(*it);
      if (t && *it != leaving && t->Visible() && t->enabled) {
        pick = *it;
        break;
      }
    }
  // With no old window recorded, the Activate call below sends no kWaInactive message. If nothing
  // was picked, no window stays active.
  d.active = 0;
  if (pick) Activate(pick, kWaActive);
}

// A disabled ancestor blocks input to everything in it. As the walk ends at the top-level window,
// disabling the owner of a popup does not block the popup.
bool EnabledChain(const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!c->enabled) return false;
    if (!c->IsChild()) return true;
    c = D().Get(c->parent);
  }
  return true;
}

// --- input ----------------------------------------------------------------------------------

uint32_t KeyStateWord() {
  Desktop& d = D();
  uint32_t k = 0;
  if (d.keys[kVkLButton]) k |= kMkLButton;
  if (d.keys[kVkRButton]) k |= kMkRButton;
  if (d.keys[4]) k |= kMkMButton;
  if (d.keys[kVkShift]) k |= kMkShift;
  if (d.keys[kVkControl]) k |= kMkControl;
  return k;
}

// The deepest shown window under a point of the surface (children above their parents).
Window* HitTest(Window& w, Point p) {
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    Window* c = D().Get(*it);
    if (!c || !c->IsChild() || !c->Visible()) continue;
    if (WindowInSurface(*c).Contains(p.x, p.y)) {
      const Point o = ClientOrigin(w);
      const Size cs = ClientSize(w);
      // The part of a child that sticks out beyond its parent's client area, for example under the
      // parent's scroll bar, must not catch the mouse.
      if (Rect{o.x, o.y, o.x + cs.cx, o.y + cs.cy}.Contains(p.x, p.y)) return HitTest(*c, p);
    }
  }
  return &w;
}

// Stamps the message with message_time and cursor_pos, so ConvertInput has to update these before
// it calls here.
void PushInput(Hwnd h, uint32_t message, WParam wp, LParam lp, uint8_t ch = 0) {
  Desktop& d = D();
  Msg m;
  m.hwnd = h;
  m.message = message;
  m.wparam = wp;
  m.lparam = lp;
  m.time = d.message_time;
  m.pt = d.cursor_pos;
  m.ch = ch;
  d.input.push_back(m);
}

// Turns the pointer's y into a scroll position. The grab offset keeps the point first pressed
// under the pointer, and the clamp holds the thumb at the ends when the pointer leaves the bar.
int ScrollPosAt(const Window& w, const BarGeometry& g, int y) {
  if (g.track_len <= 0) return w.vbar.pos;
  const int rel = std::clamp(y - D().drag.grab - g.up.bottom, 0, g.track_len);
  // Adding half the track rounds to the nearest position: range 0 to 100, track 200 and rel 51
  // give (5100 + 100) / 200 = 26. The 64-bit product keeps a large range from overflowing.
  return w.vbar.min + static_cast<int>((static_cast<long long>(rel) * (w.vbar.max - w.vbar.min) + g.track_len / 2) / g.track_len);
}

// Turns a press, drag and release on the vertical bar into kWmVScroll messages. It does not move
// the thumb itself: that happens when the window answers with SetScrollPos.
void ScrollBarMouse(Window& w, const present::InputEvent& ev, Point sp) {
  Desktop& d = D();
  BarGeometry g = VBar(w);
  using K = present::InputEvent::Kind;
  if (ev.kind == K::kMouseDown && ev.button == 1) {
    d.drag = {};
    // Set before the check for an empty range, so that even a dead bar holds the mouse until
    // release and the window beneath does not see stray moves.
    d.drag.hwnd = w.hwnd;
    d.presenter().SetCapture(true);
    if (w.vbar.max <= w.vbar.min) return;
    uint32_t code;
    if (g.up.Contains(sp.x, sp.y)) code = kSbLineUp;
    else if (g.down.Contains(sp.x, sp.y)) code = kSbLineDown;
    else if (!g.thumb.Empty() && g.thumb.Contains(sp.x, sp.y)) {
      d.drag.thumb = true;
      d.drag.grab = sp.y - g.thumb.top;
      d.drag.last_pos = w.vbar.pos;
      return;
    } else if (!g.thumb.Empty() && sp.y < g.thumb.top) code = kSbPageUp;
    else code = kSbPageDown;
    PushInput(w.hwnd, kWmVScroll, code, 0);
  } else if (ev.kind == K::kMouseMove && d.drag.thumb) {
    const int pos = ScrollPosAt(w, g, sp.y);
    // Pointer moves that give the same position are dropped, so the queue does not fill with
    // messages that change nothing.
    if (pos != d.drag.last_pos) {
      d.drag.last_pos = pos;
      PushInput(w.hwnd, kWmVScroll, kSbThumbTrack, MakeLParam(pos, 0));
    }
  } else if (ev.kind == K::kMouseUp && ev.button == 1) {
    if (d.drag.thumb) PushInput(w.hwnd, kWmVScroll, kSbThumbPosition, MakeLParam(ScrollPosAt(w, g, sp.y), 0));
    PushInput(w.hwnd, kWmVScroll, kSbEndScroll, 0);
    d.drag = {};
    // Gives the presenter's capture back to the state the application asked for, which may still
    // be on through SetCapture.
    d.presenter().SetCapture(d.capture != 0);
  }
}

// Turns one presenter event into zero or more queued messages and updates the key, pointer and
// time state they are stamped with. Activation is the exception: its messages are sent at once.
void ConvertInput(const present::InputEvent& ev) {
  Desktop& d = D();
  using K = present::InputEvent::Kind;
  d.message_time = ev.time ? ev.time : d.presenter().NowMs();
  Window* top = d.Get(ev.window);
  if (!top || top->IsChild()) return;
  // The key being pressed is added by hand, so the state is right even if the event's shift flag
  // does not count it yet.
  d.keys[kVkShift] = ev.shift || (ev.kind == K::kKeyDown && ev.vk == kVkShift);
  d.keys[kVkControl] = ev.ctrl || (ev.kind == K::kKeyDown && ev.vk == kVkControl);
  switch (ev.kind) {
    case K::kClose:
      // Posted and not acted on, so the window can refuse to close. A disabled window, such as the
      // owner of a modal one, ignores the request.
      if (EnabledChain(*top)) PostMessage(top->hwnd, kWmClose);
      return;
    case K::kActivate:
      if (top->enabled) {
        if (d.active != top->hwnd) Activate(top->hwnd, kWaActive);
      } else {
        // The owner of a modal window was chosen: the modal window comes forward instead.
        for (auto it = d.top_levels.rbegin(); it != d.top_levels.rend(); ++it) {
          Window* o = d.Get(*it);
          if (o && o->parent == top->hwnd && o->Visible() && o->enabled) {
            d.presenter().Raise(o->hwnd);
            if (d.active != o->hwnd) Activate(o->hwnd, kWaActive);
            break;
          }
        }
      }
      return;
    case K::kDeactivate:
    case K::kExpose:
      return;  // losing the display's focus to another program changes nothing inside this one
    case K::kKeyDown:
    case K::kKeyUp: {
      if (ev.vk != kVkShift && ev.vk != kVkControl) d.keys[ev.vk] = ev.kind == K::kKeyDown;
      // Without a focus window the active window gets the keys; with neither, they are dropped.
      Hwnd target = d.focus ? d.focus : d.active;
      if (!target) return;
      // Low word 1 is the repeat count. For a key up, the top two bits say that the key was down
      // and is now being released, as in Win32.
      const LParam lp = ev.kind == K::kKeyDown ? 1u : (1u | 0xC0000000u);
      PushInput(target, ev.kind == K::kKeyDown ? kWmKeyDown : kWmKeyUp, ev.vk, lp, ev.ch);
      return;
    }
    case K::kChar: {
      Hwnd target = d.focus ? d.focus : d.active;
      if (target) PushInput(target, kWmChar, ev.ch, 1);
      return;
    }
    default: break;
  }
  // Mouse.
  const Point sp{ev.x, ev.y};  // surface coordinates of the top-level window
  const Rect in = Insets(*top);
  // The event counts from the surface's corner, so the window's position and the left and top of
  // its frame are added to get screen coordinates.
  d.cursor_pos = {top->rect.left + in.left + ev.x, top->rect.top + in.top + ev.y};
  if (ev.kind == K::kMouseDown || ev.kind == K::kMouseUp) {
    const int vk = ev.button == 1 ? kVkLButton : ev.button == 2 ? kVkRButton : 4;
    d.keys[vk] = ev.kind == K::kMouseDown;
  }
  // Comes after the button state was updated but before capture and hit testing, so a held scroll
  // bar keeps the mouse wherever it goes.
  if (d.drag.hwnd) {
    if (Window* sw = d.Get(d.drag.hwnd)) ScrollBarMouse(*sw, ev, sp);
    else d.drag = {};
    return;
  }
  Window* target = nullptr;
  Window* under = HitTest(*top, sp);
  if (ev.kind == K::kMouseWheel) {
    if (!EnabledChain(*under)) return;
    // The nearest window at or above the pointer that has a vertical bar takes the wheel. One
    // event means three line steps, whatever the size of ev.wheel; only its sign is used.
    for (Window* w = under; w; w = w->IsChild() ? d.Get(w->parent) : nullptr)
      if (w->style & kWsVScroll) {
        for (int i = 0; i < 3; ++i) PushInput(w->hwnd, kWmVScroll, ev.wheel > 0 ? kSbLineUp : kSbLineDown, 0);
        PushInput(w->hwnd, kWmVScroll, kSbEndScroll, 0);
        break;
      }
    return;
  }
  // Capture skips both hit testing and the enabled test: the capturing window receives the event
  // wherever the pointer is.
  if (d.capture && d.Get(d.capture)) {
    target = d.Get(d.capture);
  } else {
    target = under;
    if (!EnabledChain(*target)) return;  // a modal dialog's owner, or a disabled control
    // The frame of a child: its scroll bar.
    const Point o = ClientOrigin(*target);
    const Size cs = ClientSize(*target);
    const bool in_client = Rect{o.x, o.y, o.x + cs.cx, o.y + cs.cy}.Contains(sp.x, sp.y);
    // Clicks outside a top-level window's client area can only reach its scroll bar. Moves there
    // still go on to the window as kWmMouseMove.
    if (!in_client && !target->IsChild() && ev.kind != K::kMouseMove) {
      if ((target->style & kWsVScroll) && VBar(*target).bar.Contains(sp.x, sp.y)) ScrollBarMouse(*target, ev, sp);
      return;
    }
    if (!in_client && target->IsChild()) {
      if ((target->style & kWsVScroll) && VBar(*target).bar.Contains(sp.x, sp.y) && ev.kind != K::kMouseMove)
        ScrollBarMouse(*target, ev, sp);
      return;
    }
  }
  if (ev.kind == K::kMouseDown) {
    Window* ttop = TopOf(target);
    // Activation is sent before the button message is queued, so the window is already active when
    // it handles the click.
    if (ttop && ttop->hwnd != d.active && ttop->enabled) Activate(ttop->hwnd, kWaClickActive);
    if (!d.Get(target->hwnd)) return;
  }
  // Through the screen: a captured window may sit in another top-level window.
  const Point cp = ScreenToClient(target->hwnd, d.cursor_pos);
  const LParam lp = MakeLParam(cp.x, cp.y);
  if (ev.kind == K::kMouseMove) {
    const WndClass& wc = d.classes[target->class_key];
    if (wc.cursor != Cursor::kNone) SetCursor(wc.cursor);
    PushInput(target->hwnd, kWmMouseMove, KeyStateWord(), lp);
    return;
  }
  // The code below relies on the message numbers of each button following one another: down, then
  // up at base + 1, then double click at base + 2.
  const uint32_t base = ev.button == 1 ? kWmLButtonDown : ev.button == 2 ? kWmRButtonDown : kWmMButtonDown;
  if (ev.kind == K::kMouseUp) {
    PushInput(target->hwnd, base + 1, KeyStateWord(), lp);
    return;
  }
  uint32_t msg = base;
  const bool dbl_class = (d.classes[target->class_key].style & kCsDblClks) != 0;
  // The second press must hit the same window with the same button, in time and within 4 pixels
  // each way. After a press at (100, 100), one at (103, 98) counts and one at (105, 100) does not.
  // Classes without kCsDblClks get two plain presses.
  if (dbl_class && d.last_down_hwnd == target->hwnd && d.last_down_msg == base &&
      d.message_time - d.last_down_time <= kDoubleClickMs && std::abs(d.cursor_pos.x - d.last_down_pt.x) <= 4 &&
      std::abs(d.cursor_pos.y - d.last_down_pt.y) <= 4) {
    msg = base + 2;
    d.last_down_hwnd = 0;  // a third click starts again
  } else {
    d.last_down_hwnd = target->hwnd;
    d.last_down_msg = base;
    d.last_down_time = d.message_time;
    d.last_down_pt = d.cursor_pos;
  }
  PushInput(target->hwnd, msg, KeyStateWord(), lp);
}

// A window filter also accepts messages for the window's descendants. min and max both 0 mean any
// message; otherwise both ends are included.
bool Matches(const Msg& m, Hwnd filter, uint32_t min, uint32_t max) {
  if (filter && m.hwnd != filter && !IsInside(m.hwnd, filter)) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Takes the oldest match and leaves the ones it skips in order. kWmQuit belongs to no window, so
// it is given out only when there is no window filter. With remove false, the message is copied
// and stays.
bool TakeFrom(std::deque<Msg>& q, Msg& msg, Hwnd filter, uint32_t min, uint32_t max, bool remove) {
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->message == kWmQuit ? (filter == 0 && Matches(*it, 0, min, max)) : Matches(*it, filter, min, max)) {
      msg = *it;
      if (remove) q.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

// --- classes ----------------------------------------------------------------------------------

bool RegisterClass(const WndClass& wc) {
  const std::string key = Lower(wc.name);
  if (key.empty() || D().classes.count(key)) return false;
  D().classes[key] = wc;
  return true;
}

bool IsClassRegistered(const std::string& name) { return D().classes.count(Lower(name)) != 0; }

bool UnregisterClass(const std::string& name) {
  const std::string key = Lower(name);
  // Windows find their class by key each time they need it, so a class has to outlive its last
  // window.
  for (auto& [h, w] : D().windows)
    if (w->class_key == key) return false;
  return D().classes.erase(key) != 0;
}

// --- windows ----------------------------------------------------------------------------------

Hwnd CreateWindow(const CreateParams& p) {
  Desktop& d = D();
  const std::string key = Lower(p.class_name);
  if (!d.classes.count(key)) return 0;
  Window* parent = p.parent ? d.Get(p.parent) : nullptr;
  if (p.parent && !parent) return 0;
  if ((p.style & kWsChild) && !parent) return 0;
  auto w = std::make_unique<Window>();
  w->hwnd = d.NewHandle();
  w->class_key = key;
  w->title = p.title;
  // Created hidden even if asked to be visible. ShowWindow at the end sets the bit; with it
  // already set, that call would see no change and skip the first invalidation.
  w->style = p.style & ~kWsVisible;
  w->ex_style = p.ex_style;
  w->id = p.id;
  w->parent = p.parent;
  w->enabled = !(p.style & kWsDisabled);
  const gfx::Size screen = d.presenter().ScreenSize();
  int x = p.x, y = p.y, cx = p.width, cy = p.height;
  if (p.style & kWsChild) {
    if (x == kCwUseDefault) x = 0;
    if (y == kCwUseDefault) y = 0;
    if (cx == kCwUseDefault) cx = 0;
    if (cy == kCwUseDefault) cy = 0;
  } else {
    // Default positions step by 24 pixels and start again after eight windows: with two top-level
    // windows present, the third goes to 16 + 24 * 2 = 64 in both directions.
    const int n = static_cast<int>(d.top_levels.size() % 8);
    if (x == kCwUseDefault) x = 16 + 24 * n;
    if (y == kCwUseDefault) y = 16 + 24 * n;
    if (cx == kCwUseDefault) cx = screen.cx * 3 / 4;
    if (cy == kCwUseDefault) cy = screen.cy * 3 / 4;
  }
  w->rect = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  const Hwnd h = w->hwnd;
  Window* raw = w.get();
  d.windows[h] = std::move(w);
  if (raw->IsChild()) {
    parent->children.push_back(h);
  } else {
    d.top_levels.push_back(h);
    if (parent) parent->owned.push_back(h);
    const Size ss = SurfaceSize(*raw);
    raw->surface = std::make_shared<gfx::Bitmap>(ss.cx, ss.cy);
    raw->surface->Fill(gfx::MakePixel(255, 255, 255));
    d.presenter().CreateWindow(h, raw->title, raw->rect, raw->surface);
  }
  if (SendMessage(h, kWmCreate, 0, 0) == -1) {
    DestroyWindow(h);
    return 0;
  }
  // The handler may have destroyed the window without answering -1. Only while this lookup
  // succeeds may raw still be used.
  if (!d.Get(h)) return 0;
  const Size cs = ClientSize(*raw);
  SendMessage(h, kWmSize, 0, MakeLParam(cs.cx, cs.cy));
  if ((p.style & kWsVisible) && d.Get(h)) ShowWindow(h, kSwShowNormal);
  return d.Get(h) ? h : 0;
}

namespace {

// Lists the window, its children and the popups owned by any of them, each parent ahead of its
// dependants. DestroyWindow relies on this order going forwards and backwards.
void CollectTree(Hwnd h, std::vector<Hwnd>& out) {
  Window* w = D().GetEvenDying(h);
  if (!w) return;
  out.push_back(h);
  for (Hwnd c : w->children) CollectTree(c, out);
  for (Hwnd o : w->owned) CollectTree(o, out);
}

}  // namespace

// Works in passes over a tree collected once: first drop capture, focus and drag, then send
// kWmDestroy, then unlink from the lists and the presenter, and erase the objects last. Until then
// the geometry functions can still look up any window in the tree.
bool DestroyWindow(Hwnd h) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return false;
  std::vector<Hwnd> tree;
  CollectTree(h, tree);
  const bool was_child = w->IsChild();
  // Read before anything changes, because the area uncovered in the parent is repainted after the
  // window itself no longer exists.
  const bool was_shown = ShownChain(*w);
  const Rect was_at = w->rect;
  const bool had_active = std::find(tree.begin(), tree.end(), d.active) != tree.end();
  if (std::find(tree.begin(), tree.end(), d.capture) != tree.end()) ReleaseCapture();
  if (std::find(tree.begin(), tree.end(), d.focus) != tree.end()) d.focus = 0;
  if (std::find(tree.begin(), tree.end(), d.drag.hwnd) != tree.end()) d.drag = {};
  // Owned popups and the active window's hand-over first, while the owner still exists.
  if (had_active) {
    Window* top = TopOf(w);
    if (top && std::find(tree.begin(), tree.end(), top->hwnd) != tree.end()) {
      SendMessage(d.active, kWmActivate, kWaInactive, 0);
      d.active = 0;
    }
  }
  for (Hwnd t : tree) {
    if (Window* x = d.Get(t)) {
      SendMessage(t, kWmDestroy, 0, 0);
      // Marked after the handler has run, so that during kWmDestroy the window can still use its
      // own handle. Windows already marked are not told twice.
      if (Window* y = d.GetEvenDying(t)) y->destroying = true;
      (void)x;
    }
  }
  for (Hwnd t : tree) {
    // Timers go with their window; otherwise PeekMessage would keep producing messages for a
    // handle that may be used again.
    std::erase_if(d.timers, [&](const Timer& tm) { return tm.hwnd == t; });
    Window* x = d.GetEvenDying(t);
    if (!x) continue;
    if (!x->IsChild()) {
      d.presenter().DestroyWindow(t);
      std::erase(d.top_levels, t);
      d.dirty.erase(t);
    }
    if (Window* p = d.GetEvenDying(x->parent)) {
      std::erase(p->children, t);
      std::erase(p->owned, t);
    }
  }
  // Copied now, since erasing the tree on the next line frees w.
  const Hwnd parent = w->parent;
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) d.windows.erase(*it);
  // A child leaves a hole in the parent's surface, so the parent and the shown siblings touching
  // the area are repainted. A top-level window has its own surface and needs nothing here.
  if (was_child && was_shown) {
    if (Window* p = d.Get(parent)) {
      InvalidateRegion(*p, Region::FromRect(was_at), true);
      for (Hwnd s : p->children)
        if (Window* sw = d.Get(s))
          if (sw->IsChild() && sw->Visible() && !sw->rect.Intersect(was_at).Empty()) InvalidateAll(*sw, true);
    }
  }
  if (had_active && !d.active) ActivateAnother(h);
  return true;
}

bool IsWindow(Hwnd h) { return h != 0 && D().Get(h) != nullptr; }

Hwnd GetParent(Hwnd h) {
  Window* w = D().Get(h);
  return w ? w->parent : 0;
}

Hwnd GetTopLevel(Hwnd h) {
  Window* w = D().Get(h);
  w = TopOf(w);
  return w ? w->hwnd : 0;
}

std::vector<Hwnd> GetChildren(Hwnd h) {
  Window* w = D().Get(h);
  return w ? w->children : std::vector<Hwnd>{};
}

std::vector<Hwnd> GetTopLevelWindows() {
  std::vector<Hwnd> r;
  for (Hwnd t : D().top_levels)
    if (D().Get(t)) r.push_back(t);
  return r;
}

// An empty class name or title matches anything. Only top-level windows are searched, oldest
// first, and the title must match exactly, case included.
Hwnd FindWindow(const std::string& class_name, const std::string& title) {
  const std::string key = Lower(class_name);
  for (Hwnd t : D().top_levels) {
    Window* w = D().Get(t);
    if (!w) continue;
    if (!key.empty() && w->class_key != key) continue;
    if (!title.empty() && w->title != title) continue;
    return t;
  }
  return 0;
}

int GetWindowId(Hwnd h) {
  Window* w = D().Get(h);
  return w ? w->id : 0;
}

std::string GetClassNameOf(Hwnd h) {
  Window* w = D().Get(h);
  return w ? D().classes[w->class_key].name : std::string();
}

uint32_t GetClassStyle(Hwnd h) {
  Window* w = D().Get(h);
  return w ? D().classes[w->class_key].style : 0;
}

uint32_t GetStyle(Hwnd h) {
  Window* w = D().Get(h);
  return w ? w->style : 0;
}

uint32_t GetExStyle(Hwnd h) {
  Window* w = D().Get(h);
  return w ? w->ex_style : 0;
}

// The visible bit is kept from the old style, because showing and hiding has to go through
// ShowWindow for its invalidation and activation.
void SetStyle(Hwnd h, uint32_t style) {
  if (Window* w = D().Get(h)) w->style = (style & ~kWsVisible) | (w->style & kWsVisible);
}

std::string GetWindowText(Hwnd h) {
  Window* w = D().Get(h);
  return w ? w->title : std::string();
}

void SetWindowText(Hwnd h, const std::string& text) {
  Window* w = D().Get(h);
  if (!w) return;
  w->title = text;
  if (!w->IsChild()) D().presenter().SetTitle(h, text);
  // The message carries no text, so the title is stored first and a handler reads it with
  // GetWindowText.
  SendMessage(h, kWmSetText, 0, 0);
}

// Returns the procedure in force until now, the class's if none was set, so that the new one can
// pass messages on to it. An empty proc puts the window back on its class procedure.
WndProc SetWindowProc(Hwnd h, WndProc proc) {
  Window* w = D().Get(h);
  if (!w) return nullptr;
  WndProc old = w->proc ? w->proc : D().classes[w->class_key].proc;
  w->proc = std::move(proc);
  return old;
}

void SetWindowData(Hwnd h, void* data) {
  if (Window* w = D().Get(h)) w->data = data;
}

void* GetWindowData(Hwnd h) {
  // Still answers for a window marked as destroying, so its data can be reached until the object
  // is erased.
  Window* w = D().GetEvenDying(h);
  return w ? w->data : nullptr;
}

// --- messages ---------------------------------------------------------------------------------

LResult DefWindowProc(Hwnd h, uint32_t message, WParam wp, LParam) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return 0;
  switch (message) {
    case kWmClose:
      DestroyWindow(h);
      return 0;
    case kWmPaint: {
      PaintStruct ps;
      // Starting and ending a paint is enough to erase the background and empty the update region,
      // so the request does not come back.
      BeginPaint(h, ps);
      EndPaint(h, ps);
      return 0;
    }
    case kWmEraseBkgnd: {
      const WndClass& wc = d.classes[w->class_key];
      // Answering 0 tells BeginPaint that nothing was erased, which it reports to the painter
      // through ps.erase.
      if (!wc.has_background) return 0;
      gfx::DeviceContext* dc = GetDC(h);
      if (!dc) return 0;
      // Limits the fill to the area being repainted. It relies on BeginPaint clearing the update
      // region only after the erase message.
      Region clip = w->update;
      dc->SelectClipRgn(&clip);
      const Size cs = ClientSize(*w);
      dc->FillRect({0, 0, cs.cx, cs.cy}, *gfx::Brush::Solid(wc.background));
      ReleaseDC(h, dc);
      return 1;
    }
    case kWmActivate:
      // A focus already inside the window is left alone, so a child control keeps it when its
      // window is activated.
      if (LoWord(wp) != kWaInactive && !(d.focus && IsInside(d.focus, h))) SetFocus(h);
      return 0;
    default:
      return 0;
  }
}

// Calls the procedure directly and returns its answer, ahead of everything queued. A window marked
// as destroying gets nothing but kWmDestroy.
LResult SendMessage(Hwnd h, uint32_t message, WParam wp, LParam lp) {
  Desktop& d = D();
  Window* w = d.GetEvenDying(h);
  if (!w) return 0;
  if (w->destroying && message != kWmDestroy) return 0;
  WndProc proc = w->proc ? w->proc : d.classes[w->class_key].proc;  // a copy: the window may go
  if (!proc) return DefWindowProc(h, message, wp, lp);
  return proc(h, message, wp, lp);
}

// Queues the message and returns. Handle 0 is allowed for messages to the loop itself, such as
// kWmQuit; DispatchMessage drops these.
bool PostMessage(Hwnd h, uint32_t message, WParam wp, LParam lp) {
  Desktop& d = D();
  if (h && !d.Get(h)) return false;
  Msg m;
  m.hwnd = h;
  m.message = message;
  m.wparam = wp;
  m.lparam = lp;
  m.time = d.presenter().NowMs();
  m.pt = d.cursor_pos;
  d.posted.push_back(m);
  return true;
}

void PostQuitMessage(int exit_code) { PostMessage(0, kWmQuit, static_cast<WParam>(exit_code), 0); }

// Paint and timer messages are made up on the spot from update regions and due times, and come
// only when both queues have no match. Returns false when there is nothing to do, and that idle
// moment is when changed surfaces are presented.
bool PeekMessage(Msg& msg, Hwnd filter, uint32_t min, uint32_t max, uint32_t remove) {
  Desktop& d = D();
  const bool rm = (remove & kPmRemove) != 0;
  if (TakeFrom(d.posted, msg, filter, min, max, rm)) return true;
  present::InputEvent ev;
  while (d.input.empty() && d.presenter().PollEvent(ev)) ConvertInput(ev);
  if (TakeFrom(d.input, msg, filter, min, max, rm)) return true;
  // The request stays until the region is cleared by painting or validation, whether or not
  // kPmRemove is given.
  if (Window* p = NextPaint()) {
    Msg m;
    m.hwnd = p->hwnd;
    m.message = kWmPaint;
    m.time = d.presenter().NowMs();
    if (Matches(m, filter, min, max)) {
      msg = m;
      return true;
    }
  }
  const uint32_t now = d.presenter().NowMs();
  Timer* due = nullptr;
  for (Timer& t : d.timers) {
    // The signed difference survives the clock wrapping: with next at 0xFFFFFFF0 and now at 0x10
    // it is 32, so the timer is due, though now is the smaller number.
    if (static_cast<int32_t>(now - t.next) < 0) continue;
    Msg m;
    m.hwnd = t.hwnd;
    m.message = kWmTimer;
    if (!Matches(m, filter, min, max)) continue;
    if (!due || static_cast<int32_t>(t.next - due->next) < 0 || (t.next == due->next && t.order < due->order)) due = &t;
  }
  if (due) {
    msg = Msg{};
    msg.hwnd = due->hwnd;
    msg.message = kWmTimer;
    msg.wparam = due->id;
    msg.time = now;
    msg.pt = d.cursor_pos;
    // Counted from now and not from the missed time, so late ticks merge into one. A timer with
    // period 100 due at 1000 but served at 1350 fires once and is next due at 1450.
    if (rm) due->next = now + due->period;
    return true;
  }
  PresentDirty();
  return false;
}

// Blocks until a message matches and returns false for kWmQuit, which ends the usual loop.
bool GetMessage(Msg& msg, Hwnd filter, uint32_t min, uint32_t max) {
  Desktop& d = D();
  for (;;) {
    if (PeekMessage(msg, filter, min, max, kPmRemove)) return msg.message != kWmQuit;
    // -1 means wait without limit. Otherwise the earliest timer decides: timers due in 30 and 120
    // ms give 30, and one already overdue gives 0.
    int timeout = -1;
    const uint32_t now = d.presenter().NowMs();
    for (const Timer& t : d.timers) {
      const int32_t left = static_cast<int32_t>(t.next - now);
      const int wait = std::max(0, static_cast<int>(left));
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    present::InputEvent ev;
    if (d.presenter().WaitEvent(ev, timeout)) {
      ConvertInput(ev);
      continue;
    }
    // No event came although the wait had no limit, so nothing could ever wake the loop again. A
    // quit message ends it in place of spinning.
    if (timeout < 0) {
      std::fprintf(stderr, "%s: no input left and no timer running; ending\n", d.presenter().Name());
      PostQuitMessage(0);
    }
  }
}

// Makes the character message from the ch that came with the key press. It goes to the front of
// the posted queue, so it is handled before anything else waiting there.
bool TranslateMessage(const Msg& msg) {
  if (msg.message != kWmKeyDown || msg.ch == 0) return false;
  Msg c = msg;
  c.message = kWmChar;
  c.wparam = msg.ch;
  c.ch = 0;
  D().posted.push_front(c);
  return true;
}

// The window may have gone since the message was queued; such messages are dropped, as are those
// without a window.
LResult DispatchMessage(const Msg& msg) {
  if (!msg.hwnd || !IsWindow(msg.hwnd)) return 0;
  const LResult r = SendMessage(msg.hwnd, msg.message, msg.wparam, msg.lparam);
  if (msg.message == kWmPaint) {
    // A paint handler that did not paint still validates, or the loop would never rest.
    if (Window* w = D().Get(msg.hwnd)) {
      w->update.Clear();
      w->erase = false;
    }
    // Show the picture once the last pending paint is done, even if the loop never goes idle.
    if (!NextPaint()) PresentDirty();
  }
  return r;
}

// Handles what is waiting without blocking. The limit of 1000000 messages stops a handler that
// keeps posting or invalidating from holding the caller forever.
void PumpPending() {
  Msg m;
  for (int guard = 0; guard < 1000000 && PeekMessage(m, 0, 0, 0, kPmRemove); ++guard) {
    if (m.message == kWmQuit) {
      D().posted.push_front(m);  // left for the loop that ends on it
      return;
    }
    TranslateMessage(m);
    DispatchMessage(m);
  }
}

// A copy of the posted queue only; waiting input, paint requests and timers are not in it.
std::vector<Msg> PendingMessages() { return {D().posted.begin(), D().posted.end()}; }

// --- showing, moving, geometry ----------------------------------------------------------------

bool ShowWindow(Hwnd h, int cmd) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return false;
  const bool was = w->Visible();
  const bool show = cmd != kSwHide;
  if (show == was) {
    if (show && !w->IsChild() && cmd != kSwShowNa && d.active != h && w->enabled) Activate(h, kWaActive);
    return was;
  }
  if (show) w->style |= kWsVisible; else w->style &= ~kWsVisible;
  SendMessage(h, kWmShowWindow, show ? 1 : 0, 0);
  if (!d.Get(h)) return was;
  if (w->IsChild()) {
    if (show) InvalidateAll(*w, true);
    else InvalidateUnder(*w, w->rect);
    if (!show && d.focus && IsInside(d.focus, h)) SetFocus(w->parent);
  } else {
    d.presenter().ShowWindow(h, show);
    if (show) {
      InvalidateAll(*w, true);
      if (cmd != kSwShowNa && w->enabled) Activate(h, kWaActive);
    } else if (d.active == h) {
      ActivateAnother(h);
    }
  }
  return was;
}

bool IsWindowVisible(Hwnd h) {
  Window* w = D().Get(h);
  return w && ShownChain(*w);
}

// Returns whether the window was disabled before. The style bit and the enabled flag are changed
// together and must stay equal.
bool EnableWindow(Hwnd h, bool enable) {
  Window* w = D().Get(h);
  if (!w) return false;
  const bool was_disabled = !w->enabled;
  w->enabled = enable;
  if (enable) w->style &= ~kWsDisabled; else w->style |= kWsDisabled;
  if (!enable && D().focus && IsInside(D().focus, h)) SetFocus(0);
  // Equal values mean a real change: disabled before and now enabled, or enabled before and now
  // disabled. Repeating the current state sends nothing.
  if (was_disabled == enable) SendMessage(h, kWmEnable, enable ? 1 : 0, 0);
  return was_disabled;
}

bool IsWindowEnabled(Hwnd h) {
  Window* w = D().Get(h);
  return w && w->enabled;
}

// Negative sizes become 0. repaint is honoured for children only; a top-level window is always
// invalidated. kWmMove and kWmSize go out only if position or client size really changed.
bool MoveWindow(Hwnd h, int x, int y, int width, int height, bool repaint) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return false;
  const Rect old = w->rect;
  const Size old_client = ClientSize(*w);
  w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
  if (w->IsChild()) {
    if (ShownChain(*w)) {
      InvalidateUnder(*w, old);
      if (repaint) InvalidateAll(*w, true);
    }
  } else {
    const Size ss = SurfaceSize(*w);
    if (ss.cx != w->surface->width() || ss.cy != w->surface->height()) {
      // Resizes a copy and swaps it in, so whoever still shares the old bitmap keeps it unchanged.
      // The presenter is handed the new one below.
      auto n = std::make_shared<gfx::Bitmap>(*w->surface);
      n->Resize(ss.cx, ss.cy);
      w->surface = n;
    }
    d.presenter().MoveWindow(h, w->rect, w->surface);
    InvalidateAll(*w, true);
  }
  if (old.left != w->rect.left || old.top != w->rect.top) {
    const Point o = ClientOrigin(*w);
    SendMessage(h, kWmMove, 0, MakeLParam(o.x, o.y));
  }
  // Read again here, since the kWmMove handler may have resized or destroyed the window.
  const Size cs = d.Get(h) ? ClientSize(*w) : Size{};
  if (d.Get(h) && cs != old_client) SendMessage(h, kWmSize, 0, MakeLParam(cs.cx, cs.cy));
  return true;
}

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

// Adds the client origin within the surface, then the top-level window's frame and position. With
// a frameless child at (10, 20) in a frameless window at (100, 50), point (1, 2) becomes (111,
// 72). An unknown handle returns p unchanged.
Point ClientToScreen(Hwnd h, Point p) {
  Window* w = D().Get(h);
  if (!w) return p;
  Window* top = TopOf(w);
  const Point o = ClientOrigin(*w);
  const Rect in = top ? Insets(*top) : Rect{};
  const Rect tr = top ? top->rect : Rect{};
  return {p.x + o.x + tr.left + in.left, p.y + o.y + tr.top + in.top};
}

Point ScreenToClient(Hwnd h, Point p) {
  const Point z = ClientToScreen(h, {0, 0});
  return {p.x - z.x, p.y - z.y};
}

// For a child, the last place in the parent's list is the top one. For a top-level window the
// presenter alone holds the stacking.
void BringToTop(Hwnd h) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return;
  if (w->IsChild()) {
    Window* p = d.Get(w->parent);
    if (!p) return;
    std::erase(p->children, h);
    p->children.push_back(h);
    if (ShownChain(*w)) InvalidateAll(*w, true);
  } else {
    d.presenter().Raise(h);
  }
}

// --- painting ---------------------------------------------------------------------------------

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
  // Affects this window alone, not its children. The erase request is dropped only once nothing is
  // left to paint.
  w->update.SubtractRect(*r);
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

// Paints at once, bypassing the queue, if something is pending and the window is shown. The region
// is cleared afterwards even if the handler painted nothing.
void UpdateWindow(Hwnd h) {
  Window* w = D().Get(h);
  if (w && !w->update.Empty() && ShownChain(*w)) {
    SendMessage(h, kWmPaint, 0, 0);
    if (Window* x = D().Get(h)) {
      x->update.Clear();
      x->erase = false;
    }
  }
}

// Draws the frame, has the background erased, clears the update region and returns a context
// limited to what was both invalid and visible. The window owns the context, so each call needs
// its EndPaint.
gfx::DeviceContext* BeginPaint(Hwnd h, PaintStruct& ps) {
  Desktop& d = D();
  Window* w = d.Get(h);
  ps = PaintStruct{};
  if (!w) return nullptr;
  DrawNonClient(*w);
  // Copied first, because the region is emptied below but still has to clip the context.
  Region update = w->update;
  ps.paint = update.Bounds();
  if (w->erase) {
    // True means the background was not erased and the painter has to fill it.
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
  // The update region is in client coordinates and the visible one in surface coordinates, so it
  // is shifted before the two are intersected.
  update.Offset(o.x, o.y);
  vis.Intersect(update);
  w->dcs.push_back(std::make_unique<gfx::DeviceContext>(top->surface, o, std::move(vis)));
  ps.dc = w->dcs.back().get();
  MarkDirty(*w);
  return ps.dc;
}

void EndPaint(Hwnd h, const PaintStruct& ps) {
  if (ps.dc) ReleaseDC(h, ps.dc);
}

// For drawing outside a paint: clipped to the visible client area but not to the update region,
// which stays as it is. Pair it with ReleaseDC.
gfx::DeviceContext* GetDC(Hwnd h) {
  Window* w = D().Get(h);
  if (!w) return nullptr;
  Window* top = TopOf(w);
  if (!top) return nullptr;
  w->dcs.push_back(std::make_unique<gfx::DeviceContext>(top->surface, ClientOrigin(*w), ClientVisible(*w)));
  MarkDirty(*w);
  return w->dcs.back().get();
}

void ReleaseDC(Hwnd h, gfx::DeviceContext* dc) {
  Window* w = D().GetEvenDying(h);
  if (!w || !dc) return;
  std::erase_if(w->dcs, [&](const std::unique_ptr<gfx::DeviceContext>& p) { return p.get() == dc; });
  // Marked again although GetDC did so already, since the surface may have been presented between
  // the two calls while drawing went on.
  MarkDirty(*w);
}

// The context gets a new bitmap of the screen's size that belongs to no window, so drawing on it
// shows nowhere. The caller owns the context.
std::unique_ptr<gfx::DeviceContext> CreateScreenDC() {
  const gfx::Size s = D().presenter().ScreenSize();
  auto screen = std::make_shared<gfx::Bitmap>(s.cx, s.cy);
  return std::make_unique<gfx::DeviceContext>(screen, Point{0, 0}, Region::FromRect({0, 0, s.cx, s.cy}));
}

// --- timers, capture, focus, cursor -----------------------------------------------------------

uint32_t SetTimer(Hwnd h, uint32_t id, uint32_t period_ms) {
  Desktop& d = D();
  if (!d.Get(h)) return 0;
  // A period of 0 would leave the timer due again at once, and the loop would never reach its idle
  // step.
  const uint32_t period = std::max<uint32_t>(1, period_ms);
  const uint32_t now = d.presenter().NowMs();
  // Setting a timer that exists restarts it with the new period and keeps its place in the tie
  // order.
  for (Timer& t : d.timers)
    if (t.hwnd == h && t.id == id) {
      t.period = period;
      t.next = now + period;
      return id ? id : 1;
    }
  d.timers.push_back({h, id, period, now + period, d.timer_order++});
  return id ? id : 1;
}

bool KillTimer(Hwnd h, uint32_t id) {
  const size_t n = std::erase_if(D().timers, [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  // Running timers queue nothing, so this only removes kWmTimer messages that were put there with
  // PostMessage.
  std::erase_if(D().posted, [&](const Msg& m) { return m.hwnd == h && m.message == kWmTimer && m.wparam == id; });
  return n > 0;
}

Hwnd SetCapture(Hwnd h) {
  Desktop& d = D();
  const Hwnd old = d.capture;
  if (!d.Get(h)) return old;
  d.capture = h;
  d.presenter().SetCapture(true);
  return old;
}

void ReleaseCapture() {
  Desktop& d = D();
  d.capture = 0;
  d.presenter().SetCapture(false);
}

Hwnd GetCapture() { return IsWindow(D().capture) ? D().capture : 0; }

// Activates the containing top-level window first, then moves the focus and tells both sides.
// Returns the focus window from before the call; 0 just takes the focus away.
Hwnd SetFocus(Hwnd h) {
  Desktop& d = D();
  const Hwnd old = d.focus;
  if (h && !d.Get(h)) return old;
  if (h == old) return old;
  if (h) {
    Window* top = TopOf(d.Get(h));
    if (top && top->hwnd != d.active) {
      Activate(top->hwnd, kWaActive);
      if (d.focus == h) return old;  // the activation gave it the focus already
    }
  }
  // Read again because the activation may itself have moved the focus, usually to the top-level
  // window, and that window is then the one to be told it lost it.
  const Hwnd prev = d.focus;
  d.focus = h;
  if (prev && d.Get(prev)) SendMessage(prev, kWmKillFocus, h, 0);
  // Skipped if the kWmKillFocus handler moved the focus elsewhere or destroyed h.
  if (h && d.Get(h) && d.focus == h) SendMessage(h, kWmSetFocus, prev, 0);
  return old;
}

Hwnd GetFocus() { return IsWindow(D().focus) ? D().focus : 0; }

Hwnd SetActiveWindow(Hwnd h) {
  if (h && !IsWindow(h)) return D().active;
  return Activate(h, kWaActive);
}

Hwnd GetActiveWindow() { return IsWindow(D().active) ? D().active : 0; }

Cursor SetCursor(Cursor c) {
  Desktop& d = D();
  const Cursor old = d.cursor;
  if (c != old) {
    d.cursor = c;
    d.presenter().SetCursor(c);
  }
  return old;
}

Cursor GetCursor() { return D().cursor; }

// Sets the top bit, so the result is negative while the key is down. It reflects the last
// converted event, not the keyboard at this moment.
short GetKeyState(int vk) { return D().keys[vk] ? static_cast<short>(0x8000) : 0; }

Point GetCursorPos() { return D().cursor_pos; }

int GetSystemMetrics(int index) {
  const gfx::Size s = D().presenter().ScreenSize();
  switch (index) {
    case kSmCxScreen: return s.cx;
    case kSmCyScreen: return s.cy;
    case kSmCxVScroll:
    case kSmCyHScroll: return kScrollBarWidth;
    case kSmCyCaption: return kCaptionHeight;
    case kSmCxBorder:
    case kSmCyBorder: return kBorderWidth;
    case kSmCxDoubleClk:
    // The same 4 pixels that ConvertInput allows between the two presses of a double click; change
    // both together.
    case kSmCyDoubleClk: return 4;
    default: return 0;
  }
}

// --- scroll bars ------------------------------------------------------------------------------

namespace {
// Any bar value other than kSbVert selects the horizontal one. The pointer goes straight into the
// Window and must not be kept across a message.
ScrollInfo* Bar(Hwnd h, int bar) {
  Window* w = D().Get(h);
  if (!w) return nullptr;
  return bar == kSbVert ? &w->vbar : &w->hbar;
}
}  // namespace

void SetScrollRange(Hwnd h, int bar, int min, int max, bool redraw) {
  ScrollInfo* s = Bar(h, bar);
  if (!s) return;
  s->min = min;
  // Keeps max from falling below min, as std::clamp on the next line requires. The position is
  // pulled into the new range: 80 becomes 50 when the range shrinks to 0 to 50.
  s->max = std::max(min, max);
  s->pos = std::clamp(s->pos, s->min, s->max);
  if (redraw) DrawNonClient(*D().Get(h));
}

void GetScrollRange(Hwnd h, int bar, int* min, int* max) {
  ScrollInfo* s = Bar(h, bar);
  if (min) *min = s ? s->min : 0;
  if (max) *max = s ? s->max : 0;
}

// Returns the old position and clamps the new one: 120 in a range of 0 to 100 is stored as 100.
// Sends no message, so a scroll handler can call it freely.
int SetScrollPos(Hwnd h, int bar, int pos, bool redraw) {
  ScrollInfo* s = Bar(h, bar);
  if (!s) return 0;
  const int old = s->pos;
  s->pos = std::clamp(pos, s->min, s->max);
  if (redraw) DrawNonClient(*D().Get(h));
  return old;
}

int GetScrollPos(Hwnd h, int bar) {
  ScrollInfo* s = Bar(h, bar);
  return s ? s->pos : 0;
}

int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type) {
  present::MessageBoxRequest req;
  req.owner = GetTopLevel(owner);
  req.text = text;
  req.caption = caption;
  req.type = type;
  // Brings the screen up to date first, because no message loop runs here while the presenter is
  // answering.
  PresentDirty();
  return D().presenter().MessageBox(req);
}

void BroadcastFontChange() {
  // Loops over a copy of the list, so handlers may create or destroy windows.
  for (Hwnd t : GetTopLevelWindows()) SendMessage(t, kWmFontChange, 0, 0);
}

// Ends a running desktop first, so its windows get their kWmDestroy. A null presenter means the
// offscreen one.
void Startup(std::unique_ptr<present::Presenter> presenter) {
  Shutdown();
  if (!presenter) presenter = std::make_unique<present::OffscreenPresenter>();
  g_desk = std::make_unique<Desktop>(std::move(presenter));
}

void Shutdown() {
  if (!g_desk) return;
  // Done while g_desk still exists, because handlers call back through D(). Popups already
  // destroyed along with their owner are simply not found.
  for (Hwnd t : GetTopLevelWindows()) DestroyWindow(t);
  g_desk.reset();
}

present::Presenter& GetPresenter() { return D().presenter(); }

// Gives nullptr when the desktop runs on another kind of presenter.
present::OffscreenPresenter* GetOffscreen() { return dynamic_cast<present::OffscreenPresenter*>(&D().presenter()); }

// Reads the presenter's clock at the moment of the call, not the time stamped on the last message.
uint32_t GetMessageTime() { return D().presenter().NowMs(); }

}  // namespace qv::platform::gui
