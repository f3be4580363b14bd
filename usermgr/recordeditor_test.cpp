// The record editor in the offscreen presenter, on a small database of our own and the demo
// host's three forms: opening on the selection, OK writing the record it was opened on, Cancel
// writing nothing, and the mends: no lost update, no write into a replaced file, a failed write
// reported, no RAM file left open per edit.
#include "usermgr/recordeditor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "draw/iconlib.h"
#include "draw/screen.h"
#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/ramfile.h"
#include "platform/gui/gui.h"
#include "platform/owl/application.h"
#include "plates/locplate.h"
#include "plates/mulplate.h"
#include "plates/showobj.h"
#include "plates/textbox.h"
#include "users/dblock.h"
#include "users/journal.h"
#include "usermgr/filemanwin.h"
#include "winbase/messages.h"
#include "usermgr/userlist.h"
#include "users/userdb.h"
#include "users/varproc.h"

namespace qv::usermgr {
namespace {

namespace fsys = std::filesystem;
namespace fnd = foundation;
namespace gfx = platform::gfx;
namespace present = platform::present;

// Reads in binary mode so that comparing two results compares the files byte for byte. A file that
// can't be opened gives an empty string, not an error.
std::string ReadAll(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the used slots of the RAM file table, whose slots run from 1 to FileMax inclusive.
// Comparing the count before and after an edit shows whether the edit left a file open.
int OpenRamFiles() {
  int n = 0;
  for (int i = 1; i <= fnd::FileMax; ++i) n += fnd::FileList[i] != nullptr;
  return n;
}

// The list window's parent: a plain top-level window.
class Frame : public owl::Window {
 public:
  Frame() : owl::Window(nullptr, "frame") {
    attr.style = gui::kWsVisible | gui::kWsCaption;
    attr.x = 0;
    attr.y = 0;
    attr.w = 640;
    attr.h = 480;
  }
};

// Each test gets its own temporary directory, database, application and list window. No message
// loop runs: the helpers act on the list window and then call Pump, so the effects of a posted
// message show once the helper returns. Results are read back from the data file itself, not from
// the UserObject under test.
class RecordEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "/recordeditor_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and the name is copied to dir_ afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    const fsys::path demo = fsys::path(QV_BUILD_DIR) / "host";
    ASSERT_TRUE(fsys::exists(demo / "UTIL" / "ADDRESS.DES")) << "build the demo host first";
    fsys::create_directories(dir_ / "UTIL");
    fsys::create_directories(dir_ / "DATA");
    for (const char* f : {"ADDRESS.DES", "ACCESS.DES", "Stats.DES"}) fsys::copy_file(demo / "UTIL" / f, dir_ / "UTIL" / f);
    for (const char* f : {"Pal.dat", "ICONSYS.DAT", "ICONSYS.NDX", "LOGO.BMP"}) fsys::copy_file(demo / f, dir_ / f);
    // Both directories are written with a closing slash, because file names are appended to them
    // directly, as in the UTIL path the first test expects for each form.
    std::ofstream(dir_ / "QV_DIRS.INI") << "[DIRECTORIES]\r\nQVUTILDIR=" << (dir_ / "UTIL").string()
                                        << "/\r\nINDEXDIR=" << (dir_ / "DATA").string() << "/\r\n";
    std::ofstream(dir_ / "QV_CFG.INI") << "\r\n";
    old_cwd_ = fsys::current_path();
    const std::string cfg = "CFG=" + dir_.string() + "/";
    const char* argv[] = {"recordeditor_test", cfg.c_str()};
    // The command line must be set before Load_QV_INI, which finds the test's directory through
    // CFG=.
    fnd::SetCommandLine(2, argv);
    fnd::Load_QV_INI();
    fsys::current_path(dir_);  // after the configuration, which goes to the program's directory
    // The data file has to exist before db_->Init further down, so that the database opens on
    // these seven accounts.
    WriteUsers();

    gui::Startup(std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, 24));
    draw::ReadScreenSize();
    draw::Sysdir = (dir_.string() + "/").c_str();
    draw::LibName = "ICONSYS";
    std::string error;
    ASSERT_TRUE(draw::T_EngineInitFrom((dir_ / "Pal.dat").string(), (dir_ / "SYSTERM.FON").string(), error)) << error;
    draw::BigFonts = false;
    app_ = std::make_unique<owl::Application>("recordeditor_test");
    db_ = std::make_unique<users::UserObject>();
    ASSERT_TRUE(db_->Init((dir_ / "DATA").string() + "/"));
    // UserObj is the global through which the list window and its editor reach the database. It
    // only borrows db_, so TearDown clears it before db_ is destroyed.
    UserObj = db_.get();
    frame_ = new Frame;
    ASSERT_TRUE(frame_->Create());
    list_ = new ManScrollAreaObj(frame_, "");
    ASSERT_TRUE(list_->Create());
    Pump();
  }
  void TearDown() override {
    // Takes things down in the reverse order of SetUp: the windows go while the database,
    // application and drawing engine still exist, and the presenter goes after them. The working
    // directory is restored before dir_ is removed, since the process would otherwise stand in a
    // deleted directory. The error code keeps a failed removal from throwing.
    delete frame_;
    UserObj = nullptr;
    db_.reset();
    app_.reset();
    draw::T_EngineDone();
    gui::Shutdown();
    draw::ResetScreenMetrics();
    fsys::current_path(old_cwd_);
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  // Eight records: record 0 reserved, accounts 1 to 7.
  void WriteUsers() {
    // The string starts with one zeroed record, the reserved record 0, so account i begins at byte
    // i * kUserRecSize. Stored relies on the same layout.
    std::string bytes(users::kUserRecSize, '\0');
    for (int i = 1; i <= 7; ++i) {
      users::UserType u{};
      // Account 7 has a lower-case name on purpose: the form shows it capitalised, so what is
      // shown differs from what is stored.
      users::SetFieldText(u.Name, i == 7 ? "ada quill" : "User " + std::to_string(i));
      users::SetFieldText(u.Handle, "H" + std::to_string(i));
      users::SetFieldText(u.City, "City " + std::to_string(i));
      users::SetFieldText(u.Pass, "pw" + std::to_string(i));
      users::SetFieldText(u.Profile, i % 2 ? "USER" : "STAFF");
      u.UserAcc = static_cast<int16_t>(10 * i);
      // These counts lie above 32767, so a value squeezed through a signed 16-bit number on its
      // way would come back changed; a later test expects 40007 for account 7.
      u.K_Uled = 40000 + i;
      uint8_t rec[users::kUserRecSize];
      users::UserToBytes(u, rec);
      bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    std::ofstream(dir_ / "DATA" / "QV_USER.DAT", std::ios::binary) << bytes;
  }
  fsys::path DataFile() const { return dir_ / "DATA" / "QV_USER.DAT"; }
  // Decodes one record straight from the file on disk, so a change held in memory but not written
  // can't pass for a stored one. The file must hold rec + 1 records: for record 3, at least four.
  users::UserType Stored(uint16_t rec) {
    const std::string all = ReadAll(DataFile());
    users::UserType u{};
    EXPECT_GE(all.size(), (rec + 1u) * users::kUserRecSize);
    users::UserFromBytes(reinterpret_cast<const uint8_t*>(all.data()) + rec * users::kUserRecSize, u);
    return u;
  }

  void Pump() {
    // Stops as soon as PumpWaiting returns false, and after 50 rounds at the latest, so messages
    // that keep producing others can't hang the test.
    for (int i = 0; i < 50 && app_->PumpWaiting(); ++i) {
    }
  }
  static present::OffscreenPresenter& Screen() { return *gui::GetOffscreen(); }

  // Sets the selection and calls the double-click handler directly, so the mouse position plays no
  // part in choosing the record. It doesn't check that an editor opened. With one already open,
  // Selected still changes while EdRec stays as it was.
  void Open(int record) {
    list_->Selected = record;
    owl::Message m{gui::kWmLButtonDblClk, 0, 0, 0};
    list_->WMLButtonDblClk(m);
    Pump();
  }
  void Ok() {
    // The message goes to the list window, which does the saving, not to the editor. Post merely
    // queues it, so nothing has been written until Pump has run.
    list_->Post(winbase::kWmPlateOk);
    Pump();
  }
  void Cancel() {
    list_->Post(winbase::kWmPlateCancel);
    Pump();
  }
  // The text box of a variable on any tab of the open editor.
  plates::TextBoxObj* Box(const std::string& var) {
    // Without an open editor this records a failure and returns null, so a test goes on to its
    // other checks instead of crashing. The result is also null if the control found is not a text
    // box.
    EXPECT_NE(list_->MulPlate, nullptr);
    if (!list_->MulPlate) return nullptr;
    // PlateList and ConList both count from 1, with PlateCount and ConCount as the last valid
    // index.
    for (int t = 1; t <= list_->MulPlate->PlateCount; ++t) {
      plates::ShowObj* show = list_->MulPlate->PlateList[t].Template->TfxShow;
      for (int i = 1; i <= show->ConCount; ++i)
        if (show->ConList[i]->BHandle == var) return dynamic_cast<plates::TextBoxObj*>(show->ConList[i]);
    }
    ADD_FAILURE() << "no box for " << var;
    return nullptr;
  }
  void Type(const std::string& var, const std::string& text) {
    // Replaces the whole text of the box without simulating keystrokes. The tab needn't be in
    // front, since Box searches every plate.
    if (plates::TextBoxObj* b = Box(var)) b->EditBox->SetText(text);
  }
  std::string Shown(const std::string& var) {
    plates::TextBoxObj* b = Box(var);
    // An empty string can mean an empty box or a missing one, but a missing one has already been
    // recorded as a failure by Box.
    return b ? b->EditBox->GetText() : "";
  }
  // Looks through the presenter's windows by the start of their title, so it would also find a
  // second editor that list_->MulPlate doesn't point to.
  std::vector<uint32_t> Editors() {
    std::vector<uint32_t> r;
    for (const auto& [id, st] : Screen().windows())
      if (st.title.rfind("User Record #", 0) == 0) r.push_back(id);
    return r;
  }

  // old_cwd_ is kept because SetUp moves into dir_, and the working directory is shared by all
  // tests of the process.
  fsys::path dir_, old_cwd_;
  std::unique_ptr<owl::Application> app_;
  std::unique_ptr<users::UserObject> db_;
  // TearDown deletes frame_ alone; list_ is created as its child and must not be used after that.
  Frame* frame_ = nullptr;
  ManScrollAreaObj* list_ = nullptr;
};

TEST_F(RecordEditorTest, OpensTheSelectedAccountOnceWithThreeForms) {
  Open(2);
  ASSERT_TRUE(list_->EditorOpen());
  plates::MulPlateObj* ed = list_->MulPlate;
  EXPECT_EQ(list_->EdRec, 2);
  EXPECT_EQ(gui::GetWindowText(ed->hwnd()), "User Record #2");
  EXPECT_EQ(fnd::FindFile("TEMP.RES"), -1) << "the plate list is closed once read";
  ASSERT_EQ(ed->PlateCount, 3);
  const std::string util = (dir_ / "UTIL").string() + "/";
  const char* tabs[][2] = {{"Account", "ADDRESS.DES"}, {"Access", "ACCESS.DES"}, {"Stats", "Stats.DES"}};
  for (int t = 0; t < 3; ++t) {
    // The table counts from 0 and PlateList from 1, so entry 0, Account, is compared with plate 1.
    EXPECT_EQ(ed->PlateList[t + 1].Caption, tabs[t][0]);
    EXPECT_EQ(ed->PlateList[t + 1].Template->FileName, util + tabs[t][1]);
  }
  EXPECT_TRUE(ed->UseOk && ed->UseCancel && !ed->UseOrder);
  EXPECT_EQ(ed->OkCap, "Ok");
  EXPECT_EQ(ed->CancelCap, "Cancel");
  EXPECT_EQ(Shown("U_CITY"), "City 2");

  // A second double-click, even on another account, leaves the open editor alone.
  Open(5);
  EXPECT_EQ(list_->MulPlate, ed);
  EXPECT_EQ(list_->EdRec, 2);
  EXPECT_EQ(Editors().size(), 1u);
  Cancel();
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_TRUE(Editors().empty());
}

TEST_F(RecordEditorTest, OkWritesTheRecordItWasOpenedOnWhateverIsSelectedNow) {
  const std::string before = ReadAll(DataFile());
  Open(6);
  Type("U_CITY", "Marlow");
  list_->Selected = 3;  // the selection moves meanwhile
  EXPECT_EQ(gui::GetWindowText(list_->MulPlate->hwnd()), "User Record #6");
  Ok();
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(users::FieldText(Stored(6).City), "Marlow");
  const std::string after = ReadAll(DataFile());
  // An equal size shows that the record was overwritten in place, not appended. The loop then
  // compares the other seven of the eight records, the reserved record 0 included.
  ASSERT_EQ(after.size(), before.size());
  for (uint16_t r = 0; r < 8; ++r) {
    if (r == 6) continue;
    EXPECT_EQ(after.substr(r * users::kUserRecSize, users::kUserRecSize),
              before.substr(r * users::kUserRecSize, users::kUserRecSize))
        << "record " << r;
  }
}

TEST_F(RecordEditorTest, CancelAndClosingWriteNothingAndTheNextOpeningShowsTheStoredValues) {
  const std::string before = ReadAll(DataFile());
  Open(4);
  Type("U_CITY", "Nowhere Else");
  Cancel();
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(ReadAll(DataFile()), before);
  // Opening the same account again must read the record anew; text left over from the cancelled
  // edit would show as "Nowhere Else" here.
  Open(4);
  EXPECT_EQ(Shown("U_CITY"), "City 4");
  Type("U_CITY", "Nowhere Else");
  Screen().Close(list_->MulPlate->hwnd());  // the caption's close box
  Pump();
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(ReadAll(DataFile()), before);
  // OK and Cancel without an editor do nothing.
  Ok();
  Cancel();
  EXPECT_EQ(ReadAll(DataFile()), before);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DATA" / "QV_USER.LOG")) << "nothing changed, nothing journalled";
}

// What a form shows is not always what is stored (names capitalised, {NAME} expanded, dates
// without their time); a field the operator did not touch is not written back.
TEST_F(RecordEditorTest, OkWithoutAChangeLeavesTheRecordByteIdentical) {
  // The record is prepared through db_ itself, so the snapshot taken after WriteRec is the state
  // that OK has to preserve.
  ASSERT_TRUE(db_->ReadRec(7));
  users::SetFieldText(db_->UserInfo.Note, "a, b, {c}");
  users::SetFieldText(db_->UserInfo.Street, "{U_NAME} lane");
  db_->UserInfo.LastCall = 824301130;  // with a time of day
  ASSERT_TRUE(db_->WriteRec(7));
  const std::string before = ReadAll(DataFile());
  Open(7);
  EXPECT_EQ(Shown("U_NAME"), "Ada Quill");
  // The braces are expanded for display, so the box holds less than the record. Writing the shown
  // text back would lose "{c}" for good, which the byte comparison after OK would catch.
  EXPECT_EQ(Shown("U_NOTE"), "a, b,");
  Ok();
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(ReadAll(DataFile()), before);

  // A field that was changed is stored as typed; the others still keep their bytes.
  Open(7);
  Type("U_CITY", "Marlow");
  Ok();
  const users::UserType u = Stored(7);
  EXPECT_EQ(users::FieldText(u.City), "Marlow");
  EXPECT_EQ(users::FieldText(u.Name), "ada quill");
  EXPECT_EQ(users::FieldText(u.Note), "a, b, {c}");
  EXPECT_EQ(users::FieldText(u.Street), "{U_NAME} lane");
  EXPECT_EQ(u.K_Uled, 40007);
  EXPECT_EQ(u.LastCall, 824301130);
}

// A date is shown without its time of day. OK keeps the stored time of every date left as shown
// (an expiry must not come a day early because a city was edited), and stores a date typed anew
// at one minute past midnight, as SetVar does.
TEST_F(RecordEditorTest, DatesLeftAsShownKeepTheirTimeOfDay) {
  // The four dates cover a time within the day, the last second of a day, a negative value before
  // 1970 and an exact midnight. Written back from its shown text, the expiry would become
  // 1767139260, nearly a day earlier, and even the midnight birthday would move by 60 seconds.
  ASSERT_TRUE(db_->ReadRec(5));
  db_->UserInfo.LastCall = 824301130;   // 02/14/1996 12:32:10
  db_->UserInfo.Expiry = 1767225599;    // 12/31/2025 23:59:59
  db_->UserInfo.BirthDay = -86400 * 3;  // 12/29/1969, midnight
  db_->UserInfo.FirstCall = 821664000;  // 01/15/1996, midnight
  ASSERT_TRUE(db_->WriteRec(5));
  Open(5);
  EXPECT_EQ(Shown("U_LASTCALL"), "02/14/1996");
  EXPECT_EQ(Shown("U_EXPDATE"), "12/31/2025");
  Type("U_CITY", "Marlow");
  Type("U_1STCALL", "01/16/1996");
  Ok();
  const users::UserType u = Stored(5);
  EXPECT_EQ(users::FieldText(u.City), "Marlow");
  EXPECT_EQ(u.LastCall, 824301130);
  EXPECT_EQ(u.Expiry, 1767225599);
  EXPECT_EQ(u.BirthDay, -86400 * 3);
  // One day later than the stored date plus the minute past midnight: 821664000 + 86400 + 60 =
  // 821750460.
  EXPECT_EQ(u.FirstCall, 821664000 + 86400 + 60);
}

TEST_F(RecordEditorTest, ChangedNameAndHandleRewriteTheIndexEntry) {
  Open(3);
  Type("U_NAME", "Nadia Brook");
  Type("U_HANDLE", "NADIA");
  Ok();
  const std::string crc = ReadAll(dir_ / "DATA" / "QV_USER.CRC");
  // The index holds one entry per record number, the reserved record included, so reading entry 3
  // needs at least four entries.
  ASSERT_GE(crc.size(), 4 * users::kCrcRecSize);
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down, so the bytes 78 56 34 12 give 0x12345678. The cast to
    // uint8_t keeps a byte above 127 from being sign-extended into the higher bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(crc[at + i]);
    return static_cast<int32_t>(v);
  };
  // Entry 3 starts at 3 * kCrcRecSize, with the checksum of the name in its first four bytes and
  // that of the handle in the next four.
  EXPECT_EQ(le32(3 * users::kCrcRecSize), users::GetNameCRC("Nadia Brook"));
  EXPECT_EQ(le32(3 * users::kCrcRecSize + 4), users::GetNameCRC("NADIA"));
  // OK is journalled as an edit of record 3, one line per changed field.
  std::vector<users::JournalLine> journal;
  size_t bad = 0;
  ASSERT_EQ(users::ReadJournal((dir_ / "DATA").string(), &journal, &bad), "");
  std::vector<std::string> fields;
  for (const auto& l : journal) {
    EXPECT_EQ(l.program, "qv_user");
    EXPECT_EQ(l.operation, "edit");
    EXPECT_EQ(l.record, 3u);
    fields.push_back(l.field);
  }
  // The exact list also proves that untouched fields leave no line, and that the name is
  // journalled before the handle.
  EXPECT_EQ(fields, (std::vector<std::string>{"U_NAME", "U_HANDLE"}));
}

TEST_F(RecordEditorTest, ProfilePickedWithItsRoundButtonIsStored) {
  struct Case {
    const char* button;
    const char* stored;
  } cases[] = {{"U_PROFILE(SYSOP)", "SYSOP"}, {"U_PROFILE()", ""}, {"U_PROFILE(STAFF)", "STAFF"}};
  // All cases work on account 1, which starts as "USER", so each press is a real change: USER to
  // SYSOP, to empty, to STAFF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    Open(1);
    plates::LocPlateObj* access = list_->MulPlate->PlateList[2].Template;
    // A round button is identified by the checksum of its full handle, with the value in
    // parentheses; empty parentheses stand for an empty value. Plate 2 is the Access form.
    access->Post(winbase::kWmRadioPressed, 0, static_cast<gui::LParam>(fnd::StringCRC(c.button)));
    Pump();
    Ok();
    EXPECT_EQ(users::FieldText(Stored(1).Profile), c.stored);
  }
}

TEST_F(RecordEditorTest, AChangeByAnotherProgramIsOverwrittenOnlyAfterYes) {
  Open(5);
  Type("U_CITY", "Editor City");
  {
    // Another program (qvuser set, the host) changes the account meanwhile.
    users::UserObject other;
    // A second UserObject on the same directory plays the other program. It changes the note, a
    // field the operator doesn't touch, so the conflict concerns the record as a whole.
    ASSERT_TRUE(other.Init((dir_ / "DATA").string() + "/"));
    ASSERT_TRUE(other.ReadRec(5));
    users::SetFieldText(other.UserInfo.Note, "set elsewhere");
    ASSERT_TRUE(other.WriteRec(5));
  }
  // The answer has to be given beforehand, because the box opens and is answered while Ok pumps.
  // The list of boxes keeps growing, so the second question brings it to 2.
  Screen().AnswerMessageBox(gui::kIdNo);
  Ok();
  ASSERT_EQ(Screen().message_boxes().size(), 1u);
  EXPECT_EQ(Screen().message_boxes()[0].caption, "Record changed");
  EXPECT_TRUE(list_->EditorOpen()) << "No keeps the editor open";
  EXPECT_EQ(users::FieldText(Stored(5).Note), "set elsewhere");
  EXPECT_EQ(Shown("U_CITY"), "Editor City");

  Screen().AnswerMessageBox(gui::kIdYes);
  Ok();
  EXPECT_EQ(Screen().message_boxes().size(), 2u);
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(users::FieldText(Stored(5).City), "Editor City");
}

TEST_F(RecordEditorTest, WhileAnotherProgramHoldsTheDatabaseOkWritesNothing) {
  ::setenv("QV_DB_LOCK_WAIT_MS", "50", 1);
  Open(4);
  Type("U_CITY", "Held City");
  const std::string before = ReadAll(DataFile());
  {
    // The lock is held until the end of this block, so the first Ok must run inside it and the
    // retry after it. The short wait set above keeps the refused attempt from delaying the test.
    users::DatabaseLock other = users::DatabaseLock::Acquire((dir_ / "DATA").string() + "/", users::LockMode::kExclusive, {});
    ASSERT_TRUE(other.held());
    Ok();
  }
  ::unsetenv("QV_DB_LOCK_WAIT_MS");
  ASSERT_EQ(Screen().message_boxes().size(), 1u);
  EXPECT_NE(Screen().message_boxes()[0].text.find("the user database is busy"), std::string::npos)
      << Screen().message_boxes()[0].text;
  EXPECT_TRUE(list_->EditorOpen());
  EXPECT_EQ(ReadAll(DataFile()), before);
  Ok();  // once it is free
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(users::FieldText(Stored(4).City), "Held City");
}

TEST_F(RecordEditorTest, AReplacedDatabaseIsNotWrittenByNumber) {
  Open(5);
  Type("U_CITY", "Editor City");
  {
    // Another program removes an account: the file is replaced and the records renumbered.
    users::UserObject other;
    ASSERT_TRUE(other.Init((dir_ / "DATA").string() + "/"));
    ASSERT_TRUE(other.Remove(2));
  }
  // Taken after the removal, so the later comparison shows that OK left the new file alone. Record
  // number 5 may belong to another account there, which is why the save is refused, not offered as
  // a question.
  const std::string replaced = ReadAll(DataFile());
  Ok();
  ASSERT_EQ(Screen().message_boxes().size(), 1u);
  EXPECT_NE(Screen().message_boxes()[0].text.find("replaced"), std::string::npos) << Screen().message_boxes()[0].text;
  EXPECT_TRUE(list_->EditorOpen());
  EXPECT_EQ(ReadAll(DataFile()), replaced);
  Cancel();
  EXPECT_FALSE(list_->EditorOpen());
}

TEST_F(RecordEditorTest, AReadOnlyDatabaseIsSaidAndTheEditorKeepsItsValues) {
  Open(2);
  Type("U_CITY", "Kept City");
  // The same file, open for reading only: every write would fail.
  ASSERT_TRUE(UserObj->UserDatFile.Open(DataFile().string(), platform::fs::File::Mode::kReadOnly));
  const std::string before = ReadAll(DataFile());
  Ok();
  ASSERT_EQ(Screen().message_boxes().size(), 1u);
  // The message must give both the reason and the full path of the file, so the operator can tell
  // which database is meant.
  const std::string text = Screen().message_boxes()[0].text;
  EXPECT_NE(text.find("QV_USER.DAT is read-only"), std::string::npos) << text;
  EXPECT_NE(text.find(DataFile().string()), std::string::npos) << text;
  EXPECT_TRUE(list_->EditorOpen());
  EXPECT_EQ(Shown("U_CITY"), "Kept City");
  EXPECT_EQ(ReadAll(DataFile()), before);
  // Writable again, the operator's second OK goes through.
  ASSERT_TRUE(UserObj->UserDatFile.Open(DataFile().string(), platform::fs::File::Mode::kOpenExisting));
  Ok();
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(users::FieldText(Stored(2).City), "Kept City");
}

TEST_F(RecordEditorTest, AJournalLineThatCannotBeWrittenIsSaidAndTheRecordIsWritten) {
  // A directory with the journal's name makes it impossible to open the journal as a file, while
  // the data file stays writable.
  fsys::create_directory(dir_ / "DATA" / "QV_USER.LOG");
  Open(2);
  Type("U_CITY", "Journal City");
  Ok();
  // Unlike a failed record write, a failed journal line closes the editor: the record is already
  // stored, and keeping the editor open would suggest otherwise.
  EXPECT_FALSE(list_->EditorOpen());
  EXPECT_EQ(users::FieldText(Stored(2).City), "Journal City");
  ASSERT_EQ(Screen().message_boxes().size(), 1u);
  const std::string text = Screen().message_boxes()[0].text;
  EXPECT_NE(text.find("journal"), std::string::npos) << text;
  EXPECT_NE(text.find("The change itself was made"), std::string::npos) << text;
}

TEST_F(RecordEditorTest, HundredsOfEditsLeaveNoRamFileOpen) {
  // The count is compared with this starting value, not with zero, so files that the set-up itself
  // keeps open don't matter.
  const int open_before = OpenRamFiles();
  for (int i = 0; i < 300; ++i) {
    // Goes round accounts 1 to 7: i = 6 opens account 7 and i = 7 account 1 again. With 300
    // rounds, even one file left per edit would run past the table's limit.
    Open(1 + i % 7);
    ASSERT_TRUE(list_->EditorOpen()) << "edit " << i;
    Ok();
    ASSERT_FALSE(list_->EditorOpen()) << "edit " << i;
    // Checked every time: the 251st open file would end the program, test and all.
    ASSERT_EQ(OpenRamFiles(), open_before) << "edit " << i;
  }
}

}  // namespace
}  // namespace qv::usermgr
