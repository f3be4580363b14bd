// The text box: its height and frame, the keys its edit child reports, and its value.
#include "plates/textbox.h"

#include <gtest/gtest.h>

#include "foundation/checksum.h"
#include "plates/controltest.h"
#include "winbase/messages.h"

namespace qv::plates {
namespace {

using testing::ColourPixel;
using testing::ControlTest;

constexpr int kW = 120;

class TextBoxTest : public ControlTest {
 protected:
  // Start must come first: it provides the plate, and the box reads the font setting for its
  // height while being constructed.
  void Make(int bpp, bool big_fonts = false, const std::string& handle = "NAME_FIELD") {
    Start(bpp, big_fonts);
    box = new TextBoxObj(plate, handle, "Smith", 30, 50, kW);
    Show();
  }
  // The key is aimed at the plate's window but lands in whichever control has the focus. Pump then
  // has to carry two posted hops, edit to box and box to plate, before a test can look at
  // plate->posted.
  void Key(uint16_t vk, uint8_t ch) {
    off->KeyDown(plate->hwnd(), vk, ch);
    off->KeyUp(plate->hwnd(), vk);
    Pump();
  }
  // Null until Make runs, and replaced by each further Make.
  TextBoxObj* box = nullptr;
};

TEST_F(TextBoxTest, HeightFollowsBigFonts) {
  struct Case {
    bool big;
    int height;
  } cases[] = {{false, 21}, {true, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.big ? "big fonts" : "normal fonts");
    Make(8, c.big);
    EXPECT_EQ(box->GetClientRect(), (platform::gfx::Rect{0, 0, kW, c.height}));
    EXPECT_EQ(box->EditBox->attr.x, 6);
    EXPECT_EQ(box->EditBox->attr.y, 2);
    // The edit is 112 wide, and 17 high with normal fonts or 21 with big ones.
    EXPECT_EQ(box->EditBox->GetClientRect(), (platform::gfx::Rect{0, 0, kW - 8, c.height - 4}));
    // The edit is created with a text length of 120 and accepts one character less, 119.
    EXPECT_EQ(box->EditBox->max_length(), kW - 1);
    EXPECT_EQ(gui::GetStyle(box->EditBox->hwnd()) & gui::kWsBorder, 0u);
    EXPECT_EQ(gui::GetWindowId(box->EditBox->hwnd()), TextBoxObj::kEditId);
    EXPECT_EQ(gui::GetStyle(box->hwnd()),
              gui::kWsChild | gui::kWsVisible | gui::kWsClipSiblings | gui::kWsClipChildren);
    EXPECT_EQ(gui::GetWindowText(box->hwnd()), "EDBOX");
    EXPECT_EQ(box->BStyle, 'I');
    // Called by hand so that the next case starts on a fresh display. The framework calls it again
    // after the test body, so it has to stand being run twice.
    TearDown();
  }
}

// A colour depth with the palette indexes expected there: light along the top and left edges, dark
// along the bottom and right.
struct FrameCase {
  int bpp;
  int light, dark;
};

class TextBoxFrame : public TextBoxTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TextBoxFrame, SunkenFrameAroundAWhiteField) {
  const FrameCase c = GetParam();
  Make(c.bpp);
  // Make is called with normal fonts, so the box is 21 high and its last row is 20.
  const int b = 20;  // bottom row
  EXPECT_EQ(At(box, 10, 0), ColourPixel(c.light)) << "top";
  EXPECT_EQ(At(box, 0, 10), ColourPixel(c.light)) << "left";
  EXPECT_EQ(At(box, 10, b), ColourPixel(c.dark)) << "bottom";
  EXPECT_EQ(At(box, kW - 1, 10), ColourPixel(c.dark)) << "right";
  EXPECT_EQ(At(box, 10, 1), ColourPixel(0)) << "black outline";
  EXPECT_EQ(At(box, 1, 10), ColourPixel(0));
  EXPECT_EQ(At(box, 10, b - 1), ColourPixel(0));
  EXPECT_EQ(At(box, kW - 2, 10), ColourPixel(0));
  // Column 3 is past the frame and outline in columns 0 and 1, and left of the edit, which starts
  // at 6.
  EXPECT_EQ(At(box, 3, 10), ColourPixel(15)) << "white field beside the edit child";
}

// Depths on both sides of the switch in Paint: 4 is below 8 and takes 8 and 15, while 8 itself and
// 24 take 16 and 221.
INSTANTIATE_TEST_SUITE_P(Depths, TextBoxFrame,
                         ::testing::Values(FrameCase{4, 8, 15}, FrameCase{8, 16, 221}, FrameCase{24, 16, 221}),
                         [](const auto& info) { return std::to_string(info.param.bpp) + "bpp"; });

TEST_F(TextBoxTest, TabEnterAndEscapeGoToThePlateAndLeaveTheText) {
  struct Case {
    uint16_t vk;
    uint8_t ch;
    uint32_t message;
  } cases[] = {{gui::kVkTab, 9, winbase::kWmTabbed},
               {gui::kVkReturn, 13, winbase::kWmGotCr},
               {gui::kVkEscape, 27, winbase::kWmGotEsc}};
  Make(8, false, "A_VERY_LONG_FIELD_NAME");
  // The handle counts only up to its first 16 characters, so the checksum the plate receives is
  // that of the shortened name.
  const uint32_t crc = static_cast<uint32_t>(foundation::StringCRC("A_VERY_LONG_FIEL"));
  // Activation is posted, so the focus check holds only after Pump.
  box->MakeActive();
  Pump();
  ASSERT_EQ(gui::GetFocus(), box->EditBox->hwnd());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    // Emptied for each key, so that a size of 1 shows the key was reported once, although a press
    // brings both a key-down and a character.
    plate->posted.clear();
    Key(c.vk, c.ch);
    ASSERT_EQ(plate->posted.size(), 1u);
    EXPECT_EQ(plate->posted[0].message, c.message);
    EXPECT_EQ(plate->posted[0].wparam, 0u);
    EXPECT_EQ(plate->posted[0].lparam, crc);
    EXPECT_EQ(box->EditBox->GetText(), "Smith");
    EXPECT_EQ(gui::GetFocus(), box->EditBox->hwnd()) << "focus moves only when the plate moves it";
  }
  // Other keys are the edit control's.
  Key(gui::kVkEnd, 0);
  // End has cleared the selection MakeActive left and put the caret last; otherwise this letter
  // would replace the whole name.
  off->TypeText(plate->hwnd(), "s");
  Pump();
  EXPECT_EQ(box->EditBox->GetText(), "Smiths");
}

TEST_F(TextBoxTest, MakeActiveSelectsAllAndMakeDosileGivesFocusToThePlate) {
  Make(8);
  box->MakeActive();
  Pump();
  int start = -1, end = -1;
  box->EditBox->GetSelection(&start, &end);
  EXPECT_EQ(start, 0);
  // The selection was asked for up to 999 and is held to the five letters of the text.
  EXPECT_EQ(end, 5);
  EXPECT_EQ(gui::GetFocus(), box->EditBox->hwnd());
  off->TypeText(plate->hwnd(), "Jones");
  Pump();
  EXPECT_EQ(box->EditBox->GetText(), "Jones") << "typing replaces the selected text";
  box->MakeDosile();
  EXPECT_EQ(gui::GetFocus(), plate->hwnd());
  EXPECT_FALSE(box->BoxActive) << "the highlight is the plate's to record";
}

TEST_F(TextBoxTest, GetDataReadsAtMost127Characters) {
  Make(8);
  std::string s = "unchanged";
  box->GetData(s);
  EXPECT_EQ(s, "Smith");
  // Text set by the program is not held to the 119 characters of the edit's limit, so the cut to
  // 127 seen here is made by GetData.
  box->EditBox->SetText(std::string(200, 'x'));
  box->GetData(s);
  EXPECT_EQ(s, std::string(127, 'x'));
}

// The edit child takes the mouse within its own area, from x 6 and y 2 of the box, so the box sees
// only releases outside it. At x 20 the plate hears nothing; at x 2 it gets the button message
// with the handle's checksum.
TEST_F(TextBoxTest, ReleaseOnTheFrameNotifiesButNotInTheEditChild) {
  Make(8);
  off->AdvanceTime(1000);
  off->Click(plate->hwnd(), box->attr.x + 20, box->attr.y + 8);  // inside the edit child
  Pump();
  EXPECT_TRUE(plate->posted.empty());
  off->AdvanceTime(1000);
  off->Click(plate->hwnd(), box->attr.x + 2, box->attr.y + 8);  // the frame, left of it
  Pump();
  ASSERT_EQ(plate->posted.size(), 1u);
  EXPECT_EQ(plate->posted[0].message, winbase::kWmButtonPressed);
  EXPECT_EQ(plate->posted[0].lparam, static_cast<uint32_t>(foundation::StringCRC("NAME_FIELD")));
}

TEST_F(TextBoxTest, FeedTextIsAlwaysZero) {
  Make(8);
  EXPECT_EQ(box->FeedText(9, 0), 0);
  EXPECT_EQ(box->FeedText(80, 1), 0);
}

}  // namespace
}  // namespace qv::plates
