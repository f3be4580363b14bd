#include "usermgr/tapp.h"

#include <cstdio>

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "foundation/config.h"
#include "foundation/console.h"
#include "platform/fs/fs.h"
#include "platform/fs/instance.h"
#include "usermgr/filemanwin.h"
#include "users/userdb.h"
#include "users/varstack.h"
#include "usermgr/resources.h"

namespace qv::usermgr {

namespace fd = foundation;
namespace gui = platform::gui;

TApp* TestApp = nullptr;
formats::MessageObj* GoPtr = nullptr;
formats::GoFObj* FGoPtr = nullptr;

void TApp::InitMainWindow() { SetMainWindow(std::make_unique<FileManObj>(nullptr)); }

void ModuleStartup() {
  fd::Load_QV_INI();
  // Without it every directory is the current one, and a database is made anew there: worth a
  // word, since a relative CFG= is taken from the program's own directory, not the caller's.
  if (const fd::ShortString home = fd::QV_HomeDir(); !platform::fs::Exists((home + "QV_DIRS.INI").view())) {
    fd::ConsoleLine("qv_user: no QV_DIRS.INI in " + home.str() +
                    " (a relative CFG= is taken from the program's own directory): every directory is the current one");
  }
  ModuleShutdown();
  GoPtr = new formats::MessageObj();
  GoPtr->Init();
  FGoPtr = new formats::GoFObj();
  FGoPtr->Init();
  draw::ReadScreenSize();
  users::UserRec = -1;
}

void ModuleShutdown() {
  delete GoPtr;
  GoPtr = nullptr;
  delete FGoPtr;
  FGoPtr = nullptr;
}

int RunUserManager(std::unique_ptr<platform::present::Presenter> presenter, const RunHooks& hooks) {
  gui::Startup(std::move(presenter));
  ModuleStartup();
  int code = 1;
  platform::fs::InstanceLock lock;
  if (!lock.Acquire(kProgramLock)) {
    // No other copy when the lock itself could not be made: saying so would mislead.
    const std::string text = lock.error().empty() ? platform::fs::kSingleInstanceText : "qv_user: " + lock.error();
    fd::ConsoleLine(text);
    gui::MessageBox(0, text, kInstanceCaption, gui::kMbOk);
  } else {
    const fd::ShortString launch = fd::QV_GetDir("QVLAUNCHDIR");
    draw::LibDir = fd::CutTo(launch, 64);
    draw::Sysdir = fd::CutTo(launch, 64);
    users::InitVarList();
    std::string error;
    if (!draw::T_EngineInit(error)) {
      fd::ConsoleLine(error);
    } else {
      draw::T_SetWork();
      RegisterResources();
      {
        TApp app;
        TestApp = &app;
        if (app.InitInstance()) {
          if (app.PumpWaiting() && hooks.ready) hooks.ready(app);
          code = app.quit() ? app.exit_code() : app.MessageLoop();
        }
        TestApp = nullptr;
      }
    }
    draw::T_EngineDone();
  }
  ModuleShutdown();
  gui::Shutdown();
  return code;
}

}  // namespace qv::usermgr
