// qvuser: the user database from the command line, on the same code as the User Manager.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config.h"
#include "foundation/files.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"
#include "users/userdb.h"
#include "users/varproc.h"

namespace {

using qv::foundation::ShortString;
using qv::users::UserObject;

constexpr int kOk = 0;
constexpr int kNotFound = 1;  // also: check found a problem
constexpr int kUsage = 2;
constexpr int kIoError = 3;

constexpr const char* kHelp =
    "Usage: qvuser (--dir DIR | CFG=HOME) COMMAND [ARGUMENTS]\n"
    "\n"
    "The user database QV_USER.DAT and its index QV_USER.CRC in DIR, or in the INDEXDIR\n"
    "directory of HOME/QV_DIRS.INI. Record 0 is reserved; accounts are records 1 to N-1.\n"
    "\n"
    "Commands:\n"
    "  list [--json]                  every account: number, name, city, access, profile\n"
    "  show N [--json] [--show-password]\n"
    "                                 the user variables of record N (password masked)\n"
    "  find TEXT [--from N]           first record from N (default 1) whose name or handle\n"
    "                                 contains TEXT, ignoring case\n"
    "  create N                       insert a blank record as record N (1 <= N <= count)\n"
    "  remove N                       delete record N (1 <= N < count)\n"
    "  set N VAR=VALUE [VAR=VALUE...] change user variables of record N (U_NAME, U_PASS, ...)\n"
    "  reindex                        rebuild the name index\n"
    "  check                          verify the index against the records; changes nothing\n"
    "\n"
    "Records move when one is created or removed: do not do so while the host is online.\n"
    "\n"
    "Exit status: 0 done; 1 nothing found, or check found a problem; 2 bad usage, a record\n"
    "number out of range, or a database the operation refuses to work on; 3 an I/O error.\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "qvuser: %s\nTry 'qvuser --help'.\n", message.c_str());
  return kUsage;
}

int Failed(const qv::users::IoFailure& f) {
  std::fprintf(stderr, "qvuser: %s\n", f.Message().c_str());
  return f.code == 0 ? kUsage : kIoError;
}

// A record number: decimal digits only, within [low, high].
std::optional<uint32_t> ParseRecord(std::string_view s, uint32_t low, uint32_t high) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < low || v > high) return std::nullopt;
  return v;
}

// Text for a terminal: control bytes, which would break the line, shown as '?'.
std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

// A JSON string in which every byte is one character (U+0000 to U+00FF).
std::string Json(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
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
          out += static_cast<char>(0xC0 | (b >> 6));
          out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
  }
  out += '"';
  return out;
}

class Out {
 public:
  ~Out() { Flush(); }
  Out& operator<<(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= 1 << 16) Flush();
    return *this;
  }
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
  if (!f.Open(path, qv::platform::fs::File::Mode::kReadOnly)) {
    if (!qv::platform::fs::Exists(path)) return 2;  // Init makes two records
    return std::nullopt;
  }
  const int64_t size = f.Size();
  if (size < 0) return std::nullopt;
  if (size == 0) return 0;
  const int64_t n = size / static_cast<int64_t>(qv::users::kUserRecSize);
  return static_cast<uint32_t>(n > qv::users::kMaxRecords ? qv::users::kMaxRecords : n);
}

// The variables `show` prints and `set` accepts: those with a field in the record.
bool IsRecordVariable(uint16_t id) { return id >= 1 && id <= 34 && id != 16 && !(id >= 24 && id <= 27); }

struct Line {
  uint32_t record;
  std::string name, city, profile;
  int access;
};

Line ListLine(uint32_t record, const qv::users::UserType& u) {
  using qv::foundation::String_Clean;
  using qv::foundation::String_UpCaseFancy;
  using qv::users::FieldText;
  ShortString profile = FieldText(u.Profile);
  if (profile.empty()) profile = "DEFAULT";
  return Line{record, String_Clean(String_UpCaseFancy(FieldText(u.Name))).str(),
              String_Clean(String_UpCaseFancy(FieldText(u.City))).str(),
              String_Clean(String_UpCaseFancy(profile)).str(), u.UserAcc};
}

int CmdList(UserObject& db, bool json) {
  const uint16_t count = db.GetMaxRecs();
  Out out;
  if (json) out << "[";
  for (uint32_t r = 1; r < count; ++r) {
    if (!db.ReadRec(static_cast<uint16_t>(r))) {
      out.Flush();
      std::fprintf(stderr, "qvuser: list: %s: record %u could not be read\n", db.DataPath().c_str(), r);
      return kIoError;
    }
    const Line l = ListLine(r, db.UserInfo);
    if (json) {
      out << (r == 1 ? "\n" : ",\n") << "  {\"record\": " << std::to_string(l.record) << ", \"name\": " << Json(l.name)
          << ", \"city\": " << Json(l.city) << ", \"access\": " << std::to_string(l.access)
          << ", \"profile\": " << Json(l.profile) << "}";
    } else {
      out << std::to_string(l.record) << "\t" << Printable(l.name) << "\t" << Printable(l.city) << "\t"
          << std::to_string(l.access) << "\t" << Printable(l.profile) << "\n";
    }
  }
  if (json) out << (count > 1 ? "\n]\n" : "]\n");
  return kOk;
}

int CmdShow(UserObject& db, uint32_t record, bool json, bool show_password) {
  if (!db.ReadRec(static_cast<uint16_t>(record))) {
    std::fprintf(stderr, "qvuser: show: %s: record %u could not be read\n", db.DataPath().c_str(), record);
    return kIoError;
  }
  db.ToActiveUser();
  Out out;
  if (json) out << "{\"record\": " << std::to_string(record);
  for (uint16_t id = 1; id <= 34; ++id) {
    if (!IsRecordVariable(id)) continue;
    const ShortString name = qv::users::BuiltinVarName(id);
    ShortString value = qv::users::GetVar(name);
    if (id == qv::users::GetID("U_PASS") && !show_password && !value.empty()) value = "********";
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

int CmdSet(UserObject& db, uint32_t record, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!db.ReadRec(static_cast<uint16_t>(record))) {
    std::fprintf(stderr, "qvuser: set: %s: record %u could not be read\n", db.DataPath().c_str(), record);
    return kIoError;
  }
  db.ToActiveUser();
  for (const auto& [var, value] : pairs) qv::users::SetVar(ShortString(var), ShortString(value));
  db.FromActiveUser();
  qv::users::User_ActiveData = qv::users::UserType{};
  if (!db.WriteRec(static_cast<uint16_t>(record))) {
    std::fprintf(stderr, "qvuser: set: %s\n", db.failure().Message().c_str());
    return kIoError;
  }
  return kOk;
}

int CmdCheck(const std::string& dir) {
  const std::string base = qv::users::BasePathOf(dir);
  const qv::users::CheckReport r = qv::users::CheckDatabase(dir, [&](uint32_t rec) {
    std::printf("record %u: index entry does not match the record\n", rec);
  });
  std::fflush(stdout);
  if (r.io_error) return Failed(r.failure);
  const std::string dat = base + "QV_USER.DAT", crc = base + "QV_USER.CRC";
  if (!r.data_present) std::printf("%s: missing\n", dat.c_str());
  if (!r.index_present) std::printf("%s: missing\n", crc.c_str());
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
  if (r.ok()) {
    std::printf("ok: %u records, index matches\n", r.records);
    return kOk;
  }
  return kNotFound;
}

int RunTool(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> dir;
  std::optional<std::string> cfg;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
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
  for (const std::string& a : args) {
    if (a == "--") break;  // what follows is data, such as a search text
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
  }
  if (i >= args.size()) return Usage("no command given");
  if (dir && cfg) return Usage("give --dir or CFG=, not both");
  if (!dir && !cfg) return Usage("no database: give --dir DIR or CFG=HOME");
  const std::string command = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());

  // Everything about the command line is settled before any file is opened.
  bool json = false, show_password = false;
  std::optional<std::string> from;
  std::vector<std::string> positional;
  const bool takes_pairs = command == "set";
  for (size_t k = 0; k < rest.size(); ++k) {
    const std::string& a = rest[k];
    if (takes_pairs || a.rfind("--", 0) != 0) {
      positional.push_back(a);
    } else if (a == "--") {
      positional.insert(positional.end(), rest.begin() + static_cast<long>(k) + 1, rest.end());
      break;
    } else if (a == "--json" && (command == "list" || command == "show")) {
      json = true;
    } else if (a == "--show-password" && command == "show") {
      show_password = true;
    } else if (a == "--from" && command == "find") {
      if (k + 1 >= rest.size()) return Usage("--from needs a record number");
      from = rest[++k];
    } else {
      return Usage("unknown option " + a + " for " + command);
    }
  }
  struct Shape {
    const char* name;
    size_t min, max;
  };
  constexpr Shape kShapes[] = {{"list", 0, 0},   {"show", 1, 1},   {"find", 1, 1},    {"create", 1, 1},
                               {"remove", 1, 1}, {"set", 2, 4096}, {"reindex", 0, 0}, {"check", 0, 0}};
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (command == s.name) shape = &s;
  }
  if (!shape) return Usage("unknown command " + command);
  if (positional.size() < shape->min || positional.size() > shape->max) {
    return Usage(command + ": wrong number of arguments");
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (command == "set") {
    for (size_t k = 1; k < positional.size(); ++k) {
      const size_t eq = positional[k].find('=');
      // The pair is not echoed: its value may be a password.
      if (eq == std::string::npos) return Usage("set: argument " + std::to_string(k + 1) + " is not VAR=VALUE");
      const std::string var = positional[k].substr(0, eq);
      if (var.size() > 16 || !IsRecordVariable(qv::users::GetID(ShortString(var)))) {
        return Usage("set: " + Printable(var.substr(0, 40)) + " is not a user variable (U_NAME, U_CITY, ...)");
      }
      pairs.emplace_back(var, positional[k].substr(eq + 1));
    }
  }
  if (command == "find" && positional[0].size() > ShortString::kMax) {
    return Usage("find: the text is longer than 255 characters");
  }

  if (cfg) {
    // A relative home is meant from where the tool was called, not from the program's own
    // directory, to which loading the configuration moves.
    std::string home = cfg->substr(4);
    const bool rooted = !home.empty() && (qv::foundation::IsPathSeparator(home[0]) ||
                                          (home.size() >= 2 && home[1] == ':'));
    if (!home.empty() && !rooted) *cfg = "CFG=" + qv::platform::fs::CurrentDir() + "/" + home;
    // The configuration reads its parameter as a short string: a longer one would name another home.
    if (cfg->size() > ShortString::kMax) return Usage("the home directory's path is longer than 251 characters");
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

  if (command == "check") return CmdCheck(*dir);

  // Record numbers are checked against what Init will find, before Init may write anything.
  const bool numbered = command != "list" && command != "reindex";
  const std::string number_arg = command == "find" ? from.value_or("1") : numbered ? positional[0] : "";
  uint32_t high = 0;
  auto check_number = [&](uint32_t count) -> std::optional<uint32_t> {
    // find may start one past the last record; create may append.
    high = command == "create" || command == "find" ? count : (count == 0 ? 0 : count - 1);
    return ParseRecord(number_arg, 1, high);
  };
  auto out_of_range = [&] {
    const std::string range = high >= 1 ? " (1 to " + std::to_string(high) + ")" : " (there is no record to name)";
    return Usage(command + ": record " + Printable(number_arg.substr(0, 20)) + " is out of range" + range);
  };
  std::optional<uint32_t> record;
  const std::optional<uint32_t> probed = numbered ? ProbeCount(*dir) : std::nullopt;
  if (probed) {
    record = check_number(*probed);
    if (!record) return out_of_range();
  }

  UserObject db;
  if (!db.Init(*dir)) return Failed(db.failure());
  if (numbered && !record) {
    record = check_number(db.GetMaxRecs());
    if (!record) return out_of_range();
  }

  if (command == "list") return CmdList(db, json);
  if (command == "show") return CmdShow(db, *record, json, show_password);
  if (command == "set") return CmdSet(db, *record, pairs);
  if (command == "reindex") return db.ReIndex() ? kOk : Failed(db.failure());
  if (command == "create" || command == "remove") {
    const bool ok = command == "create" ? db.Create(static_cast<uint16_t>(*record))
                                        : db.Remove(static_cast<uint16_t>(*record));
    if (!ok) return Failed(db.failure());
    // The records behind N moved: rebuild the index now rather than at the next start.
    return db.ReIndex() ? kOk : Failed(db.failure());
  }
  // find
  const uint16_t found = db.StrSearchRecord(static_cast<uint16_t>(*record), ShortString(positional[0]));
  if (db.failed()) return Failed(db.failure());
  if (found == qv::users::Notfound) {
    std::fprintf(stderr, "qvuser: no record from %u on matches\n", *record);
    return kNotFound;
  }
  std::printf("%u\n", found);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  const int code = RunTool(argc, argv);
  // Output that did not all arrive (a full disk, say) is no success.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (!flushed || std::ferror(stdout)) {
    std::fprintf(stderr, "qvuser: writing the output failed: %s\n", std::strerror(err != 0 ? err : EIO));
    return code == kOk ? kIoError : code;
  }
  return code;
}
