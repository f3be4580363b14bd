// The status window in the offscreen presenter: its size from its attributes, its frames, and
// each status text painted beside "Compiling:" while the run goes on.
#include "compiler/statuswindow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "draw/iconlib.h"
#include "draw/screen.h"
#include "platform/gfx/font.h"
#include "platform/gui/gui.h"

namespace qv::compiler {
namespace {

namespace fsys = std::filesystem;
namespace gfx = platform::gfx;
namespace gui = platform::gui;
namespace present = platform::present;

// Red is the index itself, so two entries cannot share a colour: 103 becomes (103, 152, 51) and
// 213 becomes (213, 42, 106). A frame drawn with the wrong palette entry therefore shows as a
// wrong pixel.
gfx::Pixel PalPixel(int i) {
  return gfx::MakePixel(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2));
}
constexpr gfx::Pixel kGrey = gfx::MakePixel(192, 192, 192);   // colour 7
constexpr gfx::Pixel kWhite = gfx::MakePixel(255, 255, 255);  // 15
constexpr gfx::Pixel kDark = gfx::MakePixel(128, 128, 128);   // 8
constexpr gfx::Pixel kBlack = gfx::MakePixel(0, 0, 0);        // 0
constexpr gfx::Pixel kNavy = gfx::MakePixel(0, 0, 128);       // 1

// Gives a test its own directory with a palette file and draws into the offscreen presenter, so
// the window's pixels can be read back without a display. The draw settings are process-wide and
// are set again before the next test.
class StatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "/statuswin_XXXXXX";
    // mkdtemp overwrites the X characters in the string itself, so templ holds the real directory
    // name only after this call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::ofstream pal(dir_ / "Pal.dat", std::ios::binary);
    for (int i = 0; i < 256; ++i) {
      const gfx::Pixel p = PalPixel(i);
      // The blanks around the commas are uneven, so the palette reader has to skip them: entry 103
      // is written as "103, 152 ,51".
      pal << ((p >> 16) & 255) << ", " << ((p >> 8) & 255) << " ," << (p & 255) << "\r\n";
    }
    pal.close();
    draw::Sysdir = (dir_.string() + "/").c_str();
    draw::LibName = "ICONSYS";
  }
  void TearDown() override {
    draw::ResetScreenMetrics();
    // The error_code overload reports a failed removal without throwing out of TearDown.
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  // The fixture writes no SYSTERM.FON, and ExpectTextLine compares with the stock system font. A
  // bpp of 4 gives the sixteen-colour screen. The options own the presenter, so they have to be
  // moved into RunStatusWindow.
  StatusWindowOptions Options(int bpp = 24) {
    StatusWindowOptions o;
    o.presenter = std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, bpp);
    o.pal_path = (dir_ / "Pal.dat").string();
    o.font_path = (dir_ / "SYSTERM.FON").string();
    o.quit_delay_ms = 20;
    return o;
  }

  static const present::OffscreenPresenter::WindowState& State(const TWin& win) {
    const auto* st = gui::GetOffscreen()->window(win.hwnd());
    EXPECT_NE(st, nullptr);
    return *st;
  }

  // Checks the text line: between the inner frame's edges, rows 11 to 11 + cell height, every
  // pixel is the background or a glyph pixel of "Compiling:" (black, ending at 96) or of the
  // status text (navy, from 105), exactly where the layer's own text rendering puts them.
  static void ExpectTextLine(const gfx::Bitmap& surface, const std::string& status) {
    // Renders both texts again with the stock font and compares pixel by pixel. The label is
    // aligned by its right edge: a mask 80 pixels wide would start at 16 and end just before 96.
    auto font = gfx::StockSystemFont();
    const gfx::TextMask label = gfx::RenderText(*font, "Compiling:");
    const gfx::TextMask text = gfx::RenderText(*font, status);
    const int label_x = 96 - label.width;
    // The mask is stored row by row. Points outside it count as no ink, so the loops below can ask
    // about any pixel of the line.
    auto ink = [](const gfx::TextMask& m, int x, int y) {
      return x >= 0 && y >= 0 && x < m.width && y < m.height && m.bits[static_cast<size_t>(y) * m.width + x];
    };
    int black = 0, navy = 0;
    for (int y = 11; y < 11 + font->metrics().height; ++y) {
      for (int x = 10; x < surface.width() - 12; ++x) {
        gfx::Pixel want = kGrey;
        if (ink(label, x - label_x, y - 11)) want = kBlack;
        if (ink(text, x - 105, y - 11)) want = kNavy;
        // ASSERT leaves this function at the first wrong pixel, which keeps one shifted glyph from
        // printing thousands of failures. The caller still goes on.
        ASSERT_EQ(surface.At(x, y), want) << "at " << x << "," << y << " for '" << status << "'";
        black += want == kBlack;
        navy += want == kNavy;
      }
    }
    // Without these counts, two empty masks and a blank grey line would agree and pass. An empty
    // status has no navy pixels, hence the condition.
    EXPECT_GT(black, 20);
    if (!status.empty()) {
      EXPECT_GT(navy, 10);
    }
  }

  fsys::path dir_;
};

TEST_F(StatusWindowTest, ShowsEachStatusAsTheRunGoesAndQuitsAfterIt) {
  std::vector<std::string> seen;
  bool checked_after = false;
  auto options = Options();
  // Runs while the window still exists, so its state can be read. The checked_after flag proves
  // that the callback was reached; otherwise its expectations could be skipped silently.
  options.after_run = [&](TWin& win, RunOutcome outcome) {
    EXPECT_EQ(outcome, RunOutcome::kComplete);
    const auto& st = State(win);
    EXPECT_EQ(st.title, "Quorval Compiler v1.00b");
    EXPECT_EQ(st.outer.Width(), 350);
    // Taking the caption and the bottom border off this height leaves 45 - kBorderWidth rows of
    // surface. The width loses a border on both sides.
    EXPECT_EQ(st.outer.Height(), gui::GetSystemMetrics(gui::kSmCyCaption) + 45);
    EXPECT_EQ(st.surface->width(), 350 - 2 * gui::kBorderWidth);
    EXPECT_EQ(st.surface->height(), 45 - gui::kBorderWidth);  // the caption covers the top border
    const gfx::Bitmap& s = *st.surface;
    const int w = s.width(), h = s.height();
    // The corners pin down which edge is drawn over the other: the outer frame is light at top
    // right, while the inset box is dark there.
    struct Case {
      int x, y;
      gfx::Pixel want;
      const char* what;
    } cases[] = {
        {0, 0, kWhite, "outer frame, light"},
        {w - 1, 0, kWhite, "outer frame, top-right corner is light"},
        {w - 1, h - 1, PalPixel(103), "outer frame, dark (palette 103)"},
        {0, h - 1, kWhite, "outer frame, bottom-left corner is light"},
        {1, 1, PalPixel(213), "inner frame, light (palette 213)"},
        {w - 2, h - 2, PalPixel(16), "inner frame, dark (palette 16)"},
        {2, 2, kGrey, "background"},
        {9, 9, kWhite, "inset box, light"},
        {w - 10, h - 10, kDark, "inset box, dark"},
        {w - 10, 9, kDark, "inset box, top-right corner is dark"},
        {20, h - 7, kGrey, "background below the inset box"},
    };
    for (const Case& c : cases) EXPECT_EQ(s.At(c.x, c.y), c.want) << c.what;
    ExpectTextLine(s, "Complete");
    checked_after = true;
  };
  // The run body is called from inside RunStatusWindow with StatWin already set, so it can look at
  // the window between two status calls.
  const int code = RunStatusWindow(
      [&](StatusSink& sink) {
        for (const char* text : {"Tree Structure", "Folder - MAIN", "Complete"}) {
          sink.SetStat(text);
          // Painted within the status call, before the run goes on.
          ExpectTextLine(*State(*StatWin).surface, text);
          seen.push_back(StatWin->BigString.str());
        }
        return RunOutcome::kComplete;
      },
      std::move(options));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(checked_after);
  EXPECT_EQ(seen, (std::vector<std::string>{"Tree Structure", "Folder - MAIN", "Complete"}));
  // The global window pointer must be cleared on return, or later code would use a window that is
  // gone.
  EXPECT_EQ(StatWin, nullptr);
}

TEST_F(StatusWindowTest, SixteenColourScreensGetOneGreyFrame) {
  auto options = Options(4);
  bool checked = false;
  options.after_run = [&](TWin& win, RunOutcome) {
    const gfx::Bitmap& s = *State(win).surface;
    const int w = s.width(), h = s.height();
    // The single frame sits one pixel to the right and down: its light corner is at (1, 1) and its
    // dark one at (w - 1, h - 1), so (0, 0) and (w - 2, h - 2) stay background.
    EXPECT_EQ(s.At(0, 0), kGrey);          // the outer ring is only the background
    EXPECT_EQ(s.At(1, 1), kWhite);
    EXPECT_EQ(s.At(w - 1, h - 1), kDark);  // (w - 1, h - 1) is the frame's dark corner
    EXPECT_EQ(s.At(w - 2, h - 2), kGrey);
    checked = true;
  };
  EXPECT_EQ(RunStatusWindow([](StatusSink& sink) {
              sink.SetStat("Complete");
              return RunOutcome::kComplete;
            },
            std::move(options)),
            0);
  EXPECT_TRUE(checked);
}

TEST_F(StatusWindowTest, OutcomesOtherThanCompleteExitNonZero) {
  struct Case {
    RunOutcome outcome;
    const char* status;
  } cases[] = {{RunOutcome::kIncomplete, "Complete"}, {RunOutcome::kNoCompiledDir, "No COMPILED Directory"}};
  for (const Case& c : cases) {
    auto options = Options();
    bool stayed = false;
    // Lives outside the callback because the replaced window procedure still calls it after
    // after_run has returned.
    gui::WndProc old_proc;
    options.after_run = [&](TWin& win, RunOutcome) {
      ExpectTextLine(*State(win).surface, c.status);
      if (c.outcome != RunOutcome::kNoCompiledDir) return;
      // The window waits for the operator: a timer far beyond the quit delay still finds it
      // running, and the operator closes it then.
      const gui::Hwnd hwnd = win.hwnd();
      // hwnd is copied since it is a local of this callback, which is over by the time messages
      // arrive; stayed and old_proc outlive the run and are taken by reference.
      old_proc = gui::SetWindowProc(hwnd, [&, hwnd](gui::Hwnd h, uint32_t m, gui::WParam w, gui::LParam l) {
        if (m == gui::kWmTimer && w == 77) {
          stayed = true;
          gui::KillTimer(hwnd, 77);
          gui::GetOffscreen()->Close(hwnd);
          return 0;
        }
        return old_proc(h, m, w, l);
      });
      // Started after the procedure is replaced, so the tick reaches it. 60000 ms is 3000 times
      // the quit delay of 20 ms.
      gui::SetTimer(hwnd, 77, 60000);
    };
    const int code = RunStatusWindow(
        [&](StatusSink& sink) {
          sink.SetStat(c.status);
          return c.outcome;
        },
        std::move(options));
    EXPECT_EQ(code, 1) << c.status;
    // An incomplete run returns early from the callback, sets no timer and ends by itself, so the
    // flag stays false.
    EXPECT_EQ(stayed, c.outcome == RunOutcome::kNoCompiledDir);
  }
}

TEST_F(StatusWindowTest, MissingPaletteStopsBeforeAnyWindow) {
  // Options still names this path, so the start-up load fails. The run body must not be entered,
  // and the message must name the file.
  fsys::remove(dir_ / "Pal.dat");
  bool ran = false;
  ::testing::internal::CaptureStderr();
  const int code = RunStatusWindow(
      [&](StatusSink&) {
        ran = true;
        return RunOutcome::kComplete;
      },
      Options());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(ran);
  EXPECT_NE(err.find("Pal.dat"), std::string::npos) << err;
}

TEST_F(StatusWindowTest, ClosingTheWindowDuringTheRunIsNotSuccess) {
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // fork, which matters when threads may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunStatusWindow(
            [&](StatusSink& sink) {
              sink.SetStat("Tree Structure");
              // Close does not end the program at once. Returning normally would lead to exit code
              // 42, so code 1 shows that the exit came from within the run.
              gui::GetOffscreen()->Close(StatWin->hwnd());
              sink.SetStat("Folder - MAIN");  // the close is handled here and ends the program
              sink.SetStat("Folder - NEXT");
              return RunOutcome::kComplete;
            },
            Options());
        std::exit(42);  // not reached
      },
      ::testing::ExitedWithCode(1), "closed before the run ended");
}

TEST(SingleInstanceMessage, IsOneOkBoxWithTheProgramsCaption) {
  // The layer owns its presenter and ends it at shutdown, so the boxes are kept outside.
  struct Recording : present::OffscreenPresenter {
    explicit Recording(std::vector<present::MessageBoxRequest>& seen)
        : OffscreenPresenter(gfx::Size{800, 600}, 24), seen_(seen) {}
    // Keeps the request and lets the base class answer, so the caller gets the usual offscreen
    // result.
    int MessageBox(const present::MessageBoxRequest& req) override {
      seen_.push_back(req);
      return OffscreenPresenter::MessageBox(req);
    }
    std::vector<present::MessageBoxRequest>& seen_;
  };
  std::vector<present::MessageBoxRequest> seen;
  ShowSingleInstanceMessage(std::make_unique<Recording>(seen));
  // Has to be an ASSERT, because the lines below index the first element.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Only one copy of this program can be loaded at a time.");
  EXPECT_EQ(seen[0].caption, "System Compiler");
  EXPECT_EQ(seen[0].type, gui::kMbOk);
}

}  // namespace
}  // namespace qv::compiler
