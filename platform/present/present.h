// Where the window layer's top-level windows appear and where its input comes from. Each top-level
// window is one surface (its client area); the caption and border belong to the presenter.
// Two presenters: SDL2 (real windows) and offscreen (no display, a virtual clock, input injected by
// tests, PNG snapshots).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"

namespace qv::platform::present {

enum class Cursor { kNone, kArrow, kWait, kIBeam, kCross };

struct InputEvent {
  enum class Kind {
    kMouseMove,
    kMouseDown,
    kMouseUp,
    kMouseWheel,  // wheel: + away from the user
    kKeyDown,
    kKeyUp,
    kChar,        // a character that did not come with a key-down (text input)
    kClose,       // the user asked to close the window
    kActivate,    // the window got the input focus of the display
    kDeactivate,
    kExpose,      // contents lost; repaint it all
  };
  Kind kind = Kind::kMouseMove;
  uint32_t window = 0;  // the top-level window's handle
  int x = 0;            // client coordinates of that window
  int y = 0;
  int button = 0;       // 1 left, 2 right, 3 middle
  int wheel = 0;
  uint16_t vk = 0;      // virtual key code of the program's platform
  uint8_t ch = 0;       // the character the key produces (8-bit), 0 when none
  bool shift = false;
  bool ctrl = false;
  uint32_t time = 0;    // when it happened, on the presenter's clock; 0: when it is taken
};

struct MessageBoxRequest {
  uint32_t owner = 0;
  std::string text;
  std::string caption;
  uint32_t type = 0;  // button set and icon bits
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual const char* Name() const = 0;

  virtual gfx::Size ScreenSize() const = 0;
  virtual int ScreenBitsPerPixel() const = 0;
  // Milliseconds from a fixed point: message times and timers.
  virtual uint32_t NowMs() = 0;

  // Top-level windows. `outer` is the window rectangle in screen coordinates (with caption and
  // border); `surface` is its client area and stays valid until DestroyWindow or the next Attach.
  virtual void CreateWindow(uint32_t id, const std::string& title, const gfx::Rect& outer,
                            std::shared_ptr<gfx::Bitmap> surface) = 0;
  virtual void DestroyWindow(uint32_t id) = 0;
  virtual void SetTitle(uint32_t id, const std::string& title) = 0;
  virtual void ShowWindow(uint32_t id, bool visible) = 0;
  virtual void MoveWindow(uint32_t id, const gfx::Rect& outer, std::shared_ptr<gfx::Bitmap> surface) = 0;
  // The surface changed inside `dirty` (client coordinates).
  virtual void Present(uint32_t id, const gfx::Rect& dirty) = 0;
  virtual void Raise(uint32_t id) = 0;
  // Puts `id` above the other windows without giving it the keyboard (an owned window over the
  // owner just raised).
  virtual void Restack(uint32_t id) { Raise(id); }

  virtual void SetCursor(Cursor c) = 0;
  virtual void SetCapture(bool on) = 0;

  // Takes the next input event without waiting.
  virtual bool PollEvent(InputEvent& ev) = 0;
  // Waits up to timeout_ms (negative: no limit) for an event. False when none came. The
  // offscreen presenter never waits: it moves its clock on by the timeout; with no limit and no
  // input it returns false at once (nothing will ever come).
  virtual bool WaitEvent(InputEvent& ev, int timeout_ms) = 0;

  // A modal message box; the result is the button pressed (1 OK, 2 Cancel, 6 Yes, 7 No).
  // Only asked when MessageBoxWindows() is false: otherwise the window layer shows the box as a
  // window of its own.
  virtual int MessageBox(const MessageBoxRequest& req) = 0;
  virtual bool MessageBoxWindows() const { return false; }

  // The desktop's clipboard as 8-bit text.
  virtual std::string GetClipboardText() { return clipboard_; }
  virtual void SetClipboardText(const std::string& text) { clipboard_ = text; }

  // The picture a desktop shows for a top-level window (its task bar entry); nullptr: none.
  virtual void SetIcon(uint32_t /*id*/, std::shared_ptr<const gfx::Bitmap> /*icon*/) {}
  // `id` (shown) belongs to `owner` (its transient-for), so that a desktop keeps it above its owner.
  virtual void SetModalFor(uint32_t /*id*/, uint32_t /*owner*/) {}

 private:
  std::string clipboard_;  // a presenter without a desktop keeps its own
};

// The offscreen presenter: deterministic, no display.
class OffscreenPresenter : public Presenter {
 public:
  // Size and depth from QV_SCREEN (default 800x600) and QV_SCREEN_BPP (default 24).
  OffscreenPresenter();
  OffscreenPresenter(gfx::Size screen, int bpp);
  const char* Name() const override { return "offscreen"; }

  gfx::Size ScreenSize() const override { return screen_; }
  int ScreenBitsPerPixel() const override { return bpp_; }
  uint32_t NowMs() override { return now_; }
  void CreateWindow(uint32_t id, const std::string& title, const gfx::Rect& outer,
                    std::shared_ptr<gfx::Bitmap> surface) override;
  void DestroyWindow(uint32_t id) override;
  void SetTitle(uint32_t id, const std::string& title) override;
  void ShowWindow(uint32_t id, bool visible) override;
  void MoveWindow(uint32_t id, const gfx::Rect& outer, std::shared_ptr<gfx::Bitmap> surface) override;
  void Present(uint32_t id, const gfx::Rect& dirty) override;
  void Raise(uint32_t id) override;
  void SetCursor(Cursor c) override { cursor_ = c; }
  void SetCapture(bool on) override { capture_ = on; }
  bool PollEvent(InputEvent& ev) override;
  bool WaitEvent(InputEvent& ev, int timeout_ms) override;
  int MessageBox(const MessageBoxRequest& req) override;
  bool MessageBoxWindows() const override { return box_windows_; }
  void SetIcon(uint32_t id, std::shared_ptr<const gfx::Bitmap> icon) override;
  void SetModalFor(uint32_t id, uint32_t owner) override;

  // --- for tests ---
  void AdvanceTime(uint32_t ms) { now_ += ms; }
  void Inject(const InputEvent& ev) { input_.push_back(ev); }
  void MouseMove(uint32_t window, int x, int y);
  void MouseDown(uint32_t window, int x, int y, int button = 1);
  void MouseUp(uint32_t window, int x, int y, int button = 1);
  void Click(uint32_t window, int x, int y, int button = 1);  // down and up at one point
  void KeyDown(uint32_t window, uint16_t vk, uint8_t ch = 0, bool shift = false, bool ctrl = false);
  void KeyUp(uint32_t window, uint16_t vk);
  // A key press for each character: key-down (translated into the character) and key-up.
  void TypeText(uint32_t window, const std::string& text);
  void Close(uint32_t window);
  size_t PendingInput() const { return input_.size(); }

  // Answers for the next message boxes, in order; without one, the first button is pressed.
  void AnswerMessageBox(int answer) { answers_.push_back(answer); }
  const std::vector<MessageBoxRequest>& message_boxes() const { return boxes_; }
  // With true, message boxes are real windows of the layer, as on a display: the queue above is
  // neither asked nor filled, and the test answers them with input (see WhenIdle).
  void UseMessageBoxWindows(bool on) { box_windows_ = on; }
  // Runs `action` the next time the program waits for input and none is left: the moment a person
  // would look at the screen and act (a modal window is up and painted). Actions run in order
  // until one of them leaves input; they usually inject some.
  void WhenIdle(std::function<void()> action) { idle_.push_back(std::move(action)); }
  size_t PendingIdleActions() const { return idle_.size(); }

  struct WindowState {
    std::string title;
    gfx::Rect outer;
    bool visible = false;
    std::shared_ptr<gfx::Bitmap> surface;
    int presents = 0;
    std::shared_ptr<const gfx::Bitmap> icon;
    uint32_t modal_for = 0;
  };
  const std::map<uint32_t, WindowState>& windows() const { return windows_; }
  const WindowState* window(uint32_t id) const;
  std::vector<uint32_t> z_order() const { return z_; }  // bottom first
  Cursor cursor() const { return cursor_; }
  bool capture() const { return capture_; }
  // The client area of a top-level window as a PNG file.
  bool Snapshot(uint32_t id, const std::string& path, std::string* error = nullptr) const;

 private:
  gfx::Size screen_;
  int bpp_;
  uint32_t now_ = 1000;
  std::deque<InputEvent> input_;
  std::deque<int> answers_;
  std::vector<MessageBoxRequest> boxes_;
  bool box_windows_ = false;
  std::deque<std::function<void()>> idle_;
  std::map<uint32_t, WindowState> windows_;
  std::vector<uint32_t> z_;
  Cursor cursor_ = Cursor::kArrow;
  bool capture_ = false;
};

// The SDL2 presenter; nullptr (and the reason in *error) when no display can be opened.
std::unique_ptr<Presenter> CreateSdlPresenter(std::string* error = nullptr);

// DISPLAY or WAYLAND_DISPLAY names a display (set, not empty).
bool DisplayNamed();

// QV_PRESENTER=offscreen|sdl forces one; otherwise SDL2 when a display can be opened and
// `allow_display`, else offscreen (said on stderr when a display is named but cannot be opened).
std::unique_ptr<Presenter> CreatePresenter(bool allow_display = true);

// QV_SCREEN=WxH and QV_SCREEN_BPP=4|8|24 (anything else: 24) from the environment.
bool ScreenSizeFromEnv(gfx::Size* size);
int ScreenBppFromEnv();

}  // namespace qv::platform::present
