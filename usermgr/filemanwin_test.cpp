/*
 * Drives the main window with posted messages, queued keystrokes and prepared box answers, then
 * checks pixels, the selection, the boxes shown and the bytes of the data file. Input and answers
 * are queued before the command that uses them, because a command runs its dialog or box to the
 * end before control returns to the test. Tables of cases cover painting, searching, changing and
 * the wording of failures. Where another program matters, the test plays its part, either from a
 * callback while a box is open or between two polls of the watch. Settings such as the accounts or
 * the colour depth are made before Start.
 */
#include "usermgr/filemanwin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/fs/instance.h"
#include "usermgr/usermgr_testing.h"
#include "users/archive.h"
#include "users/dblock.h"
#include "users/journal.h"

namespace qv::usermgr::testing {
namespace {

constexpr gfx::Pixel kWhite = 0xFFFFFF, kBlack = 0x000000, kGrey = 0xC0C0C0, kDarkGrey = 0x808080;
// Palette entry i of the fixture is (i, 255 - i, i / 2).
constexpr gfx::Pixel Pal(int i) { return gfx::MakePixel(i, 255 - i, i / 2); }

class MainWindowTest : public UserManagerTest {
 protected:
  // Types `text` into the "User Finder" dialog and presses Enter; queued before the dialog opens.
  void FindText(const std::string& text) {
    presenter->TypeText(MainHwnd(), text);
    presenter->KeyDown(MainHwnd(), gui::kVkReturn);
    presenter->KeyUp(MainHwnd(), gui::kVkReturn);
    // Pressed last, because the dialog it opens takes the keys queued above.
    Press("FIND");
  }
  // Lists the waiting messages of one window in queue order. It has to be called before Pump,
  // which handles them.
  std::vector<uint32_t> PostedTo(gui::Hwnd h) {
    std::vector<uint32_t> m;
    for (const gui::Msg& msg : gui::PendingMessages())
      if (msg.hwnd == h) m.push_back(msg.message);
    return m;
  }
};

TEST_F(MainWindowTest, WindowAttributesAndClass) {
  Start();
  const gui::Hwnd h = MainHwnd();
  EXPECT_EQ(gui::GetWindowText(h), "Quorval User Manager v1.00a");
  EXPECT_EQ(gui::GetClassNameOf(h), "QV_UTILWIN");
  // Position 50,50 plus the size 635 by 475 gives the right and bottom edges 685 and 525.
  EXPECT_EQ(gui::GetWindowRect(h), (gfx::Rect{50, 50, 685, 525}));
  EXPECT_EQ(gui::GetClassStyle(h), gui::kCsByteAlignClient | gui::kCsByteAlignWindow | gui::kCsDblClks);
  // Paint and the buttons use fixed coordinates, so the window must offer no way to change its
  // size.
  EXPECT_EQ(gui::GetStyle(h) & gui::kWsMaximizeBox, 0u);
  EXPECT_EQ(gui::GetStyle(h) & gui::kWsThickFrame, 0u);
  EXPECT_EQ(draw::MouseTrap, h);
  const gui::Hwnd list = List().hwnd();
  EXPECT_EQ(gui::GetClassNameOf(list), "NOREDRAWSCROLL");
  EXPECT_EQ(gui::GetClassStyle(list), gui::kCsDblClks);
  const gfx::Rect lr = gui::GetWindowRect(list);
  // Taking off the window's left edge and its border gives the position in the client area. The
  // list covers x 8 to 624, exactly between the frame lines that Paint draws at 7 and 625.
  EXPECT_EQ(lr.left - gui::GetWindowRect(h).left - gui::kBorderWidth, 8);
  EXPECT_EQ(lr.Width(), 617);
  EXPECT_EQ(lr.Height(), 410 - gui::kCaptionHeight);
}

struct DepthCase {
  int bpp;
  std::vector<std::tuple<int, int, gfx::Pixel, const char*>> pixels;  // x, y (w/h relative when < 0)
};

class MainPaintTest : public MainWindowTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(MainPaintTest, FramesAndHeadings) {
  // Set before Start, so that the window already paints at this depth.
  bpp = GetParam().bpp;
  Start();
  const gfx::Rect c = Main().GetClientRect();
  for (const auto& [px, py, want, what] : GetParam().pixels) {
    // Negative coordinates count back from the far edge: with a client width of 600, -1 means
    // column 599. The table thus needs no knowledge of the client size.
    const int x = px < 0 ? c.Width() + px : px, y = py < 0 ? c.Height() + py : py;
    EXPECT_EQ(At(x, y), want) << what << " at " << x << "," << y;
  }
  // The inset frame around the list: dark above and left, light below and right.
  EXPECT_EQ(At(300, 22), kDarkGrey);
  EXPECT_EQ(At(7, 200), kDarkGrey);
  // The samples sit in the middle of each edge: x 300 crosses the top and bottom lines, y 200 the
  // left and right ones. The bottom line moves up by the caption height, as in Paint.
  EXPECT_EQ(At(300, 433 - gui::kCaptionHeight), kWhite);
  EXPECT_EQ(At(625, 200), kWhite);
  // The headings in black at y 4, each from its own x.
  auto black_between = [&](int x1, int x2) {
    // Counting black pixels in a band shows that text is there without tying the test to the
    // shapes of the letters.
    int n = 0;
    for (int y = 4; y < 20; ++y)
      for (int x = x1; x < x2; ++x) n += At(x, y) == kBlack;
    return n;
  };
  EXPECT_GT(black_between(25, 35), 0) << "#";
  // The empty bands matter as much as the filled ones: nothing before x 25 shows that "#" does not
  // start too far left, and the gap from 140 to 270 separates "Name" from "From".
  EXPECT_EQ(black_between(12, 25), 0);
  EXPECT_GT(black_between(80, 110), 0) << "Name";
  EXPECT_EQ(black_between(140, 270), 0);
  EXPECT_GT(black_between(270, 300), 0) << "From";
  EXPECT_GT(black_between(490, 600), 0) << "Access | Profile";
}

// Deep displays have two nested frames, while at four bits there is one, running from 1,1 to the
// last pixel. That is why the corner 0,0 keeps the background grey there, but the opposite corner
// is dark.
INSTANTIATE_TEST_SUITE_P(
    Depths, MainPaintTest,
    ::testing::Values(DepthCase{24,
                                {{0, 0, kWhite, "outer frame, light"},
                                 {-1, -1, Pal(103), "outer frame, dark"},
                                 {1, 1, Pal(213), "inner frame, light"},
                                 {-2, -2, Pal(16), "inner frame, dark"},
                                 {4, 200, kGrey, "background"}}},
                      DepthCase{4,
                                {{0, 0, kGrey, "no outer frame"},
                                 {1, 1, kWhite, "frame, light"},
                                 {-1, -1, kDarkGrey, "frame, dark"},
                                 {-2, -2, kGrey, "no inner frame"},
                                 {4, 200, kGrey, "background"}}}),
    [](const auto& info) { return "Bpp" + std::to_string(info.param.bpp); });

// The texts are searched one after the other, each from the selection the previous search left
// behind.
struct FindCase {
  const char* what;
  std::vector<Account> accounts;
  int selected;
  std::vector<std::string> texts;  // one Find each
  int expect_selected;
  int expect_not_found;  // "Search String not Found" boxes
};

class FindTest : public MainWindowTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTest, MovesTheSelectionOrSaysNotFound) {
  const FindCase& fc = GetParam();
  accounts = fc.accounts;
  Start();
  List().Selected = fc.selected;
  for (const std::string& t : fc.texts) FindText(t);
  EXPECT_EQ(List().Selected, fc.expect_selected);
  int not_found = 0;
  // Checking each box against the one expected text also makes the test fail on an unexpected box.
  for (const auto& b : Boxes()) {
    EXPECT_EQ(b.caption, "User Search");
    EXPECT_EQ(b.text, "Search String not Found");
    EXPECT_EQ(b.type, gui::kMbOk);
    ++not_found;
  }
  EXPECT_EQ(not_found, fc.expect_not_found);
  // The scroll position is checked only when no search failed, because a failed search leaves the
  // list where it was.
  if (fc.expect_not_found == 0) {
    EXPECT_EQ(List().scroller()->y_pos, fc.expect_selected - 1) << "found record on top";
  }
}

// These become records 1 to 4. "smith" matches records 1 and 3 by name and record 4 by its handle,
// but not record 2.
const std::vector<Account> kSmiths = {
    {"jane smith", "", 10, "", "JS"}, {"tom jones", "", 10, "", "TJ"},
    {"will smithers", "", 10, "", "WS"}, {"amy small", "", 10, "", "SMITHY"}};

// A search begins one past the selection. From record 1, "smith" skips record 2 and stops at 3; a
// second search begins at 4 and finds the handle there. "will" occurs in record 3 alone, so with 3
// selected it is not found, just as "jane" is not found from the last record.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTest,
    ::testing::Values(
        FindCase{"NextMatchAfterSelection", kSmiths, 1, {"smith"}, 3, 0},
        FindCase{"TwiceMovesToTheNextMatch", kSmiths, 1, {"smith", "smith"}, 4, 0},
        FindCase{"HandleMatchesToo", kSmiths, 3, {"smithy"}, 4, 0},
        FindCase{"SelectedAccountItselfIsSkipped", kSmiths, 3, {"will"}, 3, 1},
        FindCase{"NeverWrapsFromTheLast", kSmiths, 4, {"jane"}, 4, 1},
        FindCase{"EmptyTextFindsNothing", kSmiths, 1, {""}, 1, 1}),
    [](const auto& info) { return info.param.what; });

TEST_F(MainWindowTest, FindDialogAndRepeatKeys) {
  accounts = kSmiths;
  Start();
  // Escape ends the dialog with nothing searched.
  presenter->KeyDown(MainHwnd(), gui::kVkEscape);
  // The Escape queued above closes the dialog, so neither a search nor a "not found" box may
  // follow.
  Press("FIND");
  EXPECT_EQ(List().Selected, 1);
  EXPECT_TRUE(Boxes().empty());
  // Ctrl+F opens the same dialog, with the last text in capitals; F3 repeats it without asking.
  presenter->KeyDown(MainHwnd(), 'F', 0, false, true);
  presenter->KeyUp(MainHwnd(), 'F');
  presenter->TypeText(MainHwnd(), "smith");
  presenter->KeyDown(MainHwnd(), gui::kVkReturn);
  Pump();
  EXPECT_EQ(List().Selected, 3);
  // The text was typed in small letters; the window stores it in capitals for the next dialog and
  // for F3.
  EXPECT_EQ(Main().SearchStr, "SMITH");
  // Continues at record 4, which matches by its handle.
  Key(gui::kVkF1 + 2);
  EXPECT_EQ(List().Selected, 4);
  EXPECT_TRUE(Boxes().empty());
  // The search now begins at 5, past the last record, so the selection stays and the box appears.
  Key(gui::kVkF1 + 2);
  EXPECT_EQ(List().Selected, 4);
  EXPECT_EQ(Boxes().size(), 1u);
}

// The expected names start with record 1; record 0 is not among them, which is why their number
// must equal the list size.
struct ChangeCase {
  const char* what;
  const char* command;
  int selected;
  int answer;
  std::vector<std::string> expect_names;
  int expect_selected;
};

class ChangeTest : public MainWindowTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, ChangesTheFileAsConfirmed) {
  const ChangeCase& cc = GetParam();
  Start();
  const std::string before = ReadBytes(dat);
  List().Selected = cc.selected;
  // The answer has to be ready beforehand, because the dispatch below does not return until the
  // box has been answered.
  presenter->AnswerMessageBox(cc.answer);
  // Posted directly instead of through Press, so that the test can dispatch this one message and
  // look at the queue before anything else runs.
  Main().Post(1025, 0, static_cast<gui::LParam>(foundation::StringCRC(foundation::ShortString(cc.command))));
  // Handled without the pump, so that the busy requests it posts can be seen.
  gui::Msg m;
  ASSERT_TRUE(gui::PeekMessage(m));
  gui::DispatchMessage(m);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "User Manager");
  EXPECT_EQ(Boxes()[0].type, gui::kMbYesNo | gui::kMbIconQuestion);
  EXPECT_EQ(Boxes()[0].text, std::string(cc.command) == "DELETE" ? kDeleteQuestion : kCreateQuestion);
  // Taken before Pump, which would handle the busy requests and remove them from the queue.
  const std::vector<uint32_t> busy = PostedTo(MainHwnd());
  Pump();
  EXPECT_EQ(StoredNames(dat), cc.expect_names);
  EXPECT_EQ(List().Selected, cc.expect_selected);
  EXPECT_EQ(List().ListSize, static_cast<int>(cc.expect_names.size()));
  // The last scroll position puts the last account on top, so three accounts give a range of 2. An
  // empty list gives 0 and not -1.
  EXPECT_EQ(List().scroller()->y_range, std::max(0, List().ListSize - 1));
  // Every change the window makes is journalled, and a removed account archived, as qvuser does.
  const bool deleting = std::string(cc.command) == "DELETE";
  std::vector<users::JournalLine> journal;
  size_t bad = 0;
  ASSERT_EQ(users::ReadJournal(index.string(), &journal, &bad), "");
  std::vector<users::ArchivedAccount> archived;
  ASSERT_EQ(users::ReadArchive(index.string(), &archived), "");
  if (cc.answer == gui::kIdYes) {
    // The order counts: a cancel request handled before the start request would leave the pointer
    // busy until its timer ran out.
    EXPECT_EQ(busy, (std::vector<uint32_t>{draw::kMsgHourMouse, draw::kMsgCancelHourMouse}));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].program, "qv_user");
    EXPECT_EQ(journal[0].operation, deleting ? "remove" : "create");
    // Both operations log the number that was selected when the operator was asked, even if the
    // selection has moved since.
    EXPECT_EQ(journal[0].record, static_cast<uint32_t>(cc.selected));
    ASSERT_EQ(archived.size(), deleting ? 1u : 0u);
    if (deleting) {
      EXPECT_EQ(archived[0].old_record, static_cast<uint32_t>(cc.selected));
    }
  } else {
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(archived.empty());
    EXPECT_TRUE(busy.empty()) << "No requests no busy pointer";
    // Comparing the whole file catches a harmless-looking rewrite after a No as well as a real
    // change.
    EXPECT_EQ(ReadBytes(dat), before) << "byte-identical";
  }
  // The cancel request has been handled by now, so the window must have given the mouse back.
  EXPECT_FALSE(presenter->capture());
}

// After deleting record 2 of three, the selection stays at 2 and so lands on the account that
// moved up. Deleting record 3 leaves no such row, and the selection goes to 2. A created account
// has an empty name and takes the selected number, pushing the old holder down.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTest,
    ::testing::Values(
        ChangeCase{"DeleteMiddle", "DELETE", 2, gui::kIdYes, {"ann archer", "carl clark"}, 2},
        ChangeCase{"DeleteLastMovesSelectionUp", "DELETE", 3, gui::kIdYes, {"ann archer", "bob baker"}, 2},
        ChangeCase{"DeleteAnsweredNo", "DELETE", 2, gui::kIdNo, {"ann archer", "bob baker", "carl clark"}, 2},
        ChangeCase{"CreateAtFirst", "CREATE", 1, gui::kIdYes, {"", "ann archer", "bob baker", "carl clark"}, 1},
        ChangeCase{"CreateAtLast", "CREATE", 3, gui::kIdYes, {"ann archer", "bob baker", "", "carl clark"}, 3},
        ChangeCase{"CreateAnsweredNo", "CREATE", 1, gui::kIdNo, {"ann archer", "bob baker", "carl clark"}, 1}),
    [](const auto& info) { return info.param.what; });

// Follows the list from one account to none and back, to show that record 0 stays in the file
// throughout although the list does not show it.
TEST_F(MainWindowTest, RecordZeroStaysOnAnEmptyList) {
  accounts = {{"only one", "", 10, "", ""}};
  Start();
  presenter->AnswerMessageBox(gui::kIdYes);
  Press("DELETE");
  EXPECT_EQ(List().ListSize, 0);
  EXPECT_EQ(List().Selected, 0);
  const std::string empty = ReadBytes(dat);
  // One record's worth of bytes remains: record 0 by itself.
  ASSERT_EQ(empty.size(), users::kUserRecSize);
  // Delete on the empty list asks nothing and changes nothing.
  Press("DELETE");
  Key(gui::kVkDelete);
  // The one box is the question from the first Delete; neither the button nor the key asked again.
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(ReadBytes(dat), empty);
  // Create puts the new account behind record 0, as record 1, and selects it.
  presenter->AnswerMessageBox(gui::kIdYes);
  Key(gui::kVkInsert);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].text, kCreateQuestion);
  const std::string after = ReadBytes(dat);
  ASSERT_EQ(after.size(), 2 * users::kUserRecSize);
  // The first part of the file must match the earlier bytes, which proves that the new account
  // went behind record 0 and not in front of it.
  EXPECT_EQ(after.substr(0, users::kUserRecSize), empty) << "record 0 untouched";
  EXPECT_EQ(List().ListSize, 1);
  EXPECT_EQ(List().Selected, 1);
}

TEST_F(MainWindowTest, EditorOpenRefusesDeleteAndCreate) {
  Start();
  const std::string before = ReadBytes(dat);
  // Any window stands for the editor's.
  gui::CreateParams p;
  p.class_name = "QVWINDOW";
  p.title = "editor";
  p.style = gui::kWsPopup;
  gui::WndClass wc;
  wc.name = "QVWINDOW";
  gui::RegisterClass(wc);
  const gui::Hwnd editor = gui::CreateWindow(p);
  ASSERT_NE(editor, 0u);
  // The list remembers the editor by its window handle. EditorOpen then reports whether that
  // window exists, so a plain window will do.
  List().MulHand = static_cast<uint16_t>(editor);
  ASSERT_TRUE(List().EditorOpen());
  for (const char* cmd : {"DELETE", "CREATE"}) {
    // A Yes is ready although no question is expected. If the refusal were missing, the change
    // would go through and the byte comparison below would show it.
    presenter->AnswerMessageBox(gui::kIdYes);
    Press(cmd);
  }
  ASSERT_EQ(Boxes().size(), 2u);
  for (const auto& b : Boxes()) {
    EXPECT_EQ(b.text, kEditorOpenText);
    EXPECT_EQ(b.type, gui::kMbOk | gui::kMbIconExclamation);
  }
  EXPECT_EQ(ReadBytes(dat), before);
  gui::DestroyWindow(editor);
  // Destroying the window is enough; the remembered handle was not reset.
  EXPECT_FALSE(List().EditorOpen());
}

TEST_F(MainWindowTest, FailedRemoveIsReportedAndTheProgramGoesOn) {
  Start();
  const std::string before = ReadBytes(dat);
  // The work file cannot be made where a directory stands.
  std::filesystem::create_directory(index / "QV_USER.TMP");
  List().Selected = 1;
  presenter->AnswerMessageBox(gui::kIdYes);
  Press("DELETE");
  // The question comes first and the failure report second.
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].caption, "User Manager");
  EXPECT_NE(Boxes()[1].text.find("Delete failed"), std::string::npos) << Boxes()[1].text;
  EXPECT_NE(Boxes()[1].text.find("QV_USER"), std::string::npos) << Boxes()[1].text;
  EXPECT_EQ(ReadBytes(dat), before);
  EXPECT_EQ(List().ListSize, 3);
  // A failed change is an ordinary result for the operator to read and must not end the program.
  EXPECT_FALSE(app->quit());
  // Once the obstacle is gone the same command works.
  std::filesystem::remove(index / "QV_USER.TMP");
  presenter->AnswerMessageBox(gui::kIdYes);
  Press("DELETE");
  // Record 1 was still selected after the failure, so the repeated command removes "ann archer".
  EXPECT_EQ(StoredNames(dat), (std::vector<std::string>{"bob baker", "carl clark"}));
}

TEST_F(MainWindowTest, ReplacedFileIsReopenedOnActivation) {
  Start();
  WriteUsers(dir / "new.dat", {{"dora dale", "", 1, "", ""}, {"earl east", "", 1, "", ""}});
  // The rename puts a different file at the same path, while the program still has the old one
  // open.
  std::filesystem::rename(dir / "new.dat", dat);
  // Sent directly, so the reopening is due to the activation and not to the watch timer.
  gui::SendMessage(MainHwnd(), gui::kWmActivate, gui::kWaActive, 0);
  EXPECT_EQ(List().ListSize, 2);
  // Read through the global pointer, which must now lead to the new database object.
  ASSERT_TRUE(UserObj->ReadRec(1));
  EXPECT_EQ(users::FieldText(UserObj->UserInfo.Name), "dora dale");
}

// Another program's change reaches the list without any input to the window: an account written
// in place (appended, as the host does) grows the list, a replaced file is reopened; while nothing
// changes the watch looks at nothing.
TEST_F(MainWindowTest, TheListFollowsOtherProgramsWithoutInput) {
  using Change = users::DatabaseWatch::Change;
  Start();
  ASSERT_NE(Main().watch(), nullptr);
  // The count of file lookups so far, compared again after 200 idle polls.
  const unsigned looks = Main().watch()->stats();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Main().FollowChanges(), Change::kNone);
  // Only with inotify can an idle poll do without looking at the file. Otherwise lookups at
  // intervals are expected and the count may grow.
  if (Main().watch()->uses_inotify()) {
    EXPECT_EQ(Main().watch()->stats(), looks);
  }
  ASSERT_EQ(List().ListSize, 3);

  // A whole record filled with zeros, with the nine letters of the name at its start. Appending it
  // in full makes the file exactly one record longer.
  std::string appended(users::kUserRecSize, '\0');
  appended.replace(0, 9, "dora dale");
  {
    std::ofstream out(dat, std::ios::binary | std::ios::app);
    out << appended;
  }
  // Without inotify the watch looks at the file no more often than this interval, so an earlier
  // poll could miss the change.
  if (!Main().watch()->uses_inotify()) std::this_thread::sleep_for(users::DatabaseWatch::kStatInterval);
  EXPECT_EQ(Main().FollowChanges(), Change::kWritten);
  // The same file grew, so refreshing the list is enough to show the fourth account.
  EXPECT_EQ(List().ListSize, 4);

  WriteUsers(dir / "new.dat", {{"earl east", "", 1, "", ""}, {"fay fern", "", 1, "", ""}});
  std::filesystem::rename(dir / "new.dat", dat);
  if (!Main().watch()->uses_inotify()) std::this_thread::sleep_for(users::DatabaseWatch::kStatInterval);
  // The rename gives the path a new inode, which a write in place does not do; this is how the two
  // kinds of change are told apart.
  EXPECT_EQ(Main().FollowChanges(), Change::kReplaced);
  EXPECT_EQ(List().ListSize, 2);
  ASSERT_TRUE(UserObj->ReadRec(1));
  EXPECT_EQ(users::FieldText(UserObj->UserInfo.Name), "earl east");
}

// While the operator is asked, another program acts on the database. The Yes is for the account
// shown: when the file or that record is no longer what was shown, or another program holds the
// database, nothing changes and a box says why; the list then shows the file as it is.
struct MeanwhileCase {
  const char* what;
  const char* command;
  int selected;
  // What happens while the question is open: a new file at the path, a write to the record asked
  // about, a write to a different record, or a lock taken by someone else.
  enum { kReplaced, kRecordRewritten, kOtherRecordRewritten, kLockHeld } meanwhile;
  const char* said;  // in the second box; nullptr: the change is made, no second box
};

class MeanwhileTest : public MainWindowTest, public ::testing::WithParamInterface<MeanwhileCase> {};

TEST_P(MeanwhileTest, TheAnswerCountsOnlyForWhatWasShown) {
  const MeanwhileCase& mc = GetParam();
  ::setenv("QV_DB_LOCK_WAIT_MS", "50", 1);
  Start();
  // Showing the list holds no lock: another program can take it at any time.
  EXPECT_TRUE(users::DatabaseLock::Acquire(index.string() + "/", users::LockMode::kExclusive, {}).held());
  List().Selected = mc.selected;
  // Declared outside the callback so that the lock, once taken, is still held when the operator's
  // Yes is acted on.
  users::DatabaseLock other;
  std::string expected;
  presenter->on_box = [&](const present::MessageBoxRequest&) {
    // A filled value means that the interference has already happened. The callback also runs for
    // the second box, and must not interfere again there.
    if (!expected.empty()) return;
    switch (mc.meanwhile) {
      case MeanwhileCase::kReplaced:
        // The account asked about moves down one line in a new file.
        WriteUsers(dir / "new.dat", {{"new one", "", 1, "", ""}, {"ann archer", "aberdeen", 10, "NEWBIE", "ACE"},
                                     {"bob baker", "bristol", 20, "", "BEE"}, {"carl clark", "cardiff", 30, "SYSOP", "SEA"}});
        std::filesystem::rename(dir / "new.dat", dat);
        // The window's activation after the box reopens the database on the new file.
        break;
      case MeanwhileCase::kRecordRewritten:
      case MeanwhileCase::kOtherRecordRewritten: {
        // A second database object with its own open file stands in for the other program, so the
        // window's object learns of the write only by reading the file.
        users::UserObject db;
        EXPECT_TRUE(db.Init(index.string() + "/"));
        // With record 2 selected, 2 % 3 + 1 gives record 3. For the numbers 1 to 3 the result
        // always differs from the selection.
        const uint16_t rec = mc.meanwhile == MeanwhileCase::kRecordRewritten ? mc.selected : (mc.selected % 3) + 1;
        EXPECT_TRUE(db.ReadRec(rec));
        users::SetFieldText(db.UserInfo.City, "elsewhere");
        EXPECT_TRUE(db.WriteRec(rec));
        break;
      }
      case MeanwhileCase::kLockHeld:
        other = users::DatabaseLock::Acquire(index.string() + "/", users::LockMode::kExclusive, {});
        EXPECT_TRUE(other.held());
        break;
    }
    // Taken after the interference, so later comparisons show what the window did and not what the
    // other program did.
    expected = ReadBytes(dat);
  };
  presenter->AnswerMessageBox(gui::kIdYes);
  Press(mc.command);
  // The callback refers to local variables, so it is removed before the test goes on.
  presenter->on_box = nullptr;
  ::unsetenv("QV_DB_LOCK_WAIT_MS");
  // No expected text means that the change was allowed. The question is then the only box, and the
  // file must differ from the state the other program left.
  if (!mc.said) {
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_NE(ReadBytes(dat), expected) << "the change was made";
    return;
  }
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_NE(Boxes()[1].text.find(mc.said), std::string::npos) << Boxes()[1].text;
  EXPECT_EQ(ReadBytes(dat), expected) << "nothing changed";
  // The file holds one record more than the list shows, because record 0 is not listed.
  EXPECT_EQ(List().ListSize, static_cast<int>(ReadBytes(dat).size() / users::kUserRecSize) - 1) << "the list shows the file";
  EXPECT_FALSE(std::filesystem::exists(index / "QV_USER.LOG")) << "nothing journalled";
}

// Create is refused for a rewritten record just like Delete, since the operator chose the place by
// the account shown there. A write to a neighbouring record does not count against the answer, as
// the snapshot covers the one record.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeanwhileTest,
    ::testing::Values(
        MeanwhileCase{"DeleteInAReplacedFile", "DELETE", 2, MeanwhileCase::kReplaced, "changed meanwhile"},
        MeanwhileCase{"CreateInAReplacedFile", "CREATE", 2, MeanwhileCase::kReplaced, "changed meanwhile"},
        MeanwhileCase{"DeleteOfARewrittenRecord", "DELETE", 2, MeanwhileCase::kRecordRewritten, "changed meanwhile"},
        MeanwhileCase{"CreateBeforeARewrittenRecord", "CREATE", 2, MeanwhileCase::kRecordRewritten, "changed meanwhile"},
        MeanwhileCase{"DeleteBesideARewrittenRecord", "DELETE", 2, MeanwhileCase::kOtherRecordRewritten, nullptr},
        MeanwhileCase{"DeleteWhileTheLockIsHeld", "DELETE", 2, MeanwhileCase::kLockHeld, "the user database is busy"},
        MeanwhileCase{"CreateWhileTheLockIsHeld", "CREATE", 2, MeanwhileCase::kLockHeld, "the user database is busy"}),
    [](const auto& info) { return info.param.what; });

// What the boxes say when a change cannot be made, or was made but not journalled.
struct MessageCase {
  const char* what;
  const char* command;
  enum { kReadOnly, kNoJournal, kNoWorkFile } obstacle;
  const char* said;
  // A text that must not appear, for cases where a wrong message could still contain the expected
  // words.
  const char* not_said;  // nullptr: nothing to rule out
  bool changed;
};

class MessageTest : public MainWindowTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, SaysWhatHappened) {
  const MessageCase& mc = GetParam();
  // The program starts undisturbed and the obstacle is put up afterwards, so what the boxes say
  // comes from the command and not from the start-up.
  Start();
  switch (mc.obstacle) {
    case MessageCase::kReadOnly:
      // Reopens the window's own data file for reading, which ReadOnlyDatabase detects from the
      // access mode of the descriptor. The file's permissions stay as they were.
      ASSERT_TRUE(UserObj->UserDatFile.Open(dat.string(), platform::fs::File::Mode::kReadOnly));
      break;
    // A directory with the journal's name cannot be opened for writing, so the change succeeds
    // while its journal line fails.
    case MessageCase::kNoJournal: std::filesystem::create_directory(index / "QV_USER.LOG"); break;
    case MessageCase::kNoWorkFile: std::filesystem::create_directory(index / "QV_USER.TMP"); break;
  }
  const std::string before = ReadBytes(dat);
  List().Selected = 2;
  presenter->AnswerMessageBox(gui::kIdYes);
  Press(mc.command);
  ASSERT_FALSE(Boxes().empty());
  // The last box is the report. A refusal comes without a question and is then the only box.
  const std::string& text = Boxes().back().text;
  EXPECT_NE(text.find(mc.said), std::string::npos) << text;
  if (mc.not_said) {
    EXPECT_EQ(text.find(mc.not_said), std::string::npos) << text;
  }
  // Writes the outcome as a yes or no: a missing journal line must not undo the change, while a
  // refusal or a failed work file must leave the bytes alone.
  EXPECT_EQ(ReadBytes(dat) != before, mc.changed);
}

// In the last case the database's message begins with "Create: ", which AfterChange removes.
// "Create failed: " does not contain that text, so finding it would mean that the operation was
// named twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTest,
    ::testing::Values(
        MessageCase{"DeleteReadOnly", "DELETE", MessageCase::kReadOnly, "Delete: QV_USER.DAT is read-only", nullptr, false},
        MessageCase{"CreateReadOnly", "CREATE", MessageCase::kReadOnly, "Create: QV_USER.DAT is read-only", nullptr, false},
        MessageCase{"DeleteUnjournalled", "DELETE", MessageCase::kNoJournal, "Delete done, but its line in the journal",
                    nullptr, true},
        MessageCase{"CreateUnjournalled", "CREATE", MessageCase::kNoJournal, "The change itself was made", nullptr, true},
        MessageCase{"CreateFailedNamedOnce", "CREATE", MessageCase::kNoWorkFile, "Create failed: ", "Create: ", false}),
    [](const auto& info) { return info.param.what; });

TEST_F(MainWindowTest, AReadOnlyDatabaseIsSaidAtStartUpAndTheListOpens) {
  // The file is written and its permissions are taken away before Start, so the program already
  // meets it read-only when it opens the database.
  WriteUsers(dat, accounts);
  ::chmod(dat.c_str(), 0444);
  Start();
  ASSERT_FALSE(Boxes().empty());
  EXPECT_NE(Boxes()[0].text.find("QV_USER.DAT is read-only"), std::string::npos) << Boxes()[0].text;
  EXPECT_EQ(List().ListSize, 3);
  // A read-only database is still worth showing, so unlike one that cannot be opened it does not
  // end the program.
  EXPECT_FALSE(app->quit());
}

TEST_F(MainWindowTest, BusyPointerForTheRequestedTime) {
  Start();
  // The first parameter is the busy time in milliseconds.
  Main().Post(draw::kMsgHourMouse, 1000);
  Pump();
  EXPECT_TRUE(presenter->capture());
  EXPECT_EQ(gui::GetCapture(), MainHwnd());
  EXPECT_EQ(presenter->cursor(), present::Cursor::kWait);
  // After 999 of the 1000 milliseconds the pointer must still be busy. Two more pass the limit,
  // and the timer must release the mouse and restore the arrow.
  presenter->AdvanceTime(999);
  Pump();
  EXPECT_TRUE(presenter->capture());
  presenter->AdvanceTime(2);
  Pump();
  EXPECT_FALSE(presenter->capture());
  EXPECT_EQ(presenter->cursor(), present::Cursor::kArrow);
  // The end request ends it at once.
  Main().Post(draw::kMsgHourMouse, 10000);
  // Both requests are queued before the pump runs. Time is not advanced, so the release can only
  // come from the cancel request and not from the 10000 millisecond timer.
  Main().Post(draw::kMsgCancelHourMouse);
  Pump();
  EXPECT_FALSE(presenter->capture());
  EXPECT_EQ(presenter->cursor(), present::Cursor::kArrow);
}

TEST_F(MainWindowTest, ExitEndsTheLoopWithZero) {
  Start();
  Press("EXIT");
  EXPECT_TRUE(app->quit());
  // A normal exit gives 0, whereas a database that cannot be opened ends the program with 1.
  EXPECT_EQ(app->exit_code(), 0);
}

// A second copy is told so; a lock that cannot be made is named instead, never taken for a copy.
TEST_F(MainWindowTest, AnUnheldLockShowsWhy) {
  WriteUsers(dat, accounts);
  const std::string cfg = "CFG=" + dir.string();
  const char* argv[] = {"qv_user", cfg.c_str()};
  foundation::SetCommandLine(2, argv);
  struct Case {
    const char* name;
    bool second_copy;
    std::string expected_prefix;
  };
  // A plain file where the lock directory should be: no lock can be made inside it, though no
  // other copy is running.
  const std::filesystem::path not_a_dir = dir / "plain";
  std::ofstream(not_a_dir) << "x";
  for (const Case& c : {Case{"second copy", true, "Only one copy of this program can be loaded at a time."},
                        Case{"lock directory is a file", false, "qv_user: "}}) {
    SCOPED_TRACE(c.name);
    ::setenv("QV_LOCK_DIR", (c.second_copy ? dir / "locks" : not_a_dir).c_str(), 1);
    // Lives for one round of the loop, so the lock taken for the first case is gone before the
    // second begins.
    platform::fs::InstanceLock held;
    if (c.second_copy) {
      ASSERT_TRUE(held.Acquire(kProgramLock));
    }
    std::vector<present::MessageBoxRequest> seen;
    // The whole program runs here instead of the fixture's window, so it is given a presenter of
    // its own. Its boxes are copied to a list outside it, because the presenter is handed over and
    // cannot be asked afterwards.
    auto p = std::make_unique<BoxPresenter>(gfx::Size{800, 600}, 24);
    p->on_box = [&](const present::MessageBoxRequest& r) { seen.push_back(r); };
    // Both causes end the program with the same exit code, so the text of the box is what tells
    // them apart.
    EXPECT_EQ(RunUserManager(std::move(p)), 1);
    ASSERT_EQ(seen.size(), 1u);
    if (c.second_copy) {
      EXPECT_EQ(seen[0].text, c.expected_prefix);
    } else {
      // Only the beginning is compared, because the rest gives the reason for the failure.
      EXPECT_EQ(seen[0].text.rfind(c.expected_prefix, 0), 0u) << seen[0].text;
      EXPECT_EQ(seen[0].text.find("Only one copy"), std::string::npos) << seen[0].text;
    }
    EXPECT_EQ(seen[0].caption, "Quorval User Manager");
    EXPECT_EQ(seen[0].type, gui::kMbOk);
  }
}

}  // namespace
}  // namespace qv::usermgr::testing
