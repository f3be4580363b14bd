/*
 * Runs the message loops of a program and the modal loop of its dialogs. An Application makes
 * itself current through g_app and gives the foundation a one-message pump; Run then creates and
 * shows the main window and loops until the quit message. ExecDialog nests a second loop over the
 * same queue, so a quit message met there has to be posted again for the outer loop to end.
 */
#include "platform/owl/application.h"

#include <algorithm>
#include <vector>

#include "foundation/timeslice.h"
#include "platform/owl/app_internal.h"
#include "platform/owl/button.h"
#include "platform/owl/dialog.h"
#include "platform/owl/edit.h"

namespace qv::platform::owl {

namespace detail {

Application* g_app = nullptr;

}  // namespace detail

using namespace detail;

namespace {

// A quit message is taken off the queue here too, so the caller learns of it through kQuit.
foundation::PumpResult PumpOne() {
  gui::Msg m;
  if (!gui::PeekMessage(m, 0, 0, 0, gui::kPmRemove)) return foundation::PumpResult::kNone;
  gui::TranslateMessage(m);
  gui::DispatchMessage(m);
  return m.message == gui::kWmQuit ? foundation::PumpResult::kQuit : foundation::PumpResult::kHandled;
}

}  // namespace

Application::Application(std::string name) : name_(std::move(name)) {
  g_app = this;
  foundation::SetMessagePump(&PumpOne);
}

Application::~Application() {
  // The main window goes while g_app still points here, because the window objects' close and
  // destroy handling uses it.
  main_window_.reset();
  // If another Application has become current since, its g_app and pump stay in place.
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
  // The message that ended the loop is still in m, and its wparam is the exit code.
  quit_ = true;
  exit_code_ = static_cast<int>(m.wparam);
  return exit_code_;
}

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
  // quit_ stays set, so later calls return false even when the queue is empty.
  return !quit_;
}

void Application::SetMainWindow(std::unique_ptr<Window> w) { main_window_ = std::move(w); }

bool Application::MakeWindow(Window* w) { return w && w->Create(); }

bool Application::CanClose() { return !main_window_ || main_window_->CanClose(); }

namespace {

// The keys a dialog takes before its controls: Enter (the focused button, else OK), Escape, and
// Tab between tab stops.
bool DialogKey(Dialog* d, const gui::Msg& m) {
  if (m.message != gui::kWmKeyDown) return false;
  if (!gui::IsWindow(m.hwnd) || gui::GetTopLevel(m.hwnd) != d->hwnd()) return false;
  switch (m.wparam) {
    case gui::kVkReturn:
      // The focused button must be a direct child of the dialog; then its own id is sent, so Enter
      // on a focused Cancel button cancels.
      if (auto* b = dynamic_cast<Button*>(Window::FromHandle(gui::GetFocus())); b && b->parent() == d)
        gui::SendMessage(d->hwnd(), gui::kWmCommand, static_cast<uint32_t>(b->id()), 0);
      else
        d->Ok();
      return true;
    case gui::kVkEscape: d->Cancel(); return true;
    case gui::kVkTab: {
      std::vector<Hwnd> stops;
      for (Window* c : d->children())
        if (c->hwnd() && (gui::GetStyle(c->hwnd()) & gui::kWsTabStop) && gui::IsWindowVisible(c->hwnd()))
          stops.push_back(c->hwnd());
      // Tab is used up even with nowhere to go.
      if (stops.empty()) return true;
      auto it = std::find(stops.begin(), stops.end(), gui::GetFocus());
      const bool back = gui::GetKeyState(gui::kVkShift) < 0;
      size_t i = it == stops.end() ? 0 : static_cast<size_t>(it - stops.begin());
      // With three stops, Tab from 2 gives 0 and Shift+Tab from 0 gives (0 + 3 - 1) % 3 = 2;
      // adding the size first keeps the unsigned index from wrapping. Focus outside the stops goes
      // to the first.
      i = it == stops.end() ? 0 : back ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
      gui::SetFocus(stops[i]);
      if (auto* e = dynamic_cast<Edit*>(Window::FromHandle(stops[i]))) e->SetSelection(0, 32767);
      return true;
    }
    default: return false;
  }
}

}  // namespace

int Application::ExecDialog(Dialog* d) {
  if (!d || !d->Create()) return gui::kIdCancel;
  const Hwnd owner = d->parent() && d->parent()->hwnd() ? gui::GetTopLevel(d->parent()->hwnd()) : 0;
  if (owner) {
    gui::GetPresenter().SetModalFor(d->hwnd(), owner);
    gui::EnableWindow(owner, false);
  }
  gui::Msg m;
  bool quit = false;
  while (!d->ended() && gui::IsWindow(d->hwnd())) {
    if (!gui::GetMessage(m)) {
      quit = true;
      break;
    }
    // A key taken here is neither translated nor dispatched, so the focused control doesn't see
    // it.
    if (DialogKey(d, m)) continue;
    gui::TranslateMessage(m);
    gui::DispatchMessage(m);
  }
  // The owner is enabled before the dialog is destroyed, so it can take activation back.
  if (owner) gui::EnableWindow(owner, true);
  d->Destroy();
  if (owner && gui::IsWindow(owner)) gui::SetActiveWindow(owner);
  if (quit) gui::PostQuitMessage(static_cast<int>(m.wparam));
  return d->ended() ? d->end_code() : gui::kIdCancel;
}

}  // namespace qv::platform::owl
