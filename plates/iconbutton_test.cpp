// The text button: its faces read back from the offscreen surface, and its press sequences.
#include "plates/iconbutton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "foundation/checksum.h"
#include "plates/controltest.h"
#include "winbase/messages.h"

namespace qv::plates {
namespace {

using testing::ColourPixel;
using testing::ControlTest;
using testing::kPlateBack;

constexpr int kX = 20, kY = 40, kW = 100, kH = 30;  // R = 99, B = 29
constexpr int kR = kW - 1, kB = kH - 1;

// Starts inverted so that the first pixel found replaces all four sides. If none is found, right
// stays below left, which the face test checks before it uses the numbers.
struct Box {
  int left = 1000, top = 1000, right = -1, bottom = -1;
  friend bool operator==(const Box&, const Box&) = default;
};

class TextButtonTest : public ControlTest {
 protected:
  // The depth is set before the button exists, since DrawFrames chooses its colours by it. The
  // last two arguments are the far corner itself, so 20 + 100 - 1 = 119 gives a button 100 wide.
  void Make(int bpp, const std::string& handle = "OK_BUTTON") {
    Start(bpp);
    button = new TextButtonObj(plate, handle, "OK", kX, kY, kX + kW - 1, kY + kH - 1);
    Show();
  }
  // The four edges of a shaded box from (at, at) to (R - at, B - at), sampled away from the
  // caption and the corners.
  void ExpectRing(int at, int light, int dark, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(At(button, 10, at), ColourPixel(light)) << "top";
    EXPECT_EQ(At(button, at, 10), ColourPixel(light)) << "left";
    // The far sides are counted back from the last pixel: ring 2 has its bottom at y = 27 and its
    // right side at x = 97.
    EXPECT_EQ(At(button, 10, kB - at), ColourPixel(dark)) << "bottom";
    EXPECT_EQ(At(button, kR - at, 10), ColourPixel(dark)) << "right";
  }
  void ExpectOutline(bool pressed = false) {
    EXPECT_EQ(At(button, 10, 0), ColourPixel(0));
    EXPECT_EQ(At(button, 10, kB), ColourPixel(0));
    EXPECT_EQ(At(button, 0, 10), ColourPixel(0));
    EXPECT_EQ(At(button, kR, 10), ColourPixel(0));
    // The corners are left out; pressed, the shifted face reaches the bottom right one.
    EXPECT_EQ(At(button, 0, 0), kPlateBack);
    // ShiftDown copies (97, 27) onto (99, 29), and the outline drawn afterwards does not cover
    // that corner.
    if (!pressed) {
      EXPECT_EQ(At(button, kR, kB), kPlateBack);
    }
  }
  // Bounds of the caption: the black pixels inside the face.
  Box Caption() const {
    Box b;
    // Scans x from 4 to 95 and y from 4 to 25, inside the filled face. The black outline and the
    // black highlight ring would otherwise count as caption.
    for (int y = 4; y < kB - 3; ++y)
      for (int x = 4; x < kR - 3; ++x)
        if (At(button, x, y) == ColourPixel(0)) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
          b.right = std::max(b.right, x);
          b.bottom = std::max(b.bottom, y);
        }
    return b;
  }
  TextButtonObj* button = nullptr;
};

// The raised colours depend on the depth. The pressed ones do not, so the test spells them out.
struct FaceCase {
  int bpp;
  int outer_light, outer_dark, inner_light, inner_dark;  // raised
};

class TextButtonFaces : public TextButtonTest, public ::testing::WithParamInterface<FaceCase> {};

// Walks one button through its looks in sequence, so each step also checks that the one before
// left nothing behind.
TEST_P(TextButtonFaces, RaisedPressedAndHighlighted) {
  const FaceCase c = GetParam();
  Make(c.bpp);
  ExpectOutline();
  ExpectRing(1, c.outer_light, c.outer_dark, "raised, outer");
  ExpectRing(2, c.inner_light, c.inner_dark, "raised, inner");
  EXPECT_EQ(At(button, 10, 10), ColourPixel(7));
  const Box raised = Caption();
  ASSERT_GE(raised.right, raised.left) << "the caption is drawn";
  // The code centres the measured string, whose black pixels need not fill that width evenly,
  // hence the tolerance of 2 around column 49.
  EXPECT_NEAR((raised.left + raised.right) / 2, kR / 2, 2);

  Down(button, 10, 10);
  ExpectOutline(true);
  ExpectRing(1, 8, 7, "pressed, outer");
  ExpectRing(2, 7, 7, "pressed, inner");
  const Box pressed = Caption();
  EXPECT_EQ(pressed, (Box{raised.left + 2, raised.top + 2, raised.right + 2, raised.bottom + 2}));
  // Released before the highlight, because MakeActive redraws with the current Hot and would
  // otherwise show the pressed face.
  Up(button, 10, 10);

  button->MakeActive();
  EXPECT_TRUE(button->BoxActive);
  ExpectOutline();
  ExpectRing(1, 0, 0, "highlighted, black ring");
  ExpectRing(2, c.inner_light, c.inner_dark, "highlighted, inner");
  // MakeActive writes the caption afresh, so this compares a centred drawing with the one taken
  // before the press.
  EXPECT_EQ(Caption(), raised);

  Down(button, 10, 10);
  ExpectRing(1, 0, 0, "highlighted and pressed, black ring");
  ExpectRing(2, 8, 7, "highlighted and pressed, inner");
  Up(button, 10, 10);

  button->MakeDosile();
  EXPECT_FALSE(button->BoxActive);
  ExpectRing(1, c.outer_light, c.outer_dark, "back to raised");
}

// Depth 4 takes the branch below 8 bits, while 8 and 24 share the other and so expect the same
// colours.
INSTANTIATE_TEST_SUITE_P(Depths, TextButtonFaces,
                         ::testing::Values(FaceCase{4, 15, 8, 15, 8}, FaceCase{8, 15, 103, 213, 16},
                                           FaceCase{24, 15, 103, 213, 16}),
                         [](const auto& info) { return std::to_string(info.param.bpp) + "bpp"; });

TEST_F(TextButtonTest, CompletedClickAsksForTheBusyPointerThenNotifies) {
  Make(8);
  const auto before = Picture(button);
  Down(button, 10, 10);
  EXPECT_TRUE(button->Down);
  EXPECT_TRUE(plate->posted.empty()) << "nothing before the release";
  Up(button, 10, 10);
  ASSERT_EQ(Messages(), (std::vector<uint32_t>{draw::kMsgHourMouse, winbase::kWmButtonPressed}));
  EXPECT_EQ(plate->posted[0].wparam, 1000u);
  EXPECT_EQ(plate->posted[1].wparam, 0u);
  EXPECT_EQ(plate->posted[1].lparam, static_cast<uint32_t>(foundation::StringCRC("OK_BUTTON")));
  EXPECT_FALSE(button->Down);
  EXPECT_FALSE(button->Hot);
  EXPECT_EQ(Picture(button), before) << "drawn raised again, caption back in place";
}

TEST_F(TextButtonTest, DragOutAndBackInCompletesTheClick) {
  Make(4);
  Down(button, 10, 10);
  Move(button, 150, 10);
  EXPECT_FALSE(button->Hot);
  EXPECT_EQ(At(button, 10, 1), ColourPixel(15)) << "raised while outside";
  Move(button, 10, 10);
  EXPECT_TRUE(button->Hot);
  EXPECT_EQ(At(button, 10, 1), ColourPixel(8)) << "pressed again";
  Up(button, 10, 10);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{draw::kMsgHourMouse, winbase::kWmButtonPressed}));
}

TEST_F(TextButtonTest, ReleasedOutsideOrOnTheEdgePostsNothing) {
  // The inside is strict: the edge pixels themselves count as outside.
  const std::vector<std::pair<int, int>> outside = {{150, 10}, {0, 10}, {10, 0}, {kW, 10}, {10, kH}, {-5, -5}};
  Make(8);
  const auto before = Picture(button);
  for (const auto& [x, y] : outside) {
    SCOPED_TRACE(::testing::Message() << "released at " << x << "," << y);
    Down(button, 10, 10);
    // WMLButtonUp ignores its own position. This move is what clears Hot and makes the release
    // count as outside.
    Move(button, x, y);
    Up(button, x, y);
    EXPECT_TRUE(plate->posted.empty());
    EXPECT_FALSE(button->Down);
    EXPECT_EQ(Picture(button), before) << "left drawn raised";
  }
}

TEST_F(TextButtonTest, ReleaseWithoutAPressOnTheButtonPostsNothing) {
  Make(8);
  off->MouseDown(plate->hwnd(), 5, 5);  // on the plate
  Pump();
  // Down was not set on the button, so both the move and the release return at once.
  Move(button, 10, 10);
  EXPECT_FALSE(button->Hot);
  Up(button, 10, 10);
  EXPECT_TRUE(plate->posted.empty());
}

TEST_F(TextButtonTest, HandleIsCutToSixteenBeforeItsChecksum) {
  // The handle has 20 characters; the cut drops the final _NOW.
  Make(8, "MAIN_BUTTON_EXIT_NOW");
  EXPECT_EQ(button->BHandle, "MAIN_BUTTON_EXIT");
  Down(button, 10, 10);
  Up(button, 10, 10);
  // Stops here if a message is missing, as the next line indexes the second one.
  ASSERT_EQ(plate->posted.size(), 2u);
  EXPECT_EQ(plate->posted[1].lparam, static_cast<uint32_t>(foundation::StringCRC("MAIN_BUTTON_EXIT")));
}

TEST_F(TextButtonTest, WindowAttributes) {
  Make(8);
  EXPECT_EQ(gui::GetClassNameOf(button->hwnd()), "ICONBUTWINDOW");
  // The window text is the fixed title given to the base class; the caption is kept in its own
  // field.
  EXPECT_EQ(gui::GetWindowText(button->hwnd()), "BABY WINDOW");
  EXPECT_TRUE(gui::GetClassStyle(button->hwnd()) & gui::kCsDblClks);
  EXPECT_EQ(button->GetClientRect(), (platform::gfx::Rect{0, 0, kW, kH}));
  EXPECT_EQ(button->BStyle, 'B');
  EXPECT_EQ(button->Caption, "OK");
}

// A key counts only together with the right second argument: 80 with 1 gives step 6, but 80 with 0
// gives 0.
TEST(PlateConFeedText, KeysToFocusSteps) {
  struct Case {
    uint16_t key, ext;
    int step;
  } cases[] = {{9, 0, 6}, {80, 1, 6}, {15, 1, 7}, {72, 1, 7}, {9, 1, 0}, {80, 0, 0}, {72, 0, 0}, {65, 0, 0}};
  // No window is created for either object. The parent is declared first so that it outlives the
  // child.
  owl::Window parent(nullptr, "p");
  TPlateCon con(&parent, "c");
  for (const Case& c : cases) EXPECT_EQ(con.FeedText(c.key, c.ext), c.step) << c.key << "/" << c.ext;
}

}  // namespace
}  // namespace qv::plates
