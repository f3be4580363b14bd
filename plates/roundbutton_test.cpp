// Round and check buttons: size, the marks from the fixture's icon library, and presses that count
// only on the mark.
#include "plates/roundbutton.h"

#include <gtest/gtest.h>

#include "foundation/checksum.h"
#include "plates/controltest.h"
#include "winbase/messages.h"

namespace qv::plates {
namespace {

using testing::ColourPixel;
using testing::ControlTest;

class RoundButtonTest : public ControlTest {
 protected:
  template <typename T>
  T* Make(const std::string& handle, bool flag, const std::string& caption = "") {
    Start(8);
    auto* b = new T(plate, handle, caption, 50, 60, flag);
    Show();
    return b;
  }
};

// The width is the 25 pixels reserved for an empty caption plus one for the inclusive corner, and
// the height is 18 plus one.
TEST_F(RoundButtonTest, EmptyCaptionMakesA26By19Window) {
  auto* b = Make<RoundButtonObj>("R1", false);
  EXPECT_EQ(b->GetClientRect(), (platform::gfx::Rect{0, 0, 26, 19}));
  EXPECT_EQ(gui::GetClassNameOf(b->hwnd()), "ROUNDBUTWINDOW");
  EXPECT_EQ(b->BStyle, 'R');
  EXPECT_EQ(b->Caption, "");
}

TEST_F(RoundButtonTest, CaptionWidensTheWindow) {
  auto* plain = Make<RoundButtonObj>("R1", false);
  auto* wide = new RoundButtonObj(plate, "R2", "Yes please", 50, 100, false);
  ASSERT_TRUE(wide->Create());
  EXPECT_GT(wide->GetClientRect().Width(), plain->GetClientRect().Width() + 20);
  EXPECT_EQ(wide->GetClientRect().Height(), 19);
}

// Only the mark, 0 < x < 18 and 0 < y < 19, takes a click.
TEST_F(RoundButtonTest, ClicksCountOnlyOnTheMark) {
  // The cases take both ends of each range: 17 and 18 are the last column that counts and the
  // first that does not, and 0 fails in either direction.
  struct Case {
    int x, y;
    bool press;
  } cases[] = {{9, 9, true}, {1, 1, true}, {17, 18, true}, {18, 9, false}, {20, 9, false},
               {0, 9, false}, {9, 0, false}, {25, 18, false}};
  auto* b = Make<RoundButtonObj>("VERY_LONG_RADIO_HANDLE", false);
  // The notice carries the checksum of the handle's first 16 characters only, so the expected
  // value is taken from the cut text, not from the whole handle.
  const uint32_t crc = static_cast<uint32_t>(foundation::StringCRC("VERY_LONG_RADIO_"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "click at " << c.x << "," << c.y);
    plate->posted.clear();
    Down(b, c.x, c.y);
    Up(b, c.x, c.y);
    if (c.press) {
      ASSERT_EQ(plate->posted.size(), 1u);
      EXPECT_EQ(plate->posted[0].message, winbase::kWmRadioPressed);
      EXPECT_EQ(plate->posted[0].wparam, 0u);
      EXPECT_EQ(plate->posted[0].lparam, crc);
    } else {
      EXPECT_TRUE(plate->posted.empty());
    }
    // A refused click must leave no press behind, or the next case would start with Down already
    // set.
    EXPECT_FALSE(b->Down);
    EXPECT_FALSE(b->Flagged) << "the plate decides, through SetFlag";
  }
}

// The mouse button goes down over the plate, so Down is still false and the first move onto the
// mark has to start the press itself. Shift adds a bit to wparam, so the comparison with the plain
// left button fails and the later release finds nothing to finish.
TEST_F(RoundButtonTest, DraggingOntoTheMarkStartsAPressUnlessShiftIsHeld) {
  auto* b = Make<RoundButtonObj>("R1", false);
  struct Case {
    bool shift;
    bool press;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift ? "with Shift" : "left button only");
    plate->posted.clear();
    off->AdvanceTime(1000);
    off->MouseDown(plate->hwnd(), 10, 10);  // on the plate, away from the button
    Pump();
    Move(b, 9, 9, c.shift);
    EXPECT_EQ(b->Down, c.press);
    EXPECT_EQ(b->Hot, c.press);
    Up(b, 9, 9);
    EXPECT_EQ(plate->posted.size(), c.press ? 1u : 0u);
    EXPECT_FALSE(b->Down);
  }
}

// Leaving the mark clears Hot but keeps Down, so the release ends the press without a notice;
// coming back sets Hot again and the same press counts once.
TEST_F(RoundButtonTest, PressDraggedOffTheMarkAndReleasedPostsNothing) {
  auto* b = Make<RoundButtonObj>("R1", false);
  Down(b, 9, 9);
  Move(b, 22, 9);  // still over the window, off the mark
  EXPECT_TRUE(b->Down);
  EXPECT_FALSE(b->Hot);
  Up(b, 22, 9);
  EXPECT_TRUE(plate->posted.empty());
  // Back onto the mark before the release completes it.
  Down(b, 9, 9);
  Move(b, 22, 9);
  Move(b, 9, 9);
  Up(b, 9, 9);
  EXPECT_EQ(plate->posted.size(), 1u);
}

TEST_F(RoundButtonTest, MarksFollowTheFlagAndTheRingTheHighlight) {
  auto* b = Make<RoundButtonObj>("R1", true);
  // The fixture's marks are 12 x 12 blocks at (2, 2) of the icon, drawn at (1, 1).
  EXPECT_EQ(At(b, 8, 8), ColourPixel(kRadioOn));
  EXPECT_EQ(At(b, 3, 3), ColourPixel(kRadioOn));
  b->SetFlag(false);
  EXPECT_FALSE(b->Flagged);
  EXPECT_EQ(At(b, 8, 8), ColourPixel(kRadioOff));
  // Column 8 of row 0 lies on the ring from (-1, -1) to (17, 17) and outside the mark, whose block
  // starts at (3, 3), so it shows the highlight colour alone.
  EXPECT_EQ(At(b, 8, 0), ColourPixel(7)) << "top of the ring";
  b->MakeActive();
  EXPECT_TRUE(b->BoxActive);
  EXPECT_EQ(At(b, 8, 0), ColourPixel(0));
  b->MakeDosile();
  EXPECT_EQ(At(b, 8, 0), ColourPixel(7));
}

TEST_F(RoundButtonTest, CheckButtonMarksBoxAndNotice) {
  auto* b = Make<CheckButtonObj>("C1", false);
  EXPECT_EQ(b->BStyle, 'C');
  EXPECT_EQ(b->GetClientRect(), (platform::gfx::Rect{0, 0, 26, 19}));
  // Drawn at (1, 2): the block covers (3, 4)..(14, 15).
  EXPECT_EQ(At(b, 8, 8), ColourPixel(kCheckOff));
  EXPECT_EQ(At(b, 3, 4), ColourPixel(kCheckOff));
  // One row above the block: the check mark is drawn a pixel lower than the radio mark, at y 2
  // rather than 1.
  EXPECT_NE(At(b, 3, 3), ColourPixel(kCheckOff));
  EXPECT_EQ(At(b, 1, 10), ColourPixel(7)) << "left side of the box";
  b->SetFlag(true);
  EXPECT_EQ(At(b, 8, 8), ColourPixel(kCheckOn));
  b->MakeActive();
  EXPECT_EQ(At(b, 1, 10), ColourPixel(0));

  Down(b, 9, 9);
  Up(b, 9, 9);
  ASSERT_EQ(plate->posted.size(), 1u);
  EXPECT_EQ(plate->posted[0].message, winbase::kWmCheckPressed);
  // C1 is shorter than 16 characters, so its checksum covers the whole handle.
  EXPECT_EQ(plate->posted[0].lparam, static_cast<uint32_t>(foundation::StringCRC("C1")));
}

}  // namespace
}  // namespace qv::plates
