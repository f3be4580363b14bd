// Busy-pointer requests go to the window named by MouseTrap, and nowhere while it is 0.
#include "draw/w_vars.h"

#include <gtest/gtest.h>

namespace qv::draw {
namespace {

namespace gui = platform::gui;

TEST(HourMouse, PostsToMouseTrapOnly) {
  gui::WndClass wc;
  wc.name = "HourMouseTest";
  ASSERT_TRUE(gui::RegisterClass(wc) || gui::IsClassRegistered(wc.name));
  gui::CreateParams cp;
  cp.class_name = wc.name;
  cp.style = gui::kWsPopup;
  const gui::Hwnd win = gui::CreateWindow(cp);
  ASSERT_NE(win, 0u);
  // Messages left over from creating the window would upset the empty check and the count of two
  // below.
  gui::PumpPending();

  MouseTrap = 0;
  HourMouse(1000);
  CancelHourMouse();
  // A window exists by now, yet with MouseTrap at 0 neither call may post.
  EXPECT_TRUE(gui::PendingMessages().empty());

  MouseTrap = win;
  HourMouse(1000);
  CancelHourMouse();
  const auto msgs = gui::PendingMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].hwnd, win);
  // The number is written out instead of kMsgHourMouse, so changing the constant fails here.
  EXPECT_EQ(msgs[0].message, 1929u);
  EXPECT_EQ(msgs[0].wparam, 1000u);
  EXPECT_EQ(msgs[0].lparam, 0u);
  EXPECT_EQ(msgs[1].hwnd, win);
  EXPECT_EQ(msgs[1].message, 1930u);
  EXPECT_EQ(msgs[1].wparam, 0u);
  EXPECT_EQ(msgs[1].lparam, 0u);

  // MouseTrap is global and would otherwise keep naming a destroyed window.
  MouseTrap = 0;
  gui::DestroyWindow(win);
  gui::PumpPending();
}

}  // namespace
}  // namespace qv::draw
