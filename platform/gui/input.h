// Keys, the pointer's position and mouse capture.
#pragma once

#include <string>

#include <cstdint>

#include "platform/gui/message.h"

namespace qv::platform::gui {

// Virtual keys.
enum : uint16_t {
  kVkLButton = 1,
  kVkRButton = 2,
  kVkBack = 8,
  kVkTab = 9,
  kVkReturn = 13,
  kVkShift = 16,
  kVkControl = 17,
  kVkEscape = 27,
  kVkSpace = 32,
  kVkPrior = 33,
  kVkNext = 34,
  kVkEnd = 35,
  kVkHome = 36,
  kVkLeft = 37,
  kVkUp = 38,
  kVkRight = 39,
  kVkDown = 40,
  kVkInsert = 45,
  kVkDelete = 46,
  kVkF1 = 112,
};

Hwnd SetCapture(Hwnd hwnd);  // previous capture
void ReleaseCapture();
Hwnd GetCapture();

short GetKeyState(int vk);   // high bit set while down
Point GetCursorPos();        // screen coordinates

// The desktop's clipboard, as text of 8-bit characters (what they cannot hold is dropped).
std::string GetClipboardText();
void SetClipboardText(const std::string& text);

}  // namespace qv::platform::gui
