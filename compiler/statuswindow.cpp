/*
 * Runs one compile inside the message loop of a small window and turns its outcome into an exit
 * code. RunStatusWindow starts the gui, then the drawing engine, then the application; once the
 * window is set up it posts itself the start message, whose handler calls the run. Each status
 * text comes back through WindowStatus and the global StatWin to the window, which marks its line
 * for repaint and gives up two time slices. A quit message met in such a slice ends the process in
 * the shutdown handler, so the code after app.Run() is not reached on that path.
 */
#include "compiler/statuswindow.h"

#include <cstdlib>
#include <utility>

#include "compiler/pipeline.h"
#include "platform/fs/instance.h"
#include "draw/w_draw.h"
#include "foundation/console.h"
#include "foundation/timeslice.h"

namespace qv::compiler {

namespace gui = platform::gui;
namespace owl = platform::owl;
namespace gfx = platform::gfx;

TWin* StatWin = nullptr;

TWin::TWin(owl::Window* parent, const std::string& title, StartHandler on_start)
    : owl::Window(parent, title), on_start_(std::move(on_start)) {
  StatWin = this;
  attr.title = title;
  attr.style = kStatusStyle;
  attr.w = kStatusWidth;
  attr.h = gui::GetSystemMetrics(gui::kSmCyCaption) + kStatusExtraHeight;
}

TWin::~TWin() {
  // A window created later may have taken StatWin over; clearing it then would silence that one.
  if (StatWin == this) StatWin = nullptr;
}

void TWin::GetWindowClass(gui::WndClass& wc) {
  owl::Window::GetWindowClass(wc);
  wc.style |= gui::kCsDblClks;
  // Paint fills the whole client area itself, starting with T_FBox.
  wc.has_background = false;
}

void TWin::SetupWindow() {
  owl::Window::SetupWindow();
  // The run starts once the window is on screen.
  Post(kMsgStartIt);
}

void TWin::HandleMessage(owl::Message& msg) {
  if (msg.message == kMsgStartIt) {
    StartIt();
    return;
  }
  owl::Window::HandleMessage(msg);
}

void TWin::StartIt() {
  if (started_) return;  // one run per program
  // Set before the call, because the run handles messages in its slices: a second start message
  // met there returns at once.
  started_ = true;
  if (on_start_) on_start_(*this);
}

void TWin::SetStat(const foundation::ShortString& text) {
  BigString = text;
  if (gui::IsWindow(hwnd())) {
    // The text area right of the label: with a window 350 wide the rectangle runs from x 100 to
    // 338.
    const gfx::Rect line{100, 10, gui::GetWindowRect(hwnd()).Width() - 12, 32};
    InvalidateRect(line, false);
  }
  // Even without the window: a quit message waiting must be met here.
  foundation::WinSlice();
  foundation::WinSlice();
}

void TWin::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  using namespace qv::draw;
  const gfx::Rect client = GetClientRect();
  const int16_t w = static_cast<int16_t>(client.Width());
  const int16_t h = static_cast<int16_t>(client.Height());
  SetDC(&dc);
  SetFixedPal();
  T_FBox(0, 0, w, h, 7, 7);
  T_ISBox(9, 9, static_cast<int16_t>(w - 10), static_cast<int16_t>(h - 10), 15, 8, -1);
  T_SetFont(T_Fnt_SYS);
  T_WriteRight(96, 11, 0, "Compiling:");
  T_Write(105, 11, 1, BigString.view());
  DisposeFont();
  if (W_RealScreenBPP > 4) {
    T_SBox(0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1), 15, 103, -1);
    T_SBox(1, 1, static_cast<int16_t>(w - 2), static_cast<int16_t>(h - 2), 213, 16, -1);
  } else {
    T_SBox(1, 1, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1), 15, 8, -1);
  }
  RestorePal();
  SetDC(nullptr);
}

void WindowStatus::SetStat(const foundation::ShortString& text) {
  if (StatWin) StatWin->SetStat(text);
}

namespace {

class TApp : public owl::Application {
 public:
  explicit TApp(TWin::StartHandler on_start) : owl::Application("C_test"), on_start_(std::move(on_start)) {}
  void InitMainWindow() override {
    SetMainWindow(std::make_unique<TWin>(nullptr, kStatusTitle, on_start_));
  }

 private:
  TWin::StartHandler on_start_;
};

int ExitCode(bool finished, RunOutcome outcome) {
  return finished && outcome == RunOutcome::kComplete ? 0 : 1;
}

}  // namespace

int RunStatusWindow(const std::function<RunOutcome(StatusSink&)>& run, StatusWindowOptions options) {
  gui::Startup(options.presenter ? std::move(options.presenter) : platform::present::CreatePresenter(true));
  draw::ReadScreenSize();
  std::string error;
  // The window draws no icons, and the run opens ICONBASE itself.
  if (!draw::T_EngineInitFrom(options.pal_path, options.font_path, error, false)) {
    foundation::ConsoleLine(error);
    draw::T_EngineDone();
    gui::Shutdown();
    return 1;
  }
  draw::T_SetWork();
  draw::BigFonts = false;

  bool finished = false;
  RunOutcome outcome = RunOutcome::kIncomplete;
  // The quit message met inside a slice of the run ends the program there; a run cut short
  // that way has not compiled the host and must not exit as if it had.
  foundation::SetShutdownHandler([&] {
    if (!finished) foundation::ConsoleLine("sysbuild: the window was closed before the run ended");
    Pipeline::HaltWrites();
    draw::T_EngineDone();
    std::fflush(stdout);
    // std::exit does not unwind the stack, so the engine is shut down above and not by the code
    // after app.Run().
    std::exit(ExitCode(finished, outcome));
  });

  int code = 1;
  {
    // The inner block destroys the application and its window while the engine and the gui are
    // still up.
    TApp app([&](TWin& win) {
      WindowStatus sink;
      outcome = run(sink);
      // From here on a quit message, also one met during the quit delay, gives the run's own exit
      // code.
      finished = true;
      if (options.after_run) options.after_run(win, outcome);
      if (outcome == RunOutcome::kNoCompiledDir) return;  // stays until the operator closes it
      foundation::WinDelay(static_cast<int16_t>(options.quit_delay_ms));
      gui::PostQuitMessage(0);
    });
    app.Run();
    code = ExitCode(finished, outcome);
  }
  // The handler refers to locals of this function, so it must be gone before they are.
  foundation::SetShutdownHandler(nullptr);
  draw::T_EngineDone();
  gui::Shutdown();
  return code;
}

void ShowSingleInstanceMessage(std::unique_ptr<platform::present::Presenter> presenter) {
  gui::Startup(presenter ? std::move(presenter) : platform::present::CreatePresenter(true));
  gui::MessageBox(0, platform::fs::kSingleInstanceText, "System Compiler", gui::kMbOk);
  gui::Shutdown();
}

}  // namespace qv::compiler
