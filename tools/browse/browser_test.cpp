/*
 * Drives a Browser through its keys, clicks aside, and checks the rendered text, the bottom
 * message and the files on disk. Each test starts from a fresh database in a temporary directory,
 * opens a Browser on it, sends keys and renders into the shared Screen s_. Changes by "another
 * program" are made through a separate UserObject on the same directory, usually between a
 * question or an edit and the key that confirms it. Results are read back from disk the same way,
 * so a wrong write cannot hide behind what the Browser holds in memory.
 */
#include "tools/browse/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "users/accountchanges.h"
#include "users/archive.h"
#include "users/dblock.h"
#include "users/journal.h"

namespace qv::browse {
namespace {

namespace stdfs = std::filesystem;
using foundation::ShortString;
using users::UserObject;

// Holds the database directory, the last rendered screen and an optional foreign lock for one
// test. The names are stored in small letters but shown as "Member N", so a test can tell a stored
// value from a displayed one.
class BrowserTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so tmpl holds the real directory name afterwards. dir_
    // gets a trailing slash because the tests append file names to it directly.
    std::string tmpl = testing::TempDir() + "browse_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
    setenv("QV_DB_LOCK_WAIT_MS", "50", 1);
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    // Records 1..30: "member N", handle "hN", city "town N", a password; record 31 is Init's blank.
    for (int i = 1; i <= 30; ++i) {
      // Clears the record buffer on each pass, so that nothing from the previous member is carried
      // into the next one.
      db.CleanRec();
      users::SetFieldText(db.UserInfo.Name, ShortString("member " + std::to_string(i)));
      users::SetFieldText(db.UserInfo.Handle, ShortString("h" + std::to_string(i)));
      users::SetFieldText(db.UserInfo.City, ShortString("town " + std::to_string(i)));
      users::SetFieldText(db.UserInfo.Pass, ShortString("pw" + std::to_string(i)));
      db.UserInfo.UserAcc = static_cast<int16_t>(i * 10);
      // Create makes room at number i and WriteRec then fills it, which pushes the blank record up
      // by one each time. After 30 passes it stands at 31, and with record 0 the file holds 32
      // records.
      ASSERT_TRUE(db.Create(static_cast<uint16_t>(i)));
      ASSERT_TRUE(db.WriteRec(static_cast<uint16_t>(i)));
    }
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // A failed ASSERT leaves this helper but not the calling test, which then carries on with an
  // unopened Browser. The default 24 rows leave 20 for the list, a number several tests count on.
  void Open(Browser& b, int rows = 24, int cols = 80) {
    std::string why;
    ASSERT_TRUE(b.Open(&why)) << why;
    b.Resize(rows, cols);
  }
  // Rendering is what makes the list fetch records, so a call can raise records_read(). The result
  // also stays in s_, where a test can look at single rows, attributes or the cursor afterwards.
  std::string Draw(Browser& b) {
    b.Render(s_);
    std::string all;
    for (int r = 0; r < s_.rows; ++r) all += s_.Row(r) + "\n";
    return all;
  }
  void Keys(Browser& b, std::string_view text) {
    // The cast keeps characters above 0x7F positive where char is signed; 0xE9 must arrive as key
    // 233, not as a negative number.
    for (char c : text) b.Handle(static_cast<unsigned char>(c));
  }
  // Another program's view of the same files.
  std::string NameOf(uint16_t rec) {
    // A new UserObject each time reads what is on disk now, in the stored spelling: "member 3",
    // not "Member 3".
    UserObject db;
    EXPECT_TRUE(db.Init(dir_));
    EXPECT_TRUE(db.ReadRec(rec));
    return users::FieldText(db.UserInfo.Name).str();
  }
  // Record 0 is included, so a fresh fixture gives 32 and a database without accounts gives 1.
  uint16_t Count() {
    UserObject db;
    EXPECT_TRUE(db.Init(dir_));
    return db.GetMaxRecs();
  }
  void SetElsewhere(uint16_t rec, const char* var, const char* value) {
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    ASSERT_TRUE(db.ReadRec(rec));
    // The copy has to be taken before SetShownValue alters the buffer, because WriteAccount is
    // given both the old and the new state of the record. It writes into the existing file, unlike
    // RemoveAccount and CreateAccount, which put a new file in its place.
    const users::UserType before = db.UserInfo;
    std::string why;
    ASSERT_TRUE(users::SetShownValue(db.UserInfo, *users::FindRecordField(var), value, &why)) << why;
    ASSERT_TRUE(users::WriteAccount(db, rec, before, "test", "set").ok());
  }
  // The selected list line's record number, from the screen.
  std::string SelectedLine(Browser& b) {
    b.Render(s_);
    // List lines start at row 2 and end two rows above the bottom: rows 2 to 21 on a 24-row
    // screen. Column 1 is enough to recognise the selected line, and an empty string means that
    // none was found.
    for (int r = 2; r < s_.rows - 2; ++r) {
      if (s_.attr[r][1] == Attr::kSelected) return s_.Row(r);
    }
    return "";
  }

  std::string dir_;
  Screen s_;
  users::DatabaseLock held_;  // another program's lock
};

// Init creates a database in an empty directory, as SetUp relies on, so Open has to notice the
// absence first. The directory must still be empty afterwards, without even a leftover helper
// file.
TEST_F(BrowserTest, NoDatabaseIsMadeWhereThereIsNone) {
  const std::string empty = dir_ + "empty/";
  stdfs::create_directory(empty);
  Browser b(empty);
  std::string why;
  EXPECT_FALSE(b.Open(&why));
  EXPECT_NE(why.find("no user database in"), std::string::npos) << why;
  EXPECT_TRUE(stdfs::is_empty(empty));
}

TEST_F(BrowserTest, ListShowsTheRecordsOnScreenAndReadsNoOthers) {
  Browser b(dir_);
  Open(b);
  const std::string screen = Draw(b);
  EXPECT_NE(screen.find("    1  Member 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   20  Member 20"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Member 21"), std::string::npos) << screen;
  // The first page costs 20 reads for its 20 lines. Page Down adds only the 11 records not read
  // before, 20 + 11 = 31, so rows already held must not be fetched again.
  EXPECT_EQ(b.records_read(), 20u);
  b.Handle(kPageDown);
  Draw(b);
  EXPECT_EQ(b.records_read(), 31u);  // records 21..31, the last page
  EXPECT_NE(SelectedLine(b).find("   21  Member 21"), std::string::npos);
}

TEST_F(BrowserTest, MovingKeysKeepTheSelectionOnTheList) {
  struct Case {
    std::vector<int> keys;
    const char* selected;
  };
  // A page is 20 lines: one Page Down goes from record 1 to 21, and the next stops at 31. The
  // wheel moves the view three lines a step, so two steps put record 7 on top and the selection,
  // which would be out of sight on 1, is drawn along to it.
  const Case cases[] = {
      {{kUp}, "    1  Member 1"},
      {{kDown, kDown}, "    3  Member 3"},
      {{kEnd}, "   31  "},
      {{kEnd, kDown}, "   31  "},
      {{kEnd, kHome}, "    1  Member 1"},
      {{kPageDown, kPageDown, kPageDown}, "   31  "},
      {{kPageDown, kPageUp}, "    1  Member 1"},
      {{kWheelDown, kWheelDown}, "    7  Member 7"},  // the wheel scrolls; the selection stays in sight
  };
  for (const Case& c : cases) {
    // Each case gets its own Browser, so the selection starts at record 1 again.
    Browser b(dir_);
    Open(b);
    for (int k : c.keys) b.Handle(k);
    EXPECT_NE(SelectedLine(b).find(c.selected), std::string::npos) << c.selected << " / " << SelectedLine(b);
  }
}

TEST_F(BrowserTest, PollReadsNothingUntilAnotherProgramChangesTheFile) {
  Browser b(dir_);
  Open(b);
  Draw(b);
  // Taken after the first Draw, which has already read the visible page; from here an idle Poll
  // and a redraw must cost no read at all.
  const uint64_t read = b.records_read();
  EXPECT_FALSE(b.Poll());
  Draw(b);
  EXPECT_EQ(b.records_read(), read);
  SetElsewhere(2, "U_NAME", "grace hopper");
  EXPECT_TRUE(b.Poll());
  EXPECT_NE(Draw(b).find("    2  Grace Hopper"), std::string::npos);
  // A removal elsewhere replaces the file: the list follows it.
  {
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    // Removing record 1 moves each later account down by one, so Grace Hopper goes from 2 to 1 and
    // the 31 accounts become 30.
    ASSERT_TRUE(users::RemoveAccount(db, 1, "test").ok());
  }
  EXPECT_TRUE(b.Poll());
  const std::string screen = Draw(b);
  EXPECT_NE(screen.find("    1  Grace Hopper"), std::string::npos) << screen;
  EXPECT_NE(screen.find("30 accounts"), std::string::npos) << screen;
}

TEST_F(BrowserTest, FindGoesFromTheNextLineWithoutWrapping) {
  Browser b(dir_);
  Open(b);
  b.Handle('/');
  // The search ignores case and looks for the text anywhere in the name. Starting below record 1,
  // "member 2" to "member 9" do not contain it, so "member 10" is the first hit.
  Keys(b, "MEMBER 1");
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "Found record 10");  // record 1 itself is skipped
  b.Handle('n');
  EXPECT_EQ(b.message(), "Found record 11");
  b.Handle(kEnd);
  b.Handle(kF3);
  EXPECT_EQ(b.message(), "Search String not Found");
  EXPECT_NE(SelectedLine(b).find("   31"), std::string::npos);
  // By handle, any case.
  b.Handle(kHome);
  b.Handle(kCtrlF);
  // The prompt opens with the last search text, and "MEMBER 1" is eight characters long.
  for (int i = 0; i < 8; ++i) b.Handle(kBackspace);
  Keys(b, "h25");
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "Found record 25");
}

TEST_F(BrowserTest, WhereListsOnlyMatchesAndFindStaysAmongThem) {
  Browser b(dir_);
  Open(b);
  b.Handle('w');
  // The ~ condition matches part of the value: "town 2" and "town 20" to "town 29" give 1 + 10 =
  // 11 accounts.
  Keys(b, "U_CITY~TOWN 2");
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "11 accounts match U_CITY~TOWN 2");
  std::string screen = Draw(b);
  EXPECT_NE(screen.find("    2  Member 2"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   29  Member 29"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Member 3"), std::string::npos) << screen;
  // Records 3 and 30 match the text but are not listed.
  b.Handle('/');
  Keys(b, "member 3");
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "Search String not Found");
  b.Handle('/');
  // The failed search is still remembered, so changing its last character makes "MEMBER 2". The
  // selection is on record 2, the first match, and the search goes on to 20.
  b.Handle(kBackspace);
  Keys(b, "2");
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "Found record 20");
  b.Handle('w');
  // The prompt starts with the filter in force, 13 characters here; backspaces beyond the start of
  // the text do nothing.
  for (int i = 0; i < 20; ++i) b.Handle(kBackspace);
  Keys(b, "X");
  b.Handle(kEnter);
  EXPECT_EQ(b.message().rfind("where: ", 0), 0u) << b.message();
  EXPECT_NE(Draw(b).find("11 of 31 where U_CITY~TOWN 2"), std::string::npos);  // the old filter stays
  b.Handle('w');
  for (int i = 0; i < 20; ++i) b.Handle(kBackspace);
  // An empty expression drops the filter. The selection stays on its account: record 20 was the
  // second line among the matches and is the twentieth line in the full list.
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "All accounts listed");
  EXPECT_NE(SelectedLine(b).find("   20  Member 20"), std::string::npos);
}

// Each case asks the question on record 3, lets something happen meanwhile and then answers yes.
// The change may go through only if the record's bytes and the file itself are still those the
// question was asked about.
TEST_F(BrowserTest, DeleteAndCreateActOnlyOnTheAccountShown) {
  struct Case {
    const char* what;
    int key;
    // A plain function pointer takes only lambdas without captures, so the fixture and the Browser
    // are passed as arguments.
    void (*meanwhile)(BrowserTest&, Browser&);
    const char* refusal;  // nullptr: the change is made
  };
  const Case cases[] = {
      {"delete", 'd', nullptr, nullptr},
      {"create", 'c', nullptr, nullptr},
      {"delete, record changed", 'd', [](BrowserTest& t, Browser&) { t.SetElsewhere(3, "U_CITY", "elsewhere"); },
       "Nothing was deleted: record 3 was changed by another program since it was shown."},
      {"create, record changed", kInsert, [](BrowserTest& t, Browser&) { t.SetElsewhere(3, "U_NOTE", "x"); },
       "Nothing was created: record 3 was changed by another program since it was shown."},
      {"delete, file replaced", kDelete,
       [](BrowserTest& t, Browser&) {
         // Record 3 has identical bytes in the new file, so comparing the record would not reveal
         // the replacement; only the file's identity does.
         UserObject db;
         ASSERT_TRUE(db.Init(t.dir_));
         ASSERT_TRUE(users::CreateAccount(db, 31, "test").ok());  // records 1..30 keep their bytes
       },
       "Nothing was deleted: QV_USER.DAT was replaced by another program since it was shown."},
      {"delete, file replaced and followed", 'd',
       [](BrowserTest& t, Browser& b) {
         // Here Poll has already reopened the database, so the open file and the one on disk agree
         // again. The refusal depends on the file stamp kept from when the question was asked.
         UserObject db;
         ASSERT_TRUE(db.Init(t.dir_));
         ASSERT_TRUE(users::CreateAccount(db, 31, "test").ok());
         ASSERT_TRUE(b.Poll());  // the list now reads the new file, where record 3 holds the same bytes
       },
       "Nothing was deleted: QV_USER.DAT was replaced by another program since it was shown."},
      {"delete, data file read-only", 'd',
       [](BrowserTest& t, Browser&) {
         // Removing a file needs write permission on its directory, not on the file, so the next
         // TearDown can still clear this one away.
         std::filesystem::permissions(std::filesystem::path(t.dir_) / "QV_USER.DAT",
                                      std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
       },
       "QV_USER.DAT is read-only"},
      {"delete, lock held", 'd',
       [](BrowserTest& t, Browser&) {
         t.held_ = users::DatabaseLock::Acquire(t.dir_, users::LockMode::kExclusive);
         ASSERT_TRUE(t.held_.held());
       },
       "is held by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases change the database, so each is given a new one; dir_ changes with it, and the
    // Browser must be made afterwards.
    TearDown();
    SetUp();
    Browser b(dir_);
    Open(b);
    std::vector<std::string> notices;
    b.SetWaitNotice([&](const std::string& text) { notices.push_back(text); });
    b.Handle(kDown);
    b.Handle(kDown);
    b.Handle(c.key);
    const std::string question = Draw(b);
    ASSERT_NE(question.find(c.key == 'd' || c.key == kDelete ? "Are you sure you want to Delete this User?"
                                                              : "Are you sure you want to Create a User?"),
              std::string::npos)
        << question;
    if (c.meanwhile) c.meanwhile(*this, b);
    // Read after the interference and before the answer, so that the later comparison shows only
    // what the Browser itself did.
    const std::string before = NameOf(3);
    b.Handle('y');
    if (!c.refusal) {
      // Deleting record 3 moves "member 4" into its place and leaves 32 - 1 = 31 records. Creating
      // puts a blank account at 3 and leaves 33.
      EXPECT_EQ(NameOf(3), c.key == 'd' ? "member 4" : "");
      EXPECT_EQ(Count(), c.key == 'd' ? 31 : 33);
    } else {
      EXPECT_NE(b.message().find(c.refusal), std::string::npos) << b.message();
      EXPECT_EQ(NameOf(3), before);
    }
    // The operator is told of a wait for another program's lock, and only then.
    EXPECT_EQ(notices.size(), held_.held() ? 1u : 0u);
    // Has to come before the next case's SetUp and after the notice check, which asks whether the
    // lock was held.
    held_.Release();
  }
}

TEST_F(BrowserTest, NoAnswerChangesNothingAndRecordZeroIsNeverTouched) {
  Browser b(dir_);
  Open(b);
  b.Handle('d');
  b.Handle('n');
  EXPECT_EQ(b.message(), "Nothing was deleted.");
  b.Handle('c');
  // Enter counts as no on this question; a change needs an explicit 'y'.
  b.Handle(kEnter);
  EXPECT_EQ(b.message(), "Nothing was created.");
  EXPECT_EQ(Count(), 32);
  // Down to an empty list, then one Create: the new account is record 1.
  for (int i = 0; i < 31; ++i) {
    b.Handle('d');
    b.Handle('y');
  }
  EXPECT_EQ(Count(), 1);
  b.Handle('d');
  EXPECT_EQ(b.message(), "There is no account to delete.");
  b.Handle('c');
  b.Handle('y');
  EXPECT_EQ(b.message(), "Record 1 created");
  EXPECT_EQ(Count(), 2);
  std::vector<users::ArchivedAccount> archived;
  ASSERT_EQ(users::ReadArchive(dir_, &archived), "");
  // Each deletion keeps its account in the archive, the blank one as well.
  EXPECT_EQ(archived.size(), 31u);
}

TEST_F(BrowserTest, EditorSavesOnlyChangedFieldsAndRefusesBadValues) {
  Browser b(dir_);
  Open(b);
  b.Handle(kDown);
  b.Handle(kEnter);
  std::string screen = Draw(b);
  EXPECT_NE(screen.find("User Record #2"), std::string::npos);
  EXPECT_NE(screen.find(" U_NAME      Member 2"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" U_PASS      ********"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("pw2"), std::string::npos);
  // A birthday that is no date: refused on its line, nothing saved.
  for (int i = 0; i < 9; ++i) b.Handle(kTab);
  for (int i = 0; i < 3; ++i) b.Handle(kBackspace);
  Keys(b, "2/30/1990");
  screen = Draw(b);
  EXPECT_NE(screen.find(" U_BIRTH     2/30/1990    <- no such day"), std::string::npos) << screen;
  b.Handle(kF2);
  EXPECT_EQ(b.message(), "Nothing was saved: U_BIRTH: no such day.");
  // A new password typed over the mask, a proper date.
  for (int i = 0; i < 7; ++i) b.Handle(kBackspace);
  Keys(b, "1/1990");
  // Seven steps back from the tenth field reach U_PASS, the third. The first character typed
  // replaces the whole mask instead of being added to the asterisks.
  for (int i = 0; i < 7; ++i) b.Handle(kBackTab);
  Keys(b, "NEWPASS");
  EXPECT_NE(Draw(b).find(" U_PASS      NEWPASS"), std::string::npos);
  b.Handle(kCtrlS);
  EXPECT_EQ(b.message(), "Record 2 saved (2 fields)");
  EXPECT_NE(Draw(b).find(" U_PASS      ********"), std::string::npos);
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  ASSERT_TRUE(db.ReadRec(2));
  EXPECT_EQ(users::FieldText(db.UserInfo.Pass).str(), "NEWPASS");
  EXPECT_EQ(users::ShownValue(db.UserInfo, *users::FindRecordField("U_BIRTH")), "02/01/1990");
  EXPECT_EQ(users::FieldText(db.UserInfo.Name).str(), "member 2");  // not rewritten as shown
  std::vector<users::JournalLine> lines;
  size_t bad = 0;
  ASSERT_EQ(users::ReadJournal(dir_, &lines, &bad), "");
  // One line for each changed field, in record order and not in the order of editing. The refused
  // save before must have left no line, and the password appears only as its mask.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].field, "U_PASS");
  EXPECT_EQ(lines[0].new_value, users::kPasswordMask);
  EXPECT_EQ(lines[1].field, "U_BIRTH");
  EXPECT_EQ(lines[1].operation, "edit");
  // Nothing changed now: Escape leaves without asking.
  b.Handle(kEscape);
  EXPECT_NE(Draw(b).find("q:quit"), std::string::npos);
}

TEST_F(BrowserTest, SaveAfterAnotherProgramChangedTheRecordAsksFirst) {
  Browser b(dir_);
  Open(b);
  b.Handle(kEnter);
  // Four steps down is U_CITY, and the six backspaces remove its old value, "town 1" in length.
  for (int i = 0; i < 4; ++i) b.Handle(kDown);
  for (int i = 0; i < 6; ++i) b.Handle(kBackspace);
  Keys(b, "Porto");
  // Another field than the one being edited, which shows that a change anywhere in the record
  // leads to the question.
  SetElsewhere(1, "U_NOTE", "noted elsewhere");
  b.Handle(kF2);
  std::string screen = Draw(b);
  EXPECT_NE(screen.find("Record 1 was changed by another program meanwhile:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("U_NOTE now noted elsewhere"), std::string::npos) << screen;
  b.Handle('n');
  EXPECT_EQ(b.message(), "Nothing was saved.");
  EXPECT_EQ(NameOf(1), "member 1");
  // Changed once more before the answer: asked again, not written over.
  b.Handle(kF2);
  SetElsewhere(1, "U_NOTE", "and again");
  // The yes applies to the values the question listed. As the note has changed again since, it
  // brings up a new question with the new value instead of saving.
  b.Handle('y');
  EXPECT_NE(Draw(b).find("U_NOTE now and again"), std::string::npos);
  b.Handle('y');
  EXPECT_EQ(b.message(), "Record 1 saved (1 field)");
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  ASSERT_TRUE(db.ReadRec(1));
  EXPECT_EQ(users::FieldText(db.UserInfo.City).str(), "Porto");
  // Only the edited city is put onto the record as it now stands, so the note stored meanwhile
  // survives even a save over it.
  EXPECT_EQ(users::FieldText(db.UserInfo.Note).str(), "and again");
}

TEST_F(BrowserTest, SaveIntoAReplacedFileIsRefused) {
  Browser b(dir_);
  Open(b);
  b.Handle(kEnter);
  for (int i = 0; i < 4; ++i) b.Handle(kDown);
  Keys(b, "x");
  {
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    // Removing record 5 leaves record 1 where it was and with the same bytes. The save is still
    // refused, because the editor read its account from the earlier file.
    ASSERT_TRUE(users::RemoveAccount(db, 5, "test").ok());
  }
  b.Handle(kF2);
  EXPECT_NE(b.message().find("was replaced by another program"), std::string::npos) << b.message();
  EXPECT_EQ(NameOf(1), "member 1");
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  ASSERT_TRUE(db.ReadRec(1));
  EXPECT_EQ(users::FieldText(db.UserInfo.City).str(), "town 1");
}

TEST_F(BrowserTest, ReplacedWhileEditingRefusesTheSaveEvenOnceFollowed) {
  Browser b(dir_);
  Open(b);
  b.Handle(kEnter);
  Keys(b, "x");
  {
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    ASSERT_TRUE(users::CreateAccount(db, 31, "test").ok());  // record 1 keeps its bytes
  }
  // After following, the Browser has the new file open, so a check against the file on disk alone
  // would pass. The editor's own stamp from when it read the record must decide.
  ASSERT_TRUE(b.Poll());
  b.Handle(kF2);
  EXPECT_NE(b.message().find("was replaced by another program"), std::string::npos) << b.message();
  EXPECT_EQ(NameOf(1), "member 1");
}

TEST_F(BrowserTest, AVanishedDataFileIsNeitherRemadeNorChanged) {
  Browser b(dir_);
  Open(b);
  Draw(b);
  // A rename keeps the same file behind any descriptor already open, so a careless write would
  // still reach the data under its new name. The size check at the end covers that: all 32 records
  // must remain.
  stdfs::rename(dir_ + "QV_USER.DAT", dir_ + "moved.dat");
  EXPECT_TRUE(b.Poll());
  EXPECT_NE(b.message().find("is gone"), std::string::npos) << b.message();
  EXPECT_FALSE(b.Poll());  // said once
  b.Handle('d');
  b.Handle('y');
  EXPECT_EQ(b.message().rfind("Nothing was deleted: ", 0), 0u) << b.message();
  EXPECT_FALSE(stdfs::exists(dir_ + "QV_USER.DAT"));
  EXPECT_EQ(stdfs::file_size(dir_ + "moved.dat"), 32u * users::kUserRecSize);
}

TEST_F(BrowserTest, JournalViewReadsOnlyTheEndOfALongJournal) {
  std::string text;
  users::JournalLine l;
  l.time = "2026-01-01T00:00:00+00:00";
  l.program = "test";
  l.operation = "set";
  l.record = 5;
  uint32_t last = 0;
  // Builds more than 2 MiB of lines with rising numbers; last keeps the final one, so the test
  // knows which entry must come first in the view.
  for (uint32_t i = 1; text.size() < (2u << 20); ++i) {
    l.name = "someone " + std::to_string(last = i);
    text += users::FormatJournalLine(l) + "\n";
  }
  ASSERT_EQ(users::AppendJournalText(dir_, text), "");
  Browser b(dir_);
  Open(b);
  b.Handle('l');
  EXPECT_EQ(b.message().rfind("The newest ", 0), 0u) << b.message();
  Draw(b);
  // The space after the number stops a longer number with the same beginning from matching.
  EXPECT_NE(s_.Row(1).find(" set 5 someone " + std::to_string(last) + " "), std::string::npos) << s_.Row(1);
  EXPECT_NE(s_.Row(2).find(" set 5 someone " + std::to_string(last - 1) + " "), std::string::npos) << s_.Row(2);
}

TEST_F(BrowserTest, ArchiveRestoreAndJournalNewestFirst) {
  Browser b(dir_);
  Open(b);
  b.Handle(kDown);
  b.Handle('d');
  b.Handle('y');
  b.Handle('u');
  std::string screen = Draw(b);
  EXPECT_NE(screen.find("Member 2"), std::string::npos) << screen;
  b.Handle(kEnter);
  EXPECT_NE(Draw(b).find("Put archived account 1 back?"), std::string::npos);
  b.Handle('y');
  // The restored account does not return to number 2. After the deletion accounts 1 to 30 remain,
  // so it is added at the end as 31, and the selection moves there.
  EXPECT_EQ(b.message(), "Archived account 1 (Member 2) is back as record 31");
  EXPECT_EQ(NameOf(31), "member 2");
  EXPECT_NE(SelectedLine(b).find("   31  Member 2"), std::string::npos);
  b.Handle('l');
  screen = Draw(b);
  EXPECT_NE(s_.Row(1).find(" undelete 31 member 2"), std::string::npos) << screen;
  EXPECT_NE(s_.Row(2).find(" remove 2 member 2"), std::string::npos) << screen;
  b.Handle(kRight);  // past the time
  Draw(b);
  EXPECT_EQ(s_.Row(1).rfind(" qvuser undelete 31 member 2", 0), 0u) << s_.Row(1);
}

TEST_F(BrowserTest, ScreenShowsNoControlBytesAndFitsItsSize) {
  // The tab and the escape byte each become "?" on screen. The rest goes through the usual
  // capitalisation, which is why "J" appears as "j".
  SetElsewhere(1, "U_CITY", "a\tb\x1b[2Jc");
  Browser b(dir_);
  Open(b);
  Draw(b);
  EXPECT_NE(s_.Row(2).find("A?b?[2jc"), std::string::npos) << s_.Row(2);
  for (const std::string& row : s_.text) {
    for (char c : row) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << row;
  }
  for (auto [rows, cols] : {std::pair{24, 80}, {30, 100}, {60, 200}, {10, 30}}) {
    b.Resize(rows, cols);
    b.Render(s_);
    ASSERT_EQ(s_.rows, rows);
    for (const std::string& row : s_.text) EXPECT_EQ(static_cast<int>(row.size()), cols);
  }
  b.Resize(30, 100);
  // Thirty rows less the four around the list leave 26 lines, so record 26 is the last one
  // visible.
  EXPECT_NE(Draw(b).find("   26  Member 26"), std::string::npos);
  // The field being edited stays on the screen when it shrinks.
  b.Handle(kEnter);
  // U_PROFILE is twenty fields down, far more than twelve rows can hold, so the view has to scroll
  // after the resize to keep the cursor on it.
  for (int i = 0; i < 20; ++i) b.Handle(kTab);
  b.Resize(12, 80);
  b.Render(s_);
  EXPECT_GE(s_.cursor_row, 1);
  EXPECT_NE(s_.Row(s_.cursor_row).find("U_PROFILE"), std::string::npos);
}

// Sends up to 3000 keys in pseudo-random order, mixed with resizes and polls. Record 0 must keep
// its bytes and each drawn row must have the full width, whatever mode the keys lead to.
TEST_F(BrowserTest, AnyKeysInAnyOrderLeaveRecordZeroAndTheScreenWhole) {
  auto record0 = [&] {
    UserObject db;
    EXPECT_TRUE(db.Init(dir_));
    EXPECT_TRUE(db.ReadRec(0));
    uint8_t bytes[users::kUserRecSize];
    users::UserToBytes(db.UserInfo, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
  };
  const std::string zero = record0();
  // 'y' is listed three times so that more questions are confirmed and real changes happen. The
  // raw values at the end include a Latin-1 letter and two control bytes.
  const int keys[] = {kUp, kDown, kPageUp, kPageDown, kHome, kEnd, kLeft, kRight, kEnter, kEscape, kTab, kBackTab,
                      kBackspace, kDelete, kInsert, kF1, kF2, kF3, kCtrlF, kCtrlS, kWheelUp, kWheelDown,
                      'y', 'y', 'y', 'n', 'd', 'c', 'u', 'l', 'w', '/', '?', '1', 'a', '>', '=', ' ', 0xE9, 0x7F, 0x1B};
  // The fixed seed gives the same sequence on each run, so a failure can be repeated. The
  // multiplication wraps, as unsigned arithmetic may, and the shift uses the upper bits because
  // the low bits of such a generator repeat after short periods.
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  Browser b(dir_);
  Open(b);
  for (int i = 0; i < 3000 && !b.quit(); ++i) {
    // Zero rows or columns can come up here. The row widths are therefore compared with the size
    // the screen reports, not with the size requested.
    if (next() % 200 == 0) b.Resize(static_cast<int>(next() % 60), static_cast<int>(next() % 200));
    b.Handle(keys[next() % std::size(keys)]);
    if (next() % 50 == 0) b.Poll();
    b.Render(s_);
    for (const std::string& row : s_.text) ASSERT_EQ(static_cast<int>(row.size()), s_.cols);
  }
  EXPECT_EQ(record0(), zero);
  EXPECT_GE(Count(), 1);
  std::vector<users::JournalLine> lines;
  size_t bad = 0;
  ASSERT_EQ(users::ReadJournal(dir_, &lines, &bad), "");
  EXPECT_FALSE(lines.empty());  // the keys did reach changes, so the checks above were put to the test
}

}  // namespace
}  // namespace qv::browse
