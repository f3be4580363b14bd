// A System Compiler that always runs with its status window (no headless mode, no instance lock),
// for the window's end-to-end test under a real X server.
//   statuswindow_probe [--quit-delay=MS] [--snapshot=PNG] [CFG=HOMEDIR]
// --snapshot writes the window as it stands after the run (offscreen presenter only).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/hostfiles.h"
#include "compiler/run.h"
#include "compiler/statuswindow.h"
#include "draw/iconlib.h"
#include "foundation/config.h"
#include "platform/gui/gui.h"

int main(int argc, char** argv) {
  namespace fd = qv::foundation;
  qv::compiler::StatusWindowOptions options;
  std::string snapshot;
  std::vector<const char*> params{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--quit-delay=")) {
      options.quit_delay_ms = std::atoi(argv[i] + 13);
    } else if (a.starts_with("--snapshot=")) {
      snapshot = argv[i] + 11;
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "statuswindow_probe: unknown option %s\n", argv[i]);
      return 2;
    } else {
      params.push_back(argv[i]);
    }
  }
  fd::SetCommandLine(static_cast<int>(params.size()), params.data());
  fd::Load_QV_INI();
  const fd::ShortString launch = fd::QV_GetDir("QVLAUNCHDIR");
  qv::draw::LibDir = fd::CutTo(launch, 64);
  qv::draw::Sysdir = fd::CutTo(launch, 64);
  if (!snapshot.empty()) {
    options.after_run = [&](qv::compiler::TWin& win, qv::compiler::RunOutcome) {
      auto* offscreen = qv::platform::gui::GetOffscreen();
      std::string error;
      if (!offscreen || !offscreen->Snapshot(win.hwnd(), snapshot, &error)) {
        std::fprintf(stderr, "statuswindow_probe: no snapshot %s: %s\n", snapshot.c_str(),
                     offscreen ? error.c_str() : "not the offscreen presenter");
      }
    };
  }
  qv::compiler::HostFiles files;
  return qv::compiler::RunStatusWindow(
      [&](qv::compiler::StatusSink& status) { return qv::compiler::StartIt(files, status); },
      std::move(options));
}
