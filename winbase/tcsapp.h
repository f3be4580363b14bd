// The base window of every plate: placement on the screen, a common window class, a hook for
// command texts, and the menu-class notice on activation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/gui.h"
#include "platform/owl/window.h"

namespace qv::winbase {

namespace owl = platform::owl;
namespace gui = platform::gui;

// The plate that was activated last (0 before any).
extern gui::Hwnd TopWin;

// Posts the menu-class notice (kWmMenuClass, word parameter cls) to the application's main window.
void SetMenuItems(uint16_t cls);

class TCSApp : public owl::Window {
 public:
  TCSApp(owl::Window* parent, const std::string& title);
  ~TCSApp() override;

  std::string WRoute;   // at most 16 characters
  std::string WHandle;  // at most 16 characters
  uint16_t MenuClass = 0;
  bool ChangeMenus = true;

  std::string GetClassName() override;  // "NOREDRAWWINDOW"
  void GetWindowClass(gui::WndClass& wc) override;
  // Creates the window, then moves it inside the screen when it would reach past an edge.
  void SetupWindow() override;
  virtual void ProcMsg(const std::string& msg);
  virtual void MakeGizmoBar();
  void HandleMessage(owl::Message& msg) override;
};

// Where SetupWindow puts a window: the requested place, corrected against the screen. `moved` is
// set when the window must be moved there after creation. `rnd(reseed)` yields a number 0..199,
// after reseeding the generator from the clock when asked.
struct Placement {
  int x = 0, y = 0;
  bool moved = false;
};
Placement PlaceWindow(int x, int y, int w, int h, int screen_w, int screen_h, const std::function<int(bool reseed)>& rnd);

}  // namespace qv::winbase
