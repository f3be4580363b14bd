// qvdes: design streams to and from their readable text form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "formats/desasm.h"
#include "foundation/version.h"
#include "platform/fs/fs.h"

#ifdef QVDES_RENDER
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "draw/iconlib.h"
#include "draw/palette.h"
#include "draw/w_draw.h"
#include "foundation/config.h"
#include "foundation/ramfile.h"
#include "plates/locplate.h"
#include "platform/gui/gui.h"
#include "platform/owl/application.h"
#include "platform/present/present.h"
#include "users/userdb.h"
#include "users/varstack.h"
#endif

namespace {

// Turns design streams into readable text and back and, when built with QVDES_RENDER, paints a
// design to PNG without a display. The first argument picks the command; asm and dis read the
// whole input into memory, convert it and write the result. Render hands the same kind of bytes to
// a plate window through a file held in memory, then saves a snapshot of that window. It works on
// global state of the drawing, configuration and user modules, so its steps depend on their order:
// presenter, configuration, drawing engine, user record, design, window, and teardown after all of
// them.
constexpr const char* kUsage =
    "usage: qvdes asm IN.txt OUT.DES   assemble a design from its text form\n"
    "       qvdes dis IN.DES [OUT.txt] write a design's text form (to stdout without OUT.txt)\n"
    "       qvdes render DESIGN.DES OUT.png [CFG=HOME] [--user N] [--bpp 4|8|24] [--big-fonts]\n"
    "                                  paint a design as its form shows it, to PNG\n"
    "       qvdes --help | --version\n"
    "\n"
    "The text form holds one item a line: its letters, then its operands as numbers,\n"
    "points (x,y) and quoted strings (bytes outside printable ASCII, '\"' and '\\' as \\xHH).\n"
    "'#' starts a comment; blank lines are allowed; \"raw\" lines carry bytes as they stand.\n"
    "  W (8,31) (400,300)      C 15 7      TR (10,90) (200,90) \"Name:\"\n"
    "  TF (10,60) (200,80) 16 700 0 \"Arial\" \"Hello\"      GI (300,10) \"C6C8E04A\"\n"
    "render paints the design as a tab of the record editor shows it (its controls with their\n"
    "values, the first one highlighted), without a display, and writes the form's client area.\n"
    "With CFG=HOME the palette, icons and pictures are the host's and --user N shows record N of\n"
    "its user database; without it the current directory stands for the host (a built-in palette\n"
    "when it has no Pal.dat) and the record is empty.\n"
    "Exit status: 0 done, 2 bad usage or bad input, 1 the output could not be written\n"
    "(render: also 1 when the palette or the user record cannot be read).\n";

// Designs and their text forms are a few kilobytes; this much is refused rather than read, so
// that a device such as /dev/zero cannot take the machine's memory.
constexpr size_t kMaxInputBytes = 16u << 20;

// The whole file, or false with errno set: a directory, or more than kMaxInputBytes, is refused
// rather than read. A FIFO without a writer reads as empty instead of waiting for one.
bool ReadFile(const std::string& path, std::string& out) {
  // O_NONBLOCK is wanted for the open alone, which could otherwise hang on a FIFO. It is cleared
  // again before the first read, so that a FIFO whose writer is slow makes read wait instead of
  // failing with EAGAIN.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Holds the first failure until the end. The loop runs only while it is 0, so a failed check
  // above skips reading but still reaches the close.
  int err = 0;
  struct stat st {};
  if (fstat(fd, &st) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (const int fl = fcntl(fd, F_GETFL); fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
  out.clear();
  char buf[65536];
  while (err == 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no error; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    // Checked before the append, so `out` never grows past the limit: exactly 16777216 bytes are
    // accepted, one more gives EFBIG. After a failure `out` may hold the part read so far.
    if (out.size() + static_cast<size_t>(n) > kMaxInputBytes) err = EFBIG;
    else out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Set after close, which may change errno itself; callers pass it to strerror.
  errno = err;
  return err == 0;
}

// Returns `code` unchanged, so that a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
  std::cerr << "qvdes: " << message << "\n";
  return code;
}

// WriteFileAtomic answers with an error number, 0 for success, and that number rather than errno
// goes into the message.
int Write(const std::string& path, const std::string& data) {
  if (const int err = qv::platform::fs::WriteFileAtomic(path, data, 0644); err != 0) {
    return Fail(1, "cannot write " + path + ": " + std::strerror(err));
  }
  return 0;
}

#ifdef QVDES_RENDER
namespace fd = qv::foundation;
namespace gfx = qv::platform::gfx;
namespace gui = qv::platform::gui;

// The name under which the design is held in memory. RamOpenFile and the plate must be given the
// same one, or the plate would not find the stream.
constexpr const char* kDesignFile = "QVDES.RENDER";

// Checks arguments and input first, where a plain return is enough. Once gui::Startup has run,
// failures are kept in `result` instead, so that control still passes through the engine's end and
// gui::Shutdown.
int Render(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << kUsage;
    return 2;
  }
  namespace sfs = std::filesystem;
  std::error_code ec;
  // Made absolute now because the current directory moves to the host's further down; a relative
  // output path would then land there.
  const std::string design = sfs::absolute(argv[2], ec).string();
  const std::string out = sfs::absolute(argv[3], ec).string();
  std::string cfg;
  long user = -1;
  int bpp = 24;
  bool big = false;
  for (int i = 4; i < argc; ++i) {
    const std::string_view a = argv[i];
    // A bare "CFG=" has no more than 4 characters, so it is refused as an unknown argument rather
    // than taken as an empty path.
    if (a.size() > 4 && (a.substr(0, 4) == "CFG=" || a.substr(0, 4) == "cfg=")) {
      cfg = sfs::absolute(std::string(a.substr(4)), ec).string();
    } else if (a == "--user" && i + 1 < argc) {
      char* end = nullptr;
      user = std::strtol(argv[++i], &end, 10);
      // "12x" stops at the x and is refused; an empty argument parses as 0 and fails the lower
      // bound. The upper bound keeps the later cast to uint16_t exact.
      if (*end != '\0' || user < 1 || user > 65534) return Fail(2, std::string("bad user record: ") + argv[i]);
    } else if (a == "--bpp" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      if (v != "4" && v != "8" && v != "24") return Fail(2, "--bpp takes 4, 8 or 24");
      bpp = std::stoi(std::string(v));
    } else if (a == "--big-fonts") {
      big = true;
    } else {
      return Fail(2, "unknown argument " + std::string(a) + " (see --help)");
    }
  }
  // The tool reads the design itself and hands the plate the stream, so that no cut of the
  // plate's file specification (its first comma, its 64 characters) applies to the path.
  std::string stream;
  if (!ReadFile(design, stream)) return Fail(2, "cannot read " + std::string(argv[2]) + ": " + std::strerror(errno));

  const std::string home = cfg.empty() ? sfs::current_path(ec).string() : cfg;
  if (!sfs::is_directory(home, ec)) return Fail(2, "no such host directory: " + home);
  std::string pal = home + "/Pal.dat";
  int pal_fd = -1;
  if (!sfs::exists(pal, ec)) {
    // A host named with CFG= must bring its own palette; the built-in one stands in only for the
    // current directory.
    if (!cfg.empty()) return Fail(1, "cannot read " + pal);
    // The built-in palette lives in memory only: render writes nothing but its output.
    pal_fd = memfd_create("qvdes-palette", MFD_CLOEXEC);
    const std::string text = qv::draw::StandardPalText();
    if (pal_fd < 0 || write(pal_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return Fail(1, std::string("cannot make the built-in palette: ") + std::strerror(errno));
    // The engine takes a path, so the descriptor is given one through /proc. Opening it there
    // starts at offset 0, whatever the write above left, but works only while pal_fd stays open.
    pal = "/proc/self/fd/" + std::to_string(pal_fd);
  }
  // Icon libraries are read, never made: a missing one only leaves its icons undrawn.
  qv::draw::SetIconLibrariesCreated(false);

  auto presenter = std::make_unique<qv::platform::present::OffscreenPresenter>(gfx::Size{800, 600}, bpp);
  // Ownership moves to the GUI at Startup; this plain pointer is kept for the snapshot and is used
  // only before Shutdown.
  auto* off = presenter.get();
  gfx::SetScreenBitsPerPixel(bpp);
  gui::Startup(std::move(presenter));
  int result = 0;
  {
    qv::platform::owl::Application app("qvdes");
    std::vector<std::string> params = {argv[0], "CFG=" + home};
    std::vector<const char*> cparams;
    // The pointers lead into the strings of `params`, which must not change or go away while they
    // are in use.
    for (auto& p : params) cparams.push_back(p.c_str());
    fd::SetCommandLine(static_cast<int>(cparams.size()), cparams.data());
    fd::Load_QV_INI();  // also makes the host's directory the current one
    sfs::current_path(home, ec);
    const fd::ShortString launch = fd::QV_GetDir("QVLAUNCHDIR");
    qv::draw::Sysdir = fd::CutTo(launch, 64);
    qv::draw::LibDir = fd::CutTo(launch, 64);
    qv::draw::ReadScreenSize();
    std::string error;
    if (!qv::draw::T_EngineInitFrom(pal, home + "/SYSTERM.FON", error)) {
      result = Fail(1, error);
    } else {
      qv::draw::T_SetWork();
      if (big) {
        qv::draw::BigFonts = true;
        qv::draw::ListSpace = 19;
      }
      qv::users::InitVarList();
      // Starts from an empty record, which is what the design shows when no --user is given.
      qv::users::User_ActiveData = qv::users::UserType{};
      if (user > 0) {
        qv::users::UserObject db;
        // The tests below run left to right and stop at the first failure: both files must exist
        // before Init, and the record number must lie below GetMaxRecs() before it is read.
        const std::string base = qv::users::BasePathOf(fd::QV_GetDir("INDEXDIR").str());
        // Opening a database that is not there would make one; render only reads.
        if (!qv::platform::fs::Exists(base + "QV_USER.DAT") || !qv::platform::fs::Exists(base + "QV_USER.CRC") ||
            !db.Init(fd::QV_GetDir("INDEXDIR").str()) || user >= db.GetMaxRecs() ||
            !db.ReadRec(static_cast<uint16_t>(user))) {
          result = Fail(1, "cannot read user record " + std::to_string(user) + " in " + home);
        } else {
          db.ToActiveUser();
        }
      }
      fd::FileObj file = nullptr;
      if (result == 0) {
        // An empty design still asks for a size of 1. The cast to int32_t cannot overflow, since
        // ReadFile stops at 16 MiB.
        file = fd::RamOpenFile(kDesignFile, 1, 1, static_cast<int32_t>(std::max<size_t>(stream.size(), 1)));
        if (file) file->RF_BlockWrite(stream.data(), static_cast<int32_t>(stream.size()));
        // ActiveSize is compared with the real length, 0 for an empty design, so a short write is
        // caught here and not painted as a cut design.
        if (!file || file->ActiveSize != static_cast<int32_t>(stream.size()))
          result = Fail(1, "cannot hold the design in memory");
      }
      if (result == 0) {
        auto* top = new qv::platform::owl::Window(nullptr, "qvdes render");
        // The application owns the window from here on; `top` remains for setting it up and is
        // valid while `app` lives.
        app.SetMainWindow(std::unique_ptr<qv::platform::owl::Window>(top));
        auto* plate = new qv::plates::LocPlateObj(top, "render", kDesignFile, true, true);
        plate->attr.x = 0;
        plate->attr.y = 0;
        // A popup with no caption or border style, set to the plate's size, so that the picture
        // holds the plate and nothing around it.
        top->attr.style = gui::kWsPopup | gui::kWsVisible;
        top->attr.x = top->attr.y = 0;
        top->attr.w = plate->attr.w;
        top->attr.h = plate->attr.h;
        const int64_t w = plate->attr.w, h = plate->attr.h;
        if (w <= 0 || h <= 0) {
          result = Fail(2, std::string(argv[2]) + ": its \"W\" item makes a plate of " + std::to_string(w) + " x " +
                               std::to_string(h) + " pixels, nothing to draw");
        } else {
          // The window base keeps a plate on the screen by moving it; a screen as large as the
          // plate needs lets it stand whole at its place, with the fonts of the screen asked for.
          qv::draw::ScrWidth = static_cast<int16_t>(std::max<int64_t>(qv::draw::ScrWidth, w + 5));
          qv::draw::ScrHieght = static_cast<int16_t>(std::max<int64_t>(qv::draw::ScrHieght, h + 90));
          if (!top->Create()) {
            result = Fail(1, "cannot make the plate's window");
          } else {
            plate->Show(gui::kSwShow);
            // Handles the waiting messages, painting among them, before the snapshot is taken.
            gui::PumpPending();
            if (!off->Snapshot(top->hwnd(), out, &error)) result = Fail(1, "cannot write " + out + ": " + error);
          }
        }
      }
      // Reached after a failed user record, design or window too, since the engine was started by
      // then. If its start failed, this branch is not entered.
      qv::draw::SetDC(nullptr);
      qv::draw::T_EngineDone();
    }
  }
  // Stands outside the block above, so that the application and its windows are destroyed while
  // the GUI is still up.
  gui::Shutdown();
  if (pal_fd >= 0) close(pal_fd);
  return result;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (cmd == "--version") return qv::foundation::PrintVersion("qvdes");
#ifdef QVDES_RENDER
  if (cmd == "render") return Render(argc, argv);
#endif
  // The counts include the program and the command: asm needs both paths, while dis may leave out
  // the second and then writes to standard output.
  const bool is_asm = cmd == "asm" && argc == 4;
  const bool is_dis = cmd == "dis" && (argc == 3 || argc == 4);
  if (!is_asm && !is_dis) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string in_path = argv[2];
  std::string input;
  if (!ReadFile(in_path, input)) {
    return Fail(2, "cannot read " + in_path + ": " + std::strerror(errno));
  }
  if (is_asm) {
    std::string stream;
    qv::formats::AsmError error;
    if (!qv::formats::Assemble(input, stream, error)) {
      // Gives the place as "IN.txt:12: message". Nothing has been written at this point, so an
      // existing output file keeps its contents.
      return Fail(2, in_path + ":" + std::to_string(error.line) + ": " + error.message);
    }
    return Write(argv[3], stream);
  }
  const std::string text = qv::formats::Disassemble(
      {reinterpret_cast<const uint8_t*>(input.data()), input.size()});
  if (argc == 4) return Write(argv[3], text);
  std::cout << text;
  // Output may still sit in the buffer; flushing brings a failure such as a full disk into the
  // stream's state before the exit status is chosen.
  std::cout.flush();
  return std::cout ? 0 : Fail(1, "cannot write to standard output");
}
