// The whole User Manager on a copy of the demo host, in the offscreen presenter: a double-click
// on an account opens the editor on the demo host's three forms, which between them show every
// field of the account. With QV_SCREENSHOT_DIR set, the main window and the editor's tabs are
// written there as PNG files (scripts/screenshots.sh makes the README's pictures so).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "foundation/config.h"
#include "platform/gui/gui.h"
#include "plates/locplate.h"
#include "plates/mulplate.h"
#include "plates/roundbutton.h"
#include "plates/showobj.h"
#include "plates/textbox.h"
#include "usermgr/filemanwin.h"
#include "usermgr/tapp.h"
#include "usermgr/userlist.h"
#include "users/varproc.h"
#include "users/varstack.h"

namespace qv::usermgr {
namespace {

namespace fsys = std::filesystem;
namespace gfx = platform::gfx;
namespace present = platform::present;

class DemoHostEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "/editordemo_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    const fsys::path demo = fsys::path(QV_BUILD_DIR) / "host";
    ASSERT_TRUE(fsys::exists(demo / "UTIL" / "ADDRESS.DES")) << "build the demo host first";
    fsys::copy(demo, dir_, fsys::copy_options::recursive);
    // The host's own directories are relative to the programs' directory; this program is the test.
    const std::string d = dir_.string() + "/";
    std::ofstream(dir_ / "QV_DIRS.INI") << "[DIRECTORIES]\r\nQVLAUNCHDIR=" << d << "\r\nINDEXDIR=" << d
                                        << "DATA/\r\nQVUTILDIR=" << d << "UTIL/\r\n";
    old_cwd_ = fsys::current_path();
    fsys::current_path(dir_);
    cfg_ = "CFG=" + d;
    const char* argv[] = {"recordeditor_demo_test", cfg_.c_str()};
    foundation::SetCommandLine(2, argv);
  }
  void TearDown() override {
    fsys::current_path(old_cwd_);
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  fsys::path dir_, old_cwd_;
  std::string cfg_;
};

void Shot(uint32_t window, const std::string& name) {
  const char* out = std::getenv("QV_SCREENSHOT_DIR");
  if (!out || !*out) return;
  std::string error;
  EXPECT_TRUE(gui::GetOffscreen()->Snapshot(window, (fsys::path(out) / name).string(), &error)) << error;
}

struct ScreenCase {
  const char* what;
  gfx::Size size;
  const char* shot_suffix;
};

class DemoHostScreenTest : public DemoHostEditorTest, public ::testing::WithParamInterface<ScreenCase> {};

// In both font sizes (big fonts on screens wider than 800 pixels, where boxes are 25 pixels high).
TEST_P(DemoHostScreenTest, DoubleClickOpensTheThreeFormsOverEveryField) {
  const ScreenCase& sc = GetParam();
  const auto shot = [&](uint32_t window, const std::string& name) {
    Shot(window, name.substr(0, name.size() - 4) + sc.shot_suffix + ".png");
  };
  // The program's start-up, with the demo host as the programs' directory (the configuration's
  // start-up makes the test's own directory the current one).
  gui::Startup(std::make_unique<present::OffscreenPresenter>(sc.size, 24));
  ModuleStartup();
  fsys::current_path(dir_);
  draw::LibDir = (dir_.string() + "/").c_str();
  draw::Sysdir = draw::LibDir;
  users::InitVarList();
  std::string error;
  ASSERT_TRUE(draw::T_EngineInit(error)) << error;
  draw::T_SetWork();
  {
    TApp app;
    TestApp = &app;
    ASSERT_TRUE(app.InitInstance());
    app.PumpWaiting();
    auto& screen = *gui::GetOffscreen();
    auto* main = dynamic_cast<FileManObj*>(app.main_window());
    ASSERT_NE(main, nullptr);
    auto pump = [&] {
      for (int i = 0; i < 50 && app.PumpWaiting(); ++i) {
      }
    };
    EXPECT_EQ(draw::BigFonts, sc.size.cx > 800);
    shot(main->hwnd(), "usermgr.png");
    // Record 1's row: the list lies at (8, 23) inside its border.
    screen.Click(main->hwnd(), 100, 24 + 8);
    screen.Click(main->hwnd(), 100, 24 + 8);
    pump();
    ManScrollAreaObj* list = main->ListBox;
    ASSERT_TRUE(list->EditorOpen());
    plates::MulPlateObj* ed = list->MulPlate;
    EXPECT_EQ(gui::GetWindowText(ed->hwnd()), "User Record #1");
    ASSERT_EQ(ed->PlateCount, 3);

    std::set<std::string> shown;
    for (int t = 1; t <= 3; ++t) {
      plates::ShowObj* show = ed->PlateList[t].Template->TfxShow;
      // No control hides part of another, and each lies inside its form.
      const gfx::Rect form = gui::GetClientRect(ed->PlateList[t].Template->hwnd());
      for (int i = 1; i <= show->ConCount; ++i) {
        const gfx::Rect a = gui::GetWindowRect(show->ConList[i]->hwnd());
        const gfx::Rect in = gfx::Rect{0, 0, form.Width(), form.Height()}.Offset(
            gui::ClientToScreen(ed->PlateList[t].Template->hwnd(), {0, 0}).x,
            gui::ClientToScreen(ed->PlateList[t].Template->hwnd(), {0, 0}).y);
        EXPECT_EQ(a.Intersect(in), a) << show->ConList[i]->BHandle << " leaves its form";
        for (int k = i + 1; k <= show->ConCount; ++k) {
          const gfx::Rect b = gui::GetWindowRect(show->ConList[k]->hwnd());
          EXPECT_TRUE(a.Intersect(b).Empty()) << show->ConList[i]->BHandle << " and " << show->ConList[k]->BHandle;
        }
      }
      for (int i = 1; i <= show->ConCount; ++i) {
        plates::TPlateCon* c = show->ConList[i];
        std::string var = c->BHandle;
        if (c->BStyle == 'R') var = var.substr(0, var.find('('));
        shown.insert(var);
        if (auto* box = dynamic_cast<plates::TextBoxObj*>(c)) {
          EXPECT_EQ(box->EditBox->GetText(), users::GetVar(var).str()) << var;
          EXPECT_EQ(box->EditBox->IsPassword(), var == "U_PASS") << var;
        }
        EXPECT_NE(c->BStyle, 'C') << "check buttons start off, so none may stand for a stored field";
      }
    }
    std::set<std::string> fields;
    for (uint16_t id = 1; id <= 34; ++id) {
      if (id == 16 || (id >= 24 && id <= 27)) continue;  // no field of the record behind them
      fields.insert(users::BuiltinVarName(id).str());
    }
    EXPECT_EQ(shown, fields);
    EXPECT_EQ(users::GetVar("U_NAME"), "Ada Quill");

#if __has_include("plates/images.h")
    // The Account form shows the logo (120 x 40 at (400, 10) of the form, which lies at (8, 31)).
    const gfx::Bitmap& s = *screen.window(ed->hwnd())->surface;
    std::set<gfx::Pixel> logo;
    for (int y = 41; y < 81; ++y)
      for (int x = 408; x < 528; ++x) logo.insert(s.At(x, y));
    EXPECT_GT(logo.size(), 4u) << "no picture where the logo belongs";
#endif

    shot(ed->hwnd(), "editor-account.png");
    for (int t = 1; t < 3; ++t) {
      // Loading the logo holds the pointer for a moment (the busy pointer); wait it out.
      screen.AdvanceTime(1100);
      pump();
      screen.Click(ed->hwnd(), 40 + 80 * t, 12);
      pump();
      EXPECT_EQ(ed->ActivePlate, t + 1);
      shot(ed->hwnd(), t == 1 ? "editor-access.png" : "editor-stats.png");
    }
    TestApp = nullptr;
  }
  draw::T_EngineDone();
  ModuleShutdown();
  gui::Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Screens, DemoHostScreenTest,
                         ::testing::Values(ScreenCase{"SmallFonts", {800, 600}, ""},
                                           ScreenCase{"BigFonts", {1024, 768}, "-big"}),
                         [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace qv::usermgr
