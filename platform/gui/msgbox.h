#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/message.h"

namespace qv::platform::gui {

// Message boxes.
enum : uint32_t {
  kMbOk = 0x00,
  kMbOkCancel = 0x01,
  kMbYesNo = 0x04,
  kMbIconHand = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
  kMbIconAsterisk = 0x40,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type);

}  // namespace qv::platform::gui
