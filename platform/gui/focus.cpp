/*
 * Moves activation and the keyboard focus between windows and keeps owned popups above their
 * owners. New state is stored before the messages about it go out, and handlers may destroy
 * windows or move the focus again, so handles are looked up afresh after a send. SetFocus first
 * activates the top-level window around its target, and Activate takes the focus away from the
 * window it leaves.
 */
#include "platform/gui/desk_internal.h"

namespace qv::platform::gui {

using namespace detail;

namespace detail {

Hwnd OwnerOf(const Window& w) {
  if (w.IsChild() || !w.parent) return 0;
  Window* o = TopOf(D().Get(w.parent));
  return o ? o->hwnd : 0;
}

void RaiseOwned(Hwnd owner) {
  Desktop& d = D();
  // Creation order puts an owner before what it owns, so the newest ends on top.
  for (Hwnd t : d.top_levels) {
    Window* w = d.Get(t);
    if (!w || !w->Visible() || t == owner) continue;
    for (Hwnd o = OwnerOf(*w); o; o = d.Get(o) ? OwnerOf(*d.Get(o)) : 0) {
      if (o == owner) {
        d.presenter().Restack(t);
        break;
      }
    }
  }
}

bool IsInside(Hwnd h, Hwnd ancestor) {
  while (h) {
    if (h == ancestor) return true;
    Window* w = D().Get(h);
    // Only child links are followed, so a popup is not inside its owner.
    if (!w || !w->IsChild()) return false;
    h = w->parent;
  }
  return false;
}

Hwnd Activate(Hwnd h, uint32_t code) {
  Desktop& d = D();
  Window* w = d.Get(h);
  if (w) w = TopOf(w);
  const Hwnd target = w ? w->hwnd : 0;
  const Hwnd old = d.active;
  if (target == old) return old;
  d.active = target;
  if (old && d.Get(old)) SendMessage(old, kWmActivate, kWaInactive, MakeLParam(static_cast<int>(target), 0));
  // A focus that already lies in the target stays where it is.
  if (d.focus && old && IsInside(d.focus, old) && !(target && IsInside(d.focus, target))) {
    const Hwnd f = d.focus;
    d.focus = 0;
    if (d.Get(f)) SendMessage(f, kWmKillFocus, 0, 0);
  }
  if (target && d.Get(target)) {
    d.presenter().Raise(target);
    RaiseOwned(target);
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
  // Cleared first, so Activate finds no old window and sends the leaving one no kWmActivate.
  d.active = 0;
  if (pick) Activate(pick, kWaActive);
}

}  // namespace detail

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
  // Read again, as handlers run by the activation may have moved the focus since old was taken.
  const Hwnd prev = d.focus;
  d.focus = h;
  if (prev && d.Get(prev)) SendMessage(prev, kWmKillFocus, h, 0);
  // If the kWmKillFocus handler moved the focus on, h is not told that it has it.
  if (h && d.Get(h) && d.focus == h) SendMessage(h, kWmSetFocus, prev, 0);
  return old;
}

Hwnd GetFocus() { return IsWindow(D().focus) ? D().focus : 0; }

Hwnd SetActiveWindow(Hwnd h) {
  if (h && !IsWindow(h)) return D().active;
  return Activate(h, kWaActive);
}

Hwnd GetActiveWindow() { return IsWindow(D().active) ? D().active : 0; }

}  // namespace qv::platform::gui
