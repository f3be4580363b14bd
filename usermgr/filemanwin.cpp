/*
 * Runs the main window of a program that lists user accounts and lets an operator find, delete and
 * create them. Button presses arrive as checksums in a message and shortcuts as key messages; both
 * lead to the same command methods. A change takes a snapshot of the selected record, asks the
 * operator, takes the database lock, compares file and record with the snapshot, and then runs.
 * The window owns the database object and publishes it through a global pointer. Reopening
 * replaces that object, so a reference to it must not be kept across a message box, where messages
 * continue to run.
 */
#include "usermgr/filemanwin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/console.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"
#include "plates/iconbutton.h"
#include "users/dblock.h"
#include "winbase/messages.h"

namespace qv::usermgr {

namespace fd = foundation;
namespace gfx = platform::gfx;

// Not an owner: it points at the object held by the window's db_. The constructor and Reopen set
// it, and the destructor clears it, so code that uses it tests for null first.
users::UserObject* UserObj = nullptr;

namespace {

constexpr int kFindMax = 128;
// Upper limit for the busy pointer during a change. ConfirmAndChange normally ends it sooner with
// a cancel request.
constexpr uint16_t kBusyMs = 10000;
constexpr const char* kManagerCaption = "User Manager";

// The handle is the text whose checksum identifies the button in its message. ButtonPressed
// compares against the same texts, so a handle changed here must be changed there too.
struct ButtonSpec {
  const char* handle;
  const char* caption;
  int x1, x2;
};
constexpr ButtonSpec kButtons[] = {
    {"FIND", "Find", 33, 118},
    {"DELETE", "Delete", 128, 213},
    {"CREATE", "Create", 223, 308},
    {"EXIT", "Exit", 508, 593},
};

uint32_t Crc(const char* text) { return static_cast<uint32_t>(fd::StringCRC(fd::ShortString(text))); }

}  // namespace

users::ChangeResult RemoveUser(users::UserObject& db, uint16_t record) {
  return users::RemoveAccount(db, record, users::kProgramManager);
}
users::ChangeResult CreateUser(users::UserObject& db, uint16_t record) {
  return users::CreateAccount(db, record, users::kProgramManager);
}

// Looks at the path first and then at the access mode of the descriptor already open, because
// either can rule out writing. A closed file or a failed fcntl counts as not read-only. The access
// mode is a small number and not a set of flag bits, so it is masked out and compared as a whole.
bool ReadOnlyDatabase(const users::UserObject& db) {
  if (!users::ReadOnlyProblem(db.BPath).empty()) return true;
  if (!db.UserDatFile.IsOpen()) return false;
  const int flags = ::fcntl(db.UserDatFile.fd(), F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDONLY;
}

std::string JournalFailureText(const char* operation, const std::string& journal_error) {
  return std::string(operation) + " done, but its line in the journal (QV_USER.LOG) could not be written: " +
         journal_error + ". The change itself was made.";
}

void TDefWindow::GetWindowClass(gui::WndClass& wc) {
  owl::Window::GetWindowClass(wc);
  wc.style |= gui::kCsDblClks;
  wc.has_background = false;
}

// The order matters: PathId reads through UserObj, so known_ can be taken only after the pointer
// is set. A failed Init is not reported here; SetupWindow asks failed() once there is a window to
// show a box on.
FileManObj::FileManObj(owl::Window* parent, const std::string&, const std::string&, const std::string&)
    : TDefWindow(parent, kMainTitle) {
  SearchStr.clear();
  attr.title = kMainTitle;
  attr.style = kMainStyle;
  attr.x = kMainX;
  attr.y = kMainY;
  attr.w = kMainWidth;
  attr.h = kMainHeight;
  index_dir_ = fd::QV_GetDir("INDEXDIR").str();
  db_ = std::make_unique<users::UserObject>();
  db_->Init(index_dir_);
  UserObj = db_.get();
  known_ = PathId();
  watch_ = std::make_unique<users::DatabaseWatch>(db_->BPath);
  ListBox = new ManScrollAreaObj(this, "");
  // The button rows are given from above the caption, while children are placed in the client
  // area. With a caption 20 high, 440 and 466 become 420 and 446.
  const int cap = gui::GetSystemMetrics(gui::kSmCyCaption);
  for (const ButtonSpec& b : kButtons) new plates::TextButtonObj(this, b.handle, b.caption, b.x1, 440 - cap, b.x2, 466 - cap);
}

// Each global is cleared only while it still refers to this window. This runs before the members
// are destroyed, so UserObj is null by the time db_ frees the object.
FileManObj::~FileManObj() {
  if (draw::MouseTrap == hwnd() && hwnd() != 0) draw::MouseTrap = 0;
  if (UserObj == db_.get()) UserObj = nullptr;
}

void FileManObj::GetWindowClass(gui::WndClass& wc) {
  TDefWindow::GetWindowClass(wc);
  // This assignment replaces the style the base class built up, so the double-click flag has to be
  // named again.
  wc.style = gui::kCsByteAlignClient | gui::kCsByteAlignWindow | gui::kCsDblClks;
  wc.cursor = gui::Cursor::kNone;  // the program sets the pointer
  wc.has_background = false;
  wc.icon = "ICON_QVLOGO";
}

void FileManObj::SetupWindow() {
  TDefWindow::SetupWindow();
  // The window handle does not exist in the constructor, so the target for busy-pointer requests
  // can be set only here.
  draw::MouseTrap = hwnd();
  if (ListBox && ListBox->hwnd()) gui::SetFocus(ListBox->hwnd());
  // Another program's change shows within a second; an idle watch reads nothing.
  gui::SetTimer(hwnd(), kWatchTimer, kWatchMs);
  // Ends the program with exit code 1, and returns before the read-only check, which would be
  // pointless on a database that did not open.
  if (UserObj && UserObj->failed()) {
    // Without its database the window has nothing to show or change.
    Box("The user database cannot be opened: " + UserObj->failure().Message(), "Quorval User Manager",
        gui::kMbOk | gui::kMbIconHand);
    gui::PostQuitMessage(1);
    return;
  }
  if (UserObj && ReadOnlyDatabase(*UserObj)) {
    fd::ConsoleLine(std::string("qv_user: ") + kReadOnlyText + " (" + UserObj->DataPath() + "): nothing can be changed");
    Box(std::string(kReadOnlyText) + " (" + UserObj->DataPath() +
            "): the accounts are shown, but Delete, Create and the editor's Ok change nothing.",
        "Quorval User Manager", gui::kMbOk | gui::kMbIconExclamation);
  }
}

void FileManObj::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  using namespace draw;
  const gfx::Rect client = GetClientRect();
  const auto w = static_cast<int16_t>(client.Width());
  const auto h = static_cast<int16_t>(client.Height());
  const auto cap = static_cast<int16_t>(gui::GetSystemMetrics(gui::kSmCyCaption));
  SetDC(&dc);
  SetFixedPal();
  T_FBox(0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1), 7, 7);
  // The colours 103, 213 and 16 lie beyond the 16 entries that four bits can address, so shallow
  // displays get a single frame drawn with colours 15 and 8.
  if (W_RealScreenBPP > 4) {
    T_SBox(0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1), 15, 103, -1);
    T_SBox(1, 1, static_cast<int16_t>(w - 2), static_cast<int16_t>(h - 2), 213, 16, -1);
  } else {
    T_SBox(1, 1, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1), 15, 8, -1);
  }
  T_ISBox(7, 22, 625, static_cast<int16_t>(433 - cap), 8, 15, -1);
  T_SetFont(T_Fnt_TINY);
  T_Write(25, 4, 0, "#");
  T_Write(80, 4, 0, "Name");
  T_Write(270, 4, 0, "From");
  T_Write(490, 4, 0, "Access | Profile");
  DisposeFont();
  RestorePal();
  SetDC(nullptr);
}

// A case that returns has consumed the message; one that breaks passes it on to the base class.
// Activation does its check and is still passed on.
void FileManObj::HandleMessage(owl::Message& msg) {
  switch (msg.message) {
    case winbase::kWmButtonPressed: ButtonPressed(msg); return;
    case draw::kMsgHourMouse: TrapMouseOn(msg); return;
    case draw::kMsgCancelHourMouse: SetMouseOff(msg); return;
    case gui::kWmTimer:
      // Timer 0 is the one TrapMouseOn starts: the requested busy time is over.
      if (msg.wparam == 0) {
        TrapMouseOff();
        return;
      }
      if (msg.wparam == kWatchTimer) {
        FollowChanges();
        return;
      }
      break;
    case gui::kWmActivate:
      if (gui::LoWord(msg.wparam) != gui::kWaInactive) CheckReplaced();
      break;
    case gui::kWmKeyDown: {
      const auto vk = static_cast<uint16_t>(msg.wparam);
      // A negative key state means that the key is down.
      const bool ctrl = gui::GetKeyState(gui::kVkControl) < 0;
      if (vk == gui::kVkDelete) return Delete();
      if (vk == gui::kVkInsert) return Create();
      if (vk == 'F' && ctrl) return Find();
      // Two past F1 is F3.
      if (vk == gui::kVkF1 + 2) return FindNext();
      if (ListBox && ListBox->KeyDown(vk)) return;
      break;
    }
    default: break;
  }
  TDefWindow::HandleMessage(msg);
}

void FileManObj::ButtonPressed(owl::Message& msg) {
  const uint32_t id = msg.lparam;
  if (id == Crc("EXIT")) {
    gui::PostQuitMessage(0);
  } else if (id == Crc("FIND")) {
    Find();
  } else if (id == Crc("DELETE")) {
    Delete();
  } else if (id == Crc("CREATE")) {
    Create();
  }
}

// Capturing the mouse keeps clicks from the other windows while busy. The time in milliseconds is
// the low 16 bits of wparam, so 65535 is the longest. Either timer 0 or a cancel request ends it.
void FileManObj::TrapMouseOn(owl::Message& msg) {
  gui::SetCapture(hwnd());
  gui::SetTimer(hwnd(), 0, msg.wparam & 0xFFFF);
  draw::T_SetHour();
}

void FileManObj::SetMouseOff(owl::Message&) { TrapMouseOff(); }

void FileManObj::TrapMouseOff() {
  gui::ReleaseCapture();
  gui::KillTimer(hwnd(), 0);
  draw::T_SetPointer();
}

// The message loop runs while the box is open, so the watch timer or an activation can reopen the
// database. Callers must read UserObj again afterwards.
int FileManObj::Box(const std::string& text, const std::string& caption, uint32_t type) {
  // The operator is being asked: the pointer is no longer busy and the box gets the mouse.
  TrapMouseOff();
  return gui::MessageBox(hwnd(), text, caption, type);
}

void FileManObj::Find() {
  SearchStr = fd::String_UpCase(SearchStr);
  TrapMouseOff();
  owl::InputDialog dlg(this, "User Finder", "Name or Search String:", SearchStr.str(), kFindMax + 1);
  owl::Application* app = owl::Application::Current();
  // Cancelling leaves the previous search text in place for FindNext.
  if (!app || app->ExecDialog(&dlg) != gui::kIdOk) return;
  SearchStr = fd::String_UpCase(fd::ShortString(dlg.text()));
  SearchFrom(ListBox->Selected + 1);
}

void FileManObj::FindNext() {
  if (SearchStr.empty()) return Find();
  SearchFrom(ListBox->Selected + 1);
}

// A start too large for a 16-bit record number counts as not found instead of wrapping round to a
// low record. A hit past the end of the list is treated the same way.
void FileManObj::SearchFrom(int start) {
  const uint16_t found = UserObj && start < users::Notfound
                             ? UserObj->StrSearchRecord(static_cast<uint16_t>(start), SearchStr)
                             : users::Notfound;
  if (found == users::Notfound || found > ListBox->ListSize) {
    Box(kNotFoundText, "User Search", gui::kMbOk);
    return;
  }
  // Called on both sides of the assignment, so that it acts once for the old selection and once
  // for the new one.
  ListBox->DisplayLine();
  ListBox->Selected = found;
  ListBox->DisplayLine();
  // The list begins with record 1, so record 3 scrolls to position 2 and stands on top.
  ListBox->scroller()->ScrollTo(0, found - 1);
}

// Identifies the file by device and inode, since a file renamed over the path keeps the name but
// not the inode. A missing file gives the default value, and two such values compare equal.
FileManObj::FileId FileManObj::PathId() const {
  FileId id;
  if (!UserObj) return id;
  const std::optional<std::string> p = platform::fs::MapPath(UserObj->DataPath());
  struct stat st {};
  if (p && !p->empty() && ::stat(p->c_str(), &st) == 0) id = {true, st.st_dev, st.st_ino};
  return id;
}

// Asks the open descriptor, which stays with the old file after a replacement. A difference from
// PathId therefore means that the database object is reading an outdated file.
FileManObj::FileId FileManObj::OpenId() const {
  FileId id;
  struct stat st {};
  if (UserObj && UserObj->UserDatFile.IsOpen() && ::fstat(UserObj->UserDatFile.fd(), &st) == 0) {
    id = {true, st.st_dev, st.st_ino};
  }
  return id;
}

// The new object takes over even if its Init failed. UserObj must follow db_ at once, as the move
// destroys the object it pointed at, and known_ is updated in both cases so that a failure is
// reported once.
void FileManObj::Reopen() {
  auto fresh = std::make_unique<users::UserObject>();
  const bool ok = fresh->Init(index_dir_);
  db_ = std::move(fresh);
  UserObj = db_.get();
  known_ = PathId();
  if (ListBox) ListBox->Refresh();
  if (!ok) Box("The user database cannot be reopened: " + UserObj->failure().Message(), kManagerCaption, gui::kMbOk | gui::kMbIconHand);
}

bool FileManObj::CheckReplaced() {
  // Compared with the file last seen at the path, so that a file that cannot be opened is not
  // retried (and reported) at every activation.
  if (!UserObj || PathId() == known_) return false;
  Reopen();
  return true;
}

users::DatabaseWatch::Change FileManObj::FollowChanges() {
  using Change = users::DatabaseWatch::Change;
  const Change change = watch_ ? watch_->Poll() : Change::kNone;
  // An open question or editor keeps what it shows: its answer is checked against the file then.
  if (change == Change::kReplaced) {
    // Does nothing if an activation has already reopened the database, because known_ then matches
    // the path.
    CheckReplaced();
  } else if (change == Change::kWritten && ListBox) {
    ListBox->Refresh();  // rows are read at every paint
  }
  return change;
}

// ReadRec fills the shared UserInfo buffer, so the record is copied out as bytes for the later
// comparison. A record past the end, or one that cannot be read, stays marked absent.
FileManObj::Shown FileManObj::Snapshot(uint16_t record) {
  Shown shown;
  shown.file = OpenId();
  shown.record = record;
  if (UserObj && record < UserObj->GetMaxRecs() && UserObj->ReadRec(record)) {
    shown.present = true;
    users::UserToBytes(UserObj->UserInfo, shown.bytes);
  }
  return shown;
}

// Call it with the lock held, so that the answer still holds when the change runs. Absence is
// compared too: on an empty list Create asks about record 1 while GetMaxRecs is 1; if another
// program appends an account meanwhile, record 1 exists and the Yes no longer counts.
bool FileManObj::StillShown(const Shown& shown) {
  if (!UserObj || !shown.file.exists || OpenId() != shown.file || PathId() != shown.file) return false;
  const bool present = shown.record < UserObj->GetMaxRecs();
  if (present != shown.present) return false;
  if (!present) return true;
  if (!UserObj->ReadRec(shown.record)) return false;
  uint8_t now[users::kUserRecSize];
  users::UserToBytes(UserObj->UserInfo, now);
  return std::memcmp(now, shown.bytes, sizeof now) == 0;
}

void FileManObj::ShowCurrent() {
  if (OpenId() != PathId()) {
    Reopen();
  } else {
    // Without this, CheckReplaced could take the result of the window's own change for a
    // replacement and reopen the database needlessly.
    known_ = PathId();
    ListBox->Refresh();
  }
}

bool FileManObj::ConfirmAndChange(const char* question, const Shown& shown, const char* operation,
                                  const std::function<users::ChangeResult(users::UserObject&)>& change) {
  if (Box(question, kManagerCaption, gui::kMbYesNo | gui::kMbIconQuestion) != gui::kIdYes) return false;
  // The box ran the message loop: the database object may have been reopened meanwhile, so it is
  // taken anew here and never kept across a box.
  if (!UserObj) return false;
  // While another program holds the database the window repaints; the operator's input waits.
  users::ChangeLock lock = users::LockForChange(UserObj->BPath, users::DatabaseLock::WaitSetting(), gui::PumpPaints);
  if (!lock.held()) {
    Box(std::string(operation) + ": " + lock.error() + ".", kManagerCaption, gui::kMbOk | gui::kMbIconExclamation);
    return false;
  }
  if (!StillShown(shown)) {
    // Released before the list is reopened and the box waits for the operator.
    lock.Release();
    ShowCurrent();
    Box(kChangedMeanwhileText, kManagerCaption, gui::kMbOk | gui::kMbIconExclamation);
    return false;
  }
  draw::HourMouse(kBusyMs);
  const users::ChangeResult result = change(*UserObj);
  lock.Release();  // before any box: another program must not wait on the operator
  AfterChange(result, operation);
  draw::CancelHourMouse();
  // This can be true even when the result carries an error, as AfterChange's "done, but" text
  // shows.
  return result.changed;
}

// An error and a missing journal line are reported separately, so both boxes can appear. The list
// is brought up to date in either case, even after a failure.
void FileManObj::AfterChange(const users::ChangeResult& result, const char* operation) {
  if (!result.ok()) {
    const std::string what = result.changed ? std::string(operation) + " done, but " : std::string(operation) + " failed: ";
    // The operation is named once: the database's own message begins with its step's name.
    std::string error = result.error;
    // Only a prefix is removed: "Remove: disk full" after a Delete becomes "Delete failed: disk
    // full".
    for (const char* step : {"Create: ", "Remove: "})
      if (error.rfind(step, 0) == 0) error.erase(0, std::strlen(step));
    Box(what + error, kManagerCaption, gui::kMbOk | gui::kMbIconHand);
  }
  if (!result.journaled()) {
    fd::ConsoleLine("journal: " + result.journal_error);
    Box(JournalFailureText(operation, result.journal_error), kManagerCaption, gui::kMbOk | gui::kMbIconExclamation);
  }
  ShowCurrent();
}

bool FileManObj::RefuseReadOnly(const char* operation) {
  if (!UserObj || !ReadOnlyDatabase(*UserObj)) return false;
  Box(std::string(operation) + ": " + kReadOnlyText + " (" + UserObj->DataPath() + "). Nothing was changed.",
      kManagerCaption, gui::kMbOk | gui::kMbIconExclamation);
  return true;
}

// A replaced file is picked up first, so that the snapshot and the question concern the account
// the list now shows. The refusals come before the question, so the operator is not asked about
// something that cannot be done.
void FileManObj::Delete() {
  TrapMouseOff();
  CheckReplaced();
  if (ListBox->EditorOpen()) {
    Box(kEditorOpenText, kManagerCaption, gui::kMbOk | gui::kMbIconExclamation);
    return;
  }
  if (ListBox->ListSize < 1 || ListBox->Selected < 1) return;  // record 0 is never removed
  if (RefuseReadOnly("Delete")) return;
  const Shown shown = Snapshot(static_cast<uint16_t>(ListBox->Selected));
  // The change receives the database as a parameter, since the object current now may be replaced
  // while the question is open.
  ConfirmAndChange(kDeleteQuestion, shown, "Delete",
                   [&](users::UserObject& db) { return RemoveUser(db, shown.record); });
}

void FileManObj::Create() {
  TrapMouseOff();
  CheckReplaced();
  if (ListBox->EditorOpen()) {
    Box(kEditorOpenText, kManagerCaption, gui::kMbOk | gui::kMbIconExclamation);
    return;
  }
  if (!UserObj || UserObj->GetMaxRecs() == 0) return;  // no record 0 to keep in front
  if (RefuseReadOnly("Create")) return;
  // On an empty list the new account becomes record 1, behind record 0.
  const int at = std::clamp(ListBox->Selected, 1, static_cast<int>(UserObj->GetMaxRecs()));
  const Shown shown = Snapshot(static_cast<uint16_t>(at));
  if (ConfirmAndChange(kCreateQuestion, shown, "Create",
                       [&](users::UserObject& db) { return CreateUser(db, shown.record); })) {
    // The new account has the number it was inserted at, so selecting that row shows it.
    ListBox->Selected = at;
    ListBox->Refresh();
  }
}

}  // namespace qv::usermgr
