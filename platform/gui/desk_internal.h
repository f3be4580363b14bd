// The window system's state and the helpers its parts share. Only the layer's own sources
// include this.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace qv::platform::gui {

using gfx::Region;

namespace detail {

std::string Lower(const std::string& s);

struct ScrollInfo {
  int min = 0;
  int max = 100;
  int pos = 0;
};

struct Window {
  Hwnd hwnd = 0;
  std::string class_key;  // lower-case class name
  WndProc proc;           // nullptr: the class's
  std::string title;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  int id = 0;
  Hwnd parent = 0;               // children: the parent; top-level: the owner
  std::vector<Hwnd> children;    // bottom first
  std::vector<Hwnd> owned;       // popups owned by this window
  Rect rect;                     // children: in the parent's client area; top-level: screen
  bool enabled = true;
  bool destroying = false;
  Region update;                 // client coordinates
  bool erase = false;
  void* data = nullptr;
  std::vector<std::unique_ptr<gfx::DeviceContext>> dcs;
  std::shared_ptr<gfx::Bitmap> surface;  // top-level: the area inside caption and border
  ScrollInfo vbar, hbar;
  bool IsChild() const { return (style & kWsChild) != 0; }
  bool Visible() const { return (style & kWsVisible) != 0; }
};

struct Timer {
  Hwnd hwnd;
  uint32_t id;
  uint32_t period;
  uint32_t next;
  uint64_t order;
};

struct ScrollDrag {
  Hwnd hwnd = 0;
  int bar = kSbVert;
  bool thumb = false;
  int grab = 0;  // pointer offset inside the thumb
  int last_pos = 0;
};

class Desktop {
 public:
  explicit Desktop(std::unique_ptr<present::Presenter> p) : presenter_(std::move(p)) {
    gfx::SetScreenBitsPerPixel(presenter_->ScreenBitsPerPixel());
    gfx::SetScreenSize(presenter_->ScreenSize());
  }

  present::Presenter& presenter() { return *presenter_; }

  std::map<std::string, WndClass> classes;
  // By handle: every path of the layer looks windows up, and handles are small numbers.
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<Hwnd> top_levels;  // creation order
  std::deque<Msg> posted;
  std::deque<Msg> input;
  // The presenter's events set aside while only paints were taken, to come before any newer.
  std::deque<present::InputEvent> held_input;
  std::vector<Timer> timers;
  uint64_t timer_order = 0;
  Hwnd next_handle = 1;
  Hwnd capture = 0;
  Hwnd focus = 0;
  Hwnd active = 0;
  Cursor cursor = Cursor::kArrow;
  std::map<int, bool> keys;
  Point cursor_pos;
  uint32_t message_time = 0;
  // Double-click tracking.
  Hwnd last_down_hwnd = 0;
  uint32_t last_down_msg = 0;
  uint32_t last_down_time = 0;
  Point last_down_pt;
  ScrollDrag drag;
  std::set<Hwnd> dirty;  // top-level surfaces changed since last presented
  // What screen contexts draw on: shared, as nothing ever shows it, and made once, as measuring
  // text makes one for each button.
  std::shared_ptr<gfx::Bitmap> screen;

  Window* Get(Hwnd h) {
    Window* w = GetEvenDying(h);
    return w && !w->destroying ? w : nullptr;
  }
  Window* GetEvenDying(Hwnd h) { return h < windows.size() ? windows[h].get() : nullptr; }
  void Keep(std::unique_ptr<Window> w) {
    const Hwnd h = w->hwnd;
    if (h >= windows.size()) windows.resize(h + 1);
    windows[h] = std::move(w);
  }
  void Drop(Hwnd h) {
    if (h < windows.size()) windows[h].reset();
  }

  Hwnd NewHandle() {
    for (;;) {
      Hwnd h = next_handle++;
      if (next_handle >= 65535) next_handle = 1;
      if (h != 0 && h != 65535 && !GetEvenDying(h)) return h;
    }
  }

 private:
  std::unique_ptr<present::Presenter> presenter_;
};

Desktop& D();

// geometry
bool HasCaption(const Window& w);
Rect Insets(const Window& w);
Size ClientSize(const Window& w);
Size SurfaceSize(const Window& w);
Window* TopOf(Window* w);
Point ClientOrigin(const Window& w);
Rect WindowInSurface(const Window& w);
bool ShownChain(const Window& w);
Region ClientVisible(const Window& w);
void MarkDirty(const Window& w);

// non-client: border and scroll bars
struct BarGeometry {
  Rect bar;       // surface coordinates
  Rect up, down;  // arrow boxes
  Rect thumb;     // empty when the range is empty
  int track_len = 0;
};
BarGeometry VBar(const Window& w);
void DrawNonClient(Window& w);
void ScrollBarMouse(Window& w, const present::InputEvent& ev, Point sp);

// invalidation and painting
void InvalidateRegion(Window& w, Region r, bool erase);
void InvalidateAll(Window& w, bool erase);
void InvalidateUnder(Window& child, const Rect& r);
Window* NextPaint();
void PresentDirty();

// activation and focus
bool IsInside(Hwnd h, Hwnd ancestor);
Hwnd Activate(Hwnd h, uint32_t code);
// The top-level window that owns `w` (0: none, or `w` is a child).
Hwnd OwnerOf(const Window& w);
// Puts the shown windows `owner` owns, directly or through others, above it.
void RaiseOwned(Hwnd owner);
void ActivateAnother(Hwnd leaving);

// input
void PushInput(Hwnd h, uint32_t message, WParam wp, LParam lp, uint8_t ch = 0);
void ConvertInput(const present::InputEvent& ev);

}  // namespace detail
}  // namespace qv::platform::gui
