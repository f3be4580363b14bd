// qvuser browse on a full database (65,535 records) over a pseudo-terminal, in one run with its
// baselines:
//   - start to first screen, against a program that only prints the same last line on the same
//     pseudo-terminal (what starting a process and reading its output costs);
//   - a page down drawn (key, screen model, ncurses output), on the full database and on one of
//     1,000 records: the time must not grow with the database;
//   - a find that matches nothing, against grep -c -i over the same file;
//   - the peak memory of a whole session (first screen, 50 pages down, a failed find, the end),
//     against that of `qvuser show 1`.
//
//   browse_bench QVUSER [RUNS] [WORKDIR]
//
// Exit 0 when every goal is met.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchrun.h"
#include "tools/browse/terminal.h"
#include "users/userdb.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::bench::Median;

constexpr uint32_t kFull = 65535;
constexpr const char* kLastLine = "q:quit";
constexpr const char* kMissing = "QXZJW NOT THERE";

void Generate(const std::string& dir, uint32_t records) {
  std::filesystem::create_directories(dir);
  const std::vector<const char*> first = {"john", "MARY", "Ana", "peter", "LI", "Olga", "ahmed", "Sven"};
  const std::vector<const char*> cities = {"Boston", "LONDON", "paris", "Oslo", "Lima", "Kyoto"};
  qv::bench::Lcg rng(0x42524F575345ULL);
  std::ofstream dat(dir + "/QV_USER.DAT", std::ios::binary | std::ios::trunc);
  std::ofstream crc(dir + "/QV_USER.CRC", std::ios::binary | std::ios::trunc);
  for (uint32_t i = 0; i < records; ++i) {
    qv::users::UserType u{};
    if (i > 0) {
      qv::users::SetFieldText(u.Name, std::string(rng.Pick(first)) + " smith " + std::to_string(i));
      qv::users::SetFieldText(u.Handle, std::string(rng.Pick(first)).substr(0, 3) + std::to_string(rng.Next() % 100000));
      qv::users::SetFieldText(u.City, rng.Pick(cities));
      u.UserAcc = static_cast<int16_t>(rng.Next() % 256);
    }
    uint8_t rec[qv::users::kUserRecSize];
    qv::users::UserToBytes(u, rec);
    dat.write(reinterpret_cast<const char*>(rec), sizeof rec);
    uint8_t entry[qv::users::kCrcRecSize];
    qv::users::IndexEntryOf(rec, entry);
    crc.write(reinterpret_cast<const char*>(entry), sizeof entry);
  }
}

// Reads the pseudo-terminal until `text` has come (true) or `limit` has passed.
bool ReadUntil(int fd, std::string& seen, const char* text, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  char buf[65536];
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Reads whatever comes until the terminal has been quiet for `quiet`.
void Drain(int fd, std::chrono::milliseconds quiet) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
    if (::read(fd, buf, sizeof buf) <= 0) return;
  }
}

struct Session {
  double first_screen = 0;
  long max_rss_kb = 0;
  int code = -1;
};

// Runs argv on a new 80x24 pseudo-terminal; `drive` talks to it after the first screen.
template <typename Drive>
Session OnTerminal(const std::vector<std::string>& args, Drive drive) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  int master = -1;
  const auto t0 = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    qv::bench::ExecArgv(args);
  }
  Session s;
  std::string seen;
  if (!ReadUntil(master, seen, kLastLine, std::chrono::seconds(10))) {
    std::fprintf(stderr, "%s: no first screen\n", args[0].c_str());
    kill(pid, SIGKILL);
  }
  s.first_screen = std::chrono::duration<double>(Clock::now() - t0).count();
  drive(master);
  int status = 0;
  rusage ru{};
  // The pseudo-terminal is read to the end so that the program is never stuck writing.
  std::thread drain([&] { Drain(master, std::chrono::milliseconds(2000)); });
  wait4(pid, &status, 0, &ru);
  drain.join();
  close(master);
  s.max_rss_kb = ru.ru_maxrss;
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

void Send(int fd, const std::string& keys) {
  if (::write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::perror("write");
}

// A browser in this process on a pseudo-terminal of its own, its output read and dropped.
struct InProcess {
  int master = -1, slave = -1;
  FILE* in = nullptr;
  FILE* out = nullptr;
  std::thread reader;
  std::atomic<bool> stop{false};
  qv::browse::Terminal term;

  bool Start(qv::browse::Browser& b) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    reader = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1 && ::read(master, buf, sizeof buf) <= 0) return;
      }
    });
    in = fdopen(slave, "r");
    out = fdopen(dup(slave), "w");
    setenv("TERM", "xterm-256color", 1);
    std::string why;
    if (!term.Start(in, out, &why)) {
      std::fprintf(stderr, "terminal: %s\n", why.c_str());
      return false;
    }
    b.Resize(term.rows(), term.cols());
    return true;
  }
  // One key, drawn.
  double Key(qv::browse::Browser& b, qv::browse::Screen& s, int key) {
    const auto t0 = Clock::now();
    b.Handle(key);
    b.Render(s);
    term.Paint(s);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
  ~InProcess() {
    term.Stop();
    stop = true;
    if (reader.joinable()) reader.join();
    if (in) fclose(in);
    if (out) fclose(out);
    if (master >= 0) close(master);
  }
};

// Times of a page down, drawn, over `runs` rounds of 50 pages.
std::vector<double> PageDown(const std::string& dir, int runs) {
  qv::browse::Browser b(dir);
  std::string why;
  if (!b.Open(&why)) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), why.c_str());
    std::exit(2);
  }
  InProcess t;
  if (!t.Start(b)) std::exit(2);
  qv::browse::Screen s;
  b.Render(s);
  t.term.Paint(s);
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    t.Key(b, s, qv::browse::kHome);
    for (int i = 0; i < 50; ++i) times.push_back(t.Key(b, s, qv::browse::kPageDown));
  }
  return times;
}

// Times of a find that matches nothing, from the first account, drawn.
std::vector<double> FindNothing(const std::string& dir, int runs) {
  qv::browse::Browser b(dir);
  std::string why;
  if (!b.Open(&why)) std::exit(2);
  InProcess t;
  if (!t.Start(b)) std::exit(2);
  qv::browse::Screen s;
  b.Handle('/');
  for (const char* c = kMissing; *c; ++c) b.Handle(static_cast<unsigned char>(*c));
  b.Handle(qv::browse::kEnter);
  if (b.message() != "Search String not Found") {
    std::fprintf(stderr, "find: %s\n", b.message().c_str());
    std::exit(2);
  }
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    t.Key(b, s, qv::browse::kHome);
    times.push_back(t.Key(b, s, 'n'));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: browse_bench QVUSER [RUNS] [WORKDIR]\n");
    return 2;
  }
  const std::string qvuser = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  bool made = false;
  const std::string work = qv::bench::WorkDir(argc > 3 ? argv[3] : nullptr, "browse_bench", &made);
  if (work.empty()) return 2;
  const std::string full = work + "/full", small = work + "/small";
  Generate(full, kFull);
  Generate(small, 1000);
  std::printf("database: %u records (%u accounts), %ju bytes; median of %d runs\n\n", kFull, kFull - 1,
              static_cast<uintmax_t>(std::filesystem::file_size(full + "/QV_USER.DAT")), runs);

  // Start to first screen, and the peak memory of a whole session.
  std::vector<double> starts, bases;
  long peak = 0;
  const std::string session_keys = [] {
    std::string k;
    for (int i = 0; i < 50; ++i) k += "\x1b[6~";
    return k + "/" + kMissing + "\r" + "\x1bOF";
  }();
  for (int r = 0; r <= runs; ++r) {
    const Session base = OnTerminal({"printf", "%s", kLastLine}, [](int) {});
    const Session s = OnTerminal({qvuser, "--dir", full, "browse"}, [&](int fd) {
      Send(fd, session_keys);
      Drain(fd, std::chrono::milliseconds(300));
      Send(fd, "q");
    });
    if (s.code != 0) {
      std::fprintf(stderr, "qvuser browse: exit %d\n", s.code);
      return 2;
    }
    if (r == 0) continue;  // warm-up
    starts.push_back(s.first_screen);
    bases.push_back(base.first_screen);
    peak = std::max(peak, s.max_rss_kb);
  }
  const qv::bench::Sample show = qv::bench::Exec({qvuser, "--dir", full, "show", "1"});

  const std::vector<double> pages = PageDown(full, runs), finds = FindNothing(full, runs);
  const double page_full = Median(pages), page_small = Median(PageDown(small, runs));
  const double find = Median(finds);
  std::vector<double> greps;
  for (int r = 0; r <= runs; ++r) {
    const qv::bench::Sample g = qv::bench::Exec({"grep", "-c", "-i", kMissing, full + "/QV_USER.DAT"});
    if (r > 0) greps.push_back(g.seconds);
  }
  const double grep = Median(greps);

  const double start = Median(starts), base = Median(bases);
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::to_string(v.front() * 1000).substr(0, 5) + "-" + std::to_string(v.back() * 1000).substr(0, 5);
  };
  bool ok = true;
  auto row = [&](const char* what, double ms, const char* baseline, double base_ms, double goal_ms) {
    const bool met = ms < goal_ms;
    ok = ok && met;
    std::printf("%-28s %9.3f ms   %-34s %9.3f ms   goal < %5.0f ms  %s\n", what, ms, baseline, base_ms, goal_ms,
                met ? "met" : "NOT MET");
  };
  row("start to first screen", start * 1000, "printf on the same terminal", base * 1000, 100);
  std::printf("  spread %s ms (printf %s ms)\n", spread(starts).c_str(), spread(bases).c_str());
  row("page down, drawn", page_full * 1000, "the same on 1,000 records", page_small * 1000, 5);
  std::printf("  spread %s ms\n", spread(pages).c_str());
  row("find matching nothing, drawn", find * 1000, "grep -c -i over the file", grep * 1000, 50);
  std::printf("  spread %s ms (grep %s ms)\n", spread(finds).c_str(), spread(greps).c_str());
  const bool mem_ok = peak < 20 * 1024;
  ok = ok && mem_ok;
  std::printf("%-28s %9.1f MB   %-34s %9.1f MB   goal < %5d MB  %s\n", "peak memory of a session", peak / 1024.0,
              "qvuser show 1", show.max_rss_kb / 1024.0, 20, mem_ok ? "met" : "NOT MET");
  if (made) std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
