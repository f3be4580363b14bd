// What the benchmarks share: a fixed random generator, so every run measures the same data, and
// timing a command as a child process with its peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  uint32_t Next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
  const char* Pick(const std::vector<const char*>& v) { return v[Next() % v.size()]; }
};

struct Sample {
  double seconds;
  long max_rss_kb;
  int code;
};

// In a child: becomes args[0] (searched on PATH) with `args`; 127 when it cannot.
[[noreturn]] inline void ExecArgv(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Runs argv with its output to /dev/null; wall time and peak resident memory of the child.
inline Sample Exec(const std::vector<std::string>& args) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ExecArgv(args);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return Sample{s, ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// The benchmark's work directory: `given`, or a new one in the temp directory (then *made).
inline std::string WorkDir(const char* given, const char* stem, bool* made) {
  *made = false;
  if (given && *given) return given;
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  *made = true;
  return tmpl;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace qv::bench
