// Window handles, message numbers, the packing of message parameters, and one message as the
// queue holds it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gfx/gfx.h"

namespace qv::platform::gui {

using gfx::Point;
using gfx::Rect;
using gfx::Size;

// A window handle: 0 is none; never 65535 (fits a 16-bit field), and a handle is given again only
// after 65533 other windows have been made.
using Hwnd = uint32_t;
using WParam = uint32_t;
using LParam = uint32_t;
using LResult = int32_t;

// Messages.
enum : uint32_t {
  kWmNull = 0,
  kWmCreate = 1,
  kWmDestroy = 2,
  kWmMove = 3,
  kWmSize = 5,
  kWmActivate = 6,
  kWmSetFocus = 7,
  kWmKillFocus = 8,
  kWmEnable = 10,
  kWmSetText = 12,
  kWmPaint = 15,
  kWmClose = 16,
  kWmQuit = 18,
  kWmEraseBkgnd = 20,
  kWmShowWindow = 24,
  kWmFontChange = 29,
  kWmSetCursor = 32,
  kWmKeyDown = 256,
  kWmKeyUp = 257,
  kWmChar = 258,
  kWmCommand = 273,
  kWmTimer = 275,
  kWmHScroll = 276,
  kWmVScroll = 277,
  kWmMouseMove = 512,
  kWmLButtonDown = 513,
  kWmLButtonUp = 514,
  kWmLButtonDblClk = 515,
  kWmRButtonDown = 516,
  kWmRButtonUp = 517,
  kWmRButtonDblClk = 518,
  kWmMButtonDown = 519,
  kWmMButtonUp = 520,
  kWmMButtonDblClk = 521,
  kWmUser = 1024,
};

// Key-state word of mouse messages.
enum : uint32_t { kMkLButton = 1, kMkRButton = 2, kMkShift = 4, kMkControl = 8, kMkMButton = 16 };

// Packing of mouse positions and other pairs into a long parameter.
constexpr LParam MakeLParam(int lo, int hi) {
  return (static_cast<uint32_t>(lo) & 0xFFFF) | ((static_cast<uint32_t>(hi) & 0xFFFF) << 16);
}
constexpr uint16_t LoWord(uint32_t v) { return v & 0xFFFF; }
constexpr uint16_t HiWord(uint32_t v) { return (v >> 16) & 0xFFFF; }
constexpr int16_t LoSigned(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int16_t HiSigned(uint32_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

struct Msg {
  Hwnd hwnd = 0;
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  uint32_t time = 0;
  Point pt;         // pointer position, screen coordinates
  uint8_t ch = 0;   // key-down: the character TranslateMessage makes of it (0: none)
};

using WndProc = std::function<LResult(Hwnd, uint32_t message, WParam, LParam)>;

}  // namespace qv::platform::gui
