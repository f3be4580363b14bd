// The plate window base: placement against the screen, the menu-class notice on activation, and
// what its end hands back.
#include "winbase/tcsapp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "draw/screen.h"
#include "foundation/checksum.h"
#include "platform/owl/owl.h"
#include "platform/present/present.h"
#include "winbase/messages.h"
#include "winbase/packets.h"
#include "winbase/seqstack.h"

namespace qv::winbase {
namespace {

namespace gfx = platform::gfx;
namespace present = platform::present;

struct PlaceCase {
  const char* what;
  int x, y, w, h;
  Placement want;
};

// The generator yields 50 as it stands and 70 after a reseed, so each value shows where it went.
int FakeRandom(bool reseed) { return reseed ? 70 : 50; }

TEST(PlaceWindow, CorrectsOnlyWhatReachesPastTheScreen) {
  const PlaceCase cases[] = {
      {"fits", 100, 100, 200, 150, {100, 100, false}},
      {"exactly at both limits", 595, 360, 200, 150, {595, 360, false}},
      {"past the right edge", 700, 100, 200, 150, {590, 100, true}},
      {"past the bottom edge", 100, 500, 200, 150, {100, 355, true}},
      {"past both", 700, 500, 200, 150, {590, 355, true}},
      {"negative but fitting", -1, -1, 200, 150, {50, 70, false}},
      {"negative x, too tall", -1, 10, 200, 560, {50, 4, true}},
      {"negative y, too wide", 100, -1, 900, 100, {4, 70, true}},
  };
  for (const PlaceCase& c : cases) {
    const Placement p = PlaceWindow(c.x, c.y, c.w, c.h, 800, 600, FakeRandom);
    EXPECT_EQ(p.x, c.want.x) << c.what;
    EXPECT_EQ(p.y, c.want.y) << c.what;
    EXPECT_EQ(p.moved, c.want.moved) << c.what;
  }
}

class MainRecorder : public owl::Window {
 public:
  MainRecorder() : owl::Window(nullptr, "Main") {
    attr.style = gui::kWsVisible | gui::kWsPopup;
    attr.x = 0;
    attr.y = 0;
    attr.w = 300;
    attr.h = 200;
  }
  std::string GetClassName() override { return "TCSAPPTESTMAIN"; }
  void HandleMessage(owl::Message& m) override {
    if (m.message == kWmMenuClass) notices.push_back(m.wparam);
    owl::Window::HandleMessage(m);
  }
  std::vector<uint32_t> notices;
};

class TCSAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::Startup(std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, 24));
    app = std::make_unique<owl::Application>("tcsapp");
    draw::SetScreenSize(800, 600);
    main = new MainRecorder;
    app->SetMainWindow(std::unique_ptr<owl::Window>(main));
    ASSERT_TRUE(app->MakeWindow(main));
    TopWin = 0;
  }
  void TearDown() override {
    app.reset();
    gui::Shutdown();
    draw::ResetScreenMetrics();
    IoDrv = nullptr;
    TopWin = 0;
  }
  // A plate window; the caller owns it.
  std::unique_ptr<TCSApp> Plate(int x, int y, int w, int h) {
    auto p = std::make_unique<TCSApp>(nullptr, "Plate");
    p->attr.x = x;
    p->attr.y = y;
    p->attr.w = w;
    p->attr.h = h;
    return p;
  }
  std::unique_ptr<owl::Application> app;
  MainRecorder* main = nullptr;
};

TEST_F(TCSAppTest, InitialFieldsAndWindowClass) {
  auto p = Plate(10, 10, 200, 150);
  EXPECT_EQ(p->MenuClass, 0);
  EXPECT_TRUE(p->ChangeMenus);
  EXPECT_EQ(p->WRoute, "");
  EXPECT_EQ(p->WHandle, "");
  ASSERT_TRUE(p->Create());
  EXPECT_EQ(gui::GetClassNameOf(p->hwnd()), "NOREDRAWWINDOW");
  EXPECT_EQ(gui::GetClassStyle(p->hwnd()), static_cast<uint32_t>(gui::kCsDblClks));
}

TEST_F(TCSAppTest, WindowsPastAnEdgeAreMovedInsideOthersStay) {
  struct Case {
    int x, y, w, h;
    gfx::Rect want;  // outer rectangle on the screen
  } cases[] = {{100, 80, 200, 150, {100, 80, 300, 230}},
               {700, 80, 200, 150, {590, 80, 790, 230}},
               {100, 500, 200, 150, {100, 355, 300, 505}}};
  for (const Case& c : cases) {
    auto p = Plate(c.x, c.y, c.w, c.h);
    ASSERT_TRUE(p->Create());
    EXPECT_EQ(gui::GetWindowRect(p->hwnd()), c.want) << c.x << "," << c.y;
  }
}

TEST_F(TCSAppTest, ActivationPostsTheMenuClassToTheMainWindow) {
  auto p = Plate(100, 80, 200, 150);
  ASSERT_TRUE(p->Create());
  gui::SetActiveWindow(main->hwnd());
  gui::PumpPending();
  main->notices.clear();
  TopWin = 0;

  gui::SetActiveWindow(p->hwnd());
  gui::PumpPending();
  EXPECT_EQ(main->notices, (std::vector<uint32_t>{0}));
  EXPECT_EQ(TopWin, p->hwnd());

  // Going inactive announces nothing; a class of its own is announced as set.
  main->notices.clear();
  p->MenuClass = 3;
  gui::SetActiveWindow(main->hwnd());
  gui::PumpPending();
  EXPECT_TRUE(main->notices.empty());
  gui::SetActiveWindow(p->hwnd());
  gui::PumpPending();
  EXPECT_EQ(main->notices, (std::vector<uint32_t>{3}));

  // Without ChangeMenus: no notice, TopWin kept.
  main->notices.clear();
  p->ChangeMenus = false;
  TopWin = 0;
  gui::SetActiveWindow(main->hwnd());
  gui::SetActiveWindow(p->hwnd());
  gui::PumpPending();
  EXPECT_TRUE(main->notices.empty());
  EXPECT_EQ(TopWin, 0u);
  EXPECT_EQ(gui::GetActiveWindow(), p->hwnd()) << "the class library's activation still ran";
}

class FakeDriver : public LinkDriver {
 public:
  void HandPacket(uint16_t, const std::string&, const std::string&) override {}
  void Remove(const std::string& handle) override { removed.push_back(handle); }
  std::vector<std::string> removed;
};

TEST_F(TCSAppTest, EndHandsTheHandleToTheDriverAndLeavesTheSequenceStack) {
  FakeDriver driver;
  const int32_t crc = foundation::StringCRC("PLATE7");
  SeqStack[9] = {crc, 4};
  {
    auto p = Plate(10, 10, 200, 150);
    p->WHandle = "PLATE7";
    ASSERT_TRUE(p->Create());
    IoDrv = &driver;
  }
  IoDrv = nullptr;
  EXPECT_EQ(driver.removed, (std::vector<std::string>{"PLATE7"}));
  EXPECT_EQ(SeqStack[9].Handle, 0);
  EXPECT_EQ(SeqStack[9].Seq, 0);
  // Without a driver the end still leaves the stack.
  SeqStack[2] = {crc, 1};
  {
    auto p = Plate(10, 10, 200, 150);
    p->WHandle = "PLATE7";
  }
  EXPECT_EQ(SeqStack[2].Handle, 0);
}

}  // namespace
}  // namespace qv::winbase
