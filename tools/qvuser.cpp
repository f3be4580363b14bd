// qvuser: the user database from the command line, on the same code as the User Manager.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config.h"
#include "foundation/files.h"
#include "foundation/sysstr.h"
#include "foundation/version.h"
#include "platform/fs/fs.h"
#include "platform/fs/mapped.h"
#include "tools/browse/terminal.h"
#include "users/accountchanges.h"
#include "users/archive.h"
#include "users/bulk.h"
#include "users/bulkset.h"
#include "users/fields.h"
#include "users/journal.h"
#include "users/listline.h"
#include "users/namecheck.h"
#include "users/transfer.h"
#include "users/userdb.h"
#include "users/varproc.h"
#include "users/where.h"

namespace {

using qv::foundation::ShortString;
using qv::users::UserObject;

// Carries out one user database command per run. RunTool settles the command line first, then
// finds the directory, takes the lock the command needs, opens the database and calls one command
// function, whose result becomes the exit status. Usage, Failed and Reported each turn a problem
// into a line on standard error and the matching status. Import and set with conditions share one
// path: read all records, make a plan in memory, print its differences, then apply it with
// ImportAccounts. Listings go through Out, and main checks at the end that standard output was
// really written.
constexpr int kOk = 0;
constexpr int kNotFound = 1;  // also: check found a problem
constexpr int kUsage = 2;
constexpr int kIoError = 3;
constexpr int kBusy = 4;  // another program held the database's lock for the whole wait

// This text is kept in step by hand with the option chain and the kShapes table in RunTool;
// neither is made from the other.
constexpr const char* kHelp =
    "Usage: qvuser [--dir DIR | CFG=HOME] COMMAND [ARGUMENTS]\n"
    "       qvuser --help | --version\n"
    "\n"
    "The user database QV_USER.DAT and its index QV_USER.CRC in DIR, or in the INDEXDIR\n"
    "directory of HOME/QV_DIRS.INI; with neither, that of the program's own directory when\n"
    "QV_DIRS.INI stands there. Record 0 is reserved; accounts are records 1 to N-1.\n"
    "\n"
    "Commands:\n"
    "  list [--json] [--where EXPR]... [--show-password]\n"
    "                                 every account: number, name, city, access, profile;\n"
    "                                 with --where only those meeting every EXPR: VAR=TEXT,\n"
    "                                 VAR~TEXT (contains, any case), VAR>=N, VAR<=N, VAR<N,\n"
    "                                 VAR>N (numbers as numbers, dates as m/d/yyyy); a\n"
    "                                 condition on U_PASS needs --show-password\n"
    "  show N [--json] [--show-password]\n"
    "                                 the user variables of record N (password masked)\n"
    "  find TEXT [--from N]           first record from N (default 1) whose name or handle\n"
    "                                 contains TEXT, ignoring case\n"
    "  create N                       insert a blank record as record N (1 <= N <= count)\n"
    "  remove N                       delete record N (1 <= N < count); a copy goes to the\n"
    "                                 archive QV_USER.DEL\n"
    "  set N VAR=VALUE [VAR=VALUE...]\n"
    "                                 change user variables of record N (U_NAME, U_PASS, ...)\n"
    "  set --where EXPR [--where EXPR]... VAR=VALUE [VAR=VALUE...] [--dry-run] [--yes]\n"
    "                                 change them on every account meeting each EXPR (as in\n"
    "                                 list; U_PASS needs --show-password) in one replacement\n"
    "                                 of the database, showing the differences as import\n"
    "                                 does; --dry-run writes nothing. No account met: exit 1.\n"
    "                                 More than half of the accounts, with standard input a\n"
    "                                 terminal: asks first, unless --yes\n"
    "  deleted [--json]               the archived accounts: number, time, old record, name\n"
    "  undelete K [--at N]            put archived account K back as record N (default: last)\n"
    "  log [--record N] [--since DATE] [--json]\n"
    "                                 the change journal QV_USER.LOG (DATE: YYYY-MM-DD or\n"
    "                                 YYYY-MM-DDTHH:MM[:SS], local time)\n"
    "  export [--csv|--json] [--show-password] [FILE]\n"
    "                                 every account with every variable (stdout without FILE)\n"
    "  import FILE [--dry-run] [--blank-passwords]\n"
    "                                 apply the differences of an export (by record number;\n"
    "                                 new records appended) and show them; --dry-run writes\n"
    "                                 nothing. FILE - reads stdin. A masked password keeps the\n"
    "                                 stored one; where there is none (an export without\n"
    "                                 --show-password into a new database) the import is\n"
    "                                 refused unless --blank-passwords leaves them empty.\n"
    "  reindex                        rebuild the name index\n"
    "  check [--strict]               verify the index against the records, and warn of\n"
    "                                 accounts the index cannot tell apart; changes nothing\n"
    "  browse                         the accounts on the terminal: list, find, open and edit,\n"
    "                                 delete, create, the archive and the journal (? there\n"
    "                                 shows the keys)\n"
    "\n"
    "Changes are written to the journal QV_USER.LOG. Records move when one is created or\n"
    "removed: do not change accounts while the host is online.\n"
    "\n"
    "One change at a time: create, remove, set, import, undelete and reindex hold the lock\n"
    "QV_USER.LCK while they work, and wait up to 10 seconds (QV_DB_LOCK_WAIT_MS) for another\n"
    "program's change to finish (set --where keeps it while it asks); export, check and the\n"
    "dry runs share the lock with each other.\n"
    "\n"
    "Exit status: 0 done; 1 nothing found (no account met set --where, or its question was\n"
    "not answered yes: nothing was written), or check found a problem (or, with --strict, a\n"
    "warning); 2 bad usage, bad input, a record number out of range, or a database the\n"
    "operation refuses to work on; 3 an I/O error, also when the change was made but its\n"
    "journal line could not be written; 4 the user database is busy (another program's\n"
    "change held it for the whole wait), nothing was changed.\n";

// Returns the status as well as printing, so a caller can leave with a single return statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "qvuser: %s\nTry 'qvuser --help'.\n", message.c_str());
  return kUsage;
}

// A failure with code 0 ends with the status for bad input or a refused database; with any other
// code it counts as an I/O error.
int Failed(const qv::users::IoFailure& f) {
  std::fprintf(stderr, "qvuser: %s\n", f.Message().c_str());
  return f.code == 0 ? kUsage : kIoError;
}

// A record number: decimal digits only, within [low, high].
std::optional<uint32_t> ParseRecord(std::string_view s, uint32_t low, uint32_t high) {
  // At most six digits keep v at or below 999999, so the arithmetic below cannot overflow. Leading
  // zeros count towards the length: "007" gives 7, but "0000007" is refused.
  if (s.empty() || s.size() > 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  // Both bounds are included. When high is below low, as with 1 and 0 for a database without
  // accounts, every number is refused.
  if (v < low || v > high) return std::nullopt;
  return v;
}

// Text for a terminal: control bytes, which would break the line, shown as '?'.
std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Tabs and line ends are replaced too, so a stored value cannot add a column or a line to a
    // listing. Bytes from 0x80 up pass unchanged.
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

// A JSON string in which every byte is one character (U+0000 to U+00FF).
std::string Json(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // below, hence the conversion.
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04X", b);
          out += esc;
        } else if (b < 0x80) {
          out += c;
        } else {
          // The character is written as two bytes of UTF-8. For 0xE9 the upper bits give 0xC0 | 3
          // = 0xC3 and the lower six give 0x80 | 0x29 = 0xA9.
          out += static_cast<char>(0xC0 | (b >> 6));
          out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
  }
  out += '"';
  return out;
}

// Gathers standard output in a string and passes it on in pieces of about 64 KiB. The destructor
// passes on the rest, so an early return loses nothing. Code that writes to standard error, or to
// standard output by another way, calls Flush first to keep the order. A failed write is not
// noticed here but by main, through the error state of stdout.
class Out {
 public:
  ~Out() { Flush(); }
  Out& operator<<(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= 1 << 16) Flush();
    return *this;
  }
  Out& operator<<(uint32_t n) {
    // A 32-bit number has at most ten digits, so to_chars always has room and its error code need
    // not be looked at.
    char digits[16];
    return *this << std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
  }
  // `s` as Printable gives it, without a string of its own: an import shows a line per change.
  Out& Shown(std::string_view s) {
    // Only the bytes appended here may be replaced: the text before this position holds the tabs
    // and line ends that lay out the listing.
    const size_t at = buf_.size();
    buf_.append(s);
    for (size_t i = at; i < buf_.size(); ++i) {
      const auto b = static_cast<unsigned char>(buf_[i]);
      if (b < 0x20 || b == 0x7F) buf_[i] = '?';
    }
    if (buf_.size() >= 1 << 16) Flush();
    return *this;
  }
  // The bytes go into the buffer of stdout, which may still hold them; main does the last fflush.
  void Flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }

 private:
  std::string buf_;
};

// What the probe says Init will find: the record count, or nothing when the file is unreadable
// (Init then reports why).
std::optional<uint32_t> ProbeCount(const std::string& dir) {
  qv::platform::fs::File f;
  const std::string path = qv::users::BasePathOf(dir) + "QV_USER.DAT";
  if (const int err = qv::users::OpenDatabaseFile(path, qv::users::OpenHow::kRead, &f); err != 0) {
    if (err == ENOENT) return 2;  // Init makes two records
    return std::nullopt;
  }
  const int64_t size = f.Size();
  if (size < 0) return std::nullopt;
  if (size == 0) return 0;
  // The division drops a partial record at the end: a file of two and a half records counts as 2.
  const int64_t n = size / static_cast<int64_t>(qv::users::kUserRecSize);
  // The cap is applied while the number still has 64 bits, so that an oversized file cannot wrap
  // to a small count in the conversion.
  return static_cast<uint32_t>(n > qv::users::kMaxRecords ? qv::users::kMaxRecords : n);
}

// True when there is no data file, not even a link or anything else under its name.
bool DatabaseMissing(const std::string& base) {
  const std::optional<std::string> native = qv::platform::fs::MapPath(base + "QV_USER.DAT");
  struct stat st {};
  // lstat looks at the name itself, so a link that leads nowhere still counts as present. Of its
  // errors only ENOENT means missing; after another, such as a denied search of the directory, the
  // later opening reports the cause. A path on an unmapped drive counts as missing.
  return !native || (::lstat(native->c_str(), &st) != 0 && errno == ENOENT);
}

// The variables `show` prints and `set` accepts: those with a field in the record.
bool IsRecordVariable(uint16_t id) { return id >= 1 && id <= 34 && id != 16 && !(id >= 24 && id <= 27); }

using Line = qv::users::ListLine;

// What a change that worked but could not be journaled, or did not work, says and returns.
int Reported(const char* command, const qv::users::ChangeResult& r) {
  int code = kOk;
  if (!r.error.empty()) {
    std::fprintf(stderr, "qvuser: %s: %s\n", command, r.error.c_str());
    // Busy is tested first, so a result marked both busy and as an I/O error gives the busy
    // status.
    code = r.busy ? kBusy : r.io_error ? kIoError : kUsage;
  }
  if (r.changed && !r.journaled()) {
    std::fprintf(stderr, "qvuser: %s: done, but the journal could not be written: %s\n", command,
                 r.journal_error.c_str());
    // A status set by the error above is kept; the journal alone decides only when nothing else
    // went wrong.
    if (code == kOk) code = kIoError;
  }
  return code;
}

int CmdList(UserObject& db, bool json, const std::vector<qv::users::Condition>& where) {
  const uint16_t count = db.GetMaxRecs();
  Out out;
  if (json) out << "[";
  bool first = true;
  // Starts at 1 because record 0 is reserved and holds no account.
  for (uint32_t r = 1; r < count; ++r) {
    if (!db.ReadRec(static_cast<uint16_t>(r))) {
      // The accounts gathered so far are passed on before the message, so they still reach the
      // output.
      out.Flush();
      std::fprintf(stderr, "qvuser: list: %s: record %u could not be read\n", db.DataPath().c_str(), r);
      return kIoError;
    }
    if (!where.empty() && !qv::users::MatchesAll(where, db.UserInfo)) continue;
    const Line l = qv::users::ListLineOf(r, db.UserInfo);
    if (json) {
      // The separator stands before an element, not after it, so the last one has no trailing
      // comma. The first element gets only a line end.
      out << (first ? "\n" : ",\n") << "  {\"record\": " << std::to_string(l.record) << ", \"name\": " << Json(l.name)
          << ", \"city\": " << Json(l.city) << ", \"access\": " << std::to_string(l.access)
          << ", \"profile\": " << Json(l.profile) << "}";
    } else {
      out << std::to_string(l.record) << "\t" << Printable(l.name) << "\t" << Printable(l.city) << "\t"
          << std::to_string(l.access) << "\t" << Printable(l.profile) << "\n";
    }
    first = false;
  }
  // With no account printed, first is still true and the result is "[]" on one line; otherwise the
  // bracket closes on a line of its own.
  if (json) out << (first ? "]\n" : "\n]\n");
  return kOk;
}

int CmdShow(UserObject& db, uint32_t record, bool json, bool show_password) {
  if (!db.ReadRec(static_cast<uint16_t>(record))) {
    std::fprintf(stderr, "qvuser: show: %s: record %u could not be read\n", db.DataPath().c_str(), record);
    return kIoError;
  }
  // GetVar takes a name but no record: it works on the active user, so the record just read has to
  // be made that user before the loop.
  db.ToActiveUser();
  Out out;
  // The record number opens the object, so each variable below can begin with a comma without
  // asking whether it is the first.
  if (json) out << "{\"record\": " << std::to_string(record);
  for (uint16_t id = 1; id <= 34; ++id) {
    if (!IsRecordVariable(id)) continue;
    const ShortString name = qv::users::BuiltinVarName(id);
    ShortString value = qv::users::GetVar(name);
    // Only a password that is there is masked. An empty one is shown empty, which tells the
    // operator that the account has none.
    if (id == qv::users::GetID("U_PASS") && !show_password && !value.empty()) value = qv::users::kPasswordMask;
    if (json) {
      out << ", " << Json(name.view()) << ": " << Json(value.view());
    } else {
      out << name.view() << "=" << Printable(value.view()) << "\n";
    }
  }
  if (json) out << "}\n";
  qv::users::User_ActiveData = qv::users::UserType{};  // no copy of the password stays behind
  return kOk;
}

int CmdSet(UserObject& db, uint32_t record, const std::vector<qv::users::Assignment>& assignments) {
  if (!db.ReadRec(static_cast<uint16_t>(record))) {
    std::fprintf(stderr, "qvuser: set: %s: record %u could not be read\n", db.DataPath().c_str(), record);
    return kIoError;
  }
  // The copy has to be taken before the assignments reach db.UserInfo, because WriteAccount is
  // given the old state beside the new one.
  const qv::users::UserType before = db.UserInfo;
  db.ToActiveUser();
  for (const qv::users::Assignment& a : assignments) {
    qv::users::SetVar(ShortString(a.field->name), ShortString(a.value));
  }
  // Brings the changed variables back into db.UserInfo. The clearing of the active user has to
  // come after this, or blank fields would be taken over in place of the changes.
  db.FromActiveUser();
  qv::users::User_ActiveData = qv::users::UserType{};
  return Reported("set", qv::users::WriteAccount(db, static_cast<uint16_t>(record), before,
                                                 qv::users::kProgramTool, "set"));
}

// CheckDatabase reports each mismatched record through the callback while it works, so those lines
// come first and the totals follow. Problems with the files or the index decide the status through
// r.ok(); names and leftover files are warnings, which change it only under --strict.
int CmdCheck(const std::string& dir, bool strict) {
  const std::string base = qv::users::BasePathOf(dir);
  const qv::users::CheckReport r = qv::users::CheckDatabase(dir, [&](uint32_t rec) {
    std::printf("record %u: index entry does not match the record\n", rec);
  });
  // Sends the lines of the callback out before a failure message on standard error can overtake
  // them.
  std::fflush(stdout);
  if (r.io_error) return Failed(r.failure);
  const std::string dat = base + "QV_USER.DAT", crc = base + "QV_USER.CRC";
  if (!r.data_present) std::printf("%s: missing\n", dat.c_str());
  if (!r.index_present) std::printf("%s: missing\n", crc.c_str());
  // The remainder tells how much does not belong to a whole record: ten bytes beyond the last
  // whole one are shown as 10 bytes over.
  if (r.data_present && r.data_bytes % static_cast<int64_t>(qv::users::kUserRecSize) != 0) {
    std::printf("%s: length %lld is not a whole number of %zu-byte records (%u records and %lld bytes over)\n",
                dat.c_str(), static_cast<long long>(r.data_bytes), qv::users::kUserRecSize, r.records,
                static_cast<long long>(r.data_bytes % static_cast<int64_t>(qv::users::kUserRecSize)));
  }
  if (r.index_present && r.index_bytes % static_cast<int64_t>(qv::users::kCrcRecSize) != 0) {
    std::printf("%s: length %lld is not a whole number of %zu-byte entries\n", crc.c_str(),
                static_cast<long long>(r.index_bytes), qv::users::kCrcRecSize);
  }
  if (r.data_present && r.index_present && r.records != r.entries) {
    std::printf("%s: %u entries for %u records\n", crc.c_str(), r.entries, r.records);
  }
  if (r.mismatched) std::printf("%u index entries do not match their records\n", r.mismatched);

  bool warned = false;
  // Without a data file there are no names to compare, and its absence has been printed already.
  if (r.data_present) {
    qv::users::NameReport names;
    if (std::string why = qv::users::CheckNames(dir, &names); !why.empty()) {
      std::fprintf(stderr, "qvuser: check: %s\n", why.c_str());
      return kIoError;
    }
    for (const qv::users::NameClash& c : names.clashes) {
      std::string recs;
      // The separator goes in only once the text holds something, so records 4 and 9 give "4, 9".
      for (uint32_t rec : c.records) recs += (recs.empty() ? "" : ", ") + std::to_string(rec);
      std::printf("warning: records %s have the same %s \"%s\" to the index\n", recs.c_str(),
                  c.handle ? "handle" : "name", Printable(c.key).c_str());
    }
    if (!names.unnamed.empty()) {
      std::string recs;
      for (uint32_t rec : names.unnamed) recs += (recs.empty() ? "" : ", ") + std::to_string(rec);
      std::printf("warning: record%s %s %s no name\n", names.unnamed.size() == 1 ? "" : "s", recs.c_str(),
                  names.unnamed.size() == 1 ? "has" : "have");
    }
    warned = names.warnings();
  }
  // This search does not depend on the data file, so work files are reported even where that file
  // is missing.
  for (const std::string& left : qv::users::LeftoverWorkFiles(base)) {
    std::printf("warning: %s was left by a change that did not finish; the next change removes it\n",
                Printable(left).c_str());
    warned = true;
  }
  if (r.ok()) {
    std::printf("ok: %u records, index matches%s\n", r.records, warned ? " (with warnings)" : "");
    // Only a check that found no problem gets here; a failed one returns the same status 1 with or
    // without --strict.
    return warned && strict ? kNotFound : kOk;
  }
  return kNotFound;
}

int CmdLog(const std::string& dir, std::optional<uint32_t> record, const std::string& since, bool json) {
  std::vector<qv::users::JournalLine> lines;
  size_t bad = 0;
  if (std::string why = qv::users::ReadJournal(dir, &lines, &bad); !why.empty()) {
    std::fprintf(stderr, "qvuser: log: %s\n", why.c_str());
    return kIoError;
  }
  Out out;
  if (json) out << "[";
  bool first = true;
  for (const qv::users::JournalLine& l : lines) {
    // An absent record lets every line through, while record 0 is a real choice and selects the
    // lines written for that number.
    if (record && l.record != *record) continue;
    // Local ISO times compare as text, to the precision given.
    if (!since.empty() && l.time.compare(0, since.size(), since) < 0) continue;
    if (json) {
      out << (first ? "\n" : ",\n") << "  {\"time\": " << Json(l.time) << ", \"program\": " << Json(l.program)
          << ", \"operation\": " << Json(l.operation) << ", \"record\": " << std::to_string(l.record)
          << ", \"name\": " << Json(l.name);
      // The three keys appear only on lines about a single field, so a reader of the JSON has to
      // expect objects without them.
      if (l.has_field) {
        out << ", \"field\": " << Json(l.field) << ", \"old\": " << Json(l.old_value) << ", \"new\": "
            << Json(l.new_value);
      }
      out << "}";
    } else {
      out << qv::users::FormatJournalLine(l) << "\n";
    }
    first = false;
  }
  if (json) out << (first ? "]\n" : "\n]\n");
  out.Flush();
  // Unreadable lines are counted and mentioned after the listing. They leave the status at 0, as
  // the readable ones were shown.
  if (bad) std::fprintf(stderr, "qvuser: log: %zu line%s of the journal could not be read\n", bad, bad == 1 ? "" : "s");
  return kOk;
}

int CmdDeleted(const std::string& dir, bool json) {
  std::vector<qv::users::ArchivedAccount> entries;
  std::vector<uint32_t> damaged;
  if (std::string why = qv::users::ReadArchive(dir, &entries, &damaged); !why.empty()) {
    std::fprintf(stderr, "qvuser: deleted: %s\n", why.c_str());
    return kIoError;
  }
  Out out;
  if (json) out << "[";
  bool first = true;
  for (const qv::users::ArchivedAccount& a : entries) {
    qv::users::UserType u;
    // The archive keeps the account as raw record bytes, so they are unpacked into a record before
    // the name can be taken from it.
    qv::users::UserFromBytes(a.record, u);
    const std::string name = qv::users::FieldText(u.Name).str();
    const std::string when = qv::users::ArchiveTimeText(a.removed_at);
    if (json) {
      out << (first ? "\n" : ",\n") << "  {\"number\": " << std::to_string(a.number) << ", \"time\": " << Json(when)
          << ", \"old_record\": " << std::to_string(a.old_record) << ", \"name\": " << Json(name) << "}";
    } else {
      out << std::to_string(a.number) << "\t" << when << "\t" << std::to_string(a.old_record) << "\t" << Printable(name)
          << "\n";
    }
    first = false;
  }
  if (json) out << (first ? "]\n" : "\n]\n");
  out.Flush();
  // Damaged entries are reported after the sound ones and do not change the status; their numbers
  // let the operator find them.
  for (uint32_t n : damaged) {
    std::fprintf(stderr, "qvuser: deleted: %s: entry %u is damaged (no entry mark) and was skipped\n",
                 qv::users::ArchivePath(dir).c_str(), n);
  }
  return kOk;
}

// Writes `data` into an output that is not a file (a device, a pipe), as it stands.
int WriteInto(const std::string& native, const std::string& data) {
  // Without O_CREAT the call fails if the target has gone in the meantime, instead of leaving a
  // plain file under its name.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  // A pipe may take less than it is offered. If 65536 of 100000 bytes go through, done moves to
  // 65536 and the next round offers the remaining 34464.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal interrupted the call before any byte was taken, so the same stretch is offered
      // again.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors show up only on closing. An earlier error is kept, since it lies nearer to
  // the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// A new file of mode 0600 beside `native`, renamed over it: whatever stood there before (a file
// others could read, a link) is replaced, never written through.
int ReplaceWithPrivateFile(const std::string& native, const std::string& data) {
  std::string temp;
  int fd = -1;
  // A name already taken leads to the next number, and any other error ends the search at once.
  // After 100 taken names the result is EEXIST.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary name lies in the same directory, since a rename cannot cross file systems. For
    // out.csv and process 123 the first one is out.csv.~123.0.
    temp = native + ".~" + std::to_string(::getpid()) + "." + std::to_string(attempt);
    // O_EXCL makes the call fail on any existing name, even a link, so the descriptor belongs to a
    // file created here and not to someone else's.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  // The umask can take bits away from the mode given to open, so the mode is set once more on the
  // open file, before any data goes in.
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  for (size_t done = 0; err == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno != EINTR) err = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // The data has to reach the disk before the rename. Otherwise a crash could leave the final name
  // on a file whose contents were not yet stored.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // Reached with err still 0 only when writing, syncing and closing all succeeded, so a partial
  // file does not get the final name.
  if (err == 0 && ::rename(temp.c_str(), native.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // The rename is an entry in the directory, which needs a sync of its own to outlast a crash. The
  // file is in place by now, so the result is 0 whatever this call does.
  qv::platform::fs::SyncDirectory(qv::platform::fs::NativeDirOf(native));
  return 0;
}

// Writes `data` to FILE: an export holds every account, so a file is made anew for the caller
// alone; a device or a pipe (also one named through a link, such as /dev/stdout) is written into.
// Replacing /dev/null by renaming over it would leave a file in its place.
int WriteOutputFile(const std::string& path, const std::string& data) {
  const std::optional<std::string> native = qv::platform::fs::MapPath(path);
  if (!native) {
    std::fprintf(stderr, "qvuser: export: %s: the drive is not mapped\n", path.c_str());
    return kUsage;
  }
  struct stat named {}, target {};
  // lstat describes the name itself and stat, below, what a link leads to; both are needed to tell
  // a link to a device from a link to a file.
  const bool exists = ::lstat(native->c_str(), &named) == 0;
  const bool special = exists && !S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode);
  // A link to a regular file, or one that leads nowhere, is not special, so the link itself is
  // replaced and its target stays untouched.
  const bool to_special = exists && S_ISLNK(named.st_mode) && ::stat(native->c_str(), &target) == 0 &&
                          !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
  int err = 0;
  // Refused here, before a temporary file holding every account is written only for the rename to
  // fail.
  if (exists && S_ISDIR(named.st_mode)) {
    err = EISDIR;
  } else if (special || to_special) {
    err = WriteInto(*native, data);
  } else {
    err = ReplaceWithPrivateFile(*native, data);
  }
  if (err != 0) {
    std::fprintf(stderr, "qvuser: export: %s: %s\n", path.c_str(), std::strerror(err));
    return kIoError;
  }
  return kOk;
}

// The database's records, for a command that has written nothing yet when they are read.
bool ReadRecords(UserObject& db, const char* command, qv::platform::fs::ReadOnlyBytes* records, int* code) {
  qv::users::IoFailure failure;
  // The text is built beforehand because ReadAllRecords is handed the message and the exit status
  // for the case that the file shrinks during the read.
  const std::string cut = std::string("qvuser: ") + command + ": " + Printable(db.DataPath()) +
                          ": the database became shorter while it was read; nothing was written\n";
  if (qv::users::ReadAllRecords(db, records, cut, kIoError, &failure)) return true;
  *code = Failed(failure);
  return false;
}

int CmdExport(UserObject& db, qv::users::TransferFormat format, bool show_password, const std::string& file) {
  qv::platform::fs::ReadOnlyBytes records;
  int code = kOk;
  if (!ReadRecords(db, "export", &records, &code)) return code;
  const std::string text = qv::users::ExportRecords(records.view(), format, show_password);
  // The text is complete and needs the records no longer, so they are given up before the possibly
  // slow writing starts.
  records.Release();
  if (!file.empty() && file != "-") return WriteOutputFile(file, text);
  Out out;
  // The destructor of out passes the text on when the function returns, so a failed write shows
  // only in main.
  out << text;
  return kOk;
}

// What an import reads: "-" is standard input. Nothing larger than an export can be is read.
class Input {
 public:
  std::string_view text() const { return from_pipe_ ? std::string_view(copy_) : bytes_.view(); }
  bool Read(const std::string& file, int* code);
  // Nothing of the file is used after this.
  void Release() {
    bytes_.Release();
    // Swapping with an empty string gives the memory back, whereas clear() may keep it reserved.
    std::string().swap(copy_);
  }

 private:
  qv::platform::fs::ReadOnlyBytes bytes_;
  std::string copy_;  // a pipe or a device, which cannot be mapped or measured first
  bool from_pipe_ = false;
};

// On false the message has been printed and code is set, so the caller only returns. A missing
// file gives status 2, other failures to open or read give 3.
bool Input::Read(const std::string& file, int* code) {
  int fd = STDIN_FILENO;
  if (file != "-") {
    const std::optional<std::string> native = qv::platform::fs::MapPath(file);
    // A path on an unmapped drive has no native name; it is treated below like a file that does
    // not exist.
    fd = native ? ::open(native->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
      const int err = native ? errno : ENOENT;
      std::fprintf(stderr, "qvuser: import: %s: %s\n", file.c_str(), std::strerror(err));
      *code = err == ENOENT ? kUsage : kIoError;
      return false;
    }
  }
  // Closes the descriptor on every way out of the function, except standard input, which was not
  // opened here.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  const uint64_t limit = qv::users::MaxExportSize();
  // Prints, sets the code and gives false, so both checks of the size can return its result
  // directly.
  auto too_large = [&](const std::string& size) {
    std::fprintf(stderr,
                 "qvuser: import: %s: %s is more than any export of a full database can be (at most %llu bytes); "
                 "nothing was written\n",
                 Printable(file).c_str(), size.c_str(), static_cast<unsigned long long>(limit));
    *code = kUsage;
    return false;
  };
  struct stat st {};
  // The descriptor is examined, not the name, so standard input redirected from a regular file
  // also takes this way.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > limit) return too_large(std::to_string(st.st_size) + " bytes");
    // The import has written nothing yet when the file is cut short under it, so it stops there.
    int error = 0;
    const bool ok = bytes_.Load(
        fd, "qvuser: import: " + Printable(file) + ": the file became shorter while it was read; nothing was written\n",
        kIoError, &error);
    if (!ok) {
      std::fprintf(stderr, "qvuser: import: %s: %s\n", file.c_str(), std::strerror(error));
      *code = kIoError;
      return false;
    }
    return true;
  }
  // Set before the first read, so that text() refers to the copy even when the input turns out to
  // be empty.
  from_pipe_ = true;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "qvuser: import: %s: %s\n", file.c_str(), std::strerror(errno));
      *code = kIoError;
      return false;
    }
    if (n == 0) break;
    // Tested before appending, so the copy does not grow past the limit however much the other end
    // sends.
    if (copy_.size() + static_cast<size_t>(n) > limit) return too_large("the input");
    copy_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// "4, 5, 9 and 3 more": record numbers for a message of one line.
std::string RecordList(const std::vector<uint32_t>& recs) {
  constexpr size_t kShown = 10;
  std::string out;
  // With twelve numbers the first ten are listed and " and 2 more" follows; with exactly ten
  // nothing is added.
  for (size_t i = 0; i < recs.size() && i < kShown; ++i) out += (i ? ", " : "") + std::to_string(recs[i]);
  if (recs.size() > kShown) out += " and " + std::to_string(recs.size() - kShown) + " more";
  return out;
}

// A plan's differences, a line each: record, field, old and new value (passwords masked).
void PrintChanges(const qv::users::ImportPlan& plan, Out& out) {
  // Zero can stand for "none yet", because record 0 is reserved and is not among the appended
  // ones.
  uint32_t announced = 0;  // the last appended record said to be new
  for (const qv::users::ImportChange& c : plan.changes) {
    if (c.record >= plan.first_new && c.record != announced) {
      out << c.record << "\t(new record)\n";
      announced = c.record;
    }
    // A change without a field says only that the record exists, and the line above has shown
    // that.
    if (!c.field) continue;
    out << c.record << "\t" << c.field->name << "\t";
    // Values go through Shown because a tab or line end inside one would break the columns.
    out.Shown(plan.OldValue(c)) << "\t";
    out.Shown(plan.NewValue(c)) << "\n";
  }
}

// Everything that can be refused is refused before the first line of output: an unreadable file, a
// text that cannot be planned, masked passwords with nothing to keep. Only then are the
// differences printed and, unless this is a dry run, applied.
int CmdImport(UserObject& db, const std::string& file, bool dry_run, bool blank_passwords) {
  Input input;
  int code = kOk;
  if (!input.Read(file, &code)) return code;
  qv::platform::fs::ReadOnlyBytes records;
  if (!ReadRecords(db, "import", &records, &code)) return code;
  // This is a view into records, which therefore must stay loaded until ImportAccounts has
  // returned.
  const std::string_view image = records.view();
  qv::users::ImportPlan plan;
  qv::users::ImportProblem problem;
  const bool planned = qv::users::PlanImport(input.text(), image, qv::users::kProgramTool, &plan, &problem);
  // The plan is used long after this, so it must not refer to the input text. Giving that up now
  // keeps it from taking memory during the write.
  input.Release();
  if (!planned) {
    // The reader quotes input in part; a message is still kept to a few lines, whatever it holds.
    constexpr size_t kMessageMax = 400;
    std::string message = Printable(problem.message);
    // The message has already been made printable, so the limit counts the bytes that are really
    // shown.
    if (message.size() > kMessageMax) message = message.substr(0, kMessageMax) + "...";
    std::fprintf(stderr, "qvuser: import: %s:%zu: %s; nothing was written\n", file.c_str(), problem.line,
                 message.c_str());
    return kUsage;
  }
  if (!plan.masked_without_password.empty() && !blank_passwords) {
    const auto& recs = plan.masked_without_password;
    std::fprintf(stderr,
                 "qvuser: import: %s: record%s %s: U_PASS is the mask %s, and there is no stored password to keep "
                 "(an export made without --show-password); --blank-passwords imports %s without a password; "
                 "nothing was written\n",
                 file.c_str(), recs.size() == 1 ? "" : "s", RecordList(recs).c_str(), qv::users::kPasswordMask,
                 recs.size() == 1 ? "it" : "them");
    return kUsage;
  }
  Out out;
  PrintChanges(plan, out);
  // One changed and two appended records give "1 record changed, 2 appended".
  std::string summary = plan.any() ? std::to_string(plan.changed) + " record" + (plan.changed == 1 ? "" : "s") +
                                         " changed, " + std::to_string(plan.appended) + " appended"
                                   : "nothing to change";
  if (dry_run && plan.any()) summary += " (dry run: nothing written)";
  out << "import: " << summary << "\n";
  // The differences go out before the database is touched, so they have been passed on even if the
  // change then fails.
  out.Flush();
  // A dry run parts from a real import only here, so it shows the same plan. With nothing to
  // change, the database is not written either.
  if (dry_run || !plan.any()) return kOk;
  // The image goes along with the plan because the plan was made against exactly these bytes.
  return Reported("import", qv::users::ImportAccounts(db, plan, image));
}

// Asks the operator at the terminal whether to go on; anything but y or yes is no.
bool Confirmed(const std::string& question) {
  // The question goes to standard error, so redirected output holds only the differences and the
  // operator still sees it.
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // The line is read to its end, but only 16 characters are kept. A longer answer still cannot
  // equal an accepted one, and end of input without an answer counts as no.
  for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) {
    if (answer.size() < 16) answer += static_cast<char>(c);
  }
  // Allows for a terminal that ends its lines with a carriage return as well.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int CmdSetWhere(UserObject& db, const std::vector<qv::users::Condition>& where,
                const std::vector<qv::users::Assignment>& assignments, bool dry_run, bool yes) {
  qv::platform::fs::ReadOnlyBytes records;
  int code = kOk;
  if (!ReadRecords(db, "set", &records, &code)) return code;
  const std::string_view image = records.view();
  // The plan has the same type as that of an import, so printing and applying it are shared with
  // CmdImport. Nothing is written at this point.
  const qv::users::BulkSetPlan bulk = qv::users::PlanBulkSet(image, where, assignments, qv::users::kProgramTool);
  // No match gives status 1, while accounts that match but already hold the values give 0 further
  // down.
  if (bulk.matched == 0) {
    std::fprintf(stderr, "qvuser: set --where: no account meets the conditions; nothing was written\n");
    return kNotFound;
  }
  const qv::users::ImportPlan& plan = bulk.plan;
  Out out;
  PrintChanges(plan, out);
  std::string summary = plan.any()
                            ? std::to_string(plan.changed) + " record" + (plan.changed == 1 ? "" : "s") + " changed"
                            : "nothing to change";
  // The two numbers can differ: if one of three matching accounts already holds the value, the
  // line reads "2 records changed, 3 of 10 accounts matched".
  summary += ", " + std::to_string(bulk.matched) + " of " + std::to_string(bulk.accounts) + " account" +
             (bulk.accounts == 1 ? "" : "s") + " matched";
  if (dry_run && plan.any()) summary += " (dry run: nothing written)";
  out << "set: " << summary << "\n";
  out.Flush();
  if (dry_run || !plan.any()) return kOk;
  // A condition mistyped at the terminal may reach every account: the operator confirms it there.
  // Scripts, whose input is no terminal, are not asked.
  if (bulk.most() && !yes && ::isatty(STDIN_FILENO)) {
    // The differences have to be on the screen before the question about them, which goes out
    // through another stream.
    std::fflush(stdout);
    if (!Confirmed("qvuser: set: " + std::to_string(bulk.matched) + " of the " + std::to_string(bulk.accounts) +
                   " accounts meet the conditions; change them?")) {
      std::fprintf(stderr, "qvuser: set: not confirmed; nothing was written\n");
      return kNotFound;
    }
  }
  return Reported("set", qv::users::ImportAccounts(db, plan, image));
}

// A --since value: YYYY-MM-DD, optionally THH:MM or THH:MM:SS.
bool IsSince(const std::string& s) {
  static const char* const kForms[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd", "dddd-dd-ddTdd:dd:dd"};
  for (const char* form : kForms) {
    // The forms have 10, 16 and 19 characters, so at most one of them fits the length.
    if (s.size() != std::strlen(form)) continue;
    bool ok = true;
    for (size_t k = 0; k < s.size() && ok; ++k) {
      ok = form[k] == 'd' ? (s[k] >= '0' && s[k] <= '9') : s[k] == form[k];
    }
    if (ok) return true;
  }
  return false;
}

// The order of the stages matters: arguments are checked before any file is opened, the lock is
// taken before the database is read, and record numbers are checked before Init, which may write.
// A new check belongs in the earliest stage that has what it needs.
int RunTool(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> dir;
  std::optional<std::string> cfg;
  size_t i = 0;
  // Takes the options in front of the command and stops at the first other argument, so i ends on
  // the command's name.
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
    if (a == "--version") return qv::foundation::PrintVersion("qvuser");
    if (a == "--dir") {
      if (i + 1 >= args.size()) return Usage("--dir needs a directory");
      dir = args[++i];
    } else if (a.rfind("--dir=", 0) == 0) {
      dir = a.substr(6);
    } else if (a.size() >= 4 && qv::foundation::String_UpCase(ShortString(a.substr(0, 4))) == "CFG=") {
      cfg = a;
    } else if (a.rfind("-", 0) == 0) {
      return Usage("unknown option " + a);
    } else {
      break;
    }
  }
  // Help and version also work after the command, and this search runs before the command is
  // checked, so "show --help" does not complain about a missing record.
  for (const std::string& a : args) {
    if (a == "--") break;  // what follows is data, such as a search text
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
    if (a == "--version") return qv::foundation::PrintVersion("qvuser");
  }
  if (i >= args.size()) return Usage("no command given");
  if (dir && cfg) return Usage("give --dir or CFG=, not both");
  if (!dir && !cfg) {
    // Installed in a host directory, the tool serves that host, as the programs beside it do.
    const std::string exe = qv::platform::fs::ExecutablePath();
    // Keeps the path up to its last slash: /opt/host/qvuser gives /opt/host/. Without a slash
    // rfind gives npos, which plus 1 wraps to 0, so own is empty and the test below fails.
    const std::string own = exe.substr(0, exe.rfind('/') + 1);
    struct stat st {};
    if (!own.empty() && stat((own + "QV_DIRS.INI").c_str(), &st) == 0 && S_ISREG(st.st_mode)) cfg = "CFG=" + own;
  }
  if (!dir && !cfg) return Usage("no database: give --dir DIR or CFG=HOME");
  const std::string command = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());

  // Everything about the command line is settled before any file is opened.
  bool json = false, csv = false, show_password = false, strict = false, dry_run = false, blank_passwords = false;
  bool yes = false;
  std::optional<std::string> from, at, log_record, since;
  std::vector<std::string> where_exprs;
  std::vector<std::string> positional;
  // set N takes every argument as a pair; set --where takes options among its pairs, which never
  // begin with "--".
  const auto options_end = std::find(rest.begin(), rest.end(), "--");
  // A --where after "--" is data and does not choose this form.
  const bool bulk = command == "set" && std::find(rest.begin(), options_end, "--where") != options_end;
  const bool takes_pairs = command == "set" && !bulk;
  auto is = [&](std::initializer_list<const char*> commands) {
    for (const char* c : commands) {
      if (command == c) return true;
    }
    return false;
  };
  for (size_t k = 0; k < rest.size(); ++k) {
    const std::string& a = rest[k];
    // Moves k on to the value, so the loop does not look at it as an argument of its own. At the
    // end of the line it gives nothing.
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (k + 1 >= rest.size()) return std::nullopt;
      (void)what;
      return rest[++k];
    };
    // This test comes first, so in the form with a record number even "--" and words that look
    // like options are kept as arguments.
    if (takes_pairs || a.rfind("--", 0) != 0) {
      positional.push_back(a);
    } else if (a == "--") {
      positional.insert(positional.end(), rest.begin() + static_cast<long>(k) + 1, rest.end());
      break;
    } else if (a == "--json" && is({"list", "show", "log", "deleted", "export"})) {
      json = true;
    } else if (a == "--csv" && command == "export") {
      csv = true;
    } else if (a == "--show-password" && (is({"show", "export", "list"}) || bulk)) {
      show_password = true;
    } else if (a == "--strict" && command == "check") {
      strict = true;
    } else if (a == "--dry-run" && (command == "import" || bulk)) {
      dry_run = true;
    } else if (a == "--yes" && bulk) {
      yes = true;
    } else if (a == "--blank-passwords" && command == "import") {
      blank_passwords = true;
    } else if (a == "--from" && command == "find") {
      if (!(from = value("--from"))) return Usage("--from needs a record number");
    } else if (a == "--at" && command == "undelete") {
      if (!(at = value("--at"))) return Usage("--at needs a record number");
    } else if (a == "--record" && command == "log") {
      if (!(log_record = value("--record"))) return Usage("--record needs a record number");
    } else if (a == "--since" && command == "log") {
      if (!(since = value("--since"))) return Usage("--since needs a date");
    } else if (a == "--where" && (command == "list" || bulk)) {
      const std::optional<std::string> e = value("--where");
      if (!e) return Usage("--where needs an expression such as U_ACCESS>=50");
      where_exprs.push_back(*e);
    } else {
      // An option that belongs to another command ends here too, since each test above also asks
      // for the command.
      return Usage("unknown option " + a + " for " + command);
    }
  }
  // The smallest and largest number of arguments that are not options. A set with conditions is
  // checked apart from the table, as it has no record number.
  struct Shape {
    const char* name;
    size_t min, max;
  };
  constexpr Shape kShapes[] = {{"list", 0, 0},    {"show", 1, 1},    {"find", 1, 1},     {"create", 1, 1},
                               {"remove", 1, 1},  {"set", 2, 4096},  {"reindex", 0, 0},  {"check", 0, 0},
                               {"log", 0, 0},     {"deleted", 0, 0}, {"undelete", 1, 1}, {"export", 0, 1},
                               {"import", 1, 1},  {"browse", 0, 0}};
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (command == s.name) shape = &s;
  }
  if (!shape) return Usage("unknown command " + command);
  if (bulk) {
    if (positional.empty()) return Usage("set --where: no VAR=VALUE given");
    // A leading plain number means that both a record and conditions were given, and it is refused
    // rather than reported as a bad pair.
    if (ParseRecord(positional[0], 0, 999999)) {
      return Usage("set --where: give the conditions or a record number, not both");
    }
  } else if (positional.size() < shape->min || positional.size() > shape->max) {
    return Usage(command + ": wrong number of arguments");
  }
  if (json && csv) return Usage("export: give --json or --csv, not both");
  std::vector<qv::users::Assignment> assignments;
  if (command == "set") {
    // With a record number the pairs begin after it; with conditions there is no number and they
    // begin at 0.
    for (size_t k = bulk ? 0 : 1; k < positional.size(); ++k) {
      qv::users::Assignment a;
      std::string why;
      // The pair is not echoed: its value may be a password.
      switch (qv::users::ParseAssignment(positional[k], &a, &why)) {
        case qv::users::AssignmentProblem::kNone: break;
        case qv::users::AssignmentProblem::kNotAPair:
          return Usage(bulk ? "set: VAR=VALUE " + std::to_string(k + 1) + " of " + std::to_string(positional.size()) +
                                  " is not VAR=VALUE"
                            : "set: argument " + std::to_string(k + 1) + " is not VAR=VALUE");
        case qv::users::AssignmentProblem::kNotAVariable: return Usage("set: " + Printable(why));
        case qv::users::AssignmentProblem::kBadValue: return Usage("set: " + Printable(why) + "; nothing was written");
      }
      assignments.push_back(std::move(a));
    }
  }
  if (command == "find" && positional[0].size() > ShortString::kMax) {
    return Usage("find: the text is longer than 255 characters");
  }
  std::vector<qv::users::Condition> where;
  for (const std::string& e : where_exprs) {
    qv::users::Condition c;
    std::string why;
    if (!qv::users::ParseCondition(e, &c, &why)) return Usage(command + " --where: " + Printable(why));
    // A condition on the password would tell it, a guess at a time (also by what a change matches).
    if (c.field && qv::users::IsPassword(*c.field) && !show_password) {
      return Usage(command + " --where: " + c.field->name + " needs --show-password");
    }
    where.push_back(std::move(c));
  }
  std::optional<uint32_t> log_rec;
  if (log_record) {
    // Zero is allowed here, unlike in commands on accounts, because this number only filters
    // journal lines.
    log_rec = ParseRecord(*log_record, 0, qv::users::kMaxRecords - 1);
    if (!log_rec) return Usage("log: --record " + Printable(log_record->substr(0, 20)) + " is not a record number");
  }
  if (since && !IsSince(*since)) {
    return Usage("log: --since " + Printable(since->substr(0, 30)) + " is not YYYY-MM-DD[THH:MM[:SS]]");
  }
  std::optional<uint32_t> archive_number;
  if (command == "undelete") {
    archive_number = ParseRecord(positional[0], 1, 999999);
    if (!archive_number) return Usage("undelete: " + Printable(positional[0].substr(0, 20)) + " is not an archive number");
  }

  if (cfg) {
    // A relative home is meant from where the tool was called, not from the program's own
    // directory, to which loading the configuration moves.
    std::string home = cfg->substr(4);
    // A home counts as absolute if it begins with a separator or with a drive such as C: and is
    // then left as it is.
    const bool rooted = !home.empty() && (qv::foundation::IsPathSeparator(home[0]) ||
                                          (home.size() >= 2 && home[1] == ':'));
    if (!home.empty() && !rooted) *cfg = "CFG=" + qv::platform::fs::CurrentDir() + "/" + home;
    // The configuration reads its parameter as a short string: a longer one would name another home.
    if (cfg->size() > ShortString::kMax) return Usage("the home directory's path is longer than 251 characters");
    // The input and output files are named from where the tool was called, too.
    if (is({"import", "export"}) && !positional.empty()) {
      // A reference into positional, so the command function later receives the completed path.
      std::string& file = positional.front();
      if (!file.empty() && file != "-" && !qv::foundation::IsPathSeparator(file[0]) &&
          !(file.size() >= 2 && file[1] == ':')) {
        file = qv::platform::fs::CurrentDir() + "/" + file;
      }
    }
    // Only this parameter is the program's command line: no other argument can name a home.
    const char* cfg_argv[] = {argv[0], cfg->c_str()};
    qv::foundation::SetCommandLine(2, cfg_argv);
    qv::foundation::Load_QV_INI();
    const ShortString index_dir = qv::foundation::QV_GetDir("INDEXDIR");
    if (index_dir.empty()) return Usage("the configuration in " + cfg->substr(4) + " names no INDEXDIR directory");
    dir = index_dir.str();
  } else if (!qv::platform::fs::IsDirectory(*dir)) {
    return Usage("no such directory: " + *dir);
  }

  // The terminal front end takes the lock for each change itself and never makes a database.
  if (command == "browse") return qv::browse::RunTerminal(*dir);

  // Record numbers are checked against what Init will find, before Init may write anything.
  const bool numbered = is({"show", "find", "create", "remove"}) || (command == "set" && !bulk) ||
                        (command == "undelete" && at);
  const std::string number_arg =
      command == "find" ? from.value_or("1") : command == "undelete" ? at.value_or("") : numbered ? positional[0] : "";
  // Kept for messages, so that they name the directory without the slash added below.
  const std::string given_dir = *dir;
  // A directory written without a backslash is a POSIX one: its files are named with '/'.
  if (!dir->empty() && dir->find('\\') == std::string::npos && !(dir->size() >= 2 && (*dir)[1] == ':') &&
      dir->back() != '/') {
    *dir += '/';
  }
  const std::string base = qv::users::BasePathOf(*dir);
  // The dry runs count as readers: they share the lock with others and open the database without
  // Init.
  const bool changes = is({"create", "remove", "undelete", "reindex"}) || (is({"import", "set"}) && !dry_run);
  // The commands that only read create nothing, not even a database where none is; nor does a
  // change to the accounts that meet conditions, which a new database has none of.
  if ((!changes || bulk) && DatabaseMissing(base)) {
    // A number that is malformed for any database is reported before the missing database.
    if (numbered && !ParseRecord(number_arg, 0, 999999)) {
      return Usage(command + ": record " + Printable(number_arg.substr(0, 20)) + " is out of range");
    }
    if (std::string why = qv::users::OnlyCopyProblem(base); !why.empty()) {
      std::fprintf(stderr, "qvuser: %s\n", Printable(why).c_str());
    }
    return Usage("no user database in " + given_dir);
  }
  // A change holds the lock from before it reads until its last write; readers of a whole file
  // share it, so that they never see the records of one change with the index of another.
  qv::users::ChangeLock change;
  // Both locks are declared at this level so that they last until RunTool returns, through the
  // whole command function. Inside the branches below they would be given up at once.
  qv::users::DatabaseLock shared;
  if (changes) {
    change = qv::users::LockForChange(base);
    if (!change.held()) return Reported(command.c_str(), change.refusal);
  } else if (is({"export", "check", "import"}) || bulk) {
    // Import and set with conditions come here only as dry runs, as the real ones took the branch
    // above.
    shared = qv::users::DatabaseLock::Acquire(base, qv::users::LockMode::kShared);
    if (!shared.held()) {
      std::fprintf(stderr, "qvuser: %s: %s\n", command.c_str(), shared.error().c_str());
      return shared.status() == qv::users::DatabaseLock::Status::kBusy ? kBusy : kIoError;
    }
  }

  // These three work from the directory alone and run before the database object is opened, so its
  // opening cannot alter or refuse what they are to report on.
  if (command == "check") return CmdCheck(*dir, strict);
  if (command == "log") return CmdLog(*dir, log_rec, since.value_or(""), json);
  if (command == "deleted") return CmdDeleted(*dir, json);

  uint32_t high = 0;
  auto check_number = [&](uint32_t count) -> std::optional<uint32_t> {
    // find may start one past the last record; create and undelete may append.
    high = is({"create", "find", "undelete"}) ? count : (count == 0 ? 0 : count - 1);
    return ParseRecord(number_arg, 1, high);
  };
  // Uses the high that check_number has just set, so it is meant to be called only after that.
  auto out_of_range = [&] {
    const std::string range = high >= 1 ? " (1 to " + std::to_string(high) + ")" : " (there is no record to name)";
    return Usage(command + ": record " + Printable(number_arg.substr(0, 20)) + " is out of range" + range);
  };
  std::optional<uint32_t> record;
  // The probe gives nothing when the file cannot be read. The number then stays open, the opening
  // below reports the cause, and if it succeeds after all the number is checked against the real
  // count.
  const std::optional<uint32_t> probed = numbered ? ProbeCount(*dir) : std::nullopt;
  if (probed) {
    record = check_number(*probed);
    if (!record) return out_of_range();
  }

  UserObject db;
  // Only changing commands use Init, which may create the files; the others open for reading.
  if (changes ? !db.Init(*dir) : !db.InitForReading(*dir)) return Failed(db.failure());
  // A warning only: the command goes on with the index as it is.
  if (db.index_damaged()) {
    std::fprintf(stderr, "qvuser: %s: the index does not fit the records (left as it is; 'qvuser reindex' mends it)\n",
                 db.IndexPath().c_str());
  }
  if (numbered && !record) {
    record = check_number(db.GetMaxRecs());
    if (!record) return out_of_range();
  }

  if (command == "list") return CmdList(db, json, where);
  if (command == "show") return CmdShow(db, *record, json, show_password);
  // Has to come before the plain set, which uses the record number; with conditions there is none.
  if (bulk) return CmdSetWhere(db, where, assignments, dry_run, yes);
  if (command == "set") return CmdSet(db, *record, assignments);
  if (command == "reindex") return db.ReIndex() ? kOk : Failed(db.failure());
  if (command == "create") {
    return Reported("create", qv::users::CreateAccount(db, static_cast<uint16_t>(*record), qv::users::kProgramTool));
  }
  if (command == "remove") {
    return Reported("remove", qv::users::RemoveAccount(db, static_cast<uint16_t>(*record), qv::users::kProgramTool));
  }
  if (command == "undelete") {
    // Without --at no place is passed on and UndeleteAccount settles it; the number it reports is
    // printed below.
    const std::optional<uint16_t> where_to =
        record ? std::optional<uint16_t>(static_cast<uint16_t>(*record)) : std::nullopt;
    const qv::users::ChangeResult r =
        qv::users::UndeleteAccount(db, *archive_number, where_to, qv::users::kProgramTool);
    const int code = Reported("undelete", r);
    // Also printed when only the journal line failed, since the account is back all the same and
    // the caller needs its number.
    if (r.changed && r.error.empty()) std::printf("%u\n", r.record);
    return code;
  }
  if (command == "export") {
    return CmdExport(db, json ? qv::users::TransferFormat::kJson : qv::users::TransferFormat::kCsv, show_password,
                     positional.empty() ? "" : positional[0]);
  }
  if (command == "import") return CmdImport(db, positional[0], dry_run, blank_passwords);
  // find
  const uint16_t found = db.StrSearchRecord(static_cast<uint16_t>(*record), ShortString(positional[0]));
  // Tested before the result, so that a failed read is not passed off as no match.
  if (db.failed()) return Failed(db.failure());
  if (found == qv::users::Notfound) {
    std::fprintf(stderr, "qvuser: no record from %u on matches\n", *record);
    return kNotFound;
  }
  std::printf("%u\n", found);
  return kOk;
}

}  // namespace

// Out and printf do not look at write errors, so the state of stdout is tested here once for every
// command.
int main(int argc, char** argv) {
  const int code = RunTool(argc, argv);
  // Output that did not all arrive (a full disk, say) is no success.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  // The error state also covers a write that failed earlier, when the last flush had nothing left
  // to do. errno is then still 0, and EIO stands in for the lost cause.
  if (!flushed || std::ferror(stdout)) {
    std::fprintf(stderr, "qvuser: writing the output failed: %s\n", std::strerror(err != 0 ? err : EIO));
    // A command that had already failed keeps its own status; only a success is turned into an I/O
    // error.
    return code == kOk ? kIoError : code;
  }
  return code;
}
