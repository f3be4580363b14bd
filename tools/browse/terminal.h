// The account browser on a terminal, through ncurses.
#pragma once

#include <cstdio>
#include <string>

#include "tools/browse/browser.h"

namespace qv::browse {

constexpr int kRepaint = -2;

class Terminal {
 public:
  Terminal() = default;
  ~Terminal() { Stop(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal on `in` and `out`. False, with the reason, when there is none.
  bool Start(FILE* in, FILE* out, std::string* why);
  // Gives the terminal back as it was; also when never started.
  void Stop();
  void Paint(const Screen& s);
  // The next key, or -1 when none came within `timeout_ms`. A resize or a click is given to `b`
  // and answered with kRepaint; `*gone` becomes true when the terminal has hung up.
  int ReadKey(int timeout_ms, Browser& b, bool* gone);
  int rows() const;
  int cols() const;

 private:
  void* screen_ = nullptr;  // SCREEN*, kept out of this header
  bool colour_ = false;
  int in_fd_ = -1;
};

// Runs the browser on the program's terminal until the operator quits or a hang-up or a signal
// ends it; the exit status (128 + the signal for a signal).
int RunTerminal(const std::string& dir);

}  // namespace qv::browse
