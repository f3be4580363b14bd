/*
 * Tests the class library on an offscreen desktop: windows, scroller, edit, input dialog and
 * message boxes. Input enters through the presenter, mostly aimed at a top-level window, and waits
 * there until PumpWaiting, MessageLoop or a modal loop takes it, so a test pumps before it checks
 * the result. Modal calls return only once answered, so their input is queued beforehand, directly
 * or as a WhenIdle action that runs inside the loop. Main windows and controls are made with new
 * and handed to the application or a parent, and the tests keep plain pointers to them; dialogs
 * live on the stack.
 */
#include "platform/owl/owl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/timeslice.h"

namespace qv::platform::owl {
namespace {

using gui::kVkBack;
using gui::kVkDelete;
using gui::kVkEnd;
using gui::kVkHome;
using gui::kVkLeft;
using gui::kVkRight;

// A fresh offscreen desktop and application for every test.
class Owl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The presenter's ownership moves into the desktop, so off is only borrowed and is valid until
    // Shutdown. The desktop has to be up before the Application is made.
    auto p = std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, 24);
    off = p.get();
    gui::Startup(std::move(p));
    app = std::make_unique<Application>("test");
  }
  void TearDown() override {
    // The application goes first, with the main window it owns, so that those windows are
    // destroyed while the desktop still exists.
    app.reset();
    gui::Shutdown();
  }
  present::OffscreenPresenter* off = nullptr;
  std::unique_ptr<Application> app;
};

// A main window that records its hooks and the user messages it gets.
class Recorder : public Window {
 public:
  explicit Recorder(Window* parent = nullptr) : Window(parent, "Recorder") {
    // With a parent it becomes a visible child, without one a captioned popup, so one class serves
    // as main window and as control in the tests.
    attr.style = parent ? gui::kWsChild | gui::kWsVisible
                        : gui::kWsVisible | gui::kWsCaption | gui::kWsSysMenu | gui::kWsPopup;
    attr.x = 0;
    attr.y = 0;
    attr.w = 300;
    attr.h = 200;
  }
  std::string GetClassName() override { return "RECORDER"; }
  void SetupWindow() override {
    // Recording the handle rather than a count shows two things at once: how often set-up ran, and
    // that the window already existed when it did.
    setups.push_back(hwnd());
    Window::SetupWindow();
  }
  bool CanClose() override { return may_close; }
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) override {
    ++paints;
    // The origin is taken at paint time because that is when the scroller's offset is in force;
    // the starting value of -1, -1 tells an unpainted window from one painted at 0, 0.
    viewport = dc.GetViewportOrg();
  }
  // Clicks are counted and still passed on, while user messages stop here, so their order in the
  // vector is the order in which they were handled.
  void HandleMessage(Message& m) override {
    if (m.message == gui::kWmLButtonDown) ++clicks;
    if (m.message >= gui::kWmUser) {
      user.push_back(m.message);
      return;
    }
    Window::HandleMessage(m);
  }
  std::vector<Hwnd> setups;
  std::vector<uint32_t> user;
  int paints = 0;
  int clicks = 0;
  bool may_close = true;
  gfx::Point viewport{-1, -1};
};

TEST_F(Owl, CreateRunsSetupAndMakesTheChildren) {
  auto* main = new Recorder();
  auto* child = new Recorder(main);
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->MakeWindow(main));
  EXPECT_TRUE(gui::IsWindow(main->hwnd()));
  EXPECT_TRUE(gui::IsWindow(child->hwnd()));
  EXPECT_EQ(gui::GetParent(child->hwnd()), main->hwnd());
  // Comparing with a vector of one handle fails on a second set-up call as well as on a missing
  // one.
  EXPECT_EQ(main->setups, std::vector<Hwnd>{main->hwnd()});
  EXPECT_EQ(Window::FromHandle(child->hwnd()), child);
  app->PumpWaiting();
  EXPECT_EQ(main->paints, 1);
  EXPECT_EQ(child->paints, 1);
  // Deleting a child object destroys its window.
  const Hwnd ch = child->hwnd();
  // The handle is saved before the delete because the object cannot be asked for it afterwards.
  // The child also has to leave its parent's list, or the parent would keep a dangling pointer.
  delete child;
  EXPECT_FALSE(gui::IsWindow(ch));
  EXPECT_TRUE(main->children().empty());
}

TEST_F(Owl, ClosingTheMainWindowEndsTheLoopUnlessItRefuses) {
  auto* main = new Recorder();
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  main->may_close = false;
  off->Close(main->hwnd());
  // A refused close is not a quit: PumpWaiting handles it, returns true and the window is still
  // there.
  EXPECT_TRUE(app->PumpWaiting());
  EXPECT_TRUE(gui::IsWindow(main->hwnd()));
  main->may_close = true;
  // This message is posted before the close, so the loop must deliver it before it ends. The
  // vector can still be read afterwards because the application owns the object, which outlives
  // its window; only the handle has gone back to 0.
  main->Post(gui::kWmUser + 200);
  off->Close(main->hwnd());
  EXPECT_EQ(app->MessageLoop(), 0);
  EXPECT_TRUE(app->quit());
  EXPECT_EQ(main->user, std::vector<uint32_t>{gui::kWmUser + 200});
  EXPECT_EQ(main->hwnd(), 0u);
}

TEST_F(Owl, TheFoundationsTimeSliceHandlesOneMessage) {
  auto* main = new Recorder();
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  // Drains what creating and showing the window left waiting; otherwise the first slice would
  // spend its single message on that and not on kWmUser + 1.
  app->PumpWaiting();
  main->Post(gui::kWmUser + 1);
  main->Post(gui::kWmUser + 2);
  EXPECT_FALSE(foundation::WinSlice());
  EXPECT_EQ(main->user, std::vector<uint32_t>{gui::kWmUser + 1});
  foundation::WinSlice();
  EXPECT_EQ(main->user, (std::vector<uint32_t>{gui::kWmUser + 1, gui::kWmUser + 2}));
}

TEST_F(Owl, QuitMetInATimeSliceEndsTheProgram) {
  // The block runs in a child process, so ending the program does not end the test run. Should the
  // slice return, exit code 3 does not match the expected 0 and the test fails.
  EXPECT_EXIT(
      {
        gui::PostQuitMessage(0);
        foundation::WinSlice();
        std::_Exit(3);  // not reached when the slice ends the program
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Owl, ScrollerKeepsItsPositionInRangeAndMovesTheOriginOnlyWithAutoOrg) {
  auto* main = new Recorder();
  main->attr.style |= gui::kWsVScroll;
  // One vertical unit is 17 pixels and the range runs from 0 to 20 units, so a page is the number
  // of whole 17-pixel lines in the client area.
  main->SetScroller(std::make_unique<Scroller>(main, 1, 17, 0, 20));
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  Scroller* s = main->scroller();
  EXPECT_EQ(s->y_page, main->GetClientRect().Height() / 17);
  struct Case {
    uint32_t code;
    int thumb;
    int expect;
  } cases[] = {
      {gui::kSbLineDown, 0, 1},  {gui::kSbLineDown, 0, 2},      {gui::kSbLineUp, 0, 1},
      {gui::kSbPageDown, 0, 1 + s->y_page}, {gui::kSbThumbPosition, 15, 15}, {gui::kSbThumbTrack, 19, 19},
      {gui::kSbPageDown, 0, 20}, {gui::kSbLineDown, 0, 20},     {gui::kSbTop, 0, 0},
      {gui::kSbLineUp, 0, 0},
  };
  // The cases build on each other, each starting where the last one stopped. The thumb codes jump
  // straight to 15 and 19, the page down from 19 stops at the end of the range, 20, and the line
  // up from 0 stays at 0.
  for (const Case& c : cases) {
    // The code travels in the word parameter and the thumb position in the low half of the long
    // one; only the two thumb cases give a position other than 0.
    gui::SendMessage(main->hwnd(), gui::kWmVScroll, c.code, gui::MakeLParam(c.thumb, 0));
    EXPECT_EQ(s->y_pos, c.expect) << "code " << c.code;
    EXPECT_EQ(gui::GetScrollPos(main->hwnd(), gui::kSbVert), c.expect);
  }
  s->ScrollTo(0, 3);
  app->PumpWaiting();
  // Three units of 17 pixels move the origin up by 51. With auto_org off, the scroll to 4 below
  // still changes the position, but the window is painted with its origin at 0, 0.
  EXPECT_EQ(main->viewport, (gfx::Point{0, -51}));
  s->auto_org = false;
  s->ScrollTo(0, 4);
  app->PumpWaiting();
  EXPECT_EQ(main->viewport, (gfx::Point{0, 0}));
  // The position is 4 here, so shrinking the range to 2 has to pull it back to 2 and update the
  // scroll bar's own range as well.
  s->SetRange(0, 2);
  EXPECT_EQ(s->y_pos, 2);
  int lo, hi;
  gui::GetScrollRange(main->hwnd(), gui::kSbVert, &lo, &hi);
  EXPECT_EQ(hi, 2);
}

// An edit control with the focus in a main window, keys typed through the offscreen presenter.
class EditTest : public Owl {
 protected:
  // The default text_len of 20 lets 19 characters be typed. Extra style bits are added to attr
  // before InitInstance, as the window is created from them.
  void Make(const std::string& text, int width = 200, int text_len = 20, uint32_t extra = 0) {
    main = new Recorder();
    edit = new Edit(main, 101, text, 10, 10, width, 21, text_len);
    edit->attr.style |= extra;
    app->SetMainWindow(std::unique_ptr<Window>(main));
    ASSERT_TRUE(app->InitInstance());
    // The key helpers aim at the main window, and it is the focus set here that brings the keys to
    // the edit.
    gui::SetFocus(edit->hwnd());
    app->PumpWaiting();
  }
  void Key(uint16_t vk, bool shift = false) {
    // Passes 0 as the character, so this helper is for keys handled on key-down. Backspace is
    // handled as character 8 and has to be sent with that value explicitly.
    off->KeyDown(main->hwnd(), vk, 0, shift);
    off->KeyUp(main->hwnd(), vk);
    app->PumpWaiting();
  }
  void Type(const std::string& s) {
    off->TypeText(main->hwnd(), s);
    app->PumpWaiting();
  }
  std::string Sel() const {
    int a, b;
    edit->GetSelection(&a, &b);
    return std::to_string(a) + "-" + std::to_string(b);
  }
  Recorder* main = nullptr;
  Edit* edit = nullptr;
};

TEST_F(EditTest, TypingMovingAndDeleting) {
  Make("");
  Type("hello");
  EXPECT_EQ(edit->GetText(), "hello");
  EXPECT_EQ(edit->caret(), 5);
  // Two steps left take the caret from 5 to 3, so "XY" lands between "hel" and "lo" and leaves it
  // at 5. Backspace then removes the Y before it.
  Key(kVkLeft);
  Key(kVkLeft);
  Type("XY");
  EXPECT_EQ(edit->GetText(), "helXYlo");
  off->KeyDown(main->hwnd(), kVkBack, 8);
  app->PumpWaiting();
  EXPECT_EQ(edit->GetText(), "helXlo");
  Key(kVkHome);
  Key(kVkDelete);
  EXPECT_EQ(edit->GetText(), "elXlo");
  Key(kVkEnd);
  EXPECT_EQ(edit->caret(), 5);
  // The caret is already at the end of five characters; the move to 6 is clamped to 5.
  Key(kVkRight);
  EXPECT_EQ(edit->caret(), 5);
  // Tab, Enter and Escape are not text.
  Type("\t\r\x1b");
  EXPECT_EQ(edit->GetText(), "elXlo");
  EXPECT_EQ(gui::GetWindowText(edit->hwnd()), "elXlo") << "the window's text follows";
}

TEST_F(EditTest, SelectionWithShiftAndSelectAllReplacedByTyping) {
  Make("abcdef");
  Key(kVkHome);
  Key(kVkRight, true);
  Key(kVkRight, true);
  EXPECT_EQ(Sel(), "0-2");
  Key(kVkRight);
  EXPECT_EQ(Sel(), "2-2") << "an arrow without Shift collapses the selection at its end";
  // The end is clamped to 6, the text's length, which makes this the usual way to select
  // everything.
  edit->SetSelection(0, 999);
  EXPECT_EQ(Sel(), "0-6");
  Type("z");
  EXPECT_EQ(edit->GetText(), "z");
  edit->SetSelection(0, 999);
  Key(kVkDelete);
  EXPECT_EQ(edit->GetText(), "");
}

TEST_F(EditTest, LengthLimitCountsTheTerminator) {
  // With a text_len of 5 the limit is 4 characters, so "efg" is dropped.
  Make("", 200, 5);
  Type("abcdefg");
  EXPECT_EQ(edit->GetText(), "abcd");
  // The limit is for typing: a text given to the control stays whole, or a narrow box would cut
  // a stored value that its form then writes back.
  edit->SetText("123456789");
  EXPECT_EQ(edit->GetText(), "123456789");
  // The text has 9 characters against a limit of 4, so the insertion stops before its first
  // character and nothing already there is cut.
  Type("x");
  EXPECT_EQ(edit->GetText(), "123456789");
}

TEST_F(Owl, EditLimitsOnlyTypingAndLengthsBelowTwoMeanNoLimit) {
  struct Case {
    int text_len;
    std::string initial;
    std::string typed;
    std::string text;
  } cases[] = {
      {4, "a long stored value", "", "a long stored value"},
      {4, "", "abcdef", "abc"},
      {1, "kept", "xyz", "keptxyz"},
      {0, "", "no limit", "no limit"},
      {-6, "", "none either", "none either"},
  };
  // Each case gives the same application a new main window. In the first two a text_len of 4
  // allows 3 typed characters; 1, 0 and -6 all fall back to the default limit.
  for (const Case& c : cases) {
    auto* main = new Recorder();
    auto* e = new Edit(main, 101, c.initial, 10, 10, 200, 21, c.text_len);
    app->SetMainWindow(std::unique_ptr<Window>(main));
    ASSERT_TRUE(app->InitInstance());
    EXPECT_EQ(e->GetText(), c.initial) << c.text_len;
    gui::SetFocus(e->hwnd());
    // Both ends are clamped to the text's length, which puts the caret at the end, so typing "xyz"
    // after "kept" appends and does not replace.
    e->SetSelection(999, 999);
    off->TypeText(main->hwnd(), c.typed);
    app->PumpWaiting();
    EXPECT_EQ(e->GetText(), c.text) << c.text_len;
  }
}

TEST_F(EditTest, LongTextScrollsToKeepTheCaretInView) {
  Make("", 60, 200);
  Type("the quick brown fox jumps over the lazy dog");
  EXPECT_GT(edit->scroll(), 0);
  // The caret is at the end after typing, so the text from scroll() on is exactly the part that
  // EnsureCaretVisible has to fit into the client width.
  const std::string tail = edit->GetText().substr(static_cast<size_t>(edit->scroll()));
  EXPECT_LE(gfx::StockSystemFont()->TextExtent(tail).cx, edit->GetClientRect().Width());
  Key(kVkHome);
  EXPECT_EQ(edit->scroll(), 0);
}

TEST_F(EditTest, PasswordStyleShowsMasksOnTheBaseLineAndCopiesNothing) {
  Make("abc", 200, 20, Edit::kEsPassword);
  EXPECT_TRUE(edit->IsPassword());
  EXPECT_EQ(edit->GetText(), "abc");
  // Copying and cutting leave the clipboard and the text alone; select all and typing still work.
  gui::SetClipboardText("kept");
  // Ctrl is held for each of these, so they are select all, copy, cut and the second copy key.
  // Select all comes first; without a selection the copies would do nothing even in a plain edit.
  for (uint16_t vk : {uint16_t{'A'}, uint16_t{'C'}, uint16_t{'X'}, uint16_t{gui::kVkInsert}}) {
    off->KeyDown(main->hwnd(), vk, 0, false, true);
    off->KeyUp(main->hwnd(), vk);
  }
  app->PumpWaiting();
  EXPECT_EQ(gui::GetClipboardText(), "kept");
  EXPECT_EQ(edit->GetText(), "abc");
  EXPECT_EQ(Sel(), "0-3");
  // Without the focus neither caret nor selection is drawn. The caret is a black line over the
  // full height of the character cell and would be taken for the lowest ink.
  gui::SetFocus(main->hwnd());
  app->PumpWaiting();
  // The lowest row with ink, and whether there is any.
  auto bottom = [&] {
    const auto& s = *off->window(main->hwnd())->surface;
    int low = -1;
    // The edit covers x 10 to 209 and y 10 to 30; the loops leave out its outermost pixels, where
    // a black border would count as ink.
    for (int y = 11; y < 30; ++y)
      for (int x = 11; x < 209; ++x)
        if (s.At(x, y) == 0) low = y;
    return low;
  };
  const int masked = bottom();
  ASSERT_GE(masked, 0) << "no mask drawn";
  edit->attr.style &= ~Edit::kEsPassword;
  // The live style has to change too, as IsPassword reads it from the window once there is one.
  gui::SetStyle(edit->hwnd(), edit->attr.style);
  edit->SetText("xxx");  // letters that sit on the base line
  app->PumpWaiting();
  EXPECT_EQ(bottom(), masked) << "the asterisks sit on the text's base line";
}

TEST_F(EditTest, ClipboardKeys) {
  Make("hello world");
  gui::SetClipboardText("");
  const auto key = [&](uint16_t vk, bool shift, bool ctrl) {
    off->KeyDown(main->hwnd(), vk, 0, shift, ctrl);
    off->KeyUp(main->hwnd(), vk);
    app->PumpWaiting();
  };
  edit->SetSelection(0, 5);
  key('C', false, true);
  EXPECT_EQ(gui::GetClipboardText(), "hello");
  key(kVkEnd, false, false);
  key('V', false, true);
  EXPECT_EQ(edit->GetText(), "hello worldhello");
  // Positions 5 to 11 hold " world", so the cut leaves "hello" twice. The longest text in this
  // test has 16 characters, below the limit of 19, so no paste is cut short.
  edit->SetSelection(5, 11);
  key(kVkDelete, true, false);  // Shift+Delete cuts
  EXPECT_EQ(gui::GetClipboardText(), " world");
  EXPECT_EQ(edit->GetText(), "hellohello");
  key(kVkHome, false, false);
  key(gui::kVkInsert, true, false);  // Shift+Insert pastes
  EXPECT_EQ(edit->GetText(), " worldhellohello");
  key('A', false, true);
  key(gui::kVkInsert, false, true);  // Ctrl+Insert copies
  EXPECT_EQ(gui::GetClipboardText(), " worldhellohello");
  // One line of text, without control bytes, is pasted.
  gui::SetClipboardText("a\tb\r\nsecond line");
  // The whole text is still selected from Ctrl+A, so the paste replaces it. The tab goes and the
  // second line is left out, which gives "ab".
  key('V', false, true);
  EXPECT_EQ(edit->GetText(), "ab");
  key('X', false, true);
  EXPECT_EQ(edit->GetText(), "ab") << "nothing selected, nothing cut";
}

TEST_F(EditTest, ClickPlacesTheCaretAndTakesTheFocus) {
  Make("abcdef");
  // The focus is moved away first, so the click itself has to bring it back.
  gui::SetFocus(main->hwnd());
  off->Click(main->hwnd(), 11, 15);  // at the left edge of the text
  app->PumpWaiting();
  EXPECT_EQ(gui::GetFocus(), edit->hwnd());
  EXPECT_EQ(edit->caret(), 0);
  off->Click(main->hwnd(), 205, 15);  // past the end
  app->PumpWaiting();
  EXPECT_EQ(edit->caret(), 6);
}

// A subclass that takes Tab, Enter and Escape itself, as the plates' text boxes do.
class KeyTaker : public Edit {
 public:
  using Edit::Edit;
  void HandleMessage(Message& m) override {
    if (m.message == gui::kWmKeyDown && (m.wparam == 9 || m.wparam == 13 || m.wparam == 27)) {
      taken.push_back(m.wparam);
      return;
    }
    // The key-down and the character are separate messages, so a taken Tab or Enter must be
    // stopped here as well. Escape's character may go on, since the edit ignores values below 32.
    if (m.message == gui::kWmChar && (m.wparam == 9 || m.wparam == 13)) return;
    Edit::HandleMessage(m);
  }
  std::vector<uint32_t> taken;
};

TEST_F(Owl, EditSubclassSeesKeysBeforeTheControl) {
  auto* main = new Recorder();
  auto* e = new KeyTaker(main, 101, "", 10, 10, 200, 21, 50);
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  gui::SetFocus(e->hwnd());
  off->TypeText(main->hwnd(), "a\tb\r\x1b");
  app->PumpWaiting();
  EXPECT_EQ(e->taken, (std::vector<uint32_t>{9, 13, 27}));
  EXPECT_EQ(e->GetText(), "ab");
}

TEST_F(Owl, InputDialogReturnsTheTypedTextOnOk) {
  auto* main = new Recorder();
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  app->PumpWaiting();
  struct Case {
    std::string keys;
    int result;
    std::string text;
  } cases[] = {
      {"smith\r", gui::kIdOk, "smith"},        // the initial text is selected: typing replaces it
      {"smith\x1b", gui::kIdCancel, "OLD"},    // Escape leaves the text alone
      {"abcdefgh\r", gui::kIdOk, "abcde"},     // at most buffer size - 1 characters
  };
  for (const Case& c : cases) {
    // A buffer size of 6 leaves 5 characters to type, which is why "abcdefgh" comes back as
    // "abcde". The dialog is created ahead of ExecDialog so that its window exists as a target for
    // the typed keys.
    InputDialog d(main, "User Finder", "Name or Search String:", "OLD", 6);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(gui::GetFocus(), d.edit()->hwnd());
    // Typed while the modal loop runs: the events wait in the presenter.
    off->TypeText(d.hwnd(), c.keys);
    EXPECT_EQ(app->ExecDialog(&d), c.result) << c.keys;
    EXPECT_EQ(c.result == gui::kIdOk ? d.text() : std::string("OLD"), c.text);
    EXPECT_FALSE(gui::IsWindow(d.hwnd()));
    EXPECT_TRUE(gui::IsWindowEnabled(main->hwnd()));
  }
  // An initial text longer than the buffer is shown whole but handed back cut to it.
  InputDialog d(main, "User Finder", "Name or Search String:", "ABCDEFGH", 6);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.edit()->GetText(), "ABCDEFGH");
  off->TypeText(d.hwnd(), "\r");
  EXPECT_EQ(app->ExecDialog(&d), gui::kIdOk);
  EXPECT_EQ(d.text(), "ABCDE");
}

TEST_F(Owl, DialogOwnerTakesNoClicksWhileItRunsAndGetsItsFocusBack) {
  auto* main = new Recorder();
  auto* field = new Edit(main, 101, "", 10, 10, 100, 21, 20);
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  gui::SetFocus(field->hwnd());
  app->PumpWaiting();
  InputDialog d(main, "Ask", "Text:", "", 10);
  ASSERT_TRUE(d.Create());
  off->Click(main->hwnd(), 50, 50);  // refused: the owner is disabled while the dialog runs
  // Escape is built by hand with both its key code and its character set to 27, and it is queued
  // behind the click, so the click is met before the dialog ends.
  present::InputEvent esc;
  esc.kind = present::InputEvent::Kind::kKeyDown;
  esc.window = d.hwnd();
  esc.vk = 27;
  esc.ch = 27;
  off->Inject(esc);
  EXPECT_EQ(app->ExecDialog(&d), gui::kIdCancel);
  EXPECT_EQ(main->clicks, 0);
  EXPECT_EQ(gui::GetActiveWindow(), main->hwnd());
  EXPECT_EQ(gui::GetFocus(), field->hwnd()) << "the control that had the focus has it again";
}

}  // namespace
}  // namespace qv::platform::owl

namespace qv::platform::owl {
namespace {

// The dialog's window and controls as the test sees them once it runs.
struct Controls {
  // A handle of 0 means the control was not found, which the tests check before they send it
  // input.
  Hwnd dialog = 0, edit = 0, ok = 0, cancel = 0;
};
Controls ControlsOf(const InputDialog& d) {
  Controls c{d.hwnd(), d.edit()->hwnd(), 0, 0};
  for (Window* w : d.children())
    if (auto* b = dynamic_cast<Button*>(w)) (b->id() == gui::kIdOk ? c.ok : c.cancel) = b->hwnd();
  return c;
}

TEST_F(Owl, InputDialogKeysAndClicks) {
  auto* main = new Recorder();
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  app->PumpWaiting();
  auto key = [this](Hwnd w, uint16_t vk, uint8_t ch = 0) {
    off->KeyDown(w, vk, ch);
    off->KeyUp(w, vk);
  };
  // Tab goes edit -> OK -> Cancel -> edit; Enter presses the focused button, else OK.
  struct Case {
    int tabs;
    uint16_t last;  // the key that ends it
    int result;
  } cases[] = {
      {0, gui::kVkReturn, gui::kIdOk},     {1, gui::kVkReturn, gui::kIdOk},
      {2, gui::kVkReturn, gui::kIdCancel}, {3, gui::kVkReturn, gui::kIdOk},
      {2, gui::kVkSpace, gui::kIdCancel},  {1, gui::kVkEscape, gui::kIdCancel},
  };
  for (const Case& c : cases) {
    InputDialog d(main, "User Finder", "Name or Search String:", "OLD", 129);
    ASSERT_TRUE(d.Create());
    const Controls k = ControlsOf(d);
    ASSERT_TRUE(k.ok && k.cancel);
    std::vector<Hwnd> focus;
    // Each Tab is its own idle action, so the focus recorded at the start of one is the result of
    // the Tab before it. The handles are captured by value.
    for (int i = 0; i < c.tabs; ++i)
      off->WhenIdle([&, k] {
        focus.push_back(gui::GetFocus());
        key(k.dialog, gui::kVkTab, 9);
      });
    off->WhenIdle([&, k] {
      focus.push_back(gui::GetFocus());
      key(k.dialog, c.last, c.last == gui::kVkReturn ? 13 : c.last == gui::kVkEscape ? 27 : ' ');
    });
    EXPECT_EQ(app->ExecDialog(&d), c.result) << c.tabs << " tabs, key " << c.last;
    const std::vector<Hwnd> order{k.edit, k.ok, k.cancel, k.edit};
    // One entry is recorded per Tab and one for the last key: two Tabs give edit, OK, Cancel, the
    // first three of the order. With three Tabs the focus is back in the edit and Enter presses
    // OK.
    EXPECT_EQ(focus, std::vector<Hwnd>(order.begin(), order.begin() + c.tabs + 1));
    if (c.result == gui::kIdOk) {
      EXPECT_EQ(d.text(), "OLD");
    }
  }
  // Clicks: on OK, on Cancel, and one that leaves the button before it is let go.
  for (int id : {int{gui::kIdOk}, int{gui::kIdCancel}, 0}) {
    InputDialog d(main, "User Finder", "Name or Search String:", "OLD", 129);
    ASSERT_TRUE(d.Create());
    const Controls k = ControlsOf(d);
    const Hwnd target = id == gui::kIdCancel ? k.cancel : k.ok;
    // Both rectangles are in the same coordinates; the difference gives the button's place in the
    // dialog, and the 10 moves the point inside the button.
    const gfx::Rect r = gui::GetWindowRect(target), top = gui::GetWindowRect(k.dialog);
    // Surface coordinates: below the caption, inside the border.
    const int x = r.left - top.left - gui::kBorderWidth + 10, y = r.top - top.top - gui::kCaptionHeight + 10;
    off->WhenIdle([&, k, x, y, id] {
      off->MouseDown(k.dialog, x, y);
      if (id == 0) off->MouseMove(k.dialog, 2, 2);
      off->MouseUp(k.dialog, id == 0 ? 2 : x, id == 0 ? 2 : y);
      if (id == 0) key(k.dialog, gui::kVkEscape, 27);
    });
    EXPECT_EQ(app->ExecDialog(&d), id == 0 ? gui::kIdCancel : id) << "click on " << id;
    // Nothing may be left queued, as a leftover action would run in the next dialog and refer to
    // this one's captured state.
    EXPECT_EQ(off->PendingIdleActions(), 0u);
  }
}

TEST_F(Owl, AMessageBoxGivesTheFocusBackToTheControlThatHadIt) {
  auto* main = new Recorder();
  auto* field = new Edit(main, 101, "", 10, 10, 100, 21, 20);
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  gui::SetFocus(field->hwnd());
  app->PumpWaiting();
  off->UseMessageBoxWindows(true);
  // MessageBox blocks until it is answered, so the Enter is queued first. The box's handle is not
  // known here; it is the active window by the time the action runs.
  off->WhenIdle([this] { off->TypeText(gui::GetActiveWindow(), "\r"); });
  EXPECT_EQ(gui::MessageBox(field->hwnd(), "Search String not Found", "User Search", gui::kMbOk), gui::kIdOk);
  EXPECT_EQ(gui::GetActiveWindow(), main->hwnd());
  EXPECT_EQ(gui::GetFocus(), field->hwnd());
  app->PumpWaiting();
  EXPECT_EQ(field->GetText(), "") << "the Enter that answered the box is no text for the field";
}

TEST_F(Owl, InputDialogIsATopLevelWindowModalToItsOwner) {
  auto* main = new Recorder();
  app->SetMainWindow(std::unique_ptr<Window>(main));
  ASSERT_TRUE(app->InitInstance());
  InputDialog d(main, "User Finder", "Name or Search String:", "OLD", 129);
  ASSERT_TRUE(d.Create());
  std::string title;
  uint32_t modal_for = 0;
  bool main_enabled = true;
  // The values are read while the dialog runs, because its window is gone once ExecDialog returns.
  // They start out as an empty title, 0 and true, so the checks below fail if the action never
  // ran.
  off->WhenIdle([&] {
    title = off->window(d.hwnd()) ? off->window(d.hwnd())->title : "";
    modal_for = off->window(d.hwnd()) ? off->window(d.hwnd())->modal_for : 0;
    main_enabled = gui::IsWindowEnabled(main->hwnd());
    off->TypeText(d.hwnd(), "\x1b");
  });
  EXPECT_EQ(app->ExecDialog(&d), gui::kIdCancel);
  EXPECT_EQ(title, "User Finder");
  EXPECT_EQ(modal_for, main->hwnd());
  EXPECT_FALSE(main_enabled);
  EXPECT_EQ(gui::GetParent(d.hwnd()), 0u) << "gone";
}

}  // namespace
}  // namespace qv::platform::owl
