// The record editor's side of the user list: opening the tabbed form on the selected account,
// writing the form's values back on OK, discarding them on Cancel.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/console.h"
#include "foundation/ramfile.h"
#include "foundation/sysstr.h"
#include "platform/gui/gui.h"
#include "platform/owl/application.h"
#include "plates/mulplate.h"
#include "usermgr/filemanwin.h"
#include "usermgr/recordeditor.h"
#include "usermgr/userlist.h"
#include "users/accountchanges.h"
#include "users/dblock.h"
#include "users/fields.h"
#include "users/userdb.h"
#include "users/varproc.h"

namespace qv::usermgr {

namespace fnd = foundation;
namespace gui = platform::gui;

namespace {

constexpr char kListName[] = "TEMP";
constexpr char kCaption[] = "User Record #";
constexpr char kChangedCaption[] = "Record changed";
constexpr char kNotWrittenCaption[] = "Record not written";

// What the open editor was started on, to tell on OK whether anyone changed the account or the
// file under it meanwhile. There is one list and at most one editor.
struct OpenedRecord {
  uint8_t bytes[users::kUserRecSize] = {};
  std::vector<std::string> shown;  // the form's export lines as it opened
  dev_t dev = 0;
  ino_t ino = 0;
};
OpenedRecord g_opened;

bool PathIdentity(const std::string& path, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

bool OpenIdentity(const platform::fs::File& f, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (!f.IsOpen() || ::fstat(f.fd(), &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

// The data file the database holds open is still the one at its path, and the one the editor
// was opened on.
bool SameDataFile(users::UserObject& db) {
  dev_t path_dev = 0, open_dev = 0;
  ino_t path_ino = 0, open_ino = 0;
  if (!PathIdentity(db.UserDatFile.native_path(), &path_dev, &path_ino)) return false;
  if (!OpenIdentity(db.UserDatFile, &open_dev, &open_ino)) return false;
  return path_dev == open_dev && path_ino == open_ino && path_dev == g_opened.dev && path_ino == g_opened.ino;
}

std::string RecordText(uint16_t rec) { return kCaption + std::to_string(rec); }

void CloseEditor(ManScrollAreaObj& list) {
  delete list.MulPlate;
  list.MulPlate = nullptr;
  list.MulHand = static_cast<decltype(list.MulHand)>(65535);
}

}  // namespace

void WritePlateList(const std::string& util_dir) {
  const fnd::ShortString name = fnd::ShortString(kListName) + ".RES";
  // A list left behind by an editor that never read it would shadow the new one.
  while (fnd::FindFile(name) != -1) fnd::RamCloseFile(name);
  fnd::FileObj f = fnd::RamOpenFile(name, 1024, 1, 8192);
  f->RF_WriteLn("USEOK=Ok");
  f->RF_WriteLn("USECANCEL=Cancel");
  f->RF_WriteLn("TEMPLATE=Account," + util_dir + "ADDRESS.DES");
  f->RF_WriteLn("TEMPLATE=Access," + util_dir + "ACCESS.DES");
  f->RF_WriteLn("TEMPLATE=Stats," + util_dir + "Stats.DES");
}

std::vector<std::string> ExportLines(const std::string& file_name) {
  std::vector<std::string> lines;
  fnd::FileObj f = fnd::GetFileHandle(file_name);
  if (!f) return lines;
  f->RF_Seek(0);
  while (!f->RF_EOF()) {
    fnd::ShortString line;
    f->RF_ReadLn(line);
    if (!fnd::String_Clean(line).empty()) lines.push_back(line.str());
  }
  return lines;
}

int ApplyExport(const std::string& file_name, const std::vector<std::string>* shown) {
  fnd::FileObj f = fnd::GetFileHandle(file_name);
  if (!f) return 0;
  int applied = 0;
  size_t index = 0;
  f->RF_Seek(0);
  while (!f->RF_EOF()) {
    fnd::ShortString line;
    f->RF_ReadLn(line);
    if (fnd::String_Clean(line).empty()) continue;
    // A control left as it opened keeps the stored bytes: its text is the value as shown ({NAME}
    // expanded, capitals, cut), which written back would alter the record.
    const bool untouched = shown && index < shown->size() && (*shown)[index] == line.str();
    ++index;
    if (untouched) continue;
    const fnd::ShortString name = fnd::String_UpCase(fnd::RipString(line)), value = fnd::String_Clean(line);
    // A date is shown without its time of day: one left as shown keeps the stored time, where
    // SetVar would make it one minute past midnight (an expiry could come a day early).
    const users::RecordField* field = users::FindRecordField(name.view());
    if (field && field->kind == users::FieldKind::kDate && fnd::String_Clean(users::GetVar(name)) == value) continue;
    users::SetVar(name, value);
    ++applied;
  }
  return applied;
}

bool ManScrollAreaObj::EditorOpen() const {
  // The handle is 16 bits wide; the object's own handle counts too once window numbers outgrow it.
  return (MulHand != 65535 && gui::IsWindow(MulHand)) ||
         (MulPlate != nullptr && MulPlate->hwnd() != 0 && gui::IsWindow(MulPlate->hwnd()));
}

namespace {

// An editor this list made is open: OK and Cancel have something to act on.
bool Editing(const ManScrollAreaObj& list) {
  return list.MulPlate != nullptr && list.MulPlate->hwnd() != 0 && gui::IsWindow(list.MulPlate->hwnd());
}

}  // namespace

void ManScrollAreaObj::WMLButtonDblClk(owl::Message&) {
  if (EditorOpen()) return;
  CloseEditor(*this);  // an object whose window went away by other means
  if (!UserObj || Selected < 1) return;
  const uint16_t rec = static_cast<uint16_t>(Selected);
  if (!UserObj->ReadRec(rec)) {
    // Opening on whatever the buffer last held would let OK write another account over this one.
    gui::MessageBox(hwnd(), "Record #" + std::to_string(rec) + " cannot be read from " + UserObj->DataPath() + ".",
                    "User Manager", gui::kMbOk | gui::kMbIconExclamation);
    return;
  }
  EdRec = rec;
  UserObj->ToActiveUser();
  users::UserToBytes(UserObj->UserInfo, g_opened.bytes);
  if (!OpenIdentity(UserObj->UserDatFile, &g_opened.dev, &g_opened.ino)) {
    g_opened.dev = 0;  // matches no file: OK then refuses rather than guess
    g_opened.ino = 0;
  }

  WritePlateList(fnd::QV_GetDir("QVUTILDIR").str());
  MulPlate = new plates::MulPlateObj(this, kListName);
  MulPlate->attr.title = RecordText(rec);
  owl::Application* app = owl::Application::Current();
  if (!(app ? app->MakeWindow(MulPlate) : MulPlate->Create())) {
    CloseEditor(*this);
    return;
  }
  MulPlate->SetCaption(RecordText(rec));
  MulHand = static_cast<uint16_t>(MulPlate->hwnd());
  const fnd::ShortString initial = fnd::ShortString(MulPlate->GetExport()) + ".DAT";
  g_opened.shown = ExportLines(initial.str());
  fnd::RamCloseFile(initial);
}

void ManScrollAreaObj::PlateOK(owl::Message&) {
  if (!Editing(*this) || !UserObj) return;

  const fnd::ShortString export_file = fnd::ShortString(MulPlate->GetExport()) + ".DAT";
  ApplyExport(export_file.str(), &g_opened.shown);
  fnd::RamCloseFile(export_file);

  // The record the write may replace: as read when the editor opened, or as the operator last
  // agreed to overwrite it.
  uint8_t expected[users::kUserRecSize];
  std::memcpy(expected, g_opened.bytes, sizeof expected);
  for (;;) {
    // Every box runs the message loop, which may reopen the database: the object is looked up
    // anew after each one and nothing of it is kept across.
    if (!Editing(*this) || !UserObj) return;
    const gui::Hwnd editor = MulPlate->hwnd();
    users::ChangeLock lock = users::LockForChange(UserObj->BPath, users::DatabaseLock::WaitSetting(), gui::PumpPaints);
    if (!lock.held()) {
      gui::MessageBox(editor, lock.error() + "; the editor keeps its values.", kNotWrittenCaption,
                      gui::kMbOk | gui::kMbIconExclamation);
      return;
    }
    users::UserObject& db = *UserObj;
    if (!SameDataFile(db)) {
      lock.Release();
      gui::MessageBox(editor,
                      db.DataPath() + " has been replaced since this record was opened, so its records may "
                      "have been renumbered. Nothing was written; cancel and open the account again.",
                      kNotWrittenCaption, gui::kMbOk | gui::kMbIconExclamation);
      return;
    }
    if (!db.ReadRec(EdRec)) {
      lock.Release();
      gui::MessageBox(editor, "Record #" + std::to_string(EdRec) + " can no longer be read from " + db.DataPath() +
                                  ". Nothing was written.",
                      kNotWrittenCaption, gui::kMbOk | gui::kMbIconExclamation);
      return;
    }
    if (ReadOnlyDatabase(db)) {
      lock.Release();
      gui::MessageBox(editor, std::string(kReadOnlyText) + " (" + db.DataPath() + "). Nothing was written; the editor keeps its values.",
                      kNotWrittenCaption, gui::kMbOk | gui::kMbIconExclamation);
      return;
    }
    uint8_t stored[users::kUserRecSize];
    users::UserToBytes(db.UserInfo, stored);
    if (std::memcmp(stored, expected, sizeof stored) != 0) {
      lock.Release();  // nobody waits on the operator's answer
      const int answer = gui::MessageBox(
          editor, "Another program has changed record #" + std::to_string(EdRec) +
                      " since the editor opened it. Overwrite it with the values shown here?",
          kChangedCaption, gui::kMbYesNo | gui::kMbIconQuestion);
      if (answer != gui::kIdYes) return;
      // The Yes is for the record as the question found it; a further change asks again.
      std::memcpy(expected, stored, sizeof expected);
      continue;
    }

    // Journalled field by field against the record as it is stored now.
    const users::UserType before = db.UserInfo;
    db.FromActiveUser();
    const users::ChangeResult written = users::WriteAccount(db, EdRec, before, users::kProgramManager, "edit");
    if (!written.changed) {
      // Whatever reached the file is the stored record now; a retry compares against that.
      if (db.ReadRec(EdRec)) users::UserToBytes(db.UserInfo, g_opened.bytes);
    }
    const users::IoFailure failure = db.failure();
    const std::string data_path = db.DataPath();
    lock.Release();
    if (!written.journaled()) {
      fnd::ConsoleLine("journal: " + written.journal_error);
      gui::MessageBox(editor, JournalFailureText("Ok", written.journal_error), "User Manager",
                      gui::kMbOk | gui::kMbIconExclamation);
    }
    if (!written.changed) {
      gui::MessageBox(editor,
                      "Record #" + std::to_string(EdRec) + " could not be written to " + failure.file + ": " +
                          (failure.code ? std::strerror(failure.code) : failure.detail) + ". The editor keeps its values.",
                      kNotWrittenCaption, gui::kMbOk | gui::kMbIconHand);
      return;
    }
    break;
  }
  // The edited account's row may no longer be the selected one.
  Invalidate(false);
  CloseEditor(*this);
}

void ManScrollAreaObj::PlateCancel(owl::Message&) {
  if (MulPlate) CloseEditor(*this);
}

}  // namespace qv::usermgr
