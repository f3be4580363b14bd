// QV_USER, the User Manager: lists, finds, deletes and creates the host's user accounts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config.h"
#include "foundation/version.h"
#include "platform/present/present.h"
#include "usermgr/filemanwin.h"
#include "usermgr/tapp.h"

namespace {

// The exit statuses listed here are a contract with main: it returns 2 for an unknown option and 1
// when no presenter can be had, and passes on RunUserManager's result for the rest.
constexpr const char* kUsage =
    "Usage: qv_user [CFG=HOMEDIR]\n"
    "The User Manager: lists the host's user accounts (QV_USER.DAT in the INDEXDIR directory),\n"
    "finds accounts by name or handle, deletes and creates accounts, and opens an account's\n"
    "record editor on a double-click.\n"
    "\n"
    "  CFG=HOMEDIR  read QV_DIRS.INI and QV_CFG.INI there (default: the program's directory)\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "Pal.dat is read in the program's own directory. It needs a display (DISPLAY or\n"
    "WAYLAND_DISPLAY); QV_PRESENTER=offscreen runs it without one, showing nothing.\n"
    "Exit status: 0 after Exit; 1 when no display can be opened, another copy is running,\n"
    "Pal.dat cannot be read or the user database cannot be opened; 2 for bad usage.\n";

}  // namespace

// Options are dealt with in order before any display is looked for, so --help and --version work
// without one, and the first that ends the program wins.
int main(int argc, char** argv) {
  // The program name stays in front, so the list keeps the shape of an argv: "qv_user CFG=/x"
  // gives two entries.
  std::vector<const char*> params{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") return qv::foundation::PrintVersion("qv_user", qv::usermgr::kMainTitle);
    // A lone "-" is refused here too; an argument without a dash is passed on unchecked.
    if (a.starts_with("-")) {
      std::fprintf(stderr, "qv_user: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
    params.push_back(argv[i]);
  }
  qv::foundation::SetCommandLine(static_cast<int>(params.size()), params.data());

  namespace present = qv::platform::present;
  std::unique_ptr<present::Presenter> presenter;
  // Only the exact values "offscreen" and "sdl" count; anything else acts as if the variable were
  // unset.
  const char* force = std::getenv("QV_PRESENTER");
  if (force && std::strcmp(force, "offscreen") == 0) {
    presenter = std::make_unique<present::OffscreenPresenter>();
  } else if (!present::DisplayNamed() && !(force && std::strcmp(force, "sdl") == 0)) {
    std::fputs("qv_user: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it on a desktop\n", stderr);
    return 1;
  } else {
    std::string error;
    presenter = present::CreateSdlPresenter(&error);
    if (!presenter) {
      std::fprintf(stderr, "qv_user: no display: %s; run it on a desktop\n",
                   error.empty() ? "it cannot be opened" : error.c_str());
      return 1;
    }
  }
  return qv::usermgr::RunUserManager(std::move(presenter));
}
