#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A modal box over `owner`'s top-level window (0: none), which is disabled while it runs and
// active again afterwards. The result is the button pressed.
// Where the presenter shows boxes as windows of the layer (a display; offscreen on request), the
// box is a top-level window titled with the caption: Enter presses the focused button (at first
// the first one), Escape answers Cancel (No on a Yes/No box, OK on an OK box), Y and N answer
// Yes and No, Tab and the arrow keys move between the buttons, and a click on a button presses
// it. Closing the box answers as Escape does. Lines break at "\r", "\n" and "\r\n"; a line
// too long for the box wraps between words.
int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type);

// Where the parts of a box go, in client coordinates.
struct MessageBoxLayout {
  Size client;
  std::vector<std::string> lines;
  Point text_origin;  // the first line's top-left
  int line_height = 0;
  Rect icon;          // empty: no icon
  std::vector<int> button_ids;
  std::vector<Rect> buttons;
};
MessageBoxLayout LayoutMessageBox(const std::string& text, const std::string& caption, uint32_t type);

}  // namespace qv::platform::gui
