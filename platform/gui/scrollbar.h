#pragma once

#include <cstdint>

#include "platform/gui/message.h"

namespace qv::platform::gui {

// Scroll bars: which bar, and the codes of kWmVScroll / kWmHScroll (word parameter; the thumb
// position is the low word of the long parameter).
enum : int { kSbHorz = 0, kSbVert = 1 };
enum : uint32_t {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbPosition = 4,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbBottom = 7,
  kSbEndScroll = 8,
};

// Scroll bars of windows with kWsVScroll / kWsHScroll. Clicks on them send kWmVScroll/kWmHScroll.
void SetScrollRange(Hwnd hwnd, int bar, int min, int max, bool redraw);
void GetScrollRange(Hwnd hwnd, int bar, int* min, int* max);
int SetScrollPos(Hwnd hwnd, int bar, int pos, bool redraw);  // previous
int GetScrollPos(Hwnd hwnd, int bar);

}  // namespace qv::platform::gui
