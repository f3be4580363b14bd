// Any bytes as a design, shown the way the record editor shows a tab: the controls made, the
// plate painted on an offscreen desk. Nothing may crash, and no design may take the machine's
// memory (a font size, a count of controls or order lists, a plate size).
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "draw/iconlib.h"
#include "draw/palette.h"
#include "draw/w_draw.h"
#include "foundation/ramfile.h"
#include "plates/locplate.h"
#include "platform/gui/gui.h"
#include "platform/owl/application.h"
#include "platform/present/present.h"
#include "users/userdb.h"
#include "users/varstack.h"

namespace {

namespace gfx = qv::platform::gfx;
namespace gui = qv::platform::gui;
namespace owl = qv::platform::owl;

// What one design may add to the process's peak; generous, as sanitizer builds pad every
// allocation and keep freed memory a while.
constexpr long kGrowthLimitKb = 256 * 1024;

long PeakKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The desk, started once: a palette held in memory, icon libraries with one icon each in a
// directory of our own. The current directory stays (the fuzzer keeps its findings there).
struct Desk {
  std::unique_ptr<owl::Application> app;
  std::string dir;
  long peak_kb = 0;

  Desk() {
    char tmpl[] = "/tmp/render_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    std::array<uint8_t, qv::draw::kIconPixels> px{};
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i / 32 + i % 32) % 3 ? static_cast<uint8_t>(i % 256) : qv::draw::kIconTransparent;
    for (const char* lib : {"ICONSYS", "ICONBASE"}) {
      qv::draw::IconLibraryWriter w;
      w.AddIcon(static_cast<int32_t>(0xC6C8E04A), qv::draw::MakeIconRecord(px, px));
      w.AddIcon(0x12345678, qv::draw::MakeIconRecord(px, px));
      std::string error;
      if (!w.WriteLibrary(dir + "/", lib, error)) abort();
    }
    qv::draw::SetIconLibrariesCreated(false);
    const int fd = memfd_create("palette", MFD_CLOEXEC);
    const std::string pal = qv::draw::StandardPalText();
    if (fd < 0 || write(fd, pal.data(), pal.size()) != static_cast<ssize_t>(pal.size())) abort();

    gui::Startup(std::make_unique<qv::platform::present::OffscreenPresenter>(gfx::Size{800, 600}, 24));
    app = std::make_unique<owl::Application>("render_fuzz");
    qv::draw::ResetScreenMetrics();
    qv::draw::SetScreenSize(800, 600);
    qv::draw::Sysdir = (dir + "/").c_str();
    qv::draw::LibDir = (dir + "/").c_str();
    qv::draw::LibName = "ICONSYS";
    std::string error;
    if (!qv::draw::T_EngineInitFrom("/proc/self/fd/" + std::to_string(fd), dir + "/SYSTERM.FON", error)) abort();
    qv::draw::T_SetWork();
    qv::users::InitVarList();
    qv::users::User_ActiveData = qv::users::UserType{};
    peak_kb = PeakKb();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Get().dir, ec);
    });
  }
  static Desk& Get() {
    static Desk* d = new Desk();  // lives as long as the process, as the windows' statics do
    return *d;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64000) return 0;
  Desk& desk = Desk::Get();
  qv::foundation::FileObj f = qv::foundation::RamOpenFile("FUZZ.DES", 1, 1, static_cast<int32_t>(size ? size : 1));
  if (!f) abort();
  if (size) f->RF_BlockWrite(data, static_cast<int32_t>(size));
  {
    auto top = std::make_unique<owl::Window>(nullptr, "fuzz");
    auto* plate = new qv::plates::LocPlateObj(top.get(), "fuzz", "FUZZ.DES", true, true);
    plate->attr.x = plate->attr.y = 0;
    top->attr.style = gui::kWsPopup | gui::kWsVisible;
    top->attr.x = top->attr.y = 0;
    top->attr.w = plate->attr.w;
    top->attr.h = plate->attr.h;
    if (top->Create()) {
      plate->Show(gui::kSwShow);
      gui::PumpPending();
    }
  }
  gui::PumpPending();
  qv::foundation::RamCloseFile("FUZZ.DES");
  const long peak = PeakKb();
  if (peak - desk.peak_kb > kGrowthLimitKb) __builtin_trap();
  desk.peak_kb = peak;
  return 0;
}
