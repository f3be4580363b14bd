// Changes to accounts as both programs make them: each change to the database first, then its
// line in the journal (QV_USER.LOG); a removed account goes to the archive (QV_USER.DEL) before the
// database is replaced. The User Manager calls these for Delete, Create and the editor's OK, qvuser
// for its commands.
//
// A change that worked stays done even when its journal line cannot be written: the result then
// says so in `journal_error`, for the program to show.
//
// The User Manager: Delete calls RemoveAccount(db, Selected, kProgramManager) in place of Remove,
// Create calls CreateAccount(db, Selected, kProgramManager) in place of Create (both refuse record
// 0 and bring the index up to date at once); the editor's OK keeps the record as it was read when
// the editor opened and, after applying the values and FromActiveUser, calls
// WriteAccount(db, EdRec, that_record, kProgramManager, "edit") in place of WriteRec. Each of the
// three first takes `LockForChange(db.BPath)` and holds it until the call has returned; refused, it
// shows `refusal.error` and changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "users/dblock.h"
#include "users/userdb.h"

namespace qv::users {

constexpr std::string_view kProgramTool = "qvuser";
constexpr std::string_view kProgramManager = "qv_user";

struct ChangeResult {
  bool changed = false;       // the database holds the change
  std::string error;          // why the change failed or was refused; empty when it worked
  bool io_error = false;      // `error` came from the system (a disk, a file), not from the request
  std::string journal_error;  // the change worked, but its journal line could not be written
  uint16_t record = 0;        // the record the change ended at (undelete: where it landed)
  bool busy = false;          // refused because another program held the database's lock

  bool ok() const { return changed && error.empty(); }
  bool journaled() const { return journal_error.empty(); }
};

// Archives record `rec` (1 to N-1), removes it, brings the index up to date, journals "remove".
// Nothing changes when the record cannot be read or archived.
ChangeResult RemoveAccount(UserObject& db, uint16_t rec, std::string_view program);

// Inserts a blank record as record `rec` (1 to N), brings the index up to date, journals "create".
ChangeResult CreateAccount(UserObject& db, uint16_t rec, std::string_view program);

// Writes `db.UserInfo` as record `rec` and journals one line per field that differs from `before`
// (`operation`: "edit" for the editor's OK, "set" for qvuser).
ChangeResult WriteAccount(UserObject& db, uint16_t rec, const UserType& before, std::string_view program,
                          std::string_view operation);

// Journals an edit the caller has already written: one "edit" line per changed field.
ChangeResult JournalEdit(std::string_view dir, std::string_view program, uint16_t rec, const UserType& before,
                         const UserType& after);

// A change's hold on the database. Every change takes it before it reads what it changes and keeps
// it until its last rename or write is done (the User Manager: around RemoveAccount, CreateAccount
// and WriteAccount, the reread of the record it checks included). Held, the database is known to be
// writable and the work files a killed change left behind are gone.
struct ChangeLock {
  DatabaseLock lock;
  ChangeResult refusal;  // why not, when not held: busy (kBusyText), read-only, or the lock file
  bool held() const { return lock.held(); }
  const std::string& error() const { return refusal.error; }
  void Release() { lock.Release(); }
};
// `base_path` as UserObject::BPath holds it.
// `waiting` as for DatabaseLock::Acquire.
ChangeLock LockForChange(std::string_view base_path, std::chrono::milliseconds wait = DatabaseLock::WaitSetting(),
                         const std::function<void()>& waiting = {});
// Work files that only a change that did not finish leaves behind (QV_USER.TMP, QV_USER.CTM, and
// the temporary files of an index or archive replacement), as paths under `base_path`. Only while
// the lock is held for a change are they known to be nobody's.
std::vector<std::string> LeftoverWorkFiles(std::string_view base_path);
// Why no change may start: QV_USER.DAT is missing and a QV_USER.TMP with records is there, which a
// program that deletes the data file before renaming its work file may have left as the only copy.
// Empty otherwise.
std::string OnlyCopyProblem(std::string_view base_path);
// "DIR/QV_USER.DAT is read-only" when the data file exists and may not be written (its mode allows
// no writing, which holds for root too, or the system refuses it); empty otherwise.
std::string ReadOnlyProblem(std::string_view base_path);

struct ImportPlan;
// Writes an import planned over `base` (the records as they were read) in one replacement of the
// data file, then journals its changes under the plan's operation ("import", or "set" for one
// change to many accounts).
ChangeResult ImportAccounts(UserObject& db, const ImportPlan& plan, std::string_view base);

// Puts archived account `number` back as record `at` (default: after the last record) in one
// replacement of the data file; the archive loses the entry only after that has worked.
ChangeResult UndeleteAccount(UserObject& db, uint32_t number, std::optional<uint16_t> at, std::string_view program);

}  // namespace qv::users
