/*
 * Binds C++ objects to native windows and runs the message loops that drive them. A loop
 * dispatches each message to StdWndProc, which finds the object stored with the handle and calls
 * its virtual HandleMessage; painting, scrolling, typing and clicks branch off from there. Create
 * makes the native window and then SetupWindow, which creates the children, so a parent needs its
 * handle before its children can have theirs. Parents own their child objects. A modal dialog runs
 * in a nested loop in ExecDialog until Ok or Cancel marks it ended.
 */
#include "platform/owl/owl.h"

#include <algorithm>

#include "foundation/timeslice.h"

namespace qv::platform::owl {

namespace {

Application* g_app = nullptr;
Window* g_creating = nullptr;  // the object whose window is being created

// Handles at most one waiting message and never waits for one. A quit message is taken off the
// queue here, so the caller learns of it from kQuit alone.
foundation::PumpResult PumpOne() {
  gui::Msg m;
  if (!gui::PeekMessage(m, 0, 0, 0, gui::kPmRemove)) return foundation::PumpResult::kNone;
  gui::TranslateMessage(m);
  gui::DispatchMessage(m);
  return m.message == gui::kWmQuit ? foundation::PumpResult::kQuit : foundation::PumpResult::kHandled;
}

}  // namespace

// --- Application ------------------------------------------------------------------------------

Application::Application(std::string name) : name_(std::move(name)) {
  g_app = this;
  foundation::SetMessagePump(&PumpOne);
}

Application::~Application() {
  // The main window goes while g_app is still set, so code run by its destruction can still use
  // Current(). The check below leaves g_app and the pump alone if a later Application has replaced
  // this one.
  main_window_.reset();
  if (g_app == this) {
    g_app = nullptr;
    foundation::SetMessagePump(nullptr);
  }
}

Application* Application::Current() { return g_app; }

void Application::InitMainWindow() {
  if (!main_window_) SetMainWindow(std::make_unique<Window>(nullptr, name_));
}

bool Application::InitInstance() {
  InitMainWindow();
  if (!main_window_ || !MakeWindow(main_window_.get())) return false;
  main_window_->Show(gui::kSwShowNormal);
  return true;
}

int Application::Run() {
  if (!InitInstance()) return 1;
  return MessageLoop();
}

int Application::MessageLoop() {
  gui::Msg m;
  while (gui::GetMessage(m)) {
    gui::TranslateMessage(m);
    gui::DispatchMessage(m);
  }
  // GetMessage returns false for the quit message, whose wparam carries the exit code.
  quit_ = true;
  exit_code_ = static_cast<int>(m.wparam);
  return exit_code_;
}

// Drains the queue without waiting, for code that is busy but must stay responsive. Returns false
// once a quit has been seen, and on later calls too, because quit_ stays set.
bool Application::PumpWaiting() {
  gui::Msg m;
  while (gui::PeekMessage(m, 0, 0, 0, gui::kPmRemove)) {
    if (m.message == gui::kWmQuit) {
      quit_ = true;
      exit_code_ = static_cast<int>(m.wparam);
      return false;
    }
    gui::TranslateMessage(m);
    gui::DispatchMessage(m);
  }
  return !quit_;
}

void Application::SetMainWindow(std::unique_ptr<Window> w) { main_window_ = std::move(w); }

bool Application::MakeWindow(Window* w) { return w && w->Create(); }

bool Application::CanClose() { return !main_window_ || main_window_->CanClose(); }

namespace {

// The keys a dialog takes before its controls: Enter, Escape, and Tab between tab stops.
bool DialogKey(Dialog* d, const gui::Msg& m) {
  if (m.message != gui::kWmKeyDown) return false;
  // Keys for windows outside this dialog's top-level window go on to normal dispatch.
  if (!gui::IsWindow(m.hwnd) || gui::GetTopLevel(m.hwnd) != d->hwnd()) return false;
  switch (m.wparam) {
    case gui::kVkReturn: d->Ok(); return true;
    case gui::kVkEscape: d->Cancel(); return true;
    case gui::kVkTab: {
      std::vector<Hwnd> stops;
      for (Window* c : d->children())
        if (c->hwnd() && (gui::GetStyle(c->hwnd()) & gui::kWsTabStop) && gui::IsWindowVisible(c->hwnd()))
          stops.push_back(c->hwnd());
      // With no tab stop the Tab is still swallowed, which also keeps the modulo below from
      // dividing by zero.
      if (stops.empty()) return true;
      auto it = std::find(stops.begin(), stops.end(), gui::GetFocus());
      const bool back = gui::GetKeyState(gui::kVkShift) < 0;
      size_t i = it == stops.end() ? 0 : static_cast<size_t>(it - stops.begin());
      // Wraps at both ends: with three stops, Tab on index 2 gives (2 + 1) % 3 = 0 and Shift+Tab
      // on index 0 gives (0 + 2) % 3 = 2. If the focus is on none of them, the first stop gets it.
      i = it == stops.end() ? 0 : back ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
      gui::SetFocus(stops[i]);
      if (auto* e = dynamic_cast<Edit*>(Window::FromHandle(stops[i]))) e->SetSelection(0, 32767);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Runs the dialog modally and returns its end code, or kIdCancel if it is null, can't be created,
// or loses its window without Ok or Cancel. The caller keeps ownership of the object; only the
// native window is destroyed here.
int Application::ExecDialog(Dialog* d) {
  if (!d || !d->Create()) return gui::kIdCancel;
  // The parent may be a child control, so its top-level window is the one to disable.
  const Hwnd owner = d->parent() && d->parent()->hwnd() ? gui::GetTopLevel(d->parent()->hwnd()) : 0;
  if (owner) gui::EnableWindow(owner, false);
  gui::Msg m;
  bool quit = false;
  while (!d->ended() && gui::IsWindow(d->hwnd())) {
    if (!gui::GetMessage(m)) {
      quit = true;
      break;
    }
    if (DialogKey(d, m)) continue;
    gui::TranslateMessage(m);
    gui::DispatchMessage(m);
  }
  // The owner is enabled before the dialog's window goes, since a disabled window can't take the
  // activation back.
  if (owner) gui::EnableWindow(owner, true);
  d->Destroy();
  if (owner && gui::IsWindow(owner)) gui::SetActiveWindow(owner);
  // This loop consumed the quit message, so it is posted again with the same exit code for the
  // outer loop to end as well.
  if (quit) gui::PostQuitMessage(static_cast<int>(m.wparam));
  return d->ended() ? d->end_code() : gui::kIdCancel;
}

// --- Window -----------------------------------------------------------------------------------

Window::Window(Window* parent, std::string title) : parent_(parent) {
  attr.title = std::move(title);
  // A child joins its parent's list, and the parent's destructor deletes whatever is still in it.
  // An object on the stack, such as a local dialog, must therefore be destroyed before its parent;
  // its own destructor then takes it off the list.
  if (parent_) {
    attr.style = gui::kWsChild | gui::kWsVisible;
    parent_->AddChild(this);
  }
}

Window::~Window() {
  // From here on StdWndProc sends this object's messages to default processing, and children being
  // deleted don't call RemoveChild on it.
  deleting_ = true;
  if (hwnd_) {
    gui::SetWindowData(hwnd_, nullptr);
    const Hwnd h = hwnd_;
    hwnd_ = 0;
    // The children's objects are unbound first so that none of them hears of its window's end
    // while half destroyed.
    std::vector<Window*> stack(children_.begin(), children_.end());
    // Walks the whole subtree, not just the direct children. With their handles zeroed, the
    // descendants' destructors skip the native calls, and the one DestroyWindow below takes all
    // the native windows down.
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
  // No background comes from the class, so a Paint override that needs one fills it itself, as
  // Edit and Dialog do.
  wc.has_background = false;
}

// Calling it again on a window that exists does nothing and returns true. It fails if the parent
// has no handle yet.
bool Window::Create() {
  if (hwnd_) return true;
  if (parent_ && !parent_->hwnd_) return false;
  const std::string cls = GetClassName();
  // A class is registered once per name, with the settings of the first object created under it. A
  // subclass that changes GetWindowClass therefore needs its own GetClassName.
  if (!gui::IsClassRegistered(cls)) {
    gui::WndClass wc;
    wc.name = cls;
    GetWindowClass(wc);
    // Set again in case the override changed the name; CreateWindow below looks the class up under
    // cls.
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
  // Creation can nest when a message handler creates another window, so the outer object is put
  // back afterwards.
  Window* outer = g_creating;
  g_creating = this;
  const Hwnd h = gui::CreateWindow(p);
  g_creating = outer;
  if (!h) {
    // StdWndProc may already have bound a handle during the failed attempt.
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
  // SetupWindow may have destroyed the window, in which case Create reports failure.
  return gui::IsWindow(h);
}

// Creates the children that have no window yet. An override must call this before it uses a
// child's handle. The list is copied because creating a child may change it, and a child that
// fails to create doesn't stop the others.
void Window::SetupWindow() {
  std::vector<Window*> kids = children_;
  for (Window* c : kids)
    if (!c->hwnd_) c->Create();
}

// One refusal anywhere in the tree keeps the window open; children without a window aren't asked.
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
        // The scroller moves the drawing origin first, so Paint can draw in unscrolled
        // coordinates.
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
      // The end of the main window ends the program: the posted quit makes MessageLoop return.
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
      // On losing activation, the descendant that has the focus is remembered, and on the next
      // activation it gets the focus back. The handle is checked again at that point because the
      // control may have been destroyed, moved or hidden in between.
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
  // The first messages arrive while CreateWindow is still running, before Create knows the handle,
  // so the object is bound here. The test on hwnd_ stops an object that is already bound from
  // being tied to a second window.
  if (!w && g_creating && !g_creating->hwnd_) {
    w = g_creating;
    w->hwnd_ = h;
    gui::SetWindowData(h, w);
  }
  if (!w || w->deleting_) return gui::DefWindowProc(h, message, wp, lp);
  Message msg{message, wp, lp, 0};
  w->HandleMessage(msg);
  // A handler may delete its own object. The destructor then has cleared the binding, the
  // comparison fails, and w isn't touched again. Otherwise the object outlives its window, and its
  // zeroed handle lets Create run anew.
  if (message == gui::kWmDestroy && FromHandle(h) == w) {
    gui::SetWindowData(h, nullptr);
    w->hwnd_ = 0;
  }
  return msg.result;
}

void Window::CloseWindow() {
  // The main window is asked through Application::CanClose, so the application has its say; any
  // other window answers for itself.
  if (g_app && g_app->main_window() == this) {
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

// Takes ownership and replaces the previous scroller; null removes it. Before the window exists
// the setup is left to Create.
void Window::SetScroller(std::unique_ptr<Scroller> s) {
  scroller_ = std::move(s);
  if (scroller_ && hwnd_) {
    scroller_->SetPageSize();
    scroller_->SetSBarRange();
  }
}

// --- Scroller ---------------------------------------------------------------------------------

Scroller::Scroller(Window* window, int xu, int yu, int xr, int yr)
    : x_unit(std::max(1, xu)), y_unit(std::max(1, yu)), x_range(std::max(0, xr)), y_range(std::max(0, yr)),
      window_(window) {
  // The bars are read from the style once, so the style must be set before the scroller is built.
  // Units are kept at 1 or more because SetPageSize divides by them.
  has_h_scroll_bar = (window->attr.style & gui::kWsHScroll) != 0;
  has_v_scroll_bar = (window->attr.style & gui::kWsVScroll) != 0;
}

void Scroller::SetUnits(int xu, int yu) {
  x_unit = std::max(1, xu);
  y_unit = std::max(1, yu);
  SetPageSize();
}

void Scroller::SetRange(int xr, int yr) {
  x_range = std::max(0, xr);
  y_range = std::max(0, yr);
  // A shrunken range pulls the position back: position 40 with a new range of 25 becomes 25.
  x_pos = std::clamp(x_pos, 0, x_range);
  y_pos = std::clamp(y_pos, 0, y_range);
  SetSBarRange();
}

void Scroller::SetPageSize() {
  if (!window_->hwnd()) return;
  const gfx::Rect r = window_->GetClientRect();
  // Pages count whole units: a client height of 475 with y_unit 16 gives 29. The minimum of 1
  // keeps paging moving in a very small window.
  x_page = std::max(1, r.Width() / x_unit);
  y_page = std::max(1, r.Height() / y_unit);
}

void Scroller::SetSBarRange() {
  const Hwnd h = window_->hwnd();
  if (!h) return;
  if (has_h_scroll_bar) {
    // The range is set without a redraw, and the position call that follows draws the bar once.
    gui::SetScrollRange(h, gui::kSbHorz, 0, x_range, false);
    gui::SetScrollPos(h, gui::kSbHorz, x_pos, true);
  }
  if (has_v_scroll_bar) {
    gui::SetScrollRange(h, gui::kSbVert, 0, y_range, false);
    gui::SetScrollPos(h, gui::kSbVert, y_pos, true);
  }
}

// Positions are in units and clamped to the range. When nothing changes it returns early, so
// scrolling on at an end causes no repaint.
void Scroller::ScrollTo(int x, int y) {
  const int nx = std::clamp(x, 0, x_range), ny = std::clamp(y, 0, y_range);
  if (nx == x_pos && ny == y_pos) return;
  x_pos = nx;
  y_pos = ny;
  const Hwnd h = window_->hwnd();
  if (!h) return;
  gui::InvalidateRect(h, nullptr, true);
  if (has_h_scroll_bar) gui::SetScrollPos(h, gui::kSbHorz, x_pos, true);
  if (has_v_scroll_bar) gui::SetScrollPos(h, gui::kSbVert, y_pos, true);
}

// thumb counts only for the two thumb codes. While the thumb is being dragged the view follows
// only in track_mode; otherwise it moves when the final position arrives.
void Scroller::VScroll(uint32_t code, int thumb) {
  switch (code) {
    case gui::kSbLineUp: ScrollBy(0, -y_line); break;
    case gui::kSbLineDown: ScrollBy(0, y_line); break;
    case gui::kSbPageUp: ScrollBy(0, -y_page); break;
    case gui::kSbPageDown: ScrollBy(0, y_page); break;
    case gui::kSbTop: ScrollTo(x_pos, 0); break;
    case gui::kSbBottom: ScrollTo(x_pos, y_range); break;
    case gui::kSbThumbPosition: ScrollTo(x_pos, thumb); break;
    case gui::kSbThumbTrack:
      if (track_mode) ScrollTo(x_pos, thumb);
      break;
    default: break;
  }
}

// The line and page codes are shared with the vertical bar: up means left here, down means right.
void Scroller::HScroll(uint32_t code, int thumb) {
  switch (code) {
    case gui::kSbLineUp: ScrollBy(-x_line, 0); break;
    case gui::kSbLineDown: ScrollBy(x_line, 0); break;
    case gui::kSbPageUp: ScrollBy(-x_page, 0); break;
    case gui::kSbPageDown: ScrollBy(x_page, 0); break;
    case gui::kSbTop: ScrollTo(0, y_pos); break;
    case gui::kSbBottom: ScrollTo(x_range, y_pos); break;
    case gui::kSbThumbPosition: ScrollTo(thumb, y_pos); break;
    case gui::kSbThumbTrack:
      if (track_mode) ScrollTo(thumb, y_pos);
      break;
    default: break;
  }
}

void Scroller::BeginView(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  // At x_pos 3 with x_unit 8 the origin moves to -24, so what Paint draws at x = 24 lands on the
  // left edge. With auto_org off, Paint must allow for the position itself.
  if (auto_org) dc.SetViewportOrg({-x_pos * x_unit, -y_pos * y_unit});
}

void Scroller::EndView() {}

// Takes units, not pixels. A rectangle that just touches the top or left edge counts as visible,
// one that starts at the far edge doesn't: with y_pos 10 and y_page 5, y 8 with h 2 passes and y
// 15 fails.
bool Scroller::IsVisibleRect(int x, int y, int w, int h) const {
  return x + w >= x_pos && y + h >= y_pos && x < x_pos + x_page && y < y_pos + y_page;
}

// --- Edit -------------------------------------------------------------------------------------

Edit::Edit(Window* parent, int id, const std::string& text, int x, int y, int w, int h, int text_len)
    : Window(parent, text), text_len_(text_len) {
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsBorder | gui::kWsTabStop | kEsLeft | kEsAutoHScroll;
  attr.id = id;
  attr.x = x;
  attr.y = y;
  attr.w = w;
  attr.h = h;
  text_ = text;
  attr.title = text_;
  caret_ = anchor_ = 0;
  font_ = gfx::StockSystemFont();
}

void Edit::GetWindowClass(gui::WndClass& wc) {
  Window::GetWindowClass(wc);
  wc.cursor = gui::Cursor::kIBeam;
}

void Edit::SetupWindow() {
  Window::SetupWindow();
  EnsureCaretVisible();
}

bool Edit::IsPassword() const {
  // Once the window exists its live style decides; before that, attr.style does.
  const uint32_t style = hwnd() ? gui::GetStyle(hwnd()) : attr.style;
  return (style & kEsPassword) != 0;
}

// One star per character keeps positions in the shown text equal to positions in text_, which
// scrolling, hit testing and painting rely on.
std::string Edit::DisplayText() const { return IsPassword() ? std::string(text_.size(), '*') : text_; }

std::string Edit::GetText() const { return text_; }

void Edit::SetText(const std::string& text) {
  text_ = text;
  caret_ = anchor_ = static_cast<int>(text_.size());
  // Scrolling restarts from the left, and EnsureCaretVisible then moves just far enough to show
  // the end.
  first_visible_ = 0;
  SyncTitle();
  EnsureCaretVisible();
  if (hwnd()) Invalidate(true);
}

void Edit::SyncTitle() {
  attr.title = text_;
  if (!hwnd() || gui::GetWindowText(hwnd()) == text_) return;
  // SetWindowText comes back to HandleMessage as kWmSetText. Without the flag that branch would
  // treat it as a change from outside and put the caret back to the start after each edit.
  syncing_ = true;
  gui::SetWindowText(hwnd(), text_);
  syncing_ = false;
}

void Edit::SetSelection(int start, int end) {
  const int n = static_cast<int>(text_.size());
  // The anchor stays put while the caret moves, so start may lie after end. On a five-character
  // text, (0, 32767) gives anchor 0 and caret 5.
  anchor_ = std::clamp(start, 0, n);
  caret_ = std::clamp(end, 0, n);
  EnsureCaretVisible();
  if (hwnd()) Invalidate(true);
}

void Edit::GetSelection(int* start, int* end) const {
  if (start) *start = std::min(anchor_, caret_);
  if (end) *end = std::max(anchor_, caret_);
}

// Changes only the text and the positions; callers update the title, scroll and repaint.
void Edit::DeleteSelection() {
  const int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  if (a == b) return;
  text_.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
  caret_ = anchor_ = a;
}

void Edit::Insert(const std::string& s) {
  DeleteSelection();
  const bool auto_scroll = ((hwnd() ? gui::GetStyle(hwnd()) : attr.style) & kEsAutoHScroll) != 0;
  for (char c : s) {
    // Goes character by character so that as much of s as fits gets in. A text already over the
    // limit stays whole but takes nothing more, though the selection has been deleted by then.
    if (static_cast<int>(text_.size()) >= max_length()) break;
    std::string next = text_;
    next.insert(next.begin() + caret_, c);
    // Without automatic scrolling, the whole text has to fit the client width, less a pixel on
    // each side.
    if (!auto_scroll && hwnd()) {
      const std::string shown = IsPassword() ? std::string(next.size(), '*') : next;
      if (font_->TextExtent(shown).cx > GetClientRect().Width() - 2) break;
    }
    text_ = std::move(next);
    ++caret_;
  }
  anchor_ = caret_;
  SyncTitle();
  EnsureCaretVisible();
  if (hwnd()) Invalidate(true);
}

void Edit::EnsureCaretVisible() {
  // Keeps first_visible_ at or below caret_, which the substr lengths here and in Paint depend on.
  // This half works without a window.
  if (caret_ < first_visible_) first_visible_ = caret_;
  if (!hwnd()) return;
  const int width = GetClientRect().Width() - 2;
  const std::string shown = DisplayText();
  // Drops characters on the left until the stretch up to the caret fits. With characters 8 wide, a
  // width of 40 and the caret at 10, first_visible_ stops at 5.
  while (first_visible_ < caret_ &&
         font_->TextExtent(std::string_view(shown).substr(first_visible_, caret_ - first_visible_)).cx > width)
    ++first_visible_;
}

int Edit::PosFromX(int x) const {
  const std::string shown = DisplayText();
  // Starts at the same 1-pixel margin as Paint. The nearer edge of a character wins: with
  // characters 8 wide and no scroll, x 4 gives position 0 and x 5 gives 1. An x past the text
  // gives its length.
  int px = 1;
  for (int i = first_visible_; i < static_cast<int>(shown.size()); ++i) {
    const int w = font_->TextExtent(std::string_view(shown).substr(i, 1)).cx;
    if (x < px + w / 2) return i;
    px += w;
  }
  return static_cast<int>(shown.size());
}

void Edit::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  const gfx::Rect r = GetClientRect();
  dc.FillRect(r, *gfx::Brush::Solid(gfx::Rgb(255, 255, 255)));
  dc.SelectFont(font_);
  dc.SetBkMode(gfx::BkMode::kTransparent);
  const std::string shown = DisplayText();
  const int cell = font_->metrics().height;
  const int y = std::max(0, (r.Height() - cell) / 2);
  const bool focused = gui::GetFocus() == hwnd();
  int sel_a, sel_b;
  GetSelection(&sel_a, &sel_b);
  int x = 1;
  for (int i = first_visible_; i < static_cast<int>(shown.size()) && x < r.right; ++i) {
    const std::string_view ch = std::string_view(shown).substr(i, 1);
    const int w = font_->TextExtent(ch).cx;
    // The selection is highlighted only while the control has the focus; the positions are kept
    // either way.
    const bool selected = focused && i >= sel_a && i < sel_b;
    if (selected) dc.FillRect({x, y, x + w, y + cell}, *gfx::Brush::Solid(gfx::Rgb(0, 0, 128)));
    dc.SetTextColor(selected ? gfx::Rgb(255, 255, 255) : gfx::Rgb(0, 0, 0));
    dc.TextOut(x, y, ch);
    x += w;
  }
  if (focused) {
    const int cx = 1 + font_->TextExtent(std::string_view(shown).substr(first_visible_, caret_ - first_visible_)).cx;
    dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
    dc.MoveTo(cx, y);
    dc.LineTo(cx, y + cell);
  }
}

void Edit::KeyDown(uint16_t vk) {
  const bool shift = gui::GetKeyState(gui::kVkShift) < 0;
  const int n = static_cast<int>(text_.size());
  // Without Shift the anchor follows the caret and the selection collapses; with Shift it stays
  // and the selection grows or shrinks.
  auto move = [&](int to) {
    caret_ = std::clamp(to, 0, n);
    if (!shift) anchor_ = caret_;
  };
  switch (vk) {
    case gui::kVkLeft:
      // A plain arrow on a selection jumps to its edge instead of stepping: with 2 to 5 selected,
      // Left goes to 2 and Right to 5.
      if (!shift && anchor_ != caret_) move(std::min(anchor_, caret_));
      else move(caret_ - 1);
      break;
    case gui::kVkRight:
      if (!shift && anchor_ != caret_) move(std::max(anchor_, caret_));
      else move(caret_ + 1);
      break;
    case gui::kVkHome: move(0); break;
    case gui::kVkEnd: move(n); break;
    case gui::kVkDelete:
      if (anchor_ != caret_) DeleteSelection();
      else if (caret_ < n) text_.erase(static_cast<size_t>(caret_), 1);
      break;
    default: return;
  }
  SyncTitle();
  EnsureCaretVisible();
  Invalidate(true);
}

void Edit::Char(uint8_t ch) {
  // Character 8 is Backspace. It removes the selection if there is one, else the character before
  // the caret, and does nothing at the start.
  if (ch == 8) {
    if (anchor_ != caret_) {
      DeleteSelection();
    } else if (caret_ > 0) {
      text_.erase(static_cast<size_t>(caret_ - 1), 1);
      anchor_ = --caret_;
    }
    SyncTitle();
    EnsureCaretVisible();
    Invalidate(true);
    return;
  }
  if (ch < 32 || ch == 127) return;  // Tab, Enter, Escape and other controls are not text
  Insert(std::string(1, static_cast<char>(ch)));
}

void Edit::HandleMessage(Message& msg) {
  switch (msg.message) {
    case gui::kWmKeyDown:
      KeyDown(static_cast<uint16_t>(msg.wparam));
      return;
    case gui::kWmChar:
      Char(static_cast<uint8_t>(msg.wparam));
      return;
    case gui::kWmLButtonDown: {
      if (gui::GetFocus() != hwnd()) gui::SetFocus(hwnd());
      caret_ = PosFromX(msg.X());
      if (!(msg.wparam & gui::kMkShift)) anchor_ = caret_;
      dragging_ = true;
      // With the mouse captured, moves and the release still arrive when the pointer leaves the
      // control, so a drag can go past its edge and scroll.
      gui::SetCapture(hwnd());
      Invalidate(true);
      return;
    }
    case gui::kWmMouseMove:
      if (dragging_) {
        const int p = PosFromX(msg.X());
        if (p != caret_) {
          caret_ = p;
          EnsureCaretVisible();
          Invalidate(true);
        }
      }
      return;
    case gui::kWmLButtonUp:
      if (dragging_) {
        dragging_ = false;
        gui::ReleaseCapture();
      }
      return;
    case gui::kWmSetFocus:
    case gui::kWmKillFocus:
      Invalidate(true);
      return;
    case gui::kWmSetText:
      if (syncing_) return;
      // Somebody set the window's text: take it, caret at the start.
      text_ = gui::GetWindowText(hwnd());
      caret_ = anchor_ = first_visible_ = 0;
      Invalidate(true);
      return;
    default:
      Window::HandleMessage(msg);
  }
}

// --- Button -----------------------------------------------------------------------------------

Button::Button(Window* parent, int id, const std::string& caption, int x, int y, int w, int h, bool is_default)
    : Window(parent, caption), is_default_(is_default) {
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsTabStop;
  attr.id = id;
  attr.x = x;
  attr.y = y;
  attr.w = w;
  attr.h = h;
}

void Button::GetWindowClass(gui::WndClass& wc) { Window::GetWindowClass(wc); }

void Button::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  const gfx::Rect r = GetClientRect();
  dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
  dc.SelectBrush(gfx::Brush::Solid(gfx::Rgb(192, 192, 192)));
  dc.Rectangle(r.left, r.top, r.right, r.bottom);
  if (is_default_) {
    dc.SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
    dc.Rectangle(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  }
  // The bevel sits inside the black frame, which is two pixels thick on the default button. While
  // pressed, the light and dark edges swap and the caption moves one pixel right and down.
  const int in = is_default_ ? 2 : 1;
  dc.SelectPen(gfx::Pen::Solid(pressed_ ? gfx::Rgb(128, 128, 128) : gfx::Rgb(255, 255, 255)));
  dc.MoveTo(r.left + in, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.top + in);
  dc.LineTo(r.right - in, r.top + in);
  dc.SelectPen(gfx::Pen::Solid(pressed_ ? gfx::Rgb(255, 255, 255) : gfx::Rgb(128, 128, 128)));
  dc.MoveTo(r.right - in - 1, r.top + in + 1);
  dc.LineTo(r.right - in - 1, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.bottom - in - 1);
  const std::string cap = gui::GetWindowText(hwnd());
  const gfx::Size ext = dc.GetTextExtent(cap);
  const int shift = pressed_ ? 1 : 0;
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(gfx::Rgb(0, 0, 0));
  dc.TextOut((r.Width() - ext.cx) / 2 + shift, (r.Height() - ext.cy) / 2 + shift, cap);
}

void Button::HandleMessage(Message& msg) {
  const gfx::Rect r = GetClientRect();
  switch (msg.message) {
    case gui::kWmLButtonDown:
      down_ = pressed_ = true;
      gui::SetCapture(hwnd());
      Invalidate(false);
      return;
    case gui::kWmMouseMove:
      // While the button is held, the pressed look follows the pointer in and out of the
      // rectangle; down_ remembers that the click began here.
      if (down_) {
        const bool inside = r.Contains(msg.X(), msg.Y());
        if (inside != pressed_) {
          pressed_ = inside;
          Invalidate(false);
        }
      }
      return;
    case gui::kWmLButtonUp:
      if (down_) {
        down_ = false;
        gui::ReleaseCapture();
        const bool fire = r.Contains(msg.X(), msg.Y());
        pressed_ = false;
        Invalidate(false);
        // Only a release inside the button counts. The command is posted, so the parent acts on it
        // after this handler has returned.
        if (fire && parent()) gui::PostMessage(parent()->hwnd(), gui::kWmCommand, static_cast<uint32_t>(attr.id), 0);
      }
      return;
    default:
      Window::HandleMessage(msg);
  }
}

// --- Dialog -----------------------------------------------------------------------------------

Dialog::Dialog(Window* parent, std::string title) : Window(parent, std::move(title)) {
  // Replaces the child style that the base constructor sets when there is a parent, so a dialog is
  // a top-level window.
  attr.style = gui::kWsPopup | gui::kWsCaption | gui::kWsSysMenu | gui::kWsVisible;
}

void Dialog::GetWindowClass(gui::WndClass& wc) { Window::GetWindowClass(wc); }

void Dialog::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  dc.FillRect(GetClientRect(), *gfx::Brush::Solid(gfx::Rgb(192, 192, 192)));
}

void Dialog::HandleMessage(Message& msg) {
  switch (msg.message) {
    case gui::kWmCommand:
      if (msg.wparam == static_cast<uint32_t>(gui::kIdOk)) Ok();
      else if (msg.wparam == static_cast<uint32_t>(gui::kIdCancel)) Cancel();
      return;
    case gui::kWmClose:
      // The close box acts as Cancel, so CanClose isn't asked and ExecDialog does the destroying.
      Cancel();
      return;
    default:
      Window::HandleMessage(msg);
  }
}

// A refusal from CanClose leaves the dialog open. The data is taken before the end is flagged,
// while the controls still have their windows.
void Dialog::Ok() {
  if (!CanClose()) return;
  TransferData();
  EndDialog(gui::kIdOk);
}

void Dialog::Cancel() { EndDialog(gui::kIdCancel); }

// Only records the result. The loop in ExecDialog sees it after the current message and destroys
// the window.
void Dialog::EndDialog(int code) {
  ended_ = true;
  end_code_ = code;
}

// --- InputDialog ------------------------------------------------------------------------------

InputDialog::InputDialog(Window* parent, const std::string& caption, const std::string& prompt,
                         const std::string& initial, int buffer_size)
    : Dialog(parent, caption), prompt_(prompt), text_(initial) {
  constexpr int kW = 320, kClientH = 104;
  const gfx::Size screen = gfx::ScreenSize();
  attr.w = kW;
  // The controls are placed in client coordinates, so the caption and border are added on top of
  // the client height. The position is centred, but never left of or above the screen.
  attr.h = kClientH + gui::kCaptionHeight + gui::kBorderWidth;
  attr.x = std::max(0, (screen.cx - attr.w) / 2);
  attr.y = std::max(0, (screen.cy - attr.h) / 2);
  // These objects need no delete here: each adds itself to this dialog's children and is deleted
  // with them.
  edit_ = new Edit(this, 100, initial, 10, 30, kW - 22, 22, buffer_size);
  new Button(this, gui::kIdOk, "OK", kW - 22 - 170, 66, 80, 26, true);
  new Button(this, gui::kIdCancel, "Cancel", kW - 22 - 80, 66, 80, 26, false);
}

void InputDialog::SetupWindow() {
  // The base call creates the edit's window, without which there is no handle to focus.
  Dialog::SetupWindow();
  if (edit_->hwnd()) {
    gui::SetFocus(edit_->hwnd());
    edit_->SetSelection(0, 32767);
  }
}

void InputDialog::Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) {
  Dialog::Paint(dc, ps);
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(gfx::Rgb(0, 0, 0));
  dc.TextOut(10, 8, prompt_);
}

void InputDialog::TransferData() { text_ = edit_->GetText().substr(0, static_cast<size_t>(edit_->max_length())); }

}  // namespace qv::platform::owl
