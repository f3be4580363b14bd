/*
 * Feeds the message loop from four sources kept in the shared Desktop: posted messages, converted
 * input, pending paints and due timers. PeekMessage tries them in that order, GetMessage waits on
 * the presenter when none answers, and DispatchMessage passes the result to the window procedure
 * through SendMessage. Paints and timer messages are not queued but made up from window and timer
 * state, so they come back until that state changes. Finished drawing is presented when the loop
 * goes idle or the last pending paint is dispatched.
 */
#include "platform/gui/desk_internal.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace qv::platform::gui {

using namespace detail;

namespace {

// A window filter also admits messages for windows inside the filter window. A range of 0 to 0
// sets no limit; otherwise both ends are included.
bool Matches(const Msg& m, Hwnd filter, uint32_t min, uint32_t max) {
  if (filter && m.hwnd != filter && !IsInside(m.hwnd, filter)) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

bool TakeFrom(std::deque<Msg>& q, Msg& msg, Hwnd filter, uint32_t min, uint32_t max, bool remove) {
  for (auto it = q.begin(); it != q.end(); ++it) {
    // Quit is taken only when no window filter is set, so a loop reading for one window leaves it
    // queued. The message range still applies to it.
    if (it->message == kWmQuit ? (filter == 0 && Matches(*it, 0, min, max)) : Matches(*it, filter, min, max)) {
      msg = *it;
      if (remove) q.erase(it);
      return true;
    }
  }
  return false;
}

bool NextPresenterEvent(Desktop& d, present::InputEvent& ev) {
  // Events held back by PumpPaints are older than what the presenter has now, so they must go
  // first to keep input in order.
  if (d.held_input.empty()) return d.presenter().PollEvent(ev);
  ev = d.held_input.front();
  d.held_input.pop_front();
  return true;
}

}  // namespace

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
      // Draws nothing, but BeginPaint validates the update region, so the same paint is not asked
      // for again.
      BeginPaint(h, ps);
      EndPaint(h, ps);
      return 0;
    }
    case kWmEraseBkgnd: {
      const WndClass& wc = d.classes[w->class_key];
      if (!wc.has_background) return 0;
      gfx::DeviceContext* dc = GetDC(h);
      if (!dc) return 0;
      // Keeps the fill inside the update region; valid pixels elsewhere in the client area stay as
      // they are.
      dc->SelectClipRgn(&w->update);
      const Size cs = ClientSize(*w);
      dc->FillRect({0, 0, cs.cx, cs.cy}, *gfx::Brush::Solid(wc.background));
      ReleaseDC(h, dc);
      return 1;
    }
    case kWmActivate:
      // Leaves the focus alone when it is already on this window or inside it, so activation does
      // not take it from a child control.
      if (LoWord(wp) != kWaInactive && !(d.focus && IsInside(d.focus, h))) SetFocus(h);
      return 0;
    default:
      return 0;
  }
}

LResult SendMessage(Hwnd h, uint32_t message, WParam wp, LParam lp) {
  Desktop& d = D();
  Window* w = d.GetEvenDying(h);
  if (!w) return 0;
  // Once marked as destroying, a window receives nothing but kWmDestroy; other messages answer 0.
  if (w->destroying && message != kWmDestroy) return 0;
  WndProc proc = w->proc ? w->proc : d.classes[w->class_key].proc;  // a copy: the window may go
  if (!proc) return DefWindowProc(h, message, wp, lp);
  return proc(h, message, wp, lp);
}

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

bool PeekMessage(Msg& msg, Hwnd filter, uint32_t min, uint32_t max, uint32_t remove) {
  Desktop& d = D();
  const bool rm = (remove & kPmRemove) != 0;
  if (TakeFrom(d.posted, msg, filter, min, max, rm)) return true;
  present::InputEvent ev;
  while (d.input.empty() && NextPresenterEvent(d, ev)) ConvertInput(ev);
  if (TakeFrom(d.input, msg, filter, min, max, rm)) return true;
  // Input may post instead (a close): not to be left for the next round, which may wait.
  if (TakeFrom(d.posted, msg, filter, min, max, rm)) return true;
  // The window stays due until its update region is validated, so the remove flag plays no part
  // here.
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
    // The signed difference survives the wrap of the 32-bit clock: with next at 0xFFFFFFF0 and now
    // at 5 it is 21, so the timer is due.
    if (static_cast<int32_t>(now - t.next) < 0) continue;
    Msg m;
    m.hwnd = t.hwnd;
    m.message = kWmTimer;
    if (!Matches(m, filter, min, max)) continue;
    // The timer that fell due first wins; on a tie, the one with the lower order.
    if (!due || static_cast<int32_t>(t.next - due->next) < 0 || (t.next == due->next && t.order < due->order)) due = &t;
  }
  if (due) {
    msg = Msg{};
    msg.hwnd = due->hwnd;
    msg.message = kWmTimer;
    msg.wparam = due->id;
    msg.time = now;
    msg.pt = d.cursor_pos;
    // Counts from now, not from the missed time, so a late loop gets one tick and no burst: next
    // 100, period 50 and now 270 give 320. A peek without removal leaves the timer due.
    if (rm) due->next = now + due->period;
    return true;
  }
  PresentDirty();
  return false;
}

bool GetMessage(Msg& msg, Hwnd filter, uint32_t min, uint32_t max) {
  Desktop& d = D();
  for (;;) {
    if (PeekMessage(msg, filter, min, max, kPmRemove)) return msg.message != kWmQuit;
    int timeout = -1;
    const uint32_t now = d.presenter().NowMs();
    for (const Timer& t : d.timers) {
      const int32_t left = static_cast<int32_t>(t.next - now);
      // An overdue timer gives 0. With 30 and 12 ms left on two timers the wait is 12; with no
      // timer the timeout stays -1, a wait without limit.
      const int wait = std::max(0, static_cast<int>(left));
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    present::InputEvent ev;
    const size_t posted = d.posted.size();
    if (d.presenter().WaitEvent(ev, timeout)) {
      ConvertInput(ev);
      continue;
    }
    // A test's idle action may have posted instead of injecting input.
    if (timeout < 0 && d.posted.size() == posted) {
      std::fprintf(stderr, "%s: no input left and no timer running; ending\n", d.presenter().Name());
      PostQuitMessage(0);
    }
  }
}

bool TranslateMessage(const Msg& msg) {
  if (msg.message != kWmKeyDown || msg.ch == 0) return false;
  Msg c = msg;
  c.message = kWmChar;
  c.wparam = msg.ch;
  c.ch = 0;
  // Goes to the front, so the character is read right after its key-down and before messages
  // already waiting.
  D().posted.push_front(c);
  return true;
}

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

void PumpPending() {
  Msg m;
  // The guard ends the loop when handlers keep producing new messages.
  for (int guard = 0; guard < 1000000 && PeekMessage(m, 0, 0, 0, kPmRemove); ++guard) {
    if (m.message == kWmQuit) {
      D().posted.push_front(m);  // left for the loop that ends on it
      return;
    }
    TranslateMessage(m);
    DispatchMessage(m);
  }
}

void PumpPaints() {
  Desktop& d = D();
  present::InputEvent ev;
  while (d.presenter().PollEvent(ev)) {
    // Only expose events are converted now, as they can create paint work; the rest wait in
    // held_input for NextPresenterEvent.
    if (ev.kind == present::InputEvent::Kind::kExpose) ConvertInput(ev);
    else d.held_input.push_back(ev);
  }
  // DispatchMessage validates each painted window, so the loop normally runs dry; the guard bounds
  // handlers that keep invalidating others.
  for (int guard = 0; guard < 100000; ++guard) {
    Window* p = NextPaint();
    if (!p) break;
    Msg m;
    m.hwnd = p->hwnd;
    m.message = kWmPaint;
    m.time = d.presenter().NowMs();
    DispatchMessage(m);
  }
  PresentDirty();
}

std::vector<Msg> PendingMessages() { return {D().posted.begin(), D().posted.end()}; }

}  // namespace qv::platform::gui
