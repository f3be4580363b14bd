// The System Compiler's status window: one line, "Compiling:" and the stage in progress, shown
// while the run goes on inside the handler of the window's own start message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "compiler/run.h"
#include "compiler/status.h"
#include "foundation/shortstring.h"
#include "platform/owl/owl.h"
#include "platform/present/present.h"

namespace qv::compiler {

constexpr uint32_t kMsgStartIt = 1224;  // the first user message + 200
constexpr const char* kStatusTitle = "Quorval Compiler v1.00b";
constexpr uint32_t kStatusStyle = 0x90C80000;  // popup, visible, caption, system menu
constexpr int kStatusWidth = 350;
constexpr int kStatusExtraHeight = 45;  // below the caption

class TWin : public platform::owl::Window {
 public:
  // Runs in the handler of the start message, with the window as the status sink.
  using StartHandler = std::function<void(TWin&)>;

  TWin(platform::owl::Window* parent, const std::string& title, StartHandler on_start);
  ~TWin() override;

  std::string GetClassName() override { return "NOREDRAWWINDOW"; }
  void GetWindowClass(platform::gui::WndClass& wc) override;
  void SetupWindow() override;
  void HandleMessage(platform::owl::Message& msg) override;
  void Paint(platform::gfx::DeviceContext& dc, const platform::gui::PaintStruct& ps) override;

  // Shows a status text: repaints its line and hands control to the message loop twice.
  void SetStat(const foundation::ShortString& text);

  foundation::ShortString BigString;

 private:
  void StartIt();
  StartHandler on_start_;
  bool started_ = false;
};

// The window created last, while it exists.
extern TWin* StatWin;

// The status sink that shows each text in StatWin (nothing once the window is gone).
class WindowStatus : public StatusSink {
 public:
  void SetStat(const foundation::ShortString& text) override;
};

struct StatusWindowOptions {
  // nullptr: the display when there is one (QV_PRESENTER may force one), else offscreen.
  std::unique_ptr<platform::present::Presenter> presenter;
  std::string pal_path = "Pal.dat";
  std::string font_path = "SYSTERM.FON";
  int quit_delay_ms = 1000;  // messages are still handled this long after the run
  // Called once the run has ended, before the quit delay (tests look at the window here).
  std::function<void(TWin&, RunOutcome)> after_run;
};

// The program with its window: starts the drawing engine, creates the application "C_test" and
// the window, which posts itself the start message; its handler calls `run` with the window as
// status sink, keeps handling messages for the quit delay and quits. When the run found no
// compiled directory the window stays until it is closed. The result is the exit code: 0 after
// a complete run, 1 otherwise (an incomplete run, no compiled directory, no palette, the window
// closed before the run ended).
int RunStatusWindow(const std::function<RunOutcome(StatusSink&)>& run, StatusWindowOptions options = {});

// A second copy of the program, on a display: the single-instance message box (caption "System
// Compiler", OK, no icon). Without a presenter the display's own.
void ShowSingleInstanceMessage(std::unique_ptr<platform::present::Presenter> presenter = nullptr);

}  // namespace qv::compiler
