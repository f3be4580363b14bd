#pragma once

#include <cstdint>

#include "platform/gui/message.h"

namespace qv::platform::gui {

// Timers: kWmTimer with the timer id as word parameter, every period, when the queue is empty.
// Setting an id that runs replaces it.
uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t period_ms);
bool KillTimer(Hwnd hwnd, uint32_t id);

}  // namespace qv::platform::gui
