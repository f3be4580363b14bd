/*
 * Carries out changes to the user database and keeps the index, the archive of removed accounts
 * and the journal in step with them. LockForChange takes the exclusive lock, refuses a database
 * that should not be touched and clears leftover work files; the change functions take no lock
 * themselves. They report through ChangeResult, where changed can be true together with an error:
 * the account file was altered, but a later step such as the index failed. A journal that could
 * not be written is reported separately and does not undo the change.
 */
#include "users/accountchanges.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "users/archive.h"
#include "users/bulk.h"
#include "users/journal.h"
#include "users/transfer.h"
#include "platform/fs/fs.h"

namespace qv::users {

namespace {

ChangeResult Refused(std::string why, bool io_error = false) {
  ChangeResult r;
  r.error = std::move(why);
  r.io_error = io_error;
  return r;
}

// A failure with code 0 counts as a plain refusal, not as an I/O error.
ChangeResult Refused(const UserObject& db) { return Refused(db.failure().Message(), db.failure().code != 0); }

// The index follows the records' new numbers at once: the host looks accounts up through it.
std::string Reindexed(UserObject& db) {
  // FileSafe can fail as well as answer no, so failed() is asked before the answer is used. The
  // index is rebuilt only when the check itself worked and said no; an empty result means success.
  const bool safe = db.FileSafe();
  if (db.failed()) return db.failure().Message();
  if (!safe && !db.ReIndex()) return db.failure().Message();
  return {};
}

void Journal(ChangeResult& r, std::string_view dir, const std::vector<JournalLine>& lines) {
  r.journal_error = AppendJournal(dir, lines);
}

}  // namespace

std::string ReadOnlyProblem(std::string_view base_path) {
  const std::string dat = std::string(base_path) + "QV_USER.DAT";
  const std::optional<std::string> native = platform::fs::MapPath(dat);
  struct stat st {};
  // A missing file, a link or anything else that is not a regular file is no read-only problem and
  // is left to the later steps.
  if (!native || ::lstat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The mode bits are tested besides access(), because access() grants root writing even to a file
  // with mode 0444.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(native->c_str(), W_OK) != 0) {
    return dat + " is read-only; nothing was changed";
  }
  return {};
}

namespace {

// "QV_USER.CRC.~PID.N" and "QV_USER.DEL.~PID.N": what an atomic replacement writes before its rename.
bool IsReplacementTemp(std::string_view name) {
  // Matching files get deleted, so the whole name must fit: "QV_USER.CRC.~812.3" does, while
  // "~.3", "~812.", "~8a.3" and "~8.1.3" after the same stem do not.
  for (std::string_view stem : {"QV_USER.CRC.~", "QV_USER.DEL.~"}) {
    if (name.substr(0, stem.size()) != stem) continue;
    std::string_view rest = name.substr(stem.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) return false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (i != dot && (rest[i] < '0' || rest[i] > '9')) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> LeftoverWorkFiles(std::string_view base_path) {
  std::vector<std::string> found;
  const std::string base(base_path);
  // Mapped only to find the native directory; the file itself need not exist.
  const std::optional<std::string> native = platform::fs::MapPath(base + "QV_USER.TMP");
  if (!native) return found;
  const std::string dir = platform::fs::NativeDirOf(*native);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "QV_USER.TMP" || name == "QV_USER.CTM" || IsReplacementTemp(name)) names.emplace_back(name);
  }
  ::closedir(d);
  // readdir gives no fixed order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A directory under such a name is not ours: it is left for the change to report.
    struct stat st {};
    // lstat looks at a link itself and not its target, so a link is listed even when it points
    // nowhere.
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      found.push_back(base + name);
    }
  }
  return found;
}

std::string OnlyCopyProblem(std::string_view base_path) {
  const std::string base(base_path);
  const std::optional<std::string> dat = platform::fs::MapPath(base + "QV_USER.DAT");
  const std::optional<std::string> tmp = platform::fs::MapPath(base + "QV_USER.TMP");
  struct stat st {};
  // Only ENOENT proves that the file is missing. After any other error, such as a directory that
  // may not be searched, no claim is made.
  if (!dat || !tmp || ::lstat(dat->c_str(), &st) == 0 || errno != ENOENT) return {};
  // An empty work file holds no records worth keeping. From here on st describes the work file,
  // whose size goes into the message.
  if (::lstat(tmp->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  return base + "QV_USER.DAT is missing while " + base + "QV_USER.TMP holds " + std::to_string(st.st_size) +
         " bytes, which may be the only copy of the records (a change that stopped before its rename): rename it to "
         "QV_USER.DAT, or remove it, and try again; nothing was changed";
}

// The order matters. The lock comes first, so that the work files found belong to no change still
// running under it. On a refusal the lock is released or was never held, and refusal.error says
// why.
ChangeLock LockForChange(std::string_view base_path, std::chrono::milliseconds wait, const std::function<void()>& waiting) {
  ChangeLock c;
  c.lock = DatabaseLock::Acquire(base_path, LockMode::kExclusive, wait, waiting);
  if (!c.lock.held()) {
    c.refusal.busy = c.lock.status() == DatabaseLock::Status::kBusy;
    c.refusal.io_error = !c.refusal.busy;
    c.refusal.error = c.lock.error() + "; nothing was changed";
    return c;
  }
  if (std::string why = ReadOnlyProblem(base_path); !why.empty()) {
    c.lock.Release();
    c.refusal.error = std::move(why);
    return c;
  }
  // Must come before the clean-up below, which deletes QV_USER.TMP and with it what may be the
  // only copy of the records.
  if (std::string why = OnlyCopyProblem(base_path); !why.empty()) {
    c.lock.Release();
    c.refusal.error = std::move(why);
    return c;
  }
  // A killed import or undelete leaves a work file as large as the database.
  for (const std::string& path : LeftoverWorkFiles(base_path)) {
    // A file that cannot be deleted does not stop the change from going ahead.
    if (const std::optional<std::string> native = platform::fs::MapPath(path)) ::unlink(native->c_str());
  }
  return c;
}

ChangeResult RemoveAccount(UserObject& db, uint16_t rec, std::string_view program) {
  const uint16_t count = db.GetMaxRecs();
  // The count includes record 0, so 4 records allow 1 to 3.
  if (rec < 1 || rec >= count) {
    return Refused("record " + std::to_string(rec) + " is out of range" +
                   (count > 1 ? " (1 to " + std::to_string(count - 1) + ")" : " (there is no account)"));
  }
  if (!db.ReadRec(rec)) return Refused(db.DataPath() + ": record " + std::to_string(rec) + " could not be read");
  // Copied because UserInfo is the database's working buffer, and the name is still needed for the
  // journal after the record is gone.
  const UserType removed = db.UserInfo;
  uint8_t bytes[kUserRecSize];
  UserToBytes(removed, bytes);
  // One time for both the archive entry and the journal line, so that the two agree.
  const std::time_t now = std::time(nullptr);
  int64_t archive_size = 0;
  // Without its copy in the archive the account could not come back: no removal then.
  if (std::string why = AppendArchive(db.BPath, now, rec, bytes, &archive_size); !why.empty()) {
    return Refused("the account could not be archived, so it was not removed: " + why, true);
  }
  if (!db.Remove(rec)) {
    // Takes the new entry out of the archive again, since the account is still in the database.
    CutArchive(db.BPath, archive_size);
    return Refused(db);
  }
  ChangeResult r;
  r.changed = true;
  r.record = rec;
  // The account is already gone at this point, so an index error is reported along with changed
  // and does not turn the result into a refusal.
  r.error = Reindexed(db);
  r.io_error = !r.error.empty();
  JournalLine line;
  line.time = JournalTime(now);
  line.program = std::string(program);
  line.operation = "remove";
  line.record = rec;
  line.name = FieldText(removed.Name).str();
  Journal(r, db.BPath, {line});
  return r;
}

ChangeResult CreateAccount(UserObject& db, uint16_t rec, std::string_view program) {
  const uint16_t count = db.GetMaxRecs();
  // Unlike a removal, the number may equal the count, which is the place right after the last
  // record: 4 records allow 1 to 4.
  if (rec < 1 || rec > count) {
    return Refused("record " + std::to_string(rec) + " is out of range (1 to " + std::to_string(count) + ")");
  }
  if (!db.Create(rec)) return Refused(db);
  ChangeResult r;
  r.changed = true;
  r.record = rec;
  r.error = Reindexed(db);
  r.io_error = !r.error.empty();
  JournalLine line;
  line.time = JournalTime(std::time(nullptr));
  line.program = std::string(program);
  line.operation = "create";
  line.record = rec;
  Journal(r, db.BPath, {line});
  return r;
}

// The caller puts the new values into UserInfo and passes the old ones as before; the journal
// lines come from comparing the two.
ChangeResult WriteAccount(UserObject& db, uint16_t rec, const UserType& before, std::string_view program,
                          std::string_view operation) {
  // Taken before the write, so the journal compares what was handed in, whatever the write does to
  // the buffer.
  const UserType after = db.UserInfo;
  if (!db.WriteRec(rec)) return Refused(db);
  ChangeResult r;
  r.changed = true;
  r.record = rec;
  Journal(r, db.BPath, ChangeLines(program, operation, rec, before, after, std::time(nullptr)));
  return r;
}

// Writes to the journal only. The result says changed on the caller's word that the edit is
// already in the file.
ChangeResult JournalEdit(std::string_view dir, std::string_view program, uint16_t rec, const UserType& before,
                         const UserType& after) {
  ChangeResult r;
  r.changed = true;
  r.record = rec;
  Journal(r, dir, ChangeLines(program, "edit", rec, before, after, std::time(nullptr)));
  return r;
}

ChangeResult UndeleteAccount(UserObject& db, uint32_t number, std::optional<uint16_t> at, std::string_view program) {
  std::vector<ArchivedAccount> entries;
  std::vector<uint32_t> damaged;
  if (std::string why = ReadArchive(db.BPath, &entries, &damaged); !why.empty()) return Refused(why, true);
  // The highest entry number in use, whether readable or damaged; both lists must be in ascending
  // order for back() to give it. With entries 1, 2 and 4 readable and 3 and 5 damaged it is 5.
  const uint32_t slots = entries.empty() && damaged.empty()
                             ? 0
                             : std::max(entries.empty() ? 0 : entries.back().number, damaged.empty() ? 0 : damaged.back());
  if (number < 1 || number > slots) {
    return Refused("there is no archived account " + std::to_string(number) +
                   (slots == 0 ? " (the archive is empty)" : " (1 to " + std::to_string(slots) + ")"));
  }
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const ArchivedAccount& a) { return a.number == number; });
  // The number is within range but not among the readable entries, so it belongs to a damaged one.
  if (found == entries.end()) {
    return Refused(ArchivePath(db.BPath) + ": archived account " + std::to_string(number) +
                   " is damaged (no entry mark) and cannot be put back; nothing was changed");
  }
  const ArchivedAccount& entry = *found;
  const uint16_t count = db.GetMaxRecs();
  // Without a wanted place the account goes after the last record.
  const uint16_t rec = at.value_or(count);
  if (rec < 1 || rec > count) {
    return Refused("record " + std::to_string(rec) + " is out of range (1 to " + std::to_string(count) + ")");
  }
  UserType account;
  UserFromBytes(entry.record, account);
  // The account arrives whole in one replacement: a kill leaves the old file or the new one.
  if (!db.Insert(rec, account)) return Refused(db);
  db.UserInfo = account;
  ChangeResult r;
  r.record = rec;
  r.changed = true;
  r.error = Reindexed(db);
  r.io_error = !r.error.empty();
  // The archive entry goes last, and only once account and index are in place. A failure on the
  // way leaves the account in both places, never in neither.
  if (r.error.empty()) {
    if (std::string why = DropArchived(db.BPath, number); !why.empty()) {
      r.io_error = true;
      r.error = "the account is back as record " + std::to_string(rec) +
                ", but could not be taken out of the archive: " + why;
    }
  }
  JournalLine line;
  line.time = JournalTime(std::time(nullptr));
  line.program = std::string(program);
  line.operation = "undelete";
  line.record = rec;
  line.name = FieldText(db.UserInfo.Name).str();
  Journal(r, db.BPath, {line});
  return r;
}

// The plan is used by two threads at once, Journal() on one and Source() on the other, so neither
// may change state that the other reads.
ChangeResult ImportAccounts(UserObject& db, const ImportPlan& plan, std::string_view base) {
  // The journal's text is made while the new file goes to the disk.
  std::string journal;
  std::thread formatter;
  bool in_background = false;
  try {
    formatter = std::thread([&] { journal = plan.Journal(); });
    // Reached only when the thread has started. If the system cannot start one, the constructor
    // throws, and the text is made after the replacement instead.
    in_background = true;
  } catch (const std::system_error&) {
  }
  IoFailure failure;
  const bool replaced = ReplaceAllRecords(db, plan.Source(base), &failure);
  // Comes before any return: the thread writes to a local string, and destroying a std::thread
  // that has not been joined ends the program.
  if (formatter.joinable()) formatter.join();
  // The journal text is dropped here, so a failed import leaves no trace in the journal.
  if (!replaced) return Refused(failure.Message(), failure.code != 0);
  if (!in_background) journal = plan.Journal();
  ChangeResult r;
  r.changed = true;
  r.journal_error = AppendJournalText(db.BPath, journal);
  return r;
}

}  // namespace qv::users
