/*
 * Drives the window system through the offscreen presenter: a test creates windows, injects input
 * or moves the clock, pumps the queue, then checks the logged messages, the recorded paints or the
 * pixels. The fixture starts a new desktop for each test and shuts it down afterwards. Its window
 * procedure finds the running test through a static pointer, so only one test can run at a time in
 * a process. Creating windows logs messages too, so tests clear the log or remember its size and
 * look only at what came later.
 */
#include "platform/gui/gui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/png.h"

namespace qv::platform::gui {
namespace {

struct Logged {
  Hwnd hwnd;
  uint32_t msg;
  WParam wp;
  LParam lp;
};

// Windows of two classes ("Plain", and "Dbl" with double-clicks) whose procedures log what they
// get; paints record their paint structure.
class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Startup takes the presenter over, so a plain pointer to it is kept first for injecting
    // input.
    auto p = std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, 24);
    off = p.get();
    Startup(std::move(p));
    // Must be set before the first window is made, because Proc uses it on the first message.
    self = this;
    for (auto [name, style] : {std::pair{"Plain", 0u}, {"Dbl", kCsDblClks}, {"Filled", 0u}}) {
      WndClass wc;
      wc.name = name;
      wc.style = style;
      wc.proc = &Desk::Proc;
      // The one class with a background brush, for telling an erase done by the class from one
      // left to the window.
      if (std::string(name) == "Filled") {
        wc.has_background = true;
        wc.background = gfx::Rgb(0, 255, 0);
      }
      ASSERT_TRUE(RegisterClass(wc));
    }
  }
  void TearDown() override {
    // Shutdown destroys the windows while self is still set, since Proc may be called for their
    // last messages.
    Shutdown();
    self = nullptr;
  }

  static LResult Proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    Desk* d = self;
    // Logged before it is handled, so messages sent from inside a handler come after the one that
    // caused them.
    d->log.push_back({h, m, wp, lp});
    if (m == kWmPaint) {
      PaintStruct ps;
      // Fills ps, so the erase flag and rectangle can be recorded only after it.
      gfx::DeviceContext* dc = BeginPaint(h, ps);
      d->paints.push_back({h, ps.erase, ps.paint});
      // Zero means that nothing is painted, which leaves the pixels to the class brush.
      if (d->paint_colour && dc) dc->FillRect(GetClientRect(h), *gfx::Brush::Solid(d->paint_colour));
      EndPaint(h, ps);
      return 0;
    }
    // Only the window a test names takes the capture, and only the left button takes or ends it.
    if (m == kWmLButtonDown && h == d->capture_on_down) SetCapture(h);
    if (m == kWmLButtonUp && h == d->capture_on_down) ReleaseCapture();
    return DefWindowProc(h, m, wp, lp);
  }

  // Sizes are outer ones, with caption and border: the default 300 by 200 leaves a client area of
  // 298 by 179.
  Hwnd Top(const char* cls = "Plain", int x = 10, int y = 10, int w = 300, int h = 200, uint32_t extra = 0) {
    CreateParams p;
    p.class_name = cls;
    p.title = "top";
    p.style = kWsVisible | kWsCaption | kWsSysMenu | extra;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    return CreateWindow(p);
  }
  // The position is in the parent's client area. There is no border or scroll bar unless extra
  // asks for it.
  Hwnd Child(Hwnd parent, const char* cls, int x, int y, int w, int h, uint32_t extra = 0) {
    CreateParams p;
    p.class_name = cls;
    p.style = kWsChild | kWsVisible | extra;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.parent = parent;
    return CreateWindow(p);
  }
  // The logged messages of one window, by number only, from a point on.
  std::vector<uint32_t> Of(Hwnd h, size_t from = 0, bool skip_paint = true) const {
    // Paint and erase messages are left out by default, so an expected sequence does not hang on
    // what was repainted.
    std::vector<uint32_t> r;
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].hwnd == h && !(skip_paint && (log[i].msg == kWmPaint || log[i].msg == kWmEraseBkgnd)))
        r.push_back(log[i].msg);
    return r;
  }
  // Searches from the newest back. The pointer leads into the log, so it must not be kept while
  // more messages arrive.
  const Logged* Last(Hwnd h, uint32_t msg) const {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->hwnd == h && it->msg == msg) return &*it;
    return nullptr;
  }

  struct Paint {
    Hwnd hwnd;
    bool erase;
    Rect rect;
  };
  // Static because Proc is a plain function with no object of its own.
  static inline Desk* self = nullptr;
  present::OffscreenPresenter* off = nullptr;
  std::vector<Logged> log;
  std::vector<Paint> paints;
  gfx::ColorRef paint_colour = 0;
  // Zero matches no window, as handles start at 1.
  Hwnd capture_on_down = 0;
};

TEST_F(Desk, PostedMessagesAreHandledInOrderBeforePaints) {
  Hwnd a = Top();
  Hwnd b = Top();
  PumpPending();
  log.clear();
  // Invalidated before anything is posted, yet the paint is expected last, after the three posted
  // messages.
  InvalidateRect(a, nullptr, false);
  PostMessage(a, kWmUser + 1, 1, 11);
  PostMessage(b, kWmUser + 905, 2, 22);
  PostMessage(a, kWmUser + 6, 3, 33);
  EXPECT_FALSE(PostMessage(9999, kWmUser, 0, 0)) << "no such window";
  PumpPending();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].msg, kWmUser + 1);
  EXPECT_EQ(log[0].lp, 11u);
  EXPECT_EQ(log[1].msg, kWmUser + 905);
  EXPECT_EQ(log[1].hwnd, b);
  EXPECT_EQ(log[2].msg, kWmUser + 6);
  EXPECT_EQ(log[3].msg, kWmPaint);
}

TEST_F(Desk, QuitMessageEndsGetMessageWithItsCode) {
  Top();
  // Posted before the loop starts: the code must come out as the word parameter of the message
  // that ends it.
  PostQuitMessage(3);
  Msg m;
  while (GetMessage(m)) DispatchMessage(m);
  EXPECT_EQ(m.message, kWmQuit);
  EXPECT_EQ(m.wparam, 3u);
}

TEST_F(Desk, PaintFollowsInvalidationWithAndWithoutErase) {
  Hwnd a = Top();
  Hwnd f = Top("Filled");
  PumpPending();
  paints.clear();
  log.clear();
  Rect r{10, 10, 40, 20};
  InvalidateRect(a, &r, false);
  PumpPending();
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_FALSE(paints[0].erase);
  EXPECT_EQ(paints[0].rect, r);
  // Without an erase request the window is not asked to erase.
  EXPECT_EQ(Last(a, kWmEraseBkgnd), nullptr);
  // Nothing was invalidated since, so BeginPaint and EndPaint must have made the window valid.
  PumpPending();
  EXPECT_EQ(paints.size(), 1u) << "painted once, then valid";

  // No rectangle means the whole client area.
  InvalidateRect(a, nullptr, true);
  PumpPending();
  ASSERT_EQ(paints.size(), 2u);
  EXPECT_NE(Last(a, kWmEraseBkgnd), nullptr);
  EXPECT_TRUE(paints[1].erase) << "no class brush: still to be erased";
  EXPECT_EQ(paints[1].rect, GetClientRect(a));

  InvalidateRect(f, nullptr, true);
  PumpPending();
  ASSERT_EQ(paints.size(), 3u);
  EXPECT_FALSE(paints[2].erase) << "the class brush erased it";
  // Proc paints nothing here, as paint_colour is zero, so the green can only come from the class
  // brush.
  EXPECT_EQ(off->window(f)->surface->At(5, 5), gfx::MakePixel(0, 255, 0));

  // UpdateWindow paints at once, without the loop.
  InvalidateRect(a, &r, false);
  UpdateWindow(a);
  EXPECT_EQ(paints.size(), 4u);
  Rect u;
  EXPECT_FALSE(GetUpdateRect(a, &u));
}

// A wait inside a command repaints, and what the operator did meanwhile comes after it, in order.
TEST_F(Desk, PumpPaintsRepaintsAndKeepsEverythingElseForLater) {
  Hwnd b = Top("Plain", 400, 10);
  Hwnd a = Top();  // the active one: the click activates nothing
  PumpPending();
  log.clear();
  paints.clear();
  InvalidateRect(a, nullptr, false);
  PostMessage(a, kWmUser + 1);
  off->MouseDown(a, 20, 20);
  present::InputEvent expose;
  expose.kind = present::InputEvent::Kind::kExpose;
  expose.window = b;
  // Put between press and release, so the exposure has to be taken out of the middle while both
  // clicks wait.
  off->Inject(expose);
  off->MouseUp(a, 20, 20);
  PumpPaints();
  ASSERT_EQ(paints.size(), 2u) << "the invalid window and the exposed one";
  // Compared as sets, because the order of the two windows does not matter here.
  EXPECT_EQ(std::set<Hwnd>({paints[0].hwnd, paints[1].hwnd}), std::set<Hwnd>({a, b}));
  EXPECT_TRUE(Of(a).empty()) << "neither the posted message nor the clicks yet";
  EXPECT_TRUE(Of(b).empty());
  PumpPending();
  EXPECT_EQ(Of(a), (std::vector<uint32_t>{kWmUser + 1, kWmLButtonDown, kWmLButtonUp}));
  EXPECT_EQ(paints.size(), 2u) << "nothing left to paint";
}

TEST_F(Desk, ChildOverParentIsPaintedAfterItAndClipChildrenKeepsItsPixels) {
  paint_colour = gfx::Rgb(255, 0, 0);
  Hwnd a = Top("Plain", 0, 0, 200, 150, kWsClipChildren);
  Hwnd c = Child(a, "Plain", 20, 30, 40, 20);
  PumpPending();
  ASSERT_GE(paints.size(), 2u);
  EXPECT_EQ(paints[0].hwnd, a);
  EXPECT_EQ(paints[1].hwnd, c);
  // The parent paints red over everything but, clipping its children, not over the child.
  paint_colour = gfx::Rgb(0, 0, 255);
  // Only the child turns blue. The parent is then painted red on its own, so a child pixel that is
  // still blue shows the clipping.
  InvalidateRect(c, nullptr, false);
  PumpPending();
  paint_colour = gfx::Rgb(255, 0, 0);
  InvalidateRect(a, nullptr, false);
  PumpPending();
  const auto& s = *off->window(a)->surface;
  // The child shares the top-level surface and covers x 20 to 60 and y 30 to 50 of it, so (25, 35)
  // is the child's and (5, 5) the parent's.
  EXPECT_EQ(s.At(25, 35), gfx::MakePixel(0, 0, 255));
  EXPECT_EQ(s.At(5, 5), gfx::MakePixel(255, 0, 0));
}

TEST_F(Desk, DoubleClicksOnlyForClassesThatAskForThem) {
  Hwnd top = Top("Plain", 0, 0, 400, 300);
  Hwnd dbl = Child(top, "Dbl", 10, 10, 50, 50);
  Hwnd plain = Child(top, "Plain", 100, 10, 50, 50);
  PumpPending();
  struct Case {
    Hwnd target;
    int x;
    // 100 lies within the double-click time of 500 ms, 600 beyond it.
    uint32_t gap_ms;
    std::vector<uint32_t> expect;
  } cases[] = {
      {dbl, 20, 100, {kWmLButtonDown, kWmLButtonUp, kWmLButtonDblClk, kWmLButtonUp}},
      {plain, 110, 100, {kWmLButtonDown, kWmLButtonUp, kWmLButtonDown, kWmLButtonUp}},
      {dbl, 20, 600, {kWmLButtonDown, kWmLButtonUp, kWmLButtonDown, kWmLButtonUp}},
  };
  for (const Case& c : cases) {
    // Moves well past the double-click time, so the first click cannot pair with one of the case
    // before.
    off->AdvanceTime(2000);
    const size_t from = log.size();
    off->Click(top, c.x, 20);
    PumpPending();
    off->AdvanceTime(c.gap_ms);
    off->Click(top, c.x, 20);
    PumpPending();
    EXPECT_EQ(Of(c.target, from), c.expect) << "target " << c.target << " gap " << c.gap_ms;
  }
  // Three quick clicks: down, double, down.
  off->AdvanceTime(2000);
  const size_t from = log.size();
  // The clock stands still between the clicks, so only the count decides: a double-click uses up
  // its first press, and the third starts anew.
  for (int i = 0; i < 3; ++i) off->Click(top, 20, 20);
  PumpPending();
  EXPECT_EQ(Of(dbl, from), (std::vector<uint32_t>{kWmLButtonDown, kWmLButtonUp, kWmLButtonDblClk, kWmLButtonUp,
                                                    kWmLButtonDown, kWmLButtonUp}));
}

TEST_F(Desk, CaptureTakesEveryMouseMessageUntilReleased) {
  Hwnd top = Top("Plain", 0, 0, 400, 300);
  Hwnd a = Child(top, "Plain", 10, 10, 50, 50);
  Hwnd b = Child(top, "Plain", 100, 10, 50, 50);
  capture_on_down = a;
  PumpPending();
  const size_t from = log.size();
  off->MouseDown(top, 20, 20);
  off->MouseMove(top, 120, 30);  // over b, but a holds the capture
  off->MouseUp(top, 120, 30);
  // Sent after the release, so it is the one move that b gets.
  off->MouseMove(top, 121, 30);
  PumpPending();
  EXPECT_EQ(Of(a, from), (std::vector<uint32_t>{kWmLButtonDown, kWmMouseMove, kWmLButtonUp}));
  EXPECT_EQ(Of(b, from), (std::vector<uint32_t>{kWmMouseMove}));
  // The captured move: a's client coordinates, the left button in the key-state word.
  const Logged* mv = nullptr;
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].hwnd == a && log[i].msg == kWmMouseMove) mv = &log[i];
  ASSERT_NE(mv, nullptr);
  // The child a lies at (10, 10), so (120, 30) in the parent is (110, 20) for it, outside its own
  // 50 by 50 area.
  EXPECT_EQ(LoSigned(mv->lp), 110);
  EXPECT_EQ(HiSigned(mv->lp), 20);
  EXPECT_EQ(mv->wp, kMkLButton);
  // The button was up again by then, so the key-state word is empty.
  EXPECT_EQ(Last(b, kWmMouseMove)->wp, 0u);
  EXPECT_EQ(GetCapture(), 0u);
  // A capture holds across top-level windows, in the capturing window's own coordinates.
  Hwnd other = Top("Plain", 500, 100, 200, 200);
  // Taken by a call with no button down, unlike the capture Proc takes on a press.
  SetCapture(top);
  off->MouseMove(other, 10, 10);
  PumpPending();
  // By way of the screen: (10, 10) in other is (511, 130) there, and top's client area starts at
  // (1, 20), which gives (510, 110).
  const Point expect = ScreenToClient(top, ClientToScreen(other, {10, 10}));
  EXPECT_EQ(LoSigned(Last(top, kWmMouseMove)->lp), expect.x);
  EXPECT_EQ(HiSigned(Last(top, kWmMouseMove)->lp), expect.y);
  EXPECT_EQ(Last(other, kWmMouseMove), nullptr);
  // A capture taken without a button down (the busy pointer) leaves a press on another shown
  // window to that window; one taken by a press keeps the other button's press too.
  off->MouseDown(other, 10, 10);
  off->MouseUp(other, 10, 10);
  PumpPending();
  EXPECT_NE(Last(other, kWmLButtonDown), nullptr);
  EXPECT_EQ(Last(top, kWmLButtonDown), nullptr);
  ReleaseCapture();
  capture_on_down = a;
  off->MouseDown(top, 20, 20);
  // The last argument is the button; 2 is the right one. The left is still down in a, which
  // therefore gets this press as well.
  off->MouseDown(other, 12, 12, 2);
  PumpPending();
  EXPECT_NE(Last(a, kWmRButtonDown), nullptr);
  EXPECT_EQ(Last(other, kWmRButtonDown), nullptr);
  // The left release makes Proc give up the capture.
  off->MouseUp(top, 20, 20);
  off->MouseUp(other, 12, 12, 2);
  PumpPending();
}

TEST_F(Desk, KeyStateWordCarriesButtonsAndShift) {
  Hwnd top = Top("Plain", 0, 0, 400, 300);
  PumpPending();
  off->MouseDown(top, 5, 5, 2);
  // Built by hand to set shift. The event names no button, so kMkRButton in its word must come
  // from the press before.
  present::InputEvent e;
  e.kind = present::InputEvent::Kind::kMouseMove;
  e.window = top;
  e.x = 6;
  e.y = 6;
  e.shift = true;
  off->Inject(e);
  PumpPending();
  EXPECT_EQ(Last(top, kWmRButtonDown)->wp, kMkRButton);
  EXPECT_EQ(Last(top, kWmMouseMove)->wp, kMkRButton | kMkShift);
}

TEST_F(Desk, TimersFireWhenDueAndCanBeReplacedOrKilled) {
  Hwnd a = Top();
  PumpPending();
  // An identifier of 0 is allowed. The result 1 tells of success, while the message carries the 0.
  EXPECT_EQ(SetTimer(a, 0, 100), 1u);
  // One millisecond short of the period; the next step makes it exactly 100, which is enough to
  // fire.
  off->AdvanceTime(99);
  size_t from = log.size();
  PumpPending();
  EXPECT_TRUE(Of(a, from).empty());
  off->AdvanceTime(1);
  PumpPending();
  ASSERT_EQ(Of(a, from), (std::vector<uint32_t>{kWmTimer}));
  EXPECT_EQ(Last(a, kWmTimer)->wp, 0u);
  SetTimer(a, 0, 1000);  // replaces the running one
  // The old period of 100 would have fired by now, the new one of 1000 not yet.
  off->AdvanceTime(500);
  from = log.size();
  PumpPending();
  EXPECT_TRUE(Of(a, from).empty());
  // GetMessage waits for the timer (the offscreen clock moves on by itself).
  Msg m;
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, kWmTimer);
  EXPECT_TRUE(KillTimer(a, 0));
  // The timer is already gone, so there is nothing left to kill.
  EXPECT_FALSE(KillTimer(a, 0));
  off->AdvanceTime(5000);
  from = log.size();
  PumpPending();
  EXPECT_TRUE(Of(a, from).empty());
}

TEST_F(Desk, GetMessageOffscreenWithNothingLeftEndsTheLoop) {
  Top();
  // With no input and no timer nothing could ever arrive, so offscreen the wait ends in a quit
  // message and a test cannot hang.
  Msg m;
  while (GetMessage(m)) DispatchMessage(m);
  EXPECT_EQ(m.message, kWmQuit);
}

TEST_F(Desk, ActivationCodesAndFocus) {
  Hwnd a = Top();
  ASSERT_NE(Last(a, kWmActivate), nullptr);
  EXPECT_EQ(Last(a, kWmActivate)->wp, kWaActive);
  EXPECT_EQ(GetFocus(), a) << "activation focuses the window";
  Hwnd b = Top("Plain", 400, 10);
  EXPECT_EQ(Last(a, kWmActivate)->wp, kWaInactive);
  // The low word of the long parameter is the other window, here the one that takes over.
  EXPECT_EQ(LoWord(Last(a, kWmActivate)->lp), b);
  EXPECT_EQ(Last(b, kWmActivate)->wp, kWaActive);
  EXPECT_EQ(GetActiveWindow(), b);
  // A click on the inactive window activates it by click.
  off->Click(a, 5, 5);
  PumpPending();
  EXPECT_EQ(Last(a, kWmActivate)->wp, kWaClickActive);
  EXPECT_EQ(GetActiveWindow(), a);
  // Focusing a child of the other window activates that one first.
  Hwnd c = Child(b, "Plain", 5, 5, 20, 20);
  // At this point a is active, so focusing c has to activate its parent b on the way.
  const size_t from = log.size();
  SetFocus(c);
  EXPECT_EQ(Of(b, from).front(), kWmActivate);
  // The word parameter names the window that loses the focus; for kWmKillFocus below it names the
  // one that gains it.
  EXPECT_EQ(Last(c, kWmSetFocus)->wp, b) << "b had the focus after its activation";
  EXPECT_EQ(GetFocus(), c);
  EXPECT_EQ(Last(b, kWmKillFocus)->wp, c);
  // The activation message posted to a child gives it the focus.
  Hwnd d = Child(b, "Plain", 30, 5, 20, 20);
  PostMessage(d, kWmActivate, 1, 0);
  PumpPending();
  EXPECT_EQ(GetFocus(), d);
  // Hiding the child with the focus hands it to the parent, and both hear of it (a tab's page
  // hidden while its text box has the focus).
  ShowWindow(d, kSwHide);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(Last(d, kWmKillFocus)->wp, b);
  EXPECT_EQ(Last(b, kWmSetFocus)->wp, d);
  // The active window's end activates another.
  DestroyWindow(b);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(Last(a, kWmActivate)->wp, kWaActive);
}

TEST_F(Desk, KeysGoToTheFocusAndTranslateIntoCharacters) {
  Hwnd a = Top();
  Hwnd c = Child(a, "Plain", 5, 5, 20, 20);
  SetFocus(c);
  PumpPending();
  const size_t from = log.size();
  // Typed at the top-level window, but expected at c, which has the focus.
  off->TypeText(a, "x\t");
  PumpPending();
  EXPECT_EQ(Of(c, from), (std::vector<uint32_t>{kWmKeyDown, kWmChar, kWmKeyUp, kWmKeyDown, kWmChar, kWmKeyUp}));
  // The tab arrives twice, as the key kVkTab and as the character 9.
  EXPECT_EQ(Last(c, kWmChar)->wp, 9u);
  EXPECT_EQ(Last(c, kWmKeyDown)->wp, kVkTab);
  // Only the key goes down, so a character message would come after it and be the last.
  off->KeyDown(a, kVkLeft);
  PumpPending();
  EXPECT_EQ(Of(c, from).back(), kWmKeyDown) << "no character for an arrow key";
}

TEST_F(Desk, MessageBoxesAreAnsweredByTheTest) {
  Hwnd a = Top();
  // One answer is given, and the first box uses it up; the other two fall back to their first
  // button.
  off->AnswerMessageBox(kIdNo);
  EXPECT_EQ(MessageBox(a, "Delete?", "User Manager", kMbYesNo | kMbIconQuestion), kIdNo);
  EXPECT_EQ(MessageBox(a, "Found nothing", "User Search", kMbOk), kIdOk);
  EXPECT_EQ(MessageBox(a, "Again?", "Q", kMbYesNo), kIdYes) << "unanswered: the first button";
  ASSERT_EQ(off->message_boxes().size(), 3u);
  EXPECT_EQ(off->message_boxes()[0].text, "Delete?");
  EXPECT_EQ(off->message_boxes()[0].caption, "User Manager");
  EXPECT_EQ(off->message_boxes()[0].type, kMbYesNo | kMbIconQuestion);
  EXPECT_EQ(off->message_boxes()[0].owner, a);
}

TEST_F(Desk, ATopLevelWindowShowsItsClassIcon) {
  auto pic = std::make_shared<gfx::Bitmap>(32, 32);
  // Registered, asked for by the class and looked up below in three different spellings: names
  // ignore case.
  RegisterIconResource("ICON_Test", pic);
  struct Case {
    const char* cls;
    const char* icon;
    bool shown;
  } cases[] = {{"WithIcon", "icon_test", true}, {"WithUnknownIcon", "ICON_NONE", false}, {"NoIcon", "", false}};
  for (const Case& c : cases) {
    WndClass wc;
    wc.name = c.cls;
    wc.icon = c.icon;
    ASSERT_TRUE(RegisterClass(wc));
    const Hwnd h = Top(c.cls);
    ASSERT_TRUE(off->window(h));
    // Compares addresses: the window must show the registered picture itself, not a copy.
    EXPECT_EQ(off->window(h)->icon.get(), c.shown ? pic.get() : nullptr) << c.cls;
  }
  EXPECT_EQ(FindIconResource("ICON_TEST").get(), pic.get());
  EXPECT_EQ(FindIconResource(""), nullptr);
}

TEST_F(Desk, DestroyingAWindowEndsItsChildrenAndFreesTheCapture) {
  Hwnd a = Top();
  Hwnd c = Child(a, "Plain", 5, 5, 20, 20);
  Hwnd g = Child(c, "Plain", 1, 1, 5, 5);
  SetCapture(g);
  // Due after 10 ms, long before the clock is moved by 100 below, when its window is dead.
  SetTimer(c, 7, 10);
  const size_t from = log.size();
  EXPECT_TRUE(DestroyWindow(a));
  std::vector<Hwnd> order;
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].msg == kWmDestroy) order.push_back(log[i].hwnd);
  // Parents hear of their end before their children.
  EXPECT_EQ(order, (std::vector<Hwnd>{a, c, g}));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(g));
  EXPECT_EQ(GetCapture(), 0u);
  EXPECT_FALSE(DestroyWindow(a));
  EXPECT_EQ(off->window(a), nullptr);
  // Handles count upwards and wrap only near 65535, so a new window does not get a number just
  // freed.
  Hwnd n = Top();
  EXPECT_NE(n, a);
  EXPECT_NE(n, c);
  EXPECT_NE(n, g);
  off->AdvanceTime(100);
  PumpPending();  // the dead window's timer is gone with it
}

TEST_F(Desk, ClientAreasLessTheFixedCaptionBorderAndScrollBar) {
  EXPECT_EQ(GetSystemMetrics(kSmCyCaption), kCaptionHeight);
  EXPECT_EQ(GetSystemMetrics(kSmCxScreen), 800);
  Hwnd a = Top("Plain", 10, 20, 350, kCaptionHeight + 45);
  // The width loses a border on each side, 350 - 2. The height loses the caption and the bottom
  // border only, 65 - 20 - 1.
  EXPECT_EQ(GetClientRect(a), (Rect{0, 0, 348, 44}));
  EXPECT_EQ(off->window(a)->surface->width(), 348);
  EXPECT_EQ(off->window(a)->surface->height(), 44);
  // The left border moves x from 10 to 11, and the caption moves y from 20 to 40.
  EXPECT_EQ(ClientToScreen(a, {0, 0}), (Point{11, 20 + kCaptionHeight}));
  Hwnd l = Child(a, "Plain", 8, 3, 100, 30, kWsBorder | kWsVScroll);
  // 100 less two borders and the bar of 17 is 81.
  EXPECT_EQ(GetClientRect(l), (Rect{0, 0, 100 - 2 - kScrollBarWidth, 28}));
  // The child lies at (8, 3) and its border is 1 wide, so its client area starts at (9, 4) of the
  // parent's.
  EXPECT_EQ(ScreenToClient(l, ClientToScreen(a, {9, 4})), (Point{0, 0}));
  MoveWindow(l, 0, 0, 60, 40, true);
  EXPECT_EQ(GetClientRect(l), (Rect{0, 0, 60 - 2 - kScrollBarWidth, 38}));
  // The message carries the client height, not the outer 40.
  EXPECT_EQ(HiWord(Last(l, kWmSize)->lp), 38);
}

TEST_F(Desk, ScrollBarClicksBecomeScrollMessages) {
  Hwnd a = Top("Plain", 0, 0, 300, 250);
  Hwnd l = Child(a, "Plain", 10, 10, 120, 100, kWsBorder | kWsVScroll);
  SetScrollRange(l, kSbVert, 0, 10, true);
  PumpPending();
  // The bar is right of the client area, inside the border; its down arrow at the bottom.
  const int bx = 10 + 1 + (120 - 2 - kScrollBarWidth) + kScrollBarWidth / 2;
  // With bx 120 and y 106 this lies in the bar, which covers x 112 to 129 and ends at y 109, so it
  // hits the down arrow. The next click, at y 14, hits the up arrow.
  off->Click(a, bx, 10 + 100 - 1 - 3);
  off->Click(a, bx, 10 + 1 + 3);
  PumpPending();
  std::vector<WParam> codes;
  for (const Logged& m : log)
    if (m.hwnd == l && m.msg == kWmVScroll) codes.push_back(m.wp);
  // Each arrow click gives one step and then an end message.
  EXPECT_EQ(codes, (std::vector<WParam>{kSbLineDown, kSbEndScroll, kSbLineUp, kSbEndScroll}));
  present::InputEvent wheel;
  wheel.kind = present::InputEvent::Kind::kMouseWheel;
  wheel.window = a;
  wheel.x = 30;
  wheel.y = 30;
  // The pointer at (30, 30) is over the child, so the child's bar is the one to scroll.
  wheel.wheel = -1;
  off->Inject(wheel);
  PumpPending();
  codes.clear();
  for (const Logged& m : log)
    if (m.hwnd == l && m.msg == kWmVScroll) codes.push_back(m.wp);
  // The whole log is read again, so the first four codes are those of the clicks and the other
  // four come from the wheel.
  EXPECT_EQ(codes.size(), 8u);
  EXPECT_EQ(codes[4], kSbLineDown) << "the wheel towards the user scrolls down";
  EXPECT_EQ(Last(l, kWmLButtonDown), nullptr) << "the bar is not the client area";
  // Returns the position before: still 0, since Proc leaves the scroll messages to the default
  // handling.
  EXPECT_EQ(SetScrollPos(l, kSbVert, 20, true), 0);
  EXPECT_EQ(GetScrollPos(l, kSbVert), 10) << "clamped to the range";
}

TEST_F(Desk, HiddenWindowsGetNoPaintAndNoClicks) {
  Hwnd a = Top("Plain", 0, 0, 300, 250);
  Hwnd c = Child(a, "Plain", 10, 10, 50, 50);
  PumpPending();
  ShowWindow(c, kSwHide);
  EXPECT_FALSE(IsWindowVisible(c));
  const size_t from = log.size();
  InvalidateRect(c, nullptr, true);
  // The point lies where the hidden child is, so the click falls through to the parent.
  off->Click(a, 20, 20);
  PumpPending();
  EXPECT_TRUE(Of(c, from).empty());
  EXPECT_EQ(Of(a, from), (std::vector<uint32_t>{kWmLButtonDown, kWmLButtonUp}));
  EnableWindow(a, false);
  const size_t disabled = log.size();
  off->Click(a, 20, 20);
  PumpPending();
  EXPECT_TRUE(Of(a, disabled).empty()) << "a disabled window gets no clicks";
}

TEST_F(Desk, SnapshotOfATopLevelWindow) {
  paint_colour = gfx::Rgb(200, 10, 20);
  Hwnd a = Top("Plain", 0, 0, 100, 60);
  PumpPending();
  // The process number keeps test runs side by side from writing the same file.
  const std::string path = ::testing::TempDir() + "/gui_snapshot_" + std::to_string(getpid()) + ".png";
  std::string err;
  ASSERT_TRUE(off->Snapshot(a, path, &err)) << err;
  auto png = gfx::ReadPng(path, &err);
  ASSERT_TRUE(png) << err;
  // The picture holds the client area only: 100 by 60 outside is 98 by 39 inside.
  EXPECT_EQ(png->width(), 98);
  EXPECT_EQ(png->height(), 60 - kCaptionHeight - 1);
  // PNG loses nothing, so the colour must match exactly.
  EXPECT_EQ(png->At(50, 20), gfx::MakePixel(200, 10, 20));
  EXPECT_GT(off->window(a)->presents, 0);
  std::remove(path.c_str());
  // No window has this handle, so the snapshot must fail.
  EXPECT_FALSE(off->Snapshot(12345, path, &err));
}

TEST_F(Desk, CursorFollowsTheClassAndStaysWhenTheClassHasNone) {
  WndClass wc;
  wc.name = "Arrow";
  wc.cursor = Cursor::kArrow;
  wc.proc = &Desk::Proc;
  RegisterClass(wc);
  Hwnd a = Top("Plain", 0, 0, 300, 200);
  Child(a, "Arrow", 100, 100, 50, 50);
  // The class "Plain" sets no cursor, so the move to (10, 10) has to leave this one in place.
  SetCursor(Cursor::kWait);
  off->MouseMove(a, 10, 10);
  PumpPending();
  EXPECT_EQ(GetCursor(), Cursor::kWait);
  EXPECT_EQ(off->cursor(), Cursor::kWait);
  // Over the child, which covers 100 to 150 both ways and whose class names the arrow.
  off->MouseMove(a, 110, 110);
  PumpPending();
  EXPECT_EQ(off->cursor(), Cursor::kArrow);
}

}  // namespace
}  // namespace qv::platform::gui
