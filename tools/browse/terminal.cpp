#include "tools/browse/terminal.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <exception>
#include <cstdlib>
#include <string>

namespace qv::browse {

namespace {

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) { g_signal = sig; }

enum Pair : short { kPairTitle = 1, kPairSelected, kPairError, kPairChanged };

}  // namespace

bool Terminal::Start(FILE* in, FILE* out, std::string* why) {
  if (!isatty(fileno(in)) || !isatty(fileno(out))) {
    *why = "browse needs a terminal";
    return false;
  }
  std::setlocale(LC_ALL, "");
  // A bare Escape should not wait the default second for more of a key sequence.
  if (!std::getenv("ESCDELAY")) set_escdelay(100);
  SCREEN* s = newterm(nullptr, out, in);
  if (!s) {
    const char* term = std::getenv("TERM");
    *why = std::string("the terminal type ") + (term && *term ? term : "(TERM is not set)") + " is not known";
    return false;
  }
  screen_ = s;
  in_fd_ = fileno(in);
  // Raw: Ctrl+S and Ctrl+C reach the program as keys.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  const char* no_colour = std::getenv("NO_COLOR");
  colour_ = !(no_colour && *no_colour) && has_colors();
  if (colour_ && start_color() == OK) {
    use_default_colors();
    init_pair(kPairTitle, COLOR_WHITE, COLOR_BLUE);
    init_pair(kPairSelected, COLOR_BLACK, COLOR_CYAN);
    init_pair(kPairError, COLOR_RED, -1);
    init_pair(kPairChanged, COLOR_YELLOW, -1);
  } else {
    colour_ = false;
  }
  mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
  return true;
}

void Terminal::Stop() {
  if (!screen_) return;
  curs_set(1);
  endwin();
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
}

int Terminal::rows() const { return screen_ ? LINES : 0; }
int Terminal::cols() const { return screen_ ? COLS : 0; }

void Terminal::Paint(const Screen& s) {
  auto attrs = [&](Attr a) -> std::pair<attr_t, short> {
    switch (a) {
      case Attr::kNormal: return {A_NORMAL, 0};
      case Attr::kSelected: return colour_ ? std::pair<attr_t, short>{A_NORMAL, kPairSelected}
                                           : std::pair<attr_t, short>{A_REVERSE | A_BOLD, 0};
      case Attr::kTitle: return colour_ ? std::pair<attr_t, short>{A_BOLD, kPairTitle}
                                        : std::pair<attr_t, short>{A_REVERSE, 0};
      case Attr::kError: return {A_BOLD, colour_ ? short{kPairError} : short{0}};
      case Attr::kChanged: return colour_ ? std::pair<attr_t, short>{A_BOLD, kPairChanged}
                                          : std::pair<attr_t, short>{A_BOLD | A_UNDERLINE, 0};
      case Attr::kFrame: return {A_BOLD, 0};
    }
    return {A_NORMAL, 0};
  };
  std::wstring run;
  for (int y = 0; y < s.rows && y < LINES; ++y) {
    const std::string& text = s.text[static_cast<size_t>(y)];
    const std::vector<Attr>& at = s.attr[static_cast<size_t>(y)];
    const int width = std::min<int>(s.cols, COLS);
    int x = 0;
    while (x < width) {
      int end = x;
      run.clear();
      while (end < width && at[static_cast<size_t>(end)] == at[static_cast<size_t>(x)]) {
        const auto c = static_cast<wchar_t>(static_cast<unsigned char>(text[static_cast<size_t>(end)]));
        // A character the locale cannot show in one cell would push the columns apart.
        run += c < 0x80 || wcwidth(c) == 1 ? c : L'?';
        ++end;
      }
      const auto [a, pair] = attrs(at[static_cast<size_t>(x)]);
      attr_set(a, pair, nullptr);
      // The last cell of the screen cannot be written without scrolling; ncurses says so, harmlessly.
      mvaddnwstr(y, x, run.c_str(), static_cast<int>(run.size()));
      x = end;
    }
  }
  attr_set(A_NORMAL, 0, nullptr);
  if (s.cursor_row >= 0) {
    curs_set(1);
    move(s.cursor_row, s.cursor_col);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

int Terminal::ReadKey(int timeout_ms, Browser& b, bool* gone) {
  timeout(timeout_ms);
  wint_t ch = 0;
  const int r = get_wch(&ch);
  if (r == ERR) {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) *gone = true;
    return -1;
  }
  if (r == KEY_CODE_YES) {
    switch (ch) {
      case KEY_UP: return kUp;
      case KEY_DOWN: return kDown;
      case KEY_PPAGE: return kPageUp;
      case KEY_NPAGE: return kPageDown;
      case KEY_HOME: return kHome;
      case KEY_END: return kEnd;
      case KEY_LEFT: return kLeft;
      case KEY_RIGHT: return kRight;
      case KEY_ENTER: return kEnter;
      case KEY_BTAB: return kBackTab;
      case KEY_BACKSPACE: return kBackspace;
      case KEY_DC: return kDelete;
      case KEY_IC: return kInsert;
      case KEY_F(1): return kF1;
      case KEY_F(2): return kF2;
      case KEY_F(3): return kF3;
      case KEY_F(10): return kF10;
      case KEY_RESIZE:
        b.Resize(LINES, COLS);
        clearok(curscr, TRUE);
        return kRepaint;
      case KEY_MOUSE: {
        MEVENT ev{};
        if (getmouse(&ev) != OK) return -1;
        if (ev.bstate & BUTTON4_PRESSED) return kWheelUp;
        if (ev.bstate & BUTTON5_PRESSED) return kWheelDown;
        if (ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) {
          b.Click(ev.y, (ev.bstate & BUTTON1_DOUBLE_CLICKED) != 0);
          return kRepaint;
        }
        return -1;
      }
      default: return -1;
    }
  }
  switch (ch) {
    case 27: return kEscape;
    case '\r':
    case '\n': return kEnter;
    case '\t': return kTab;
    case 8:
    case 127: return kBackspace;
    case 3: return kCtrlC;
    case 6: return kCtrlF;
    case 19: return kCtrlS;
    default: break;
  }
  // The records hold Latin-1: other characters cannot be stored.
  if (ch >= 0x20 && ch <= 0xFF) return static_cast<int>(ch);
  return -1;
}

namespace {

// Keys until the operator quits, a signal comes or the terminal hangs up.
int Loop(Browser& b, Terminal& t) {
  b.Resize(t.rows(), t.cols());
  Screen s;
  b.SetWaitNotice([&](const std::string& text) {
    s.Put(s.rows - 2, 0, std::string(static_cast<size_t>(std::max(s.cols, 0)), ' '));
    s.Put(s.rows - 2, 1, text, Attr::kError);
    t.Paint(s);
  });
  b.Render(s);
  t.Paint(s);
  bool gone = false;
  // Every change runs to its end inside Handle, so a signal or hang-up is taken between two keys:
  // nothing is left half-written and no lock is held when the loop ends.
  while (!b.quit() && !g_signal && !gone) {
    const int key = t.ReadKey(200, b, &gone);
    if (g_signal || gone) break;
    bool dirty = true;
    if (key == kRepaint) {
    } else if (key >= 0) {
      b.Handle(key);
    } else {
      dirty = b.Poll();  // the watch costs nothing while nothing changes
    }
    if (dirty) {
      b.Render(s);
      t.Paint(s);
    }
  }
  b.SetWaitNotice(nullptr);
  return g_signal ? 128 + g_signal : 0;
}

}  // namespace

int RunTerminal(const std::string& dir) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "qvuser: browse: browse needs a terminal\n");
    return 2;
  }
  Browser b(dir);
  std::string why;
  // The database is opened before the screen is taken, so that a refusal reads as a plain line.
  if (!b.Open(&why)) {
    std::fprintf(stderr, "qvuser: browse: %s\n", why.c_str());
    return 3;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a signal ends the wait for a key at once.
  struct sigaction old[4];
  const int sigs[4] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
  for (int k = 0; k < 4; ++k) sigaction(sigs[k], &sa, &old[k]);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);

  Terminal t;
  int code = 0;
  if (!t.Start(stdin, stdout, &why)) {
    std::fprintf(stderr, "qvuser: browse: %s\n", why.c_str());
    code = 2;
  } else {
    try {
      code = Loop(b, t);
    } catch (const std::exception& e) {
      // Out of memory, say: the terminal is given back before the reason is told.
      t.Stop();
      std::fprintf(stderr, "qvuser: browse: %s\n", e.what());
      code = 3;
    }
  }
  t.Stop();
  for (int k = 0; k < 4; ++k) sigaction(sigs[k], &old[k], nullptr);
  return code;
}

}  // namespace qv::browse
