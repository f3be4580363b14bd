/*
 * Translates the presenter's raw input events into messages for windows and answers questions
 * about keys, pointer and capture. ConvertInput takes one event, brings the desktop's time, key
 * table and pointer position up to date, chooses a receiving window and queues the result through
 * PushInput. Keyboard input follows the focus, while mouse input goes to a running scroll bar
 * drag, then the capture holder, then the window found by HitTest. The state is shared through
 * D(), and its updates must come before the queuing, because each message copies time and position
 * from it.
 */
#include "platform/gui/desk_internal.h"

#include <cstdlib>

namespace qv::platform::gui {

using namespace detail;

namespace {

// Climbs from the window to its top-level window, so a disabled ancestor blocks a child that is
// itself enabled. The climb ends at the first non-child, so the owner of a top-level window has no
// say.
bool EnabledChain(const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!c->enabled) return false;
    if (!c->IsChild()) return true;
    c = D().Get(c->parent);
  }
  return true;
}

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

// A mouse button other than `button` is held down.
bool OtherButtonHeld(int button) {
  Desktop& d = D();
  return (button != 1 && d.keys[kVkLButton]) || (button != 2 && d.keys[kVkRButton]) || (button != 3 && d.keys[4]);
}

// The deepest shown window under a point of the surface (children above their parents).
Window* HitTest(Window& w, Point p) {
  // Goes backwards because later children lie above earlier ones, so the first match is the
  // topmost.
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    Window* c = D().Get(*it);
    if (!c || !c->IsChild() || !c->Visible()) continue;
    if (WindowInSurface(*c).Contains(p.x, p.y)) {
      const Point o = ClientOrigin(w);
      const Size cs = ClientSize(w);
      // A child reaching past its parent's client area can be hit only on the part inside it.
      if (Rect{o.x, o.y, o.x + cs.cx, o.y + cs.cy}.Contains(p.x, p.y)) return HitTest(*c, p);
    }
  }
  return &w;
}

}  // namespace

namespace detail {

void PushInput(Hwnd h, uint32_t message, WParam wp, LParam lp, uint8_t ch) {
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

void ConvertInput(const present::InputEvent& ev) {
  Desktop& d = D();
  using K = present::InputEvent::Kind;
  // An event without a time of its own takes the presenter's clock.
  d.message_time = ev.time ? ev.time : d.presenter().NowMs();
  Window* top = d.Get(ev.window);
  if (!top || top->IsChild()) return;
  // Both modifiers are set from the event's flags each time, which corrects a key-up that went
  // unseen. The second half counts the modifier's own key-down even if its flag is not set yet.
  d.keys[kVkShift] = ev.shift || (ev.kind == K::kKeyDown && ev.vk == kVkShift);
  d.keys[kVkControl] = ev.ctrl || (ev.kind == K::kKeyDown && ev.vk == kVkControl);
  switch (ev.kind) {
    case K::kClose:
      // While a modal box keeps this window disabled, a close request is dropped.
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
      return;  // losing the display's focus to another program changes nothing inside this one
    case K::kExpose:
      if (top->Visible()) InvalidateAll(*top, true);
      return;
    case K::kKeyDown:
    case K::kKeyUp: {
      if (ev.vk != kVkShift && ev.vk != kVkControl) d.keys[ev.vk] = ev.kind == K::kKeyDown;
      // Without a focused window the active one gets the key; with neither, the key is dropped
      // after the table was updated.
      Hwnd target = d.focus ? d.focus : d.active;
      if (!target) return;
      // The low bit is a repeat count of one; a release also sets the top two bits, giving
      // 0xC0000001.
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
  // Event coordinates start at the client corner, so frame insets are added: left 100, inset 4 and
  // x 10 give screen x 114.
  d.cursor_pos = {top->rect.left + in.left + ev.x, top->rect.top + in.top + ev.y};
  if (ev.kind == K::kMouseDown || ev.kind == K::kMouseUp) {
    const int vk = ev.button == 1 ? kVkLButton : ev.button == 2 ? kVkRButton : 4;
    // Recorded before a target is sought, so the table stays right even when the event is dropped
    // below.
    d.keys[vk] = ev.kind == K::kMouseDown;
  }
  // A scroll bar drag takes every mouse event, wheel included. If its window is gone, the drag is
  // cleared and this event is used up.
  if (d.drag.hwnd) {
    if (Window* sw = d.Get(d.drag.hwnd)) ScrollBarMouse(*sw, ev, sp);
    else d.drag = {};
    return;
  }
  Window* target = nullptr;
  Window* under = HitTest(*top, sp);
  if (ev.kind == K::kMouseWheel) {
    if (!EnabledChain(*under)) return;
    // The wheel ignores capture and serves the nearest window, from the pointer outwards, with a
    // vertical scroll bar. One event becomes three line steps and an end message.
    for (Window* w = under; w; w = w->IsChild() ? d.Get(w->parent) : nullptr)
      if (w->style & kWsVScroll) {
        for (int i = 0; i < 3; ++i) PushInput(w->hwnd, kWmVScroll, ev.wheel > 0 ? kSbLineUp : kSbLineDown, 0);
        PushInput(w->hwnd, kWmVScroll, kSbEndScroll, 0);
        break;
      }
    return;
  }
  Window* holder = d.capture ? d.Get(d.capture) : nullptr;
  // A capture taken with no button down (the busy pointer) does not take a press on another
  // shown window: the operator clicked what is on the screen.
  if (holder && ev.kind == K::kMouseDown && TopOf(holder) != top && top->Visible() && !OtherButtonHeld(ev.button)) {
    holder = nullptr;
  }
  if (holder) {
    target = holder;
  } else {
    target = under;
    // A capture holder skips this test and the frame tests below, so it also hears of events
    // outside its client area.
    if (!EnabledChain(*target)) return;  // a modal dialog's owner, or a disabled control
    // The frame of a child: its scroll bar.
    const Point o = ClientOrigin(*target);
    const Size cs = ClientSize(*target);
    const bool in_client = Rect{o.x, o.y, o.x + cs.cx, o.y + cs.cy}.Contains(sp.x, sp.y);
    // On a top-level window's frame, presses and releases can only work the scroll bar; moves
    // carry on as ordinary mouse moves, unlike over a child's frame.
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
    if (ttop && ttop->hwnd != d.active && ttop->enabled) Activate(ttop->hwnd, kWaClickActive);
    if (!d.Get(target->hwnd)) return;
  }
  // Through the screen: a captured window may sit in another top-level window.
  const Point cp = ScreenToClient(target->hwnd, d.cursor_pos);
  // Each coordinate keeps its low 16 bits, so negatives survive if read back with LoSigned and
  // HiSigned: (-3, 20) packs to 0x0014FFFD.
  const LParam lp = MakeLParam(cp.x, cp.y);
  if (ev.kind == K::kMouseMove) {
    const WndClass& wc = d.classes[target->class_key];
    if (wc.cursor != Cursor::kNone) SetCursor(wc.cursor);
    PushInput(target->hwnd, kWmMouseMove, KeyStateWord(), lp);
    return;
  }
  // Each button's messages are numbered in a row, down, up, double click: for the right button
  // 516, 517 and 518.
  const uint32_t base = ev.button == 1 ? kWmLButtonDown : ev.button == 2 ? kWmRButtonDown : kWmMButtonDown;
  if (ev.kind == K::kMouseUp) {
    PushInput(target->hwnd, base + 1, KeyStateWord(), lp);
    return;
  }
  uint32_t msg = base;
  const bool dbl_class = (d.classes[target->class_key].style & kCsDblClks) != 0;
  // A double click needs the same window and button, in time, and at most 4 pixels away on each
  // axis: from (100, 50), a press at (104, 47) counts and one at (105, 50) does not.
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

}  // namespace detail

Hwnd SetCapture(Hwnd h) {
  Desktop& d = D();
  const Hwnd old = d.capture;
  // An unknown handle leaves the present capture in place.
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

// The table changes as events are converted, so it can be ahead of the message being handled. The
// value is negative while the key is down.
short GetKeyState(int vk) { return D().keys[vk] ? static_cast<short>(0x8000) : 0; }

Point GetCursorPos() { return D().cursor_pos; }

std::string GetClipboardText() { return D().presenter().GetClipboardText(); }

void SetClipboardText(const std::string& text) { D().presenter().SetClipboardText(text); }

}  // namespace qv::platform::gui
