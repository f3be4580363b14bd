// The User Manager on a full database (65,535 records) in the offscreen presenter, in one run:
// program start to the first painted list, a page scroll repainted, a Find that matches nothing,
// and the peak memory of the whole run.
//
//   usermgr_bench [RUNS]
//
// The host (configuration, palette, database) is generated afresh in a temporary directory; the
// palette goes beside the program, where the program reads it. Exit 0 when every goal is met.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "platform/fs/fs.h"
#include "platform/gui/gui.h"
#include "platform/present/present.h"
#include "usermgr/filemanwin.h"
#include "usermgr/tapp.h"
#include "bench/users/accounts.h"
#include "users/userdb.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qv;

// Prepares a temporary host with a generated database, then runs the whole User Manager several
// times inside this process. Each run is given a hook that does the measuring from within: it
// notes the start time, pages through the list, searches, and then asks the program to quit so
// that the run returns. The figures of the runs are reduced to medians and compared with the
// goals. The host files, the name index, the command line and the lock directory must be in place
// before the first run.
constexpr uint32_t kRecords = 65535;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void WriteDatabase(const stdfs::path& index) { bench::WriteNumberedDatabase((index / "QV_USER.DAT").string(), kRecords); }

struct Figures {
  double start_ms = 0, scroll_ms = 0, find_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Five runs by default. A number below 1, or text that atoi reads as 0, becomes one run, so the
  // medians have at least one value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // A writable array, because mkdtemp puts the final name in place of the X characters.
  char tmpl[] = "/tmp/qv_usermgr_bench.XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const stdfs::path dir = tmpl;
  const stdfs::path index = dir / "index";
  stdfs::create_directories(index);
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(dir / "QV_DIRS.INI") << "[DIRS]\r\nINDEXDIR=" << index.string() << "/\r\n";
  std::ofstream(dir / "QV_CFG.INI") << "";
  const stdfs::path exe_dir = stdfs::path(platform::fs::ExecutablePath()).parent_path();
  {
    // The enclosing block closes the palette before the first run. The file lies outside the
    // temporary directory, hence its own removal at the end.
    std::ofstream pal(exe_dir / "Pal.dat");
    for (int i = 0; i < 256; ++i) pal << i << ", " << 255 - i << " ," << i / 2 << "\r\n";
  }
  WriteDatabase(index);
  {
    users::UserObject db;  // the name index, made once before the timed runs
    if (!db.Init(index.string())) return 2;
  }
  const std::string cfg = "CFG=" + dir.string();
  const char* params[] = {argv[0], cfg.c_str()};
  foundation::SetCommandLine(2, params);
  ::setenv("QV_LOCK_DIR", (dir / "locks").c_str(), 1);

  std::vector<Figures> all;
  for (int r = 0; r < runs; ++r) {
    Figures f;
    // The clock starts before the presenter is built, so its construction counts towards the start
    // time.
    const auto t0 = Clock::now();
    usermgr::RunHooks hooks;
    // The hook captures f and t0 by reference, so it must run before this pass of the loop ends.
    hooks.ready = [&](usermgr::TApp& app) {
      f.start_ms = Ms(Clock::now() - t0);
      // An unchecked cast: the main window has to be a FileManObj.
      auto& main = *static_cast<usermgr::FileManObj*>(app.main_window());
      constexpr int kPages = 50;
      const auto s0 = Clock::now();
      for (int i = 0; i < kPages; ++i) {
        main.ListBox->scroller()->VScroll(platform::gui::kSbPageDown, 0);
        // Handling the waiting messages after each scroll puts the repaint inside the measured
        // time.
        app.PumpWaiting();
      }
      // The mean of one page: 100 ms for the 50 pages gives 2 ms.
      f.scroll_ms = Ms(Clock::now() - s0) / kPages;
      // None of the generated names, handles or cities contains this text.
      main.SearchStr = "NO SUCH ACCOUNT";
      main.ListBox->Selected = 1;
      const auto f0 = Clock::now();
      main.FindNext();  // the offscreen box answers OK at once
      f.find_ms = Ms(Clock::now() - f0);
      platform::gui::PostQuitMessage(0);
    };
    if (usermgr::RunUserManager(std::make_unique<platform::present::OffscreenPresenter>(), hooks) != 0) {
      std::fprintf(stderr, "usermgr_bench: the run failed\n");
      return 2;
    }
    all.push_back(f);
  }
  // Takes a pointer to the member, so one lambda serves all three figures. With an even number of
  // runs it picks the upper of the two middle values: the third smallest of four.
  auto median = [&](double Figures::*m) {
    std::vector<double> v;
    for (const Figures& f : all) v.push_back(f.*m);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in kilobytes. It is the high-water mark of the whole process, so
  // generating the database and building the index count as well.
  const double peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const double start = median(&Figures::start_ms), scroll = median(&Figures::scroll_ms), find = median(&Figures::find_ms);
  std::printf("User Manager on %u records, median of %d runs (offscreen):\n", kRecords, runs);
  std::printf("  start to first painted list  %8.2f ms   (goal < 300 ms)\n", start);
  std::printf("  page scroll repainted        %8.3f ms   (goal < 5 ms)\n", scroll);
  std::printf("  Find that matches nothing    %8.2f ms   (goal < 50 ms)\n", find);
  std::printf("  peak memory of the process   %8.1f MB   (goal < 40 MB)\n", peak_mb);
  // With an error code these calls report a failed removal there instead of throwing, and the exit
  // code still follows the goals.
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  stdfs::remove(exe_dir / "Pal.dat", ec);
  return start < 300 && scroll < 5 && find < 50 && peak_mb < 40 ? 0 : 1;
}
