/*
 * Holds the single Desktop behind the layer and gives access to its cursor, metrics, clock and
 * presenter. D() creates it on first use with an offscreen presenter, while Startup tears down the
 * current one and installs the given presenter. Shutdown leaves g_desk empty, so a later call
 * through D() starts a new desktop.
 */
#include "platform/gui/desk_internal.h"

namespace qv::platform::gui {

using namespace detail;

namespace {

std::unique_ptr<Desktop> g_desk;

}  // namespace

namespace detail {

Desktop& D() {
  if (!g_desk) g_desk = std::make_unique<Desktop>(std::make_unique<present::OffscreenPresenter>());
  return *g_desk;
}

}  // namespace detail

Cursor SetCursor(Cursor c) {
  Desktop& d = D();
  const Cursor old = d.cursor;
  if (c != old) {
    d.cursor = c;
    // The presenter hears only of real changes.
    d.presenter().SetCursor(c);
  }
  return old;
}

Cursor GetCursor() { return D().cursor; }

int GetSystemMetrics(int index) {
  const gfx::Size s = D().presenter().ScreenSize();
  switch (index) {
    case kSmCxScreen: return s.cx;
    case kSmCyScreen: return s.cy;
    case kSmCxVScroll:
    case kSmCyHScroll: return kScrollBarWidth;
    case kSmCyCaption: return kCaptionHeight;
    case kSmCxBorder:
    case kSmCyBorder: return kBorderWidth;
    case kSmCxDoubleClk:
    case kSmCyDoubleClk: return 4;
    default: return 0;
  }
}

void BroadcastFontChange() {
  for (Hwnd t : GetTopLevelWindows()) SendMessage(t, kWmFontChange, 0, 0);
}

void Startup(std::unique_ptr<present::Presenter> presenter) {
  Shutdown();
  if (!presenter) presenter = std::make_unique<present::OffscreenPresenter>();
  g_desk = std::make_unique<Desktop>(std::move(presenter));
}

void Shutdown() {
  // Checks g_desk directly, as D() would create a desktop just to destroy it.
  if (!g_desk) return;
  // Windows go first, while D() still returns the desktop that holds them.
  for (Hwnd t : GetTopLevelWindows()) DestroyWindow(t);
  g_desk.reset();
}

present::Presenter& GetPresenter() { return D().presenter(); }

present::OffscreenPresenter* GetOffscreen() { return dynamic_cast<present::OffscreenPresenter*>(&D().presenter()); }

uint32_t GetMessageTime() { return D().presenter().NowMs(); }

}  // namespace qv::platform::gui
