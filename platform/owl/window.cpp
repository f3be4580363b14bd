/*
 * Ties a Window object to a system window and turns its messages into virtual calls. Create makes
 * the window, and StdWndProc finds the object through the pointer stored with the handle and
 * passes messages to HandleMessage. Objects form a tree: set-up creates the children's windows,
 * and the destructor deletes the children still listed. A handle of 0 means the object has no
 * window, and Create may then be called.
 */
#include "platform/owl/window.h"

#include <algorithm>
#include <vector>

#include "platform/owl/app_internal.h"
#include "platform/owl/scroller.h"

namespace qv::platform::owl {

using namespace detail;

namespace {

// Messages arrive before CreateWindow returns the handle, so StdWndProc needs another way to find
// their object.
Window* g_creating = nullptr;  // the object whose window is being created

}  // namespace

Window::Window(Window* parent, std::string title) : parent_(parent) {
  attr.title = std::move(title);
  if (parent_) {
    attr.style = gui::kWsChild | gui::kWsVisible;
    parent_->AddChild(this);
  }
}

Window::~Window() {
  // While this is set, messages get default processing and dying children leave the parent's list
  // alone.
  deleting_ = true;
  if (hwnd_) {
    gui::SetWindowData(hwnd_, nullptr);
    const Hwnd h = hwnd_;
    hwnd_ = 0;
    // The children's objects are unbound first so that none of them hears of its window's end
    // while half destroyed.
    std::vector<Window*> stack(children_.begin(), children_.end());
    while (!stack.empty()) {
      Window* c = stack.back();
      stack.pop_back();
      if (c->hwnd_) gui::SetWindowData(c->hwnd_, nullptr);
      c->hwnd_ = 0;
      stack.insert(stack.end(), c->children_.begin(), c->children_.end());
    }
    gui::DestroyWindow(h);
  }
  std::vector<Window*> kids = children_;
  for (Window* c : kids) delete c;
  if (parent_ && !parent_->deleting_) parent_->RemoveChild(this);
}

void Window::AddChild(Window* w) { children_.push_back(w); }
void Window::RemoveChild(Window* w) { std::erase(children_, w); }

Window* Window::FromHandle(Hwnd hwnd) { return static_cast<Window*>(gui::GetWindowData(hwnd)); }

std::string Window::GetClassName() { return "QVWINDOW"; }

void Window::GetWindowClass(gui::WndClass& wc) {
  wc.style = 0;
  wc.cursor = gui::Cursor::kArrow;
  wc.has_background = false;
}

bool Window::Create() {
  if (hwnd_) return true;
  if (parent_ && !parent_->hwnd_) return false;
  const std::string cls = GetClassName();
  if (!gui::IsClassRegistered(cls)) {
    gui::WndClass wc;
    wc.name = cls;
    GetWindowClass(wc);
    // Name and procedure are set after the hook, so an override cannot change them.
    wc.name = cls;
    wc.proc = &Window::StdWndProc;
    gui::RegisterClass(wc);
  }
  gui::CreateParams p;
  p.class_name = cls;
  p.title = attr.title;
  p.style = attr.style;
  p.ex_style = attr.ex_style;
  p.x = attr.x;
  p.y = attr.y;
  p.width = attr.w;
  p.height = attr.h;
  p.parent = parent_ ? parent_->hwnd_ : 0;
  p.id = attr.id;
  // Creating a window can lead to creating another, so the outer object is put back afterwards.
  Window* outer = g_creating;
  g_creating = this;
  const Hwnd h = gui::CreateWindow(p);
  g_creating = outer;
  if (!h) {
    hwnd_ = 0;
    return false;
  }
  hwnd_ = h;
  gui::SetWindowData(h, this);
  if (scroller_) {
    scroller_->SetPageSize();
    scroller_->SetSBarRange();
  }
  SetupWindow();
  // Set-up code may already have destroyed the window, so its existence is checked again.
  return gui::IsWindow(h);
}

void Window::SetupWindow() {
  // Works on a copy because a child's set-up may add to the list.
  std::vector<Window*> kids = children_;
  for (Window* c : kids)
    if (!c->hwnd_) c->Create();
}

bool Window::CanClose() {
  for (Window* c : children_)
    if (c->hwnd_ && !c->CanClose()) return false;
  return true;
}

void Window::Paint(gfx::DeviceContext&, const gui::PaintStruct&) {}

void Window::DefaultProcessing(Message& msg) {
  msg.result = gui::DefWindowProc(hwnd_, msg.message, msg.wparam, msg.lparam);
}

void Window::HandleMessage(Message& msg) {
  switch (msg.message) {
    case gui::kWmPaint: {
      gui::PaintStruct ps;
      gfx::DeviceContext* dc = gui::BeginPaint(hwnd_, ps);
      if (dc) {
        if (scroller_) scroller_->BeginView(*dc, ps);
        Paint(*dc, ps);
        if (scroller_) scroller_->EndView();
      }
      gui::EndPaint(hwnd_, ps);
      return;
    }
    case gui::kWmClose:
      CloseWindow();
      return;
    case gui::kWmDestroy:
      OnDestroy();
      // Only the main window's end stops the message loop.
      if (g_app && g_app->main_window() == this) gui::PostQuitMessage(0);
      DefaultProcessing(msg);
      return;
    case gui::kWmVScroll:
      if (scroller_) scroller_->VScroll(msg.wparam, gui::LoSigned(msg.lparam));
      else DefaultProcessing(msg);
      return;
    case gui::kWmHScroll:
      if (scroller_) scroller_->HScroll(msg.wparam, gui::LoSigned(msg.lparam));
      else DefaultProcessing(msg);
      return;
    case gui::kWmSize:
      if (scroller_) scroller_->SetPageSize();
      DefaultProcessing(msg);
      return;
    case gui::kWmActivate:
      // Losing activation remembers which inner control had the focus. Regaining it restores that
      // control, provided it still exists, belongs to this window and is visible.
      if (gui::LoWord(msg.wparam) == gui::kWaInactive) {
        const Hwnd f = gui::GetFocus();
        if (f && f != hwnd_ && gui::GetTopLevel(f) == hwnd_) focus_child_ = f;
        DefaultProcessing(msg);
      } else if (focus_child_ && gui::IsWindow(focus_child_) && gui::GetTopLevel(focus_child_) == hwnd_ &&
                 gui::IsWindowVisible(focus_child_)) {
        gui::SetFocus(focus_child_);
      } else {
        DefaultProcessing(msg);
      }
      return;
    default:
      DefaultProcessing(msg);
  }
}

gui::LResult Window::StdWndProc(Hwnd h, uint32_t message, gui::WParam wp, gui::LParam lp) {
  Window* w = FromHandle(h);
  // The first message of a new window binds the object to its handle. Once the object has one,
  // other unknown handles get default processing.
  if (!w && g_creating && !g_creating->hwnd_) {
    w = g_creating;
    w->hwnd_ = h;
    gui::SetWindowData(h, w);
  }
  if (!w || w->deleting_) return gui::DefWindowProc(h, message, wp, lp);
  Message msg{message, wp, lp, 0};
  w->HandleMessage(msg);
  // The handler may have deleted the object. Its destructor clears the stored pointer, so the
  // comparison fails before w is touched.
  if (message == gui::kWmDestroy && FromHandle(h) == w) {
    gui::SetWindowData(h, nullptr);
    w->hwnd_ = 0;
  }
  return msg.result;
}

void Window::CloseWindow() {
  if (g_app && g_app->main_window() == this) {
    // For the main window the application decides, not the window alone.
    if (g_app->CanClose()) Destroy();
  } else if (CanClose()) {
    Destroy();
  }
}

void Window::Destroy() {
  if (hwnd_) gui::DestroyWindow(hwnd_);
}

void Window::Show(int cmd) {
  if (hwnd_) gui::ShowWindow(hwnd_, cmd);
}

void Window::SetCaption(const std::string& title) {
  attr.title = title;
  if (hwnd_) gui::SetWindowText(hwnd_, title);
}

void Window::SetScroller(std::unique_ptr<Scroller> s) {
  scroller_ = std::move(s);
  // Without a window yet, Create does this later.
  if (scroller_ && hwnd_) {
    scroller_->SetPageSize();
    scroller_->SetSBarRange();
  }
}

}  // namespace qv::platform::owl
