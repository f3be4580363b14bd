#pragma once

#include <cstdint>

#include "platform/gui/message.h"

namespace qv::platform::gui {

// Activation codes (word parameter of kWmActivate).
enum : uint32_t { kWaInactive = 0, kWaActive = 1, kWaClickActive = 2 };

// Focus: kWmKillFocus to the old window (word parameter: the new), kWmSetFocus to the new (word
// parameter: the old). Focusing a window of another top-level window activates that one first.
Hwnd SetFocus(Hwnd hwnd);
Hwnd GetFocus();
// kWmActivate (kWaInactive) to the old active window, then kWmActivate (kWaActive) to the new;
// the long parameter's low word is the other window.
Hwnd SetActiveWindow(Hwnd hwnd);
Hwnd GetActiveWindow();

}  // namespace qv::platform::gui
