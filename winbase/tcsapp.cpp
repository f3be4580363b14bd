#include "winbase/tcsapp.h"

#include <chrono>
#include <random>

#include "draw/screen.h"
#include "platform/owl/application.h"
#include "winbase/messages.h"
#include "winbase/packets.h"
#include "winbase/seqstack.h"

namespace qv::winbase {

gui::Hwnd TopWin = 0;

namespace {

std::minstd_rand g_random;

void Reseed() {
  g_random.seed(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
}

int Random200(bool reseed) {
  if (reseed) Reseed();
  return static_cast<int>(g_random() % 200);
}

std::string Cut16(const std::string& s) { return s.substr(0, 16); }

}  // namespace

void SetMenuItems(uint16_t cls) {
  owl::Application* app = owl::Application::Current();
  if (!app || !app->main_window() || !app->main_window()->hwnd()) return;
  gui::PostMessage(app->main_window()->hwnd(), kWmMenuClass, cls, 0);
}

Placement PlaceWindow(int x, int y, int w, int h, int screen_w, int screen_h, const std::function<int(bool reseed)>& rnd) {
  Placement p{x, y, false};
  if (x < 0) {
    p.x = rnd(false);
    p.y = rnd(true);
  }
  if (y < 0) p.y = rnd(true);
  if (p.y + h > screen_h - 90) {
    p.y = screen_h - h - 95;
    p.moved = true;
  }
  if (p.x + w > screen_w - 5) {
    p.x = screen_w - w - 10;
    p.moved = true;
  }
  if (p.x < 0) p.x = 4;
  if (p.y < 0) p.y = 4;
  return p;
}

TCSApp::TCSApp(owl::Window* parent, const std::string& title) : owl::Window(parent, title) {}

TCSApp::~TCSApp() {
  if (IoDrv) IoDrv->Remove(Cut16(WHandle));
  Seq_Remove(Cut16(WHandle));
}

std::string TCSApp::GetClassName() { return "NOREDRAWWINDOW"; }

void TCSApp::GetWindowClass(gui::WndClass& wc) {
  owl::Window::GetWindowClass(wc);
  wc.style = gui::kCsDblClks;
  wc.has_background = false;
}

void TCSApp::SetupWindow() {
  const Placement p = PlaceWindow(attr.x, attr.y, attr.w, attr.h, draw::ScrWidth, draw::ScrHieght, Random200);
  owl::Window::SetupWindow();
  if (p.moved && hwnd()) gui::MoveWindow(hwnd(), p.x, p.y, attr.w, attr.h, true);
}

void TCSApp::ProcMsg(const std::string&) {}

void TCSApp::MakeGizmoBar() {
  if (ChangeMenus) SetMenuItems(MenuClass);
}

void TCSApp::HandleMessage(owl::Message& msg) {
  if (msg.message == gui::kWmActivate && ChangeMenus) {
    const uint16_t code = gui::LoWord(msg.wparam);
    if (code == gui::kWaActive || code == gui::kWaClickActive) {
      TopWin = hwnd();
      MakeGizmoBar();
    }
  }
  owl::Window::HandleMessage(msg);
}

}  // namespace qv::winbase
