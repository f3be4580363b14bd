/*
 * Writes diagnostic lines to stderr and pauses for a key, switching the terminal out of line mode
 * just for the wait.
 */
#include "foundation/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace qv::foundation {

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ConsoleWaitKey() {
  if (!isatty(STDIN_FILENO)) return;
  termios saved{};
  const bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios one = saved;
    // ICANON would hold the key back until Enter.
    one.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    one.c_cc[VMIN] = 1;
    one.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &one);
  }
  char c = 0;
  // A signal restarts the read; end of input or another error ends the wait.
  while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace qv::foundation
