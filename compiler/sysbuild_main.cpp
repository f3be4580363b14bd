// SYSBUILD, the System Compiler: compiles the whole host in one run and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/hostfiles.h"
#include "platform/fs/instance.h"
#include "compiler/run.h"
#include "compiler/status.h"
#include "draw/iconlib.h"
#include "draw/palette.h"
#include "foundation/config.h"
#include "foundation/console.h"
#include "foundation/strg.h"
#include "foundation/version.h"
#include "compiler/statuswindow.h"  // also for the title --version shows without a window

namespace {

namespace fd = qv::foundation;

constexpr const char* kUsage =
    "Usage: sysbuild [--headless] [CFG=HOMEDIR]\n"
    "Compiles the host's folder tree, designs and icons into the compiled directory, with the\n"
    "menu index MENUIDX.RES, the resource list RESLIST.DAT, TREE.DAT and the area indexes\n"
    "MSGLIST.DAT and FILELIST.DAT, and then ends.\n"
    "\n"
    "  CFG=HOMEDIR  read QV_DIRS.INI and QV_CFG.INI there (default: the program's directory)\n"
    "  --headless   no window: each status text is one line on stdout (also without a display,\n"
    "               or when it cannot be opened)\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "Pal.dat is read and TREE.DAT written in the program's own directory.\n"
    "The compiled directory must be a directory of its own: not /, not the home directory, not\n"
    "the host directory or any other directory QV_DIRS.INI names, none of them inside it, and\n"
    "holding no QV_DIRS.INI, QV_CFG.INI or QV_USER.DAT; otherwise nothing is deleted.\n"
    "\n"
    "Exit status: 0 when every source that exists was compiled and every file written; 1 when a\n"
    "source that exists could not be read (not a regular file, no permission, a read error, cut\n"
    "short, or a link that leads out of the host), an area directory outside the host was not\n"
    "made, or a file could not be written (each named on stderr), or when the compiled directory\n"
    "is not configured or refused, Pal.dat is missing, or another copy is running; 2 for bad usage.\n";

#ifdef QV_STATUS_WINDOW
// The window's presenter: the display's, or the offscreen one when QV_PRESENTER asks for it.
// nullptr, and the reason, when the display cannot be opened: a window nobody sees would wait
// unseen for the operator to close it.
std::unique_ptr<qv::platform::present::Presenter> WindowPresenter(std::string* why) {
  namespace present = qv::platform::present;
  if (const char* force = std::getenv("QV_PRESENTER"); force && std::strcmp(force, "offscreen") == 0) {
    return present::CreatePresenter(false);
  }
  return present::CreateSdlPresenter(why);
}
#endif

// The palette the engine needs, looked at before anything is made: a directory without one is no
// host, and neither its launch directory nor an icon library may be created in it.
bool PaletteReadable() {
  qv::draw::PaletteTable pal;
  std::string error;
  if (!qv::draw::ReadPalFile("Pal.dat", pal, error)) {
    fd::ConsoleLine(error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  [[maybe_unused]] bool headless = false;  // read only where the window is built
  std::vector<const char*> params{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") return qv::foundation::PrintVersion("sysbuild", qv::compiler::kStatusTitle);
    if (a == "--headless") {
      headless = true;
      continue;
    }
    if (a.starts_with("--")) {
      std::fprintf(stderr, "sysbuild: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
    params.push_back(argv[i]);
  }
  fd::SetCommandLine(static_cast<int>(params.size()), params.data());

  qv::platform::fs::InstanceLock lock;
  if (!lock.Acquire("sysbuild")) {
    if (!lock.error().empty()) {
      // Not another copy: the lock itself could not be made.
      std::fprintf(stderr, "sysbuild: %s\n", lock.error().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", qv::platform::fs::kSingleInstanceText);
#ifdef QV_STATUS_WINDOW
    if (!headless && qv::platform::present::DisplayNamed()) {
      std::string why;
      if (auto presenter = WindowPresenter(&why)) qv::compiler::ShowSingleInstanceMessage(std::move(presenter));
    }
#endif
    return 1;
  }

  fd::Load_QV_INI();
  if (!PaletteReadable()) return 1;
  // The compiler reads its icons from ICONBASE alone: the system library is neither opened nor made.
  const fd::ShortString launch = fd::QV_GetDir("QVLAUNCHDIR");
  qv::draw::LibDir = fd::CutTo(launch, 64);
  qv::draw::Sysdir = fd::CutTo(launch, 64);

#ifdef QV_STATUS_WINDOW
  if (!headless && qv::platform::present::DisplayNamed()) {
    std::string why;
    if (auto presenter = WindowPresenter(&why)) {
      // The window starts the engine itself.
      qv::compiler::HostFiles window_files;
      qv::compiler::StatusWindowOptions options;
      options.presenter = std::move(presenter);
      return qv::compiler::RunStatusWindow(
          [&](qv::compiler::StatusSink& status) { return qv::compiler::StartIt(window_files, status); },
          std::move(options));
    }
    std::fprintf(stderr, "sysbuild: %s; running without a window (status on stdout)\n", why.c_str());
  }
#endif
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each stage shows as it starts, also through a pipe
  qv::compiler::LineStatus status(stdout);
  qv::compiler::HostFiles files;
  const qv::compiler::RunOutcome outcome = qv::compiler::StartIt(files, status);
  std::fflush(stdout);
  qv::draw::T_CloseLib();
  return outcome == qv::compiler::RunOutcome::kComplete ? 0 : 1;
}
