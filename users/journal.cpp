/*
 * Writes and reads the journal, a text file with one line per entry and tabs between the fields.
 * ChangeLines turns two states of a record into entries; AppendJournal formats them into one
 * buffer and AppendJournalText adds that to the file and syncs it. ReadJournal loads the whole
 * file and parses it line by line. Escape and Unescape are a pair: the first keeps tabs and line
 * ends out of the texts, which is what lets the parser split on them, so a change to one needs the
 * other.
 */
#include "users/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/fs/fs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::users {

namespace fs = platform::fs;

namespace {

// Tab and newline fall under the control bytes, so no text can break a line or a field. Bytes from
// 0x80 up pass unchanged.
bool NeedsEscape(unsigned char b) { return b < 0x20 || b == 0x7F || b == '\\'; }

// The first byte at or after `from` that is written escaped; sixteen at a time where they can be.
size_t NextEscaped(std::string_view s, size_t from) {
#if defined(__SSE2__)
  // SSE2 has no unsigned byte comparison, so a control byte is found as one that min(v, 0x1F)
  // leaves alone: 0x09 stays 0x09, while 0x41 becomes 0x1F and differs. A signed comparison would
  // also take bytes from 0x80 up for control bytes.
  const __m128i control = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F), backslash = _mm_set1_epi8('\\');
  for (; from + 16 <= s.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(v, backslash)));
    // Bit n stands for byte n, so the lowest set bit is the first hit: a mask of binary 1000 gives
    // from + 3.
    if (const int bits = _mm_movemask_epi8(hit)) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  while (from < s.size() && !NeedsEscape(static_cast<unsigned char>(s[from]))) ++from;
  // Equals s.size() when nothing is left to escape, which ends the loop in Escape.
  return from;
}

void Escape(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // start of the bytes that stand as they are
  for (size_t i = NextEscaped(s, 0); i < s.size(); i = NextEscaped(s, i + 1)) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Plain bytes are copied as a run: for a, b, tab, c this appends "ab" here, then the escape,
    // and "c" after the loop.
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (b) {
      case '\\': out += '\\'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      default:
        out += 'x';
        // High digit first: 0x1B is written as \x1B.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
  }
  out.append(s.data() + plain, s.size() - plain);
}

// The order of the fields is the file format, and ParseJournalLine reads them by position: five,
// or eight when a field change is attached.
void AppendLine(const JournalLineView& line, std::string& out) {
  Escape(line.time, out);
  out += '\t';
  Escape(line.program, out);
  out += '\t';
  Escape(line.operation, out);
  out += '\t';
  char number[16];
  // to_chars writes no terminator, so the length comes from the end pointer it returns.
  out.append(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, line.record).ptr - number));
  out += '\t';
  Escape(line.name, out);
  if (line.has_field) {
    out += '\t';
    Escape(line.field, out);
    out += '\t';
    Escape(line.old_value, out);
    out += '\t';
    Escape(line.new_value, out);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False for an unknown or cut-off escape; `out` then holds what was decoded so far.
bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // `i` stands on the x and both digits must exist: in \x1B, four characters long, 1 + 2 is
        // below 4, while \x1 has only three and is refused.
        if (i + 2 >= s.size()) return false;
        const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

JournalLineView ViewOf(const JournalLine& l) {
  return JournalLineView{l.time, l.program, l.operation, l.record, l.name, l.has_field, l.field, l.old_value, l.new_value};
}

std::string Native(std::string_view path) {
  const std::optional<std::string> n = fs::MapPath(path);
  // An empty result stands for a path that cannot be mapped, which AppendJournalText reports.
  return n ? *n : std::string();
}

}  // namespace

std::string JournalPath(std::string_view dir) { return BasePathOf(dir) + "QV_USER.LOG"; }

std::string JournalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s(buf, n);
  // %z gives +0100; ISO 8601's extended form wants +01:00.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

std::string FormatJournalLine(const JournalLine& line) {
  std::string out;
  AppendLine(ViewOf(line), out);
  return out;
}

void AppendJournalLine(const JournalLineView& line, std::string& out) {
  AppendLine(line, out);
  out += '\n';
}

// Splits at the raw tabs before undoing the escapes; the other way round, a tab inside a text
// would count as a separator.
bool ParseJournalLine(std::string_view text, JournalLine* out) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    parts.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (parts.size() != 5 && parts.size() != 8) return false;
  // Filled aside, so that *out stays untouched when a part is refused.
  JournalLine l;
  int64_t record = 0;
  // 19 characters are a date and time down to the second, without the zone offset.
  if (!Unescape(parts[0], l.time) || l.time.size() < 19 || !Unescape(parts[1], l.program) ||
      !Unescape(parts[2], l.operation) || l.operation.empty() ||
      !ParseInteger(parts[3], 0, kMaxRecords, &record) || !Unescape(parts[4], l.name)) {
    return false;
  }
  l.record = static_cast<uint32_t>(record);
  if (parts.size() == 8) {
    l.has_field = true;
    if (!Unescape(parts[5], l.field) || !Unescape(parts[6], l.old_value) || !Unescape(parts[7], l.new_value)) {
      return false;
    }
  }
  *out = std::move(l);
  return true;
}

std::string AppendJournal(std::string_view dir, const std::vector<JournalLine>& lines) {
  if (lines.empty()) return {};
  // One buffer of the right size, so that a large import is not copied as it grows.
  size_t size = 0;
  for (const JournalLine& l : lines) {
    size += l.time.size() + l.program.size() + l.operation.size() + l.name.size() + l.field.size() +
            l.old_value.size() + l.new_value.size() + 16;
  }
  std::string text;
  // The extra eighth is room for escapes: 8000 bytes reserve 9000. Too low an estimate costs only
  // a reallocation.
  text.reserve(size + size / 8);
  for (const JournalLine& l : lines) AppendJournalLine(ViewOf(l), text);
  return AppendJournalText(dir, text);
}

// Returns an empty string on success, otherwise the path and the reason. Bytes written before an
// error stay in the file.
std::string AppendJournalText(std::string_view dir, std::string_view text) {
  if (text.empty()) return {};
  const std::string path = JournalPath(dir);
  const std::string native = Native(path);
  if (native.empty()) return path + ": the drive is not mapped";
  // A pipe without a reader in the journal's place would hold the open, and the database lock
  // with it, for ever.
  const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  // ENXIO is what a write-only, non-blocking open gives for a pipe without a reader.
  if (fd < 0) return path + (errno == ENXIO ? std::string(": is not a regular file") : ": " + std::string(std::strerror(errno)));
  // A pipe that does have a reader opens without error, so the type is checked as well.
  if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return path + ": is not a regular file";
  }
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    done += static_cast<size_t>(n);
  }
  // Success is reported only after the data was synced. The first error is the one kept, so a
  // later failure of close does not hide it.
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return path + ": " + std::strerror(err);
  return {};
}

std::vector<JournalLine> ChangeLines(std::string_view program, std::string_view operation, uint32_t record,
                                     const UserType& before, const UserType& after, std::time_t when) {
  JournalLine base;
  base.time = JournalTime(when);
  base.program = std::string(program);
  base.operation = std::string(operation);
  base.record = record;
  base.name = FieldText(after.Name).str();
  // A record whose name was cleared is still logged under the name it had.
  if (base.name.empty()) base.name = FieldText(before.Name).str();
  std::vector<JournalLine> out;
  for (FieldChange& c : ChangedFields(before, after)) {
    JournalLine l = base;
    l.has_field = true;
    l.field = c.field->name;
    l.old_value = std::move(c.old_value);
    l.new_value = std::move(c.new_value);
    out.push_back(std::move(l));
  }
  // Without a changed field the operation still gets one line, in the five-field form.
  if (out.empty()) out.push_back(std::move(base));
  return out;
}

std::string ReadJournal(std::string_view dir, std::vector<JournalLine>* lines, size_t* bad) {
  lines->clear();
  *bad = 0;
  const std::string path = JournalPath(dir);
  fs::File f;
  if (const int err = OpenDatabaseFile(path, OpenHow::kRead, &f); err != 0) {
    // A journal not yet written is an empty one, not a failure.
    if (err == ENOENT) return {};
    return OpenFailure("read", path, err).Message();
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const int64_t n = f.Read(buf, sizeof buf);
    // Parsing starts only after the whole file is in, so `lines` is still empty here.
    if (n < 0) return path + ": " + std::strerror(f.error());
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();  // a line cut short by a crash still counts
    JournalLine l;
    if (ParseJournalLine(std::string_view(text).substr(start, nl - start), &l)) {
      lines->push_back(std::move(l));
    } else {
      // A line that does not parse is counted and skipped, and the rest is still read. An empty
      // line counts too, having one part instead of five or eight.
      ++*bad;
    }
    // After a final newline this equals text.size(), so no empty last line is counted as bad.
    start = nl + 1;
  }
  return {};
}

}  // namespace qv::users
