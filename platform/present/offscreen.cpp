/*
 * Keeps top-level windows as plain records in memory and feeds the program from a queue of input
 * events, so a run needs no display and gives the same result each time. windows_ holds the state
 * by id and z_ the stacking order; creating and destroying a window must change both. Input goes
 * in at the back through Inject and comes out at the front through PollEvent, which WaitEvent also
 * uses. When the queue is dry, WaitEvent runs idle actions before it lets virtual time pass.
 * CreatePresenter falls back to this presenter when SDL is not wanted or cannot start.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gfx/png.h"
#include "platform/present/present.h"

namespace qv::platform::present {

// Writes *size only on success, so a caller can put its default there first and ignore the result.
bool ScreenSizeFromEnv(gfx::Size* size) {
  const char* v = std::getenv("QV_SCREEN");
  int w = 0, h = 0;
  char tail = 0;
  // The extra %c catches trailing text: "800x600" converts two items and passes, "800x600junk"
  // converts three and fails. Each side must be 64 to 16384.
  if (!v || std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w < 64 || h < 64 || w > 16384 || h > 16384) return false;
  *size = {w, h};
  return true;
}

int ScreenBppFromEnv() {
  const char* v = std::getenv("QV_SCREEN_BPP");
  if (!v) return 24;
  if (std::strcmp(v, "4") == 0) return 4;
  if (std::strcmp(v, "8") == 0) return 8;
  return 24;
}

OffscreenPresenter::OffscreenPresenter() : screen_{800, 600}, bpp_(ScreenBppFromEnv()) {
  // A missing or bad setting leaves the 800x600 from the initializer in place.
  ScreenSizeFromEnv(&screen_);
}

OffscreenPresenter::OffscreenPresenter(gfx::Size screen, int bpp) : screen_(screen), bpp_(bpp) {}

void OffscreenPresenter::CreateWindow(uint32_t id, const std::string& title, const gfx::Rect& outer,
                                      std::shared_ptr<gfx::Bitmap> surface) {
  WindowState& w = windows_[id];
  w.title = title;
  w.outer = outer;
  w.surface = std::move(surface);
  // A new window starts on top of the others, but stays hidden until ShowWindow.
  z_.push_back(id);
}

void OffscreenPresenter::DestroyWindow(uint32_t id) {
  windows_.erase(id);
  std::erase(z_, id);
}

void OffscreenPresenter::SetTitle(uint32_t id, const std::string& title) {
  if (auto it = windows_.find(id); it != windows_.end()) it->second.title = title;
}

void OffscreenPresenter::ShowWindow(uint32_t id, bool visible) {
  if (auto it = windows_.find(id); it != windows_.end()) it->second.visible = visible;
}

void OffscreenPresenter::MoveWindow(uint32_t id, const gfx::Rect& outer, std::shared_ptr<gfx::Bitmap> surface) {
  if (auto it = windows_.find(id); it != windows_.end()) {
    it->second.outer = outer;
    it->second.surface = std::move(surface);
  }
}

// The surface is shared with the window layer, so there are no pixels to copy and the dirty
// rectangle is not needed. Only the count goes up.
void OffscreenPresenter::Present(uint32_t id, const gfx::Rect&) {
  if (auto it = windows_.find(id); it != windows_.end()) ++it->second.presents;
}

void OffscreenPresenter::Raise(uint32_t id) {
  // Without this check an unknown or destroyed id would enter the stacking order with no window
  // behind it.
  if (std::find(z_.begin(), z_.end(), id) == z_.end()) return;
  std::erase(z_, id);
  z_.push_back(id);
}

bool OffscreenPresenter::PollEvent(InputEvent& ev) {
  if (input_.empty()) return false;
  ev = input_.front();
  input_.pop_front();
  return true;
}

bool OffscreenPresenter::WaitEvent(InputEvent& ev, int timeout_ms) {
  if (PollEvent(ev)) return true;
  while (!idle_.empty()) {
    // The action leaves the queue before it runs, because it may call WhenIdle or wait for input
    // itself; a nested wait then starts with the next action.
    auto action = std::move(idle_.front());
    idle_.pop_front();
    action();
    if (PollEvent(ev)) return true;
  }
  // Time moves only when neither input nor an action ended the wait. A negative timeout leaves the
  // clock alone.
  if (timeout_ms > 0) now_ += static_cast<uint32_t>(timeout_ms);
  return false;
}

int OffscreenPresenter::MessageBox(const MessageBoxRequest& req) {
  // Recorded before the answer is chosen, so scripted and default answers both leave a trace.
  boxes_.push_back(req);
  if (!answers_.empty()) {
    const int a = answers_.front();
    answers_.pop_front();
    return a;
  }
  // The low four bits pick the button set: type 0x24 gives 4, so the default answer is 6.
  const uint32_t buttons = req.type & 0x0F;
  if (buttons == 4 || buttons == 3) return 6;  // Yes
  return 1;                                    // OK
}

void OffscreenPresenter::SetIcon(uint32_t id, std::shared_ptr<const gfx::Bitmap> icon) {
  if (auto it = windows_.find(id); it != windows_.end()) it->second.icon = std::move(icon);
}

void OffscreenPresenter::SetModalFor(uint32_t id, uint32_t owner) {
  if (auto it = windows_.find(id); it != windows_.end()) it->second.modal_for = owner;
}

namespace {

InputEvent MouseEvent(InputEvent::Kind kind, uint32_t window, int x, int y, int button) {
  InputEvent e;
  e.kind = kind;
  e.window = window;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

}  // namespace

void OffscreenPresenter::MouseMove(uint32_t window, int x, int y) {
  // A move carries the default button value, 0, since no button changed.
  Inject(MouseEvent(InputEvent::Kind::kMouseMove, window, x, y, InputEvent{}.button));
}

void OffscreenPresenter::MouseDown(uint32_t window, int x, int y, int button) {
  Inject(MouseEvent(InputEvent::Kind::kMouseDown, window, x, y, button));
}

void OffscreenPresenter::MouseUp(uint32_t window, int x, int y, int button) {
  Inject(MouseEvent(InputEvent::Kind::kMouseUp, window, x, y, button));
}

void OffscreenPresenter::Click(uint32_t window, int x, int y, int button) {
  MouseDown(window, x, y, button);
  MouseUp(window, x, y, button);
}

void OffscreenPresenter::KeyDown(uint32_t window, uint16_t vk, uint8_t ch, bool shift, bool ctrl) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKeyDown;
  e.window = window;
  e.vk = vk;
  e.ch = ch;
  e.shift = shift;
  e.ctrl = ctrl;
  Inject(e);
}

void OffscreenPresenter::KeyUp(uint32_t window, uint16_t vk) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKeyUp;
  e.window = window;
  e.vk = vk;
  Inject(e);
}

// The key code of a letter is its capital: 'a' sends vk 65 with ch 97, 'A' sends 65 with 65 and
// shift set. A line feed is sent as a carriage return, 13 for both. Other characters use their own
// byte as key code.
void OffscreenPresenter::TypeText(uint32_t window, const std::string& text) {
  for (char c : text) {
    const uint8_t ch = static_cast<uint8_t>(c);
    uint16_t vk = ch;
    if (ch >= 'a' && ch <= 'z') vk = static_cast<uint16_t>(ch - 'a' + 'A');
    else if (ch == '\r' || ch == '\n') vk = 13;
    const bool shift = (ch >= 'A' && ch <= 'Z');
    KeyDown(window, vk, ch == '\n' ? '\r' : ch, shift, false);
    KeyUp(window, vk);
  }
}

void OffscreenPresenter::Close(uint32_t window) {
  InputEvent e;
  e.kind = InputEvent::Kind::kClose;
  e.window = window;
  Inject(e);
}

// The pointer leads into the map and holds until that window is destroyed; adding or removing
// other windows does not move it.
const OffscreenPresenter::WindowState* OffscreenPresenter::window(uint32_t id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

bool OffscreenPresenter::Snapshot(uint32_t id, const std::string& path, std::string* error) const {
  const WindowState* w = window(id);
  if (!w || !w->surface) {
    if (error) *error = "no such window";
    return false;
  }
  return gfx::WritePng(*w->surface, path, error);
}

bool DisplayNamed() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* v = std::getenv(var); v && *v) return true;
  }
  return false;
}

std::unique_ptr<Presenter> CreatePresenter(bool allow_display) {
  const char* force = std::getenv("QV_PRESENTER");
  if (force && std::strcmp(force, "offscreen") == 0) return std::make_unique<OffscreenPresenter>();
  // Asking for "sdl" overrides allow_display being false, but it does not rule out the offscreen
  // fallback below.
  const bool want_sdl = (force && std::strcmp(force, "sdl") == 0) || allow_display;
  if (want_sdl) {
    std::string err;
    if (auto p = CreateSdlPresenter(&err)) return p;
    // A display that is named but cannot be opened is worth a word: the window is missing.
    if ((force && std::strcmp(force, "sdl") == 0) || DisplayNamed()) {
      std::fprintf(stderr, "display: %s; running offscreen\n", err.c_str());
    }
  }
  return std::make_unique<OffscreenPresenter>();
}

}  // namespace qv::platform::present
