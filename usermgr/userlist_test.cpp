/*
 * Checks the user list by its painted pixels, its public fields and the area it has marked for
 * repainting. Tests set the accounts before Start, which writes the database and opens the main
 * window on it. Some then call the list's handlers directly, others send input through the
 * presenter and the window layer. Pump lets waiting input and painting run, so pixels are read
 * after it, while the marked area has to be read before it.
 */
#include "usermgr/userlist.h"

#include <gtest/gtest.h>

#include "usermgr/usermgr_testing.h"
#include "users/varproc.h"

namespace qv::usermgr::testing {
namespace {

constexpr gfx::Pixel kWhite = 0xFFFFFF, kBlack = 0x000000;

class UserListTest : public UserManagerTest {
 protected:
  int Space() const { return draw::ListSpace; }
  int Width() { return List().GetClientRect().Width(); }
  // Pixels of colour p in row r (0 = top row), between x1 and x2.
  int InRow(int r, int x1, int x2, gfx::Pixel p) { return CountInList(x1, x2, r * Space(), r * Space() + Space() - 1, p); }
  // Takes list coordinates: the list's place in the main window and its one-pixel border are added
  // here.
  void Click(int x, int y, int button = 1) {
    presenter->Click(MainHwnd(), kListX + 1 + x, kListY + 1 + y, button);
    Pump();
  }
  // For handing straight to a handler, so that neither focus nor painting comes into play.
  owl::Message Mouse(uint32_t message, uint32_t keys, int x, int y) {
    return owl::Message{message, keys, gui::MakeLParam(x, y), 0};
  }
  // The area still waiting to be painted, or nothing. A paint clears it, so ask before Pump.
  std::optional<gfx::Rect> Pending() {
    gfx::Rect r;
    if (!gui::GetUpdateRect(List().hwnd(), &r)) return std::nullopt;
    return r;
  }
};

TEST_F(UserListTest, OneAccountShowsOneRowAndEmptyRows) {
  accounts = {{"zed zulu", "york", 5, "", ""}};
  Start();
  EXPECT_EQ(List().ListSize, 1);
  EXPECT_EQ(List().Selected, 1);
  // The selected row: black with white text from x 15 ("1") and each column.
  const int w = Width();
  // Text covers well under half of a row, so the colour of more than half the pixels is the row's
  // background.
  EXPECT_GT(InRow(0, 0, w - 1, kBlack), w * Space() / 2);
  EXPECT_GT(InRow(0, 15, 25, kWhite), 0) << "record number";
  EXPECT_EQ(InRow(0, 0, 14, kWhite), 0);
  EXPECT_GT(InRow(0, 70, 150, kWhite), 0) << "name";
  EXPECT_GT(InRow(0, 260, 300, kWhite), 0) << "city";
  EXPECT_GT(InRow(0, 480, 500, kWhite), 0) << "access";
  // The account has no profile, so the text found here is the default one that GetBlock puts in.
  EXPECT_GT(InRow(0, 515, 580, kWhite), 0) << "profile";
  // Every other row is empty: white from edge to edge.
  const int rows = List().GetClientRect().Height() / Space();
  // Only whole rows are checked; a cut-off row at the bottom would be read past the list's client
  // area.
  for (int r = 1; r < rows; ++r) EXPECT_EQ(InRow(r, 0, w - 1, kWhite), w * Space()) << "row " << r;
}

TEST_F(UserListTest, OtherRowsAreBlackOnWhite) {
  Start();
  List().Selected = 2;
  // Setting Selected directly bypasses MoveSelection and marks no row, so the whole list is
  // invalidated by hand.
  List().Invalidate();
  Pump();
  EXPECT_GT(InRow(0, 15, 25, kBlack), 0);
  EXPECT_GT(InRow(0, 0, Width() - 1, kWhite), Width() * Space() / 2);
  EXPECT_GT(InRow(1, 0, Width() - 1, kBlack), Width() * Space() / 2) << "the selected row";
}

TEST_F(UserListTest, TextStartingWithCodeOneEndsAtItsColumn) {
  accounts = {{"ann", std::string("\x01") + "FARAWAY", 10, "", ""}};
  Start();
  List().Selected = 0;  // no highlighted row: black on white
  List().Invalidate();
  Pump();
  // The name column starts at x 70 and "Ann" is too short to reach x 200, so black pixels here
  // belong to the city.
  EXPECT_GT(InRow(0, 200, 259, kBlack), 0) << "drawn left of x 260";
  // Stops at 479 because the access column begins at 480.
  EXPECT_EQ(InRow(0, 260, 479, kBlack), 0) << "nothing from x 260 on";
}

TEST_F(UserListTest, DisplayLines) {
  accounts = {{"mary MAIN", "st. ives", 7, "", ""},
              {"doe, john", "paris, texas", 200, "sysop", ""}};
  Start();
  plates::T_SListStruct line;
  List().GetBlock(0, line);
  EXPECT_EQ(line.ID, 0);
  EXPECT_EQ(line.Icon, 0);
  // Case is evened out in name, city and profile, and the empty profile reads as Default.
  EXPECT_EQ(line.Disp, "1,Mary Main,St. Ives,7,Default");
  List().GetBlock(1, line);
  // The commas of name and city are escaped so that the columns stay apart.
  EXPECT_EQ(line.Disp, "2,Doe$2C John,Paris$2C Texas,200,Sysop");
  ASSERT_EQ(users::DecodeString(foundation::ShortString("Doe$2C John")), "Doe, John");
  // Past the file: the number alone, not the account read before.
  List().GetBlock(5, line);
  EXPECT_EQ(line.Disp, "6");
  EXPECT_EQ(line.ID, 5);
}

constexpr int kAtHeight = -1000;  // the window's height: just outside it

struct ClickCase {
  const char* what;
  int x, y;
  int expect;
};

class ClickTest : public UserListTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTest, SelectsTheRowUnderThePointer) {
  Start();
  const ClickCase& c = GetParam();
  // The height is known only once the window is open, so the marker is replaced here and not in
  // the table.
  owl::Message m = Mouse(gui::kWmLButtonDown, gui::kMkLButton, c.x, c.y == kAtHeight ? List().GetClientRect().Height() : c.y);
  List().WMLButtonDown(m);
  EXPECT_EQ(List().Selected, c.expect);
}

// With rows of 17 pixels, y 20 lies in the second row and y 200 far below the third and last
// account, which is then picked. The left-edge and negative cases also use y 20, which would
// otherwise pick record 2, so an unchanged 1 shows that they were dropped.
INSTANTIATE_TEST_SUITE_P(Cases, ClickTest,
                         ::testing::Values(ClickCase{"SecondRow", 100, 17 + 3, 2},
                                           ClickCase{"BelowTheLastLine", 100, 200, 3},
                                           ClickCase{"LeftEdgeIgnored", 0, 20, 1},
                                           ClickCase{"TopEdgeIgnored", 100, 0, 1},
                                           ClickCase{"AtTheHeightIgnored", 100, kAtHeight, 1},
                                           ClickCase{"NegativeIgnored", -3, 20, 1}),
                         [](const auto& info) { return info.param.what; });

TEST_F(UserListTest, ClickThroughTheWindowLayerAndRepaintedRows) {
  Start();
  // Four pixels into the third row: 1 + 2 = 3.
  Click(100, Space() * 2 + 4);
  EXPECT_EQ(List().Selected, 3);
  EXPECT_GT(InRow(2, 0, Width() - 1, kBlack), Width() * Space() / 2);
  EXPECT_GT(InRow(0, 0, Width() - 1, kWhite), Width() * Space() / 2) << "the old row repainted";
  // The same row again: nothing to repaint.
  owl::Message m = Mouse(gui::kWmLButtonDown, gui::kMkLButton, 100, Space() * 2 + 4);
  List().WMLButtonDown(m);
  // Read without a Pump in between, so a row marked by the second click would still show up.
  EXPECT_FALSE(Pending().has_value());
}

struct DragCase {
  const char* what;
  uint32_t keys;
  bool moves;
};

class DragTest : public UserListTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTest, MovesOnlyWithOneButtonAlone) {
  Start();
  // The point lies in the second row, so an accepted drag selects record 2 and a refused one
  // leaves 1.
  owl::Message m = Mouse(gui::kWmMouseMove, GetParam().keys, 100, Space() + 3);
  List().MouseMove(m);
  EXPECT_EQ(List().Selected, GetParam().moves ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, DragTest,
                         ::testing::Values(DragCase{"Left", gui::kMkLButton, true},
                                           DragCase{"Right", gui::kMkRButton, true},
                                           DragCase{"LeftAndRight", gui::kMkLButton | gui::kMkRButton, false},
                                           DragCase{"LeftWithShift", gui::kMkLButton | gui::kMkShift, false},
                                           DragCase{"NoButton", 0, false}),
                         [](const auto& info) { return info.param.what; });

class LongListTest : public UserListTest {
 protected:
  // Start writes the database, so replacing the accounts here is early enough. A hundred of them
  // need several pages, which the scrolling tests rely on.
  void SetUp() override {
    UserListTest::SetUp();
    accounts.clear();
    for (int i = 1; i <= 100; ++i) accounts.push_back({"user " + std::to_string(i), "", 1, "", ""});
  }
};

TEST_F(LongListTest, SelectionAboveTheTopRowIsNotRepainted) {
  Start();
  List().scroller()->ScrollTo(0, 10);
  Pump();
  EXPECT_EQ(List().ScrollFrom, 11);
  // Fourth row on screen with record 11 at the top: 11 + 3 = 14. The old selection, record 1, is
  // out of view and must add nothing to the marked area.
  owl::Message m = Mouse(gui::kWmLButtonDown, gui::kMkLButton, 100, Space() * 3 + 2);
  List().WMLButtonDown(m);
  EXPECT_EQ(List().Selected, 14);
  const auto r = Pending();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->top, Space() * 3);
  EXPECT_EQ(r->bottom, Space() * 4) << "only the new row";
}

TEST_F(LongListTest, KeysMoveTheSelectionAndKeepItInView) {
  Start();
  const int page = List().PageRows();
  struct Step {
    uint16_t vk;
    int selected;
  };
  // Each expected number builds on the step before. The second Up and the Down after End check
  // that the selection stops at the first and the last account.
  const Step steps[] = {{gui::kVkDown, 2},          {gui::kVkUp, 1},           {gui::kVkUp, 1},
                        {gui::kVkNext, 1 + page},   {gui::kVkNext, 1 + 2 * page}, {gui::kVkPrior, 1 + page},
                        {gui::kVkEnd, 100},         {gui::kVkDown, 100},       {gui::kVkHome, 1}};
  for (const Step& s : steps) {
    Key(s.vk);
    EXPECT_EQ(List().Selected, s.selected) << "key " << s.vk;
    EXPECT_GE(List().Selected, List().ScrollFrom);
    // ScrollFrom + page is the first record that no longer fits as a whole row.
    EXPECT_LT(List().Selected, List().ScrollFrom + page) << "in view after key " << s.vk;
  }
}

TEST_F(LongListTest, WheelScrollsWithoutMovingTheSelection) {
  Start();
  present::InputEvent wheel;
  wheel.kind = present::InputEvent::Kind::kMouseWheel;
  wheel.window = MainHwnd();
  wheel.x = kListX + 100;
  wheel.y = kListY + 50;
  // One notch down scrolls three rows, from position 0 to 3.
  wheel.wheel = -1;
  presenter->Inject(wheel);
  Pump();
  EXPECT_EQ(List().scroller()->y_pos, 3);
  EXPECT_EQ(List().Selected, 1);
  // The top row now shows record 4, drawn at the top: the origin did not move.
  EXPECT_EQ(List().ScrollFrom, 4);
  // The selected record 1 has scrolled away, so the top row is black on white again.
  EXPECT_GT(InRow(0, 15, 30, kBlack), 0);
}

}  // namespace
}  // namespace qv::usermgr::testing
