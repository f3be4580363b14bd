// The millisecond clock and the cooperative pause that keeps the windows alive during long work.
// The message pump is a hook: the GUI layer fills it in; without it there is never a message.
#pragma once

#include <cstdint>
#include <functional>

namespace qv::foundation {

enum class PumpResult {
  kNone,     // no message was waiting
  kHandled,  // one message was translated and dispatched
  kQuit,     // the quit message was met (and dispatched)
};

// Takes at most one message off the queue without waiting.
void SetMessagePump(std::function<PumpResult()> pump);
// Runs before the program ends on the quit message (the program's normal shutdown).
void SetShutdownHandler(std::function<void()> handler);

extern bool ProgShutDown;

uint32_t GetMSTime();  // monotonic milliseconds from a fixed point
bool WinSlice();       // always false; ends the program (exit 0) on the quit message
void WinDelay(int16_t ms);

}  // namespace qv::foundation
