/*
 * Checks message boxes run as real windows on an offscreen desktop: answers by key and mouse,
 * layout, drawing, modality and quitting. MessageBox blocks until it is answered, so a test first
 * queues an action with WhenUp and then opens the box; the action runs from inside the box's loop
 * once that is idle, records what the desktop looks like and sends input through the offscreen
 * presenter. Ask wraps the call and also fails the test if a quit ended the box or a queued action
 * was left over.
 */
#include "platform/gui/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/font.h"
#include "platform/gui/gui.h"

namespace qv::platform::gui {
namespace {

// An offscreen desktop whose boxes are real windows, with one owner window that has a child.
class Box : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, 24);
    // The desktop takes over the presenter; this borrowed pointer is good until Shutdown in
    // TearDown.
    off = p.get();
    Startup(std::move(p));
    off->UseMessageBoxWindows(true);
    if (!IsClassRegistered("BoxOwner")) {
      WndClass wc;
      wc.name = "BoxOwner";
      RegisterClass(wc);
    }
    CreateParams cp;
    cp.class_name = "BoxOwner";
    cp.title = "owner";
    cp.style = kWsVisible | kWsCaption | kWsSysMenu;
    cp.x = 100;
    cp.y = 100;
    cp.width = 400;
    cp.height = 300;
    owner = CreateWindow(cp);
    cp.style = kWsChild | kWsVisible;
    cp.parent = owner;
    cp.x = cp.y = 10;
    cp.width = cp.height = 50;
    field = CreateWindow(cp);
    // The focus starts on the child, so a test can see it move to the box and then to the owner.
    SetFocus(field);
    // Empties the queue of set-up messages, which would otherwise sit in front of what a test
    // checks with PendingMessages.
    PumpPending();
  }
  void TearDown() override { Shutdown(); }

  // Once the box is up: what it looked like to the desktop, then `act` with the box's handle.
  struct Seen {
    Hwnd box = 0;
    Hwnd parent = 0;
    std::string title;
    bool owner_enabled = true;
    uint32_t modal_for = 0;
    Hwnd focus = 0;
  };
  void WhenUp(std::function<void(Hwnd)> act) {
    // act is copied, as it runs after WhenUp has returned. It should end the box, by input or by a
    // quit, or the loop is left with nothing to do.
    off->WhenIdle([this, act] {
      Seen s;
      s.box = GetActiveWindow();
      s.parent = GetParent(s.box);
      s.title = GetWindowText(s.box);
      s.owner_enabled = IsWindowEnabled(owner);
      if (const auto* w = off->window(s.box)) s.modal_for = w->modal_for;
      s.focus = GetFocus();
      seen.push_back(s);
      act(s.box);
    });
  }
  void Keys(Hwnd box, std::initializer_list<uint16_t> vks) {
    for (uint16_t vk : vks) {
      off->KeyDown(box, vk);
      off->KeyUp(box, vk);
    }
  }
  // A box that must end by its own input: no quit of the offscreen loop (which would give the
  // safe answer too).
  int Ask(Hwnd o, const std::string& text, const std::string& caption, uint32_t type) {
    const int r = MessageBox(o, text, caption, type);
    // RunBoxWindow posts a quit again after the box has closed, so a leftover kWmQuit shows that
    // input didn't end it.
    for (const Msg& m : PendingMessages()) EXPECT_NE(m.message, kWmQuit) << caption << ": ended by a quit";
    EXPECT_EQ(off->PendingIdleActions(), 0u);
    return r;
  }
  static gfx::Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  present::OffscreenPresenter* off = nullptr;
  Hwnd owner = 0, field = 0;
  std::vector<Seen> seen;
};

TEST_F(Box, KeysAnswerAsOperatorsExpect) {
  constexpr uint16_t kTab = kVkTab, kEnter = kVkReturn, kEsc = kVkEscape, kSp = kVkSpace;
  struct Case {
    uint32_t type;
    std::vector<uint16_t> keys;
    int answer;
  } cases[] = {
      {kMbYesNo | kMbIconQuestion, {kEnter}, kIdYes},  // the first button is the default
      {kMbYesNo, {kEsc}, kIdNo},
      {kMbYesNo, {'N'}, kIdNo},
      {kMbYesNo, {'Y'}, kIdYes},
      {kMbYesNo, {kTab, kEnter}, kIdNo},  // Enter presses the focused button
      {kMbYesNo, {kTab, kTab, kEnter}, kIdYes},  // Tab comes round again
      {kMbYesNo, {kVkRight, kSp}, kIdNo},
      {kMbYesNo, {kTab, kVkLeft, kEnter}, kIdYes},
      {kMbOkCancel, {kEnter}, kIdOk},
      {kMbOkCancel, {kEsc}, kIdCancel},
      {kMbOkCancel, {'Y', 'N', kTab, kEnter}, kIdCancel},  // Y and N mean nothing here
      {kMbOk, {kEsc}, kIdOk},
      {kMbOk, {kTab, kEnter}, kIdOk},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> keys = c.keys;
    WhenUp([this, keys](Hwnd box) {
      for (uint16_t vk : keys) {
        // Enter and Escape carry their characters too, so TranslateMessage may add a kWmChar,
        // which BoxProc must not take for an answer.
        off->KeyDown(box, vk, vk == kVkReturn ? '\r' : vk == kVkEscape ? 27 : 0);
        off->KeyUp(box, vk);
      }
    });
    EXPECT_EQ(Ask(field, "Are you sure?", "User Manager", c.type), c.answer)
        << "type " << c.type << ", first key " << keys.front();
  }
  EXPECT_TRUE(off->message_boxes().empty()) << "the test queue is not asked when boxes are windows";
}

TEST_F(Box, IsATopLevelWindowModalToItsOwnerWhoGetsItsFocusBack) {
  WhenUp([this](Hwnd box) { Keys(box, {'N'}); });
  EXPECT_EQ(Ask(field, "Are you sure you want to Delete this User?", "User Manager", kMbYesNo), kIdNo);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].box, owner);
  EXPECT_EQ(seen[0].title, "User Manager");
  EXPECT_EQ(seen[0].parent, owner) << "owned by the child's top-level window";
  EXPECT_EQ(seen[0].modal_for, owner);
  EXPECT_FALSE(seen[0].owner_enabled);
  EXPECT_EQ(seen[0].focus, seen[0].box);
  // The handle is dead once the box has returned, so what is checked above was recorded by WhenUp
  // while it ran.
  EXPECT_FALSE(IsWindow(seen[0].box));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  // The owner's window procedure is the default one, which puts the focus on the owner itself.
  EXPECT_EQ(GetFocus(), owner);
}

TEST_F(Box, OwnerTakesNoClicksAndClosingAnswersTheSafeWay) {
  int owner_clicks = 0;
  SetWindowProc(owner, [&owner_clicks](Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == kWmLButtonDown) ++owner_clicks;
    return DefWindowProc(h, m, wp, lp);
  });
  WhenUp([this](Hwnd box) {
    // ConvertInput drops this click because the owner is disabled; the count below would show it
    // otherwise.
    off->Click(owner, 200, 200);
    off->Close(owner);  // refused while the box runs
    off->Close(box);
  });
  EXPECT_EQ(Ask(owner, "Delete?", "User Manager", kMbYesNo), kIdNo);
  // Delivers anything still queued, so that a click kept back for the owner would be counted.
  PumpPending();
  EXPECT_EQ(owner_clicks, 0);
  EXPECT_TRUE(IsWindow(owner));
  WhenUp([this](Hwnd box) { off->Close(box); });
  EXPECT_EQ(Ask(owner, "Go on?", "Q", kMbOkCancel), kIdCancel);
}

TEST_F(Box, AClickPressesTheButtonReleasedOn) {
  const uint32_t type = kMbYesNo | kMbIconQuestion;
  const std::string text = "Are you sure you want to Create a User?\rNote: Do not Create Users While Quorval is Online!";
  const MessageBoxLayout l = LayoutMessageBox(text, "User Manager", type);
  ASSERT_EQ(l.buttons.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The layout is in client coordinates, the same ones Click takes, so a button's centre can be
    // used as it stands.
    const gfx::Point p = Centre(l.buttons[i]);
    WhenUp([this, p](Hwnd box) { off->Click(box, p.x, p.y); });
    EXPECT_EQ(Ask(owner, text, "User Manager", type), l.button_ids[i]);
  }
  // Down on Yes, up outside it: nothing pressed; then Escape.
  const gfx::Point yes = Centre(l.buttons[0]);
  WhenUp([this, yes](Hwnd box) {
    off->MouseDown(box, yes.x, yes.y);
    // Position (2, 2) lies in the margin, clear of both buttons. Leaving and releasing there must
    // clear held without answering; a press of Yes would return kIdYes, not the kIdNo expected
    // from Escape.
    off->MouseMove(box, 2, 2);
    off->MouseUp(box, 2, 2);
    off->KeyDown(box, kVkEscape, 27);
  });
  EXPECT_EQ(Ask(owner, text, "User Manager", type), kIdNo);
  // A click beside the buttons presses none.
  WhenUp([this, l](Hwnd box) {
    off->Click(box, l.buttons[0].left - 3, l.buttons[0].top + 5);
    off->KeyDown(box, 'N');
  });
  EXPECT_EQ(Ask(owner, text, "User Manager", type), kIdNo);
}

TEST_F(Box, TakesTheClicksEvenWhenTheOwnerHeldTheMouse) {
  // As when a click's busy pointer is still up when the box opens.
  SetCapture(field);
  const MessageBoxLayout l = LayoutMessageBox("Delete?", "User Manager", kMbYesNo);
  const gfx::Point no = Centre(l.buttons[1]);
  // ConvertInput sends mouse events to the capture window before any hit test, so this click
  // reaches the box only if field has lost the capture by then.
  WhenUp([this, no](Hwnd box) { off->Click(box, no.x, no.y); });
  EXPECT_EQ(Ask(owner, "Delete?", "User Manager", kMbYesNo), kIdNo);
  EXPECT_EQ(GetCapture(), 0u);
}

TEST_F(Box, ShowsItsTextIconAndButtons) {
  const std::string text = "Are you sure you want to Delete this User?\rNote: Do not Delete Users While Quorval is Online!";
  const MessageBoxLayout l = LayoutMessageBox(text, "User Manager", kMbYesNo | kMbIconQuestion);
  std::shared_ptr<gfx::Bitmap> shot;
  WhenUp([this, &shot](Hwnd box) {
    // The surface is copied while the box is up, since the window is destroyed before Ask returns.
    shot = std::make_shared<gfx::Bitmap>(*off->window(box)->surface);
    off->KeyDown(box, 'Y');
  });
  ASSERT_EQ(Ask(owner, text, "User Manager", kMbYesNo | kMbIconQuestion), kIdYes);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), l.client.cx);
  EXPECT_EQ(shot->height(), l.client.cy);
  auto count = [&](const Rect& r, gfx::Pixel p) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += shot->At(x, y) == p;
    return n;
  };
  const gfx::Pixel black = gfx::MakePixel(0, 0, 0), grey = gfx::MakePixel(192, 192, 192);
  EXPECT_EQ(shot->At(1, 1), grey);
  for (size_t i = 0; i < l.lines.size(); ++i) {
    const int top = l.text_origin.y + static_cast<int>(i) * l.line_height;
    // Each strip runs from the text's left edge to the right side, so the icon's pixels aren't
    // counted.
    EXPECT_GT(count({l.text_origin.x, top, l.client.cx, top + l.line_height}, black), 40) << "line " << i;
  }
  // A disc 32 pixels across covers about 804 pixels (3.14 * 16 * 16), so 200 leaves ample room for
  // the glyph.
  EXPECT_GT(count(l.icon, gfx::MakePixel(0, 0, 255)), 200) << "the question mark's blue disc";
  for (const Rect& b : l.buttons) EXPECT_GT(count(b, black), 60) << "frame and label";
  // The text has one break and so two lines; black pixels between them and the buttons would mean
  // text or a frame in the wrong place.
  const Rect below_text{0, l.text_origin.y + 2 * l.line_height, l.client.cx, l.buttons[0].top};
  EXPECT_EQ(count(below_text, black), 0);
}

TEST_F(Box, LayoutBreaksLinesAndFitsTextCaptionAndButtons) {
  const auto font = gfx::StockSystemFont();
  const std::string long_line =
      "This line is much too long to stand on one line of a message box, so it wraps between its words "
      "and none of the pieces is wider than the box";
  struct Case {
    std::string text;
    std::string caption;
    uint32_t type;
    std::vector<std::string> lines;  // empty: only checked for width
  } cases[] = {
      {"One\rTwo", "c", kMbOk, {"One", "Two"}},
      {"One\r\nTwo\nThree", "c", kMbOk, {"One", "Two", "Three"}},
      {"Ends\r", "c", kMbOk, {"Ends", ""}},
      {"", "c", kMbOk, {""}},
      {long_line, "c", kMbYesNo | kMbIconQuestion, {}},
      {"x", "A caption much wider than its short text, still whole", kMbOk, {"x"}},
  };
  for (const Case& c : cases) {
    const MessageBoxLayout l = LayoutMessageBox(c.text, c.caption, c.type);
    // Where the long line breaks depends on font widths, so it is checked by its pieces below and
    // not against fixed lines.
    if (!c.lines.empty()) {
      EXPECT_EQ(l.lines, c.lines) << c.text;
    }
    std::string joined;
    for (const std::string& s : l.lines) {
      EXPECT_LE(l.text_origin.x + font->TextExtent(s).cx, l.client.cx) << s;
      // Wrapping drops one space at a break, so joining with single spaces must give the original
      // line back.
      joined += (joined.empty() ? "" : " ") + s;
    }
    if (c.text == long_line) {
      EXPECT_GT(l.lines.size(), 1u);
      EXPECT_EQ(joined, long_line) << "wrapping loses no word";
    }
    EXPECT_GE(l.client.cx, font->TextExtent(c.caption).cx) << "the caption fits the title bar";
    EXPECT_EQ(l.icon.Empty(), (c.type & 0xF0) == 0);
    for (const Rect& b : l.buttons) {
      EXPECT_GE(b.left, 0);
      EXPECT_LE(b.right, l.client.cx);
      EXPECT_LE(b.bottom, l.client.cy);
      EXPECT_GE(b.top, l.text_origin.y + l.line_height * static_cast<int>(l.lines.size()));
    }
  }
}

TEST_F(Box, AQuitWhileItRunsAnswersTheSafeWayAndReachesTheOuterLoop) {
  // MessageBox is called directly below because Ask treats a leftover quit as a failure, and here
  // the quit is expected.
  WhenUp([](Hwnd) { PostQuitMessage(3); });
  EXPECT_EQ(MessageBox(owner, "Delete?", "User Manager", kMbYesNo), kIdNo);
  const std::vector<Msg> left = PendingMessages();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].message, kWmQuit);
  // The exit code 3 has to survive being taken out by the box's loop and posted again.
  EXPECT_EQ(left[0].wparam, 3u);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(Box, WithoutAnOwnerIsAWindowOfItsOwn) {
  WhenUp([this](Hwnd box) { off->KeyDown(box, kVkReturn, '\r'); });
  EXPECT_EQ(Ask(0, "Only one copy of this program can be loaded at a time.", "System Compiler", kMbOk), kIdOk);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "System Compiler");
  // With no owner the box skips SetModalFor, so both the parent and modal_for stay 0.
  EXPECT_EQ(seen[0].parent, 0u);
  EXPECT_EQ(seen[0].modal_for, 0u);
}

}  // namespace
}  // namespace qv::platform::gui
