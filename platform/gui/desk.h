// The desktop: its life and presenter, the pointer's shape, the system metrics and the
// broadcast of font changes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gui/window.h"
#include "platform/present/present.h"

namespace qv::platform::gui {

// System metrics.
enum : int {
  kSmCxScreen = 0,
  kSmCyScreen = 1,
  kSmCxVScroll = 2,
  kSmCyHScroll = 3,
  kSmCyCaption = 4,
  kSmCxBorder = 5,
  kSmCyBorder = 6,
  kSmCxDoubleClk = 36,
  kSmCyDoubleClk = 37,
};
// The layer's fixed metrics.
constexpr int kCaptionHeight = 20;
constexpr int kBorderWidth = 1;
constexpr int kScrollBarWidth = 17;
constexpr uint32_t kDoubleClickMs = 500;

Cursor SetCursor(Cursor c);  // previous
Cursor GetCursor();

int GetSystemMetrics(int index);

// Tells every top-level window that the font table changed.
void BroadcastFontChange();

// The window system's life. Startup with the presenter the program chose (nullptr: offscreen);
// calls before Startup start the offscreen presenter. Shutdown destroys every window.
void Startup(std::unique_ptr<present::Presenter> presenter);
void Shutdown();
present::Presenter& GetPresenter();
// The offscreen presenter when it is the current one (tests), else nullptr.
present::OffscreenPresenter* GetOffscreen();
uint32_t GetMessageTime();  // the presenter's clock

}  // namespace qv::platform::gui
