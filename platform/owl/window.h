// The window object: its set-up, paint and close hooks and the messages as it sees them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gui/gui.h"

namespace qv::platform::owl {

using gui::Hwnd;

// One message as a window object sees it. Handlers may set `result`.
struct Message {
  uint32_t message = 0;
  gui::WParam wparam = 0;
  gui::LParam lparam = 0;
  gui::LResult result = 0;
  int16_t X() const { return gui::LoSigned(lparam); }  // mouse messages
  int16_t Y() const { return gui::HiSigned(lparam); }
  uint16_t LParamLo() const { return gui::LoWord(lparam); }
  uint16_t LParamHi() const { return gui::HiWord(lparam); }
};

struct WindowAttr {
  std::string title;
  uint32_t style = gui::kWsOverlappedWindow;
  uint32_t ex_style = 0;
  int x = gui::kCwUseDefault;
  int y = gui::kCwUseDefault;
  int w = gui::kCwUseDefault;
  int h = gui::kCwUseDefault;
  int id = 0;
};

class Scroller;

// A window object. It owns its child objects (deleted with it) and its window (destroyed with it).
class Window {
 public:
  Window(Window* parent, std::string title);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowAttr attr;

  Hwnd hwnd() const { return hwnd_; }
  Window* parent() const { return parent_; }
  const std::vector<Window*>& children() const { return children_; }
  // The object behind a window handle, or nullptr.
  static Window* FromHandle(Hwnd hwnd);

  // The class: name and attributes. Registered on first use.
  virtual std::string GetClassName();
  // Default: double-clicks off, arrow cursor, no background brush.
  virtual void GetWindowClass(gui::WndClass& wc);

  // Creates the window, then calls SetupWindow. False when creation failed.
  bool Create();
  // After the window exists: creates the child windows whose objects exist.
  virtual void SetupWindow();
  // Whether the window may close: by default, when every child may.
  virtual bool CanClose();
  virtual void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps);

  // All messages pass here. Override and call the base for what you do not handle. The base
  // handles paint, close, destroy, scrolling (through the scroller), activation (focus restored
  // to the child that had it) and passes the rest to DefWindowProc.
  virtual void HandleMessage(Message& msg);
  // The system's own handling of a message.
  void DefaultProcessing(Message& msg);

  // Closes the window if CanClose: the main window ends the application.
  void CloseWindow();
  void Destroy();  // destroys the window, keeps the object
  void Show(int cmd);
  void SetCaption(const std::string& title);
  void Invalidate(bool erase = true) { gui::InvalidateRect(hwnd_, nullptr, erase); }
  void InvalidateRect(const gfx::Rect& r, bool erase) { gui::InvalidateRect(hwnd_, &r, erase); }
  gfx::Rect GetClientRect() const { return gui::GetClientRect(hwnd_); }
  void Post(uint32_t message, gui::WParam wp = 0, gui::LParam lp = 0) {
    gui::PostMessage(hwnd_, message, wp, lp);
  }

  // Takes ownership; replaces a previous scroller.
  void SetScroller(std::unique_ptr<Scroller> s);
  Scroller* scroller() const { return scroller_.get(); }

 protected:
  // Called when the window is being destroyed (the handle is still valid).
  virtual void OnDestroy() {}

 private:
  friend class Application;
  static gui::LResult StdWndProc(Hwnd hwnd, uint32_t message, gui::WParam wp, gui::LParam lp);
  void AddChild(Window* w);
  void RemoveChild(Window* w);

  Hwnd hwnd_ = 0;
  Window* parent_;
  std::vector<Window*> children_;
  std::unique_ptr<Scroller> scroller_;
  Hwnd focus_child_ = 0;
  bool deleting_ = false;
};

}  // namespace qv::platform::owl
