// qv_user as an operator starts it, on a private X server (Xvfb) and a full database (65,535
// records): from the process's start to its first frame on the display, its peak resident memory
// and its threads. Baseline in the same run: the same program with SDL's own variable
// SDL_FRAMEBUFFER_ACCELERATION=1, which presents the window surface through a texture and the 3D
// driver. The two alternate run by run, so a busy machine weighs on both alike.
//
//   xstart_bench QV_USER [RUNS]
//
// The main window is polled from a client of our own. The first frame is the moment it first
// shows the picture it then keeps (the list, its header and buttons), not a part painted on the
// way; the first pixels, when it first shows more than one colour, are said too. Exit 0 when
// every goal is met.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/users/accounts.h"
#include "users/userdb.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qv;

constexpr uint32_t kRecords = 65535;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void WriteDatabase(const stdfs::path& index) { bench::WriteNumberedDatabase((index / "QV_USER.DAT").string(), kRecords); }

// A window polled while it comes and goes may be gone between two requests.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool Start(const stdfs::path& log) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[32] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n <= 0) return false;
    display = ":" + std::string(buf, std::strcspn(buf, "\n"));
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// One field of /proc/PID/status, as its number (kB for memory); -1 when absent.
long StatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':') return std::atol(line.c_str() + len + 1);
  }
  return -1;
}

// The names of the process's threads other than its own name: threads that libraries started.
std::vector<std::string> ForeignThreads(pid_t pid, const std::string& own) {
  std::vector<std::string> names;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    if (name != own.substr(0, 15)) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Of the pixels alone, so that frames can be compared; an unpainted window shows one colour.
struct Frame {
  uint64_t hash = 0;
  bool uniform = true;
};

Frame FrameOf(XImage* im) {
  Frame f;
  f.hash = 1469598103934665603ULL;
  const unsigned long first = XGetPixel(im, 0, 0) & 0xFFFFFF;
  for (int y = 0; y < im->height; ++y) {
    const auto* px = reinterpret_cast<const uint32_t*>(im->data + static_cast<size_t>(y) * im->bytes_per_line);
    for (int x = 0; x < im->width; ++x) {
      const unsigned long p = im->bits_per_pixel == 32 ? (px[x] & 0xFFFFFF) : (XGetPixel(im, x, y) & 0xFFFFFF);
      f.uniform = f.uniform && p == first;
      f.hash = (f.hash ^ p) * 1099511628211ULL;
    }
  }
  return f;
}

struct Run {
  double first_pixels_ms = -1;  // anything painted
  double first_frame_ms = -1;   // the picture it then keeps showing
  long peak_kb = -1;
  long max_threads = 0;
  std::vector<std::string> foreign;
  std::string error;
};

// The picture counts as settled once it has not changed for this long.
constexpr auto kSettled = std::chrono::milliseconds(700);

Run StartOnce(Display* dpy, const std::string& display, const std::string& prog, const std::string& cfg,
              const stdfs::path& work, bool baseline) {
  Run run;
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, True);  // events of earlier runs are dropped
  const stdfs::path log = work / (baseline ? "baseline.log" : "program.log");
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    if (baseline) ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "1", 1);
    else ::unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
    ::execl(prog.c_str(), prog.c_str(), cfg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Window main = 0;
  int width = 0, height = 0;
  const auto deadline = t0 + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  Frame shown;
  Clock::time_point shown_since{};
  while (Clock::now() < deadline) {
    run.max_threads = std::max(run.max_threads, StatusField(pid, "Threads"));
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if ((ev.type == UnmapNotify && ev.xunmap.window == main) ||
          (ev.type == DestroyNotify && ev.xdestroywindow.window == main)) {
        main = 0;  // SDL may make the window anew for another way of presenting it
        shown = Frame{};
      } else if (ev.type == MapNotify) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, ev.xmap.window, &a) && a.width > 100 && a.height > 100) {
          main = ev.xmap.window;
          width = a.width;
          height = a.height;
        }
      }
    }
    if (main != 0) {
      const auto now = Clock::now();
      if (XImage* im = XGetImage(dpy, main, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 AllPlanes, ZPixmap)) {
        const Frame f = FrameOf(im);
        XDestroyImage(im);
        if (!f.uniform && run.first_pixels_ms < 0) run.first_pixels_ms = Ms(now - t0);
        if (f.uniform || f.hash != shown.hash) {
          shown = f;
          shown_since = now;
        } else if (now - shown_since >= kSettled) {
          run.first_frame_ms = Ms(shown_since - t0);
          break;
        }
      }
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (ended) {
    run.error = "qv_user ended before its first frame (see " + log.string() + ")";
    return run;
  }
  if (run.first_frame_ms < 0) run.error = "no settled frame within 30 s";
  run.foreign = ForeignThreads(pid, stdfs::path(prog).filename().string());
  run.peak_kb = StatusField(pid, "VmHWM");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  return run;
}


struct Spread {
  double median, min, max;
};

Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xstart_bench QV_USER [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char tmpl[] = "/tmp/qv_xstart_bench.XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const stdfs::path dir = tmpl;
  const stdfs::path index = dir / "index";
  stdfs::create_directories(index);
  stdfs::create_directories(dir / "locks");
  std::ofstream(dir / "QV_DIRS.INI") << "[DIRS]\r\nINDEXDIR=" << index.string() << "/\r\n";
  std::ofstream(dir / "QV_CFG.INI") << "";
  {
    std::ofstream pal(dir / "Pal.dat");  // read beside the program
    for (int i = 0; i < 256; ++i) pal << i << ", " << 255 - i << " ," << i / 2 << "\r\n";
  }
  const std::string prog = (dir / "qv_user").string();
  std::error_code ec;
  stdfs::copy_file(argv[1], prog, ec);
  if (ec) {
    std::fprintf(stderr, "xstart_bench: cannot copy %s: %s\n", argv[1], ec.message().c_str());
    return 2;
  }
  WriteDatabase(index);
  {
    users::UserObject db;  // the name index, made once before the timed runs
    if (!db.Init(index.string())) return 2;
  }
  ::setenv("QV_LOCK_DIR", (dir / "locks").c_str(), 1);
  const std::string cfg = "CFG=" + dir.string();

  int code = 2;
  {
    Xvfb xvfb;
    if (!xvfb.Start(dir / "xvfb.log")) {
      std::fprintf(stderr, "xstart_bench: Xvfb did not start\n");
      return 2;
    }
    XSetErrorHandler(IgnoreXErrors);
    Display* dpy = nullptr;
    for (int i = 0; i < 400 && !dpy; ++i) {  // a busy machine may take seconds
      dpy = XOpenDisplay(xvfb.display.c_str());
      if (!dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!dpy) {
      std::fprintf(stderr, "xstart_bench: %s takes no clients\n", xvfb.display.c_str());
      return 2;
    }
    std::map<bool, std::vector<Run>> all;
    // One start of each untimed: the files it loads come from the page cache in every timed run.
    for (int r = -1; r < runs; ++r) {
      for (const bool baseline : {true, false}) {
        Run one = StartOnce(dpy, xvfb.display, prog, cfg, dir, baseline);
        if (!one.error.empty()) {
          std::fprintf(stderr, "xstart_bench: %s: %s\n", baseline ? "baseline" : "qv_user", one.error.c_str());
          XCloseDisplay(dpy);
          return 2;
        }
        if (r >= 0) all[baseline].push_back(one);
      }
    }
    XCloseDisplay(dpy);

    std::printf("qv_user on %u records under Xvfb, %d runs each (median [min-max]):\n", kRecords, runs);
    bool met = true;
    for (const bool baseline : {true, false}) {
      std::vector<double> pixels, frame, peak, threads;
      std::set<std::string> foreign;
      for (const Run& r : all[baseline]) {
        pixels.push_back(r.first_pixels_ms);
        frame.push_back(r.first_frame_ms);
        peak.push_back(static_cast<double>(r.peak_kb) / 1024.0);
        threads.push_back(static_cast<double>(r.max_threads));
        foreign.insert(r.foreign.begin(), r.foreign.end());
      }
      const Spread px = SpreadOf(pixels), f = SpreadOf(frame), p = SpreadOf(peak), t = SpreadOf(threads);
      std::printf("%s\n", baseline ? "  baseline, SDL_FRAMEBUFFER_ACCELERATION=1 (3D path):"
                                   : "  qv_user as it starts:");
      std::printf("    start to first pixels    %7.1f ms [%.1f-%.1f]\n", px.median, px.min, px.max);
      std::printf("    start to first frame     %7.1f ms [%.1f-%.1f]%s\n", f.median, f.min, f.max,
                  baseline ? "" : "   (goal < 150 ms)");
      std::printf("    peak resident memory     %7.1f MB [%.1f-%.1f]%s\n", p.median, p.min, p.max,
                  baseline ? "" : "   (goal < 25 MB)");
      std::printf("    most threads at once     %7.0f    [%.0f-%.0f]\n", t.median, t.min, t.max);
      std::string names;
      for (const std::string& n : foreign) names += (names.empty() ? "" : ", ") + n;
      std::printf("    threads of libraries     %s%s\n", names.empty() ? "none" : names.c_str(),
                  baseline ? "" : "   (goal: none)");
      if (!baseline) met = f.median < 150 && p.max < 25 && foreign.empty();
    }
    code = met ? 0 : 1;
  }
  stdfs::remove_all(dir, ec);
  return code;
}
