/*
 * Keeps the list of timers, each with its next due time. Nothing fires from here: PeekMessage
 * compares the times with the clock and makes the messages.
 */
#include "platform/gui/desk_internal.h"

#include <algorithm>

namespace qv::platform::gui {

using namespace detail;

uint32_t SetTimer(Hwnd h, uint32_t id, uint32_t period_ms) {
  Desktop& d = D();
  if (!d.Get(h)) return 0;
  const uint32_t period = std::max<uint32_t>(1, period_ms);
  const uint32_t now = d.presenter().NowMs();
  for (Timer& t : d.timers)
    if (t.hwnd == h && t.id == id) {
      t.period = period;
      t.next = now + period;
      // Zero means failure, so id 0 is reported as 1 while the timer itself keeps 0.
      return id ? id : 1;
    }
  d.timers.push_back({h, id, period, now + period, d.timer_order++});
  return id ? id : 1;
}

bool KillTimer(Hwnd h, uint32_t id) {
  const size_t n = std::erase_if(D().timers, [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  // Timer messages posted by hand for this id go too.
  std::erase_if(D().posted, [&](const Msg& m) { return m.hwnd == h && m.message == kWmTimer && m.wparam == id; });
  return n > 0;
}

}  // namespace qv::platform::gui
