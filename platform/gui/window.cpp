/*
 * Creates, destroys, shows, moves and queries the windows that the shared Desktop keeps by handle.
 * A top-level window has its own bitmap surface and a presenter window; a child is only linked
 * into its parent's list. Many calls change the Window and then send a message whose handler may
 * destroy it, which is why handles are looked up again after a send. Destruction lists the whole
 * tree first, then notifies, unlinks and drops it in separate passes.
 */
#include "platform/gui/desk_internal.h"

#include <algorithm>

namespace qv::platform::gui {

using namespace detail;

namespace {

// Puts a window before its children and owned windows, at every depth. DestroyWindow notifies in
// this order and drops in the reverse.
void CollectTree(Hwnd h, std::vector<Hwnd>& out) {
  Window* w = D().GetEvenDying(h);
  if (!w) return;
  out.push_back(h);
  for (Hwnd c : w->children) CollectTree(c, out);
  for (Hwnd o : w->owned) CollectTree(o, out);
}

}  // namespace

Hwnd CreateWindow(const CreateParams& p) {
  Desktop& d = D();
  const std::string key = Lower(p.class_name);
  if (!d.classes.count(key)) return 0;
  Window* parent = p.parent ? d.Get(p.parent) : nullptr;
  if (p.parent && !parent) return 0;
  // A child must have a living parent. Another window may name one too, and is then owned by it.
  if ((p.style & kWsChild) && !parent) return 0;
  auto w = std::make_unique<Window>();
  w->hwnd = d.NewHandle();
  w->class_key = key;
  w->title = p.title;
  // The visible bit is held back until ShowWindow sets it at the end; with the bit already set,
  // ShowWindow would see no change and skip the showing steps.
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
    // Staggers default positions: with two top-level windows present the next starts at 16 + 48 =
    // 64, and with eight it starts at 16 again.
    const int n = static_cast<int>(d.top_levels.size() % 8);
    if (x == kCwUseDefault) x = 16 + 24 * n;
    if (y == kCwUseDefault) y = 16 + 24 * n;
    if (cx == kCwUseDefault) cx = screen.cx * 3 / 4;
    if (cy == kCwUseDefault) cy = screen.cy * 3 / 4;
  }
  // Negative sizes become 0, so right and bottom never lie before left and top.
  w->rect = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  const Hwnd h = w->hwnd;
  Window* raw = w.get();
  d.Keep(std::move(w));
  if (raw->IsChild()) {
    parent->children.push_back(h);
  } else {
    d.top_levels.push_back(h);
    // An owned window stands in both top_levels and the owner's list; the second entry makes it go
    // when the owner is destroyed.
    if (parent) parent->owned.push_back(h);
    const Size ss = SurfaceSize(*raw);
    raw->surface = std::make_shared<gfx::Bitmap>(ss.cx, ss.cy, gfx::MakePixel(255, 255, 255));
    d.presenter().CreateWindow(h, raw->title, raw->rect, raw->surface);
    if (auto icon = FindIconResource(d.classes[key].icon)) d.presenter().SetIcon(h, std::move(icon));
  }
  // The window is registered and linked by now, so the handler can use its handle and create
  // children in it.
  if (SendMessage(h, kWmCreate, 0, 0) == -1) {
    DestroyWindow(h);
    return 0;
  }
  // The handler may have destroyed the window without returning -1; raw must not be used then.
  if (!d.Get(h)) return 0;
  const Size cs = ClientSize(*raw);
  SendMessage(h, kWmSize, 0, MakeLParam(cs.cx, cs.cy));
  if ((p.style & kWsVisible) && d.Get(h)) ShowWindow(h, kSwShowNormal);
  // Sizing or showing may also have ended the window, and the caller must not get a dead handle.
  return d.Get(h) ? h : 0;
}

bool DestroyWindow(Hwnd h) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return false;
  std::vector<Hwnd> tree;
  CollectTree(h, tree);
  // These facts are needed after the window is gone, so they are noted while it can still be
  // asked.
  const bool was_child = w->IsChild();
  const bool was_shown = ShownChain(*w);
  const Rect was_at = w->rect;
  const bool had_active = std::find(tree.begin(), tree.end(), d.active) != tree.end();
  if (std::find(tree.begin(), tree.end(), d.capture) != tree.end()) ReleaseCapture();
  // Capture, focus and drag are let go before kWmDestroy is sent, so none of them keeps naming a
  // window of this tree.
  if (std::find(tree.begin(), tree.end(), d.focus) != tree.end()) d.focus = 0;
  if (std::find(tree.begin(), tree.end(), d.drag.hwnd) != tree.end()) d.drag = {};
  // Owned popups and the active window's hand-over first, while the owner still exists.
  if (had_active) {
    Window* top = TopOf(w);
    if (top && std::find(tree.begin(), tree.end(), top->hwnd) != tree.end()) {
      // Sent while the active window can still take messages; once it is marked as destroying this
      // would be ignored.
      SendMessage(d.active, kWmActivate, kWaInactive, 0);
      d.active = 0;
    }
  }
  for (Hwnd t : tree) {
    // Looked up afresh, since an earlier handler may have destroyed this window already.
    if (Window* x = d.Get(t)) {
      SendMessage(t, kWmDestroy, 0, 0);
      // Marked only after its own kWmDestroy, so the handler can still send the window other
      // messages while it cleans up.
      if (Window* y = d.GetEvenDying(t)) y->destroying = true;
      (void)x;
    }
  }
  for (Hwnd t : tree) {
    // Timers go with their window; otherwise they would keep falling due for a handle that no
    // longer exists.
    std::erase_if(d.timers, [&](const Timer& tm) { return tm.hwnd == t; });
    Window* x = d.GetEvenDying(t);
    if (!x) continue;
    if (!x->IsChild()) {
      d.presenter().DestroyWindow(t);
      std::erase(d.top_levels, t);
      d.dirty.erase(t);
    }
    if (Window* p = d.GetEvenDying(x->parent)) {
      // The window is in at most one of the two lists; erasing it from the other does nothing.
      std::erase(p->children, t);
      std::erase(p->owned, t);
    }
  }
  // Copied out because the drops below end w.
  const Hwnd parent = w->parent;
  // Backwards through the list, so children and owned windows go before the window that holds
  // them.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) d.Drop(*it);
  if (was_child && was_shown) {
    if (Window* p = d.Get(parent)) {
      // The parent shows through where the child was. Siblings overlapping the spot repaint in
      // full: a child spanning 0 to 50 affects one spanning 40 to 90.
      InvalidateRegion(*p, Region::FromRect(was_at), true);
      for (Hwnd s : p->children)
        if (Window* sw = d.Get(s))
          if (sw->IsChild() && sw->Visible() && !sw->rect.Intersect(was_at).Empty()) InvalidateAll(*sw, true);
    }
  }
  // Skipped if a handler has activated some other window in the meantime.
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

// The first match in the list wins. The class name is compared without case, the title exactly.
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

void SetStyle(Hwnd h, uint32_t style) {
  // The visible bit keeps its present value whatever the caller passes; changing it is left to
  // ShowWindow, which also repaints and activates.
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
  SendMessage(h, kWmSetText, 0, 0);
}

WndProc SetWindowProc(Hwnd h, WndProc proc) {
  Window* w = D().Get(h);
  if (!w) return nullptr;
  // Falls back to the class procedure, so the caller has something to chain to. Setting nullptr
  // later returns the window to its class procedure.
  WndProc old = w->proc ? w->proc : D().classes[w->class_key].proc;
  w->proc = std::move(proc);
  return old;
}

void SetWindowData(Hwnd h, void* data) {
  if (Window* w = D().Get(h)) w->data = data;
}

void* GetWindowData(Hwnd h) {
  // Also finds a window being destroyed, so its data can still be read during the teardown.
  Window* w = D().GetEvenDying(h);
  return w ? w->data : nullptr;
}

bool ShowWindow(Hwnd h, int cmd) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return false;
  const bool was = w->Visible();
  const bool show = cmd != kSwHide;
  // Visibility does not change, so nothing is sent or repainted; showing a visible top-level
  // window again only activates it, unless it is disabled, already active or kSwShowNa was given.
  if (show == was) {
    if (show && !w->IsChild() && cmd != kSwShowNa && d.active != h && w->enabled) Activate(h, kWaActive);
    return was;
  }
  if (show) w->style |= kWsVisible; else w->style &= ~kWsVisible;
  SendMessage(h, kWmShowWindow, show ? 1 : 0, 0);
  // The kWmShowWindow handler may have destroyed the window, and w would then dangle.
  if (!d.Get(h)) return was;
  if (w->IsChild()) {
    if (show) InvalidateAll(*w, true);
    else InvalidateUnder(*w, w->rect);
    // Focus inside a hidden child would send keys to something unseen, so the parent takes it.
    if (!show && d.focus && IsInside(d.focus, h)) SetFocus(w->parent);
  } else {
    d.presenter().ShowWindow(h, show);
    if (show) {
      // Kept above its owner by a desktop too (after showing, which sets the hint anew).
      if (const Hwnd owner = OwnerOf(*w)) d.presenter().SetModalFor(h, owner);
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

bool EnableWindow(Hwnd h, bool enable) {
  Window* w = D().Get(h);
  if (!w) return false;
  const bool was_disabled = !w->enabled;
  w->enabled = enable;
  if (enable) w->style &= ~kWsDisabled; else w->style |= kWsDisabled;
  if (!enable && D().focus && IsInside(D().focus, h)) SetFocus(0);
  // A disabled window keeps no hold on the mouse: a modal box over it must get the clicks.
  if (!enable && D().capture && IsInside(D().capture, h)) ReleaseCapture();
  // Equal values mean a change: a disabled window (true) being enabled (true), or an enabled one
  // (false) being disabled (false). Repeated calls send nothing.
  if (was_disabled == enable) SendMessage(h, kWmEnable, enable ? 1 : 0, 0);
  return was_disabled;
}

bool IsWindowEnabled(Hwnd h) {
  Window* w = D().Get(h);
  return w && w->enabled;
}

bool MoveWindow(Hwnd h, int x, int y, int width, int height, bool repaint) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return false;
  const Rect old = w->rect;
  const Size old_client = ClientSize(*w);
  w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
  if (w->IsChild()) {
    if (ShownChain(*w)) {
      // Whatever the child covered at its old place must be redrawn even when repaint is false;
      // the flag only governs the child's new area.
      InvalidateUnder(*w, old);
      if (repaint) InvalidateAll(*w, true);
    }
  } else {
    const Size ss = SurfaceSize(*w);
    if (ss.cx != w->surface->width() || ss.cy != w->surface->height()) {
      // Works on a copy, so anyone still sharing the old surface keeps it at its old size.
      auto n = std::make_shared<gfx::Bitmap>(*w->surface);
      n->Resize(ss.cx, ss.cy);
      w->surface = n;
    }
    d.presenter().MoveWindow(h, w->rect, w->surface);
    // A top-level window is repainted in full whatever the repaint flag says.
    InvalidateAll(*w, true);
  }
  if (old.left != w->rect.left || old.top != w->rect.top) {
    const Point o = ClientOrigin(*w);
    // Reports the origin of the client area, not the outer corner.
    SendMessage(h, kWmMove, 0, MakeLParam(o.x, o.y));
  }
  // The kWmMove handler may have destroyed the window. kWmSize follows only if the client size
  // differs from before, so a pure move does not send it.
  const Size cs = d.Get(h) ? ClientSize(*w) : Size{};
  if (d.Get(h) && cs != old_client) SendMessage(h, kWmSize, 0, MakeLParam(cs.cx, cs.cy));
  return true;
}

void BringToTop(Hwnd h) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (!w) return;
  if (w->IsChild()) {
    Window* p = d.Get(w->parent);
    if (!p) return;
    std::erase(p->children, h);
    // The end of the list is the top of the sibling order.
    p->children.push_back(h);
    if (ShownChain(*w)) InvalidateAll(*w, true);
  } else {
    d.presenter().Raise(h);
    // Owned windows are raised after their owner, or it would cover them.
    RaiseOwned(h);
  }
}

}  // namespace qv::platform::gui
