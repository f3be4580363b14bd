// The User Manager as a program: module start-up, the single-instance check, the engine, the
// application object with its main window, and shut-down.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/owl/owl.h"
#include "platform/present/present.h"
#include "formats/areaindex.h"

namespace qv::usermgr {

constexpr const char* kProgramLock = "qv_user";
constexpr const char* kInstanceCaption = "Quorval User Manager";

class TApp : public platform::owl::Application {
 public:
  TApp() : platform::owl::Application("C_test") {}
  void InitMainWindow() override;
};

// The application object while it exists.
extern TApp* TestApp;
// The message and file area indexes, loaded at start-up and kept for the run.
extern formats::MessageObj* GoPtr;
extern formats::GoFObj* FGoPtr;

// Module start-up: the configuration (CFG= as set by foundation::SetCommandLine), the area
// indexes, the screen size, no active user. The window layer must have been started.
void ModuleStartup();
void ModuleShutdown();

struct RunHooks {
  // After the main window exists and has painted once, before the message loop (tests,
  // benchmarks): injected input is then handled by the loop.
  std::function<void(TApp&)> ready;
};

// The whole program on `presenter`; the result is the exit code: 0 after Exit or closing the
// window, 1 when another copy runs, the palette cannot be read or the database cannot be opened.
int RunUserManager(std::unique_ptr<platform::present::Presenter> presenter, const RunHooks& hooks = {});

}  // namespace qv::usermgr
