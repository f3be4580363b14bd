// The small class library the programs' windows derive from: the application and its message
// loop, the window object with its set-up, paint and close hooks, the scroller, the single-line
// edit control, a push button, modal dialogs and the standard input dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/font.h"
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
class Window;

class Application {
 public:
  // Installs the foundation's message pump (one message, without waiting) and becomes current.
  explicit Application(std::string name);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Current();
  const std::string& name() const { return name_; }

  // Creates the main window object (the program's override); the default makes a plain window
  // unless one was set.
  virtual void InitMainWindow();
  // InitMainWindow, then creates and shows the main window.
  virtual bool InitInstance();
  // InitInstance and the message loop; the result is the quit message's exit code.
  int Run();
  // The message loop alone, until the quit message.
  int MessageLoop();
  // Handles what is waiting without waiting (tests); false once the quit message was met.
  bool PumpWaiting();
  bool quit() const { return quit_; }
  int exit_code() const { return exit_code_; }

  Window* main_window() const { return main_window_.get(); }
  void SetMainWindow(std::unique_ptr<Window> w);
  // Creates the window of an object (and its children's); false when that fails.
  bool MakeWindow(Window* w);
  // Runs a modal dialog to its end; the result is its end code (kIdCancel when it cannot start).
  int ExecDialog(class Dialog* d);
  // The main window's CanClose.
  virtual bool CanClose();

 private:
  std::string name_;
  std::unique_ptr<Window> main_window_;
  bool quit_ = false;
  int exit_code_ = 0;
};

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

// Scrolling in units. Positions run from 0 to the range. With auto_org the paint context's
// viewport origin follows the position; without it the window draws every row where it belongs.
class Scroller {
 public:
  Scroller(Window* window, int x_unit, int y_unit, int x_range, int y_range);
  virtual ~Scroller() = default;

  Window* window() const { return window_; }
  int x_unit, y_unit;
  int x_range, y_range;
  int x_pos = 0, y_pos = 0;
  int x_line = 1, y_line = 1;
  int x_page = 1, y_page = 1;  // recomputed from the client size
  bool auto_org = true;
  bool auto_mode = true;
  bool track_mode = true;
  bool has_h_scroll_bar = false;
  bool has_v_scroll_bar = false;

  void SetUnits(int x_unit, int y_unit);
  void SetRange(int x_range, int y_range);  // clamps the position; updates the scroll bars
  void SetPageSize();                       // from the client size
  void SetSBarRange();
  void ScrollTo(int x, int y);  // clamped; repaints when it moved
  void ScrollBy(int dx, int dy) { ScrollTo(x_pos + dx, y_pos + dy); }
  void VScroll(uint32_t code, int thumb);
  void HScroll(uint32_t code, int thumb);
  // Around painting: the viewport origin when auto_org.
  void BeginView(gfx::DeviceContext& dc, const gui::PaintStruct& ps);
  void EndView();
  bool IsVisibleRect(int x, int y, int w, int h) const;  // in units

 private:
  Window* window_;
};

// Single-line edit: automatic horizontal scroll, optional password style, selection, caret, tab
// stop. Key handling: Left, Right, Home, End (with Shift: selection), Backspace, Delete, typed
// characters; a click places the caret and a drag selects.
class Edit : public Window {
 public:
  enum : uint32_t { kEsLeft = 0, kEsPassword = 0x0020, kEsAutoHScroll = 0x0080 };
  static constexpr int kDefaultLimit = 30000;
  // text_len counts the terminating NUL as the class library did: at most text_len - 1 characters
  // can be typed (below 2: the control's default limit). A text given to the control is never cut.
  Edit(Window* parent, int id, const std::string& text, int x, int y, int w, int h, int text_len);

  std::string GetClassName() override { return "QVEDIT"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void SetupWindow() override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(Message& msg) override;

  std::string GetText() const;
  void SetText(const std::string& text);  // caret to the end, nothing selected
  // Positions are clamped; end past the text selects to its end (0, 999 selects all).
  void SetSelection(int start, int end);
  void GetSelection(int* start, int* end) const;
  int caret() const { return caret_; }
  int scroll() const { return first_visible_; }
  int max_length() const { return text_len_ > 1 ? text_len_ - 1 : kDefaultLimit; }
  void SetMaxLength(int chars) { text_len_ = chars + 1; }
  void Insert(const std::string& s);  // replaces the selection
  bool IsPassword() const;
  // The font the control draws in (default: the system font).
  void SetFont(std::shared_ptr<gfx::Font> f) { font_ = std::move(f); }

 protected:
  // The control's own key handling, for subclasses that take some keys first.
  void KeyDown(uint16_t vk);
  void Char(uint8_t ch);

 private:
  std::string DisplayText() const;
  int PosFromX(int x) const;
  void EnsureCaretVisible();
  void DeleteSelection();
  void SyncTitle();  // the window's text follows the control's

  int text_len_;
  bool syncing_ = false;
  std::string text_;
  int caret_ = 0;
  int anchor_ = 0;
  int first_visible_ = 0;
  bool dragging_ = false;
  std::shared_ptr<gfx::Font> font_;
};

// A push button: draws its caption, posts kWmCommand (word parameter: its id) to its parent on a
// completed click.
class Button : public Window {
 public:
  Button(Window* parent, int id, const std::string& caption, int x, int y, int w, int h, bool is_default);
  std::string GetClassName() override { return "QVBUTTON"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(Message& msg) override;
  bool pressed() const { return pressed_; }

 private:
  bool down_ = false;
  bool pressed_ = false;
  bool is_default_;
};

// A modal dialog window: a popup with a caption over its owner, which is disabled while it runs.
// Enter presses OK, Escape Cancel.
class Dialog : public Window {
 public:
  Dialog(Window* parent, std::string title);
  std::string GetClassName() override { return "QVDIALOG"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(Message& msg) override;
  // kIdOk runs CanClose and TransferData first.
  virtual void Ok();
  virtual void Cancel();
  virtual void TransferData() {}
  void EndDialog(int code);
  bool ended() const { return ended_; }
  int end_code() const { return end_code_; }

 private:
  bool ended_ = false;
  int end_code_ = gui::kIdCancel;
};

// The standard input dialog: caption, prompt, initial text, at most buffer_size - 1 characters.
// On OK the entered text is in text().
class InputDialog : public Dialog {
 public:
  InputDialog(Window* parent, const std::string& caption, const std::string& prompt,
              const std::string& initial, int buffer_size);
  void SetupWindow() override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void TransferData() override;
  const std::string& text() const { return text_; }
  Edit* edit() const { return edit_; }

 private:
  std::string prompt_;
  std::string text_;
  Edit* edit_;
};

}  // namespace qv::platform::owl
