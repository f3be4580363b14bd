#include "users/transfer.h"

#include "users/varproc.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/dates.h"
#include "foundation/threads.h"

namespace qv::users {

namespace {

struct Column {
  const RecordField* field = nullptr;  // nullptr: the record number
  bool raw = false;
  std::string Name() const { return field ? std::string(field->name) + (raw ? ".raw" : "") : "record"; }
};

std::vector<Column> ExportColumns() {
  std::vector<Column> cols{{}};
  for (const RecordField& f : RecordFields()) {
    cols.push_back({&f, false});
    if (f.shown_differs) cols.push_back({&f, true});
  }
  return cols;
}

bool ColumnByName(std::string_view name, Column* out) {
  if (name == "record") {
    *out = Column{};
    return true;
  }
  bool raw = false;
  if (name.size() > 4 && name.substr(name.size() - 4) == ".raw") {
    raw = true;
    name.remove_suffix(4);
  }
  const RecordField* f = FindRecordField(name);
  if (!f || (raw && !f->shown_differs)) return false;
  *out = Column{f, raw};
  return true;
}

void CsvCell(std::string_view s, std::string& out) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void JsonString(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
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
  out += '"';
}

// One cell of the input: its column, its value (a view into the input or into the reader's own
// copy, valid until the next row) and its line.
struct Cell {
  Column col;
  std::string_view value;
  size_t line = 0;
};
struct Row {
  size_t line = 0;
  std::vector<Cell> cells;
};

class Problem {
 public:
  explicit Problem(ImportProblem* p) : p_(p) {}
  bool operator()(size_t line, std::string message) {
    p_->line = line;
    p_->message = std::move(message);
    return false;
  }

 private:
  ImportProblem* p_;
};

// Rows one at a time, so that a whole database never exists as cells at once.
class RowReader {
 public:
  virtual ~RowReader() = default;
  // False at the end (`*done`) or on a problem.
  virtual bool Next(Row* row, bool* done) = 0;
};

// The bytes that end, or break, an unquoted value.
constexpr std::array<bool, 256> kCsvSpecial = [] {
  std::array<bool, 256> t{};
  t[','] = t['\n'] = t['\r'] = t['"'] = true;
  return t;
}();

// The first of those bytes at or after `from` (the end when there is none). Values are short, so
// sixteen bytes are looked at in one step rather than one byte at a time.
size_t NextSpecial(std::string_view t, size_t from) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                quote = _mm_set1_epi8('"');
  for (; from + 16 <= t.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + from));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quote)));
    if (const int bits = _mm_movemask_epi8(hit)) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  while (from < t.size() && !kCsvSpecial[static_cast<unsigned char>(t[from])]) ++from;
  return from;
}

size_t CountNewlines(std::string_view s) {
  size_t n = 0;
  for (const char* p = s.data(), *end = p + s.size(); (p = static_cast<const char*>(std::memchr(p, '\n', end - p)));) {
    ++n;
    ++p;
  }
  return n;
}

// RFC 4180; a header line names the columns.
class CsvReader : public RowReader {
 public:
  CsvReader(std::string_view text, Problem& problem) : t_(text), problem_(problem) {}
  // The records of `text` from `start` (a record's start, on `line`) on, under columns already read.
  CsvReader(std::string_view text, Problem& problem, std::vector<Column> columns, size_t start, size_t line)
      : t_(text), problem_(problem), i_(start), line_(line), cols_(std::move(columns)) {}

  size_t position() const { return i_; }
  size_t line() const { return line_; }
  const std::vector<Column>& columns() const { return cols_; }

  bool Header() {
    std::vector<std::string_view> names;
    size_t line = 0;
    bool done = false;
    if (!Record(&names, &line, &done)) return done ? problem_(1, "the file is empty: no header line") : false;
    bool have_record = false;
    for (std::string_view name : names) {
      Column c;
      if (!ColumnByName(name, &c)) return problem_(line, "unknown column \"" + std::string(name) + "\"");
      for (const Column& d : cols_) {
        if (d.field == c.field && d.raw == c.raw) {
          return problem_(line, "column \"" + std::string(name) + "\" comes twice");
        }
      }
      have_record = have_record || c.field == nullptr;
      cols_.push_back(c);
    }
    if (!have_record) return problem_(line, "the header has no \"record\" column");
    return true;
  }

  bool Next(Row* row, bool* done) override {
    if (!Record(&values_, &row->line, done) || *done) return false;
    if (values_.size() != cols_.size()) {
      return problem_(row->line, std::to_string(values_.size()) + " values for " + std::to_string(cols_.size()) +
                                     " columns");
    }
    row->cells.resize(cols_.size());
    for (size_t c = 0; c < cols_.size(); ++c) row->cells[c] = Cell{cols_[c], values_[c], row->line};
    return true;
  }

 private:
  bool AtLineEnd(size_t i) const {
    return i < t_.size() && (t_[i] == '\n' || (t_[i] == '\r' && i + 1 < t_.size() && t_[i + 1] == '\n'));
  }

  bool Record(std::vector<std::string_view>* out, size_t* start_line, bool* done) {
    out->clear();
    // A blank line is no record.
    while (AtLineEnd(i_)) {
      i_ += t_[i_] == '\r' ? 2 : 1;
      ++line_;
    }
    if (i_ >= t_.size()) {
      *done = true;
      return false;
    }
    *done = false;
    *start_line = line_;
    size_t quoted = 0;
    for (;;) {
      if (i_ < t_.size() && t_[i_] == '"') {
        ++i_;
        std::string* cell = nullptr;  // only a value with doubled quotes needs a copy
        size_t from = i_;
        for (;;) {
          if (i_ >= t_.size()) return problem_(*start_line, "a quoted value is not closed");
          const size_t q = t_.find('"', i_);
          const size_t stop = q == std::string_view::npos ? t_.size() : q;
          line_ += CountNewlines(t_.substr(i_, stop - i_));
          i_ = stop;
          if (i_ >= t_.size()) continue;
          if (i_ + 1 < t_.size() && t_[i_ + 1] == '"') {
            if (!cell) {
              if (quoted == owned_.size()) owned_.emplace_back();
              cell = &owned_[quoted++];
              cell->clear();
            }
            cell->append(t_.substr(from, i_ + 1 - from));
            i_ += 2;
            from = i_;
            continue;
          }
          ++i_;
          break;
        }
        if (i_ < t_.size() && t_[i_] != ',' && !AtLineEnd(i_)) return problem_(line_, "text after a closing quote");
        const std::string_view last = t_.substr(from, i_ - 1 - from);
        if (cell) {
          cell->append(last);
          out->push_back(*cell);
        } else {
          out->push_back(last);
        }
      } else {
        const size_t start = i_;
        for (;;) {
          i_ = NextSpecial(t_, i_);
          if (i_ >= t_.size()) break;
          const char c = t_[i_];
          if (c == '"') return problem_(line_, "a quote inside an unquoted value");
          // A lone CR belongs to the value.
          if (c == '\r' && !AtLineEnd(i_)) {
            ++i_;
            continue;
          }
          break;
        }
        out->push_back(t_.substr(start, i_ - start));
      }
      if (i_ < t_.size() && t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < t_.size()) {
        i_ += t_[i_] == '\r' ? 2 : 1;
        ++line_;
      }
      return true;
    }
  }

  std::string_view t_;
  Problem& problem_;
  size_t i_ = 0;
  size_t line_ = 1;
  std::vector<Column> cols_;
  std::vector<std::string_view> values_;
  std::deque<std::string> owned_;  // quoted values of the current row (a deque: views stay valid)
};

// The small part of JSON an export holds: an array of objects whose values are strings or integers.
class JsonReader : public RowReader {
 public:
  JsonReader(std::string_view text, Problem& problem) : t_(text), problem_(problem) {}

  bool Start() {
    Skip();
    if (!Eat('[')) return Fail("the file does not start with '['");
    Skip();
    if (Eat(']')) {
      ended_ = true;
      return End();
    }
    return true;
  }

  bool Next(Row* row, bool* done) override {
    *done = false;
    if (ended_) {
      *done = true;
      return false;
    }
    if (!first_) {
      Skip();
      if (Eat(']')) {
        ended_ = true;
        if (!End()) return false;
        *done = true;
        return false;
      }
      if (!Eat(',')) return Fail("',' or ']' expected after an object");
    }
    first_ = false;
    Skip();
    row->line = line_;
    row->cells.clear();
    used_ = 0;
    return Object(row);
  }

 private:
  bool End() {
    Skip();
    return i_ == t_.size() ? true : Fail("text after the closing ']'");
  }
  bool Fail(std::string m) { return problem_(line_, std::move(m)); }
  void Skip() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n')) {
      if (t_[i_] == '\n') ++line_;
      ++i_;
    }
  }
  bool Eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::string& Scratch() {
    if (used_ == owned_.size()) owned_.emplace_back();
    std::string& s = owned_[used_++];
    s.clear();
    return s;
  }
  bool Object(Row* row) {
    if (!Eat('{')) return Fail("an object ('{') expected");
    Skip();
    if (Eat('}')) return true;
    for (;;) {
      Skip();
      const size_t key_line = line_;
      std::string_view key, value;
      if (!String(&key)) return false;
      Skip();
      if (!Eat(':')) return Fail("':' expected after \"" + std::string(key) + "\"");
      Skip();
      if (i_ < t_.size() && t_[i_] == '"') {
        if (!String(&value)) return false;
      } else {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        if (i_ == start || (i_ == start + 1 && t_[start] == '-')) {
          return Fail("the value of \"" + std::string(key) + "\" is not a string or an integer");
        }
        value = t_.substr(start, i_ - start);
      }
      Column c;
      if (!ColumnByName(key, &c)) return Fail("unknown variable \"" + std::string(key) + "\"");
      for (const Cell& d : row->cells) {
        if (d.col.field == c.field && d.col.raw == c.raw) {
          return Fail("\"" + std::string(key) + "\" comes twice in one object");
        }
      }
      row->cells.push_back({c, value, key_line});
      Skip();
      if (Eat(',')) continue;
      if (Eat('}')) return true;
      return Fail("',' or '}' expected");
    }
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // A JSON string of characters up to U+00FF, each becoming one byte.
  bool String(std::string_view* out) {
    if (!Eat('"')) return Fail("a string expected");
    // Plain ASCII without escapes is the input itself.
    size_t k = i_;
    while (k < t_.size() && t_[k] != '"' && t_[k] != '\\' && static_cast<unsigned char>(t_[k]) >= 0x20 &&
           static_cast<unsigned char>(t_[k]) < 0x80) {
      ++k;
    }
    if (k < t_.size() && t_[k] == '"') {
      *out = t_.substr(i_, k - i_);
      i_ = k + 1;
      return true;
    }
    std::string& s = Scratch();
    for (;;) {
      if (i_ >= t_.size()) return Fail("a string is not closed");
      const auto b = static_cast<unsigned char>(t_[i_]);
      if (b == '"') {
        ++i_;
        *out = s;
        return true;
      }
      if (b < 0x20) return Fail("a control character inside a string");
      if (b == '\\') {
        if (i_ + 1 >= t_.size()) return Fail("a string is not closed");
        const char e = t_[i_ + 1];
        i_ += 2;
        switch (e) {
          case '"': s += '"'; break;
          case '\\': s += '\\'; break;
          case '/': s += '/'; break;
          case 'b': s += '\b'; break;
          case 'f': s += '\f'; break;
          case 'n': s += '\n'; break;
          case 'r': s += '\r'; break;
          case 't': s += '\t'; break;
          case 'u': {
            int v = 0;
            for (int d = 0; d < 4; ++d) {
              const int h = i_ < t_.size() ? Hex(t_[i_]) : -1;
              if (h < 0) return Fail("a \\u escape without four hexadecimal digits");
              v = v * 16 + h;
              ++i_;
            }
            if (v > 0xFF) return Fail("a character above U+00FF, which the records cannot hold");
            s += static_cast<char>(v);
            break;
          }
          default: return Fail("an unknown escape in a string");
        }
        continue;
      }
      if (b < 0x80) {
        s += static_cast<char>(b);
        ++i_;
        continue;
      }
      // Two-byte UTF-8 for U+0080 to U+00FF; anything else does not fit a record.
      if ((b == 0xC2 || b == 0xC3) && i_ + 1 < t_.size() && (static_cast<unsigned char>(t_[i_ + 1]) & 0xC0) == 0x80) {
        s += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(t_[i_ + 1]) & 0x3F));
        i_ += 2;
        continue;
      }
      return Fail("a character above U+00FF or bytes that are not UTF-8");
    }
  }

  std::string_view t_;
  Problem& problem_;
  size_t i_ = 0;
  size_t line_ = 1;
  bool first_ = true, ended_ = false;
  std::deque<std::string> owned_;
  size_t used_ = 0;
};

}  // namespace

std::string ExportRecords(std::string_view image, TransferFormat format, bool show_password) {
  const std::vector<Column> cols = ExportColumns();
  const size_t count = image.size() / kUserRecSize;
  std::string out;
  out.reserve(count * 400 + 1024);
  if (format == TransferFormat::kCsv) {
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c) out += ',';
      out += cols[c].Name();
    }
    out += '\n';
  } else {
    out += '[';
  }
  std::vector<std::string> shown;
  const std::span<const RecordField> fields = RecordFields();
  for (size_t r = 1; r < count; ++r) {
    UserType u;
    UserFromBytes(reinterpret_cast<const uint8_t*>(image.data()) + r * kUserRecSize, u);
    ShownValues(u, &shown);
    out += format == TransferFormat::kCsv ? "" : (r == 1 ? "\n  {" : ",\n  {");
    for (size_t c = 0; c < cols.size(); ++c) {
      const Column& col = cols[c];
      std::string value;
      if (!col.field) {
        value = std::to_string(r);
      } else if (col.raw) {
        value = RawValue(u, *col.field);
      } else {
        value = shown[static_cast<size_t>(col.field - fields.data())];
      }
      if (col.field && IsPassword(*col.field) && !show_password && !value.empty()) value = kPasswordMask;
      if (format == TransferFormat::kCsv) {
        if (c) out += ',';
        CsvCell(value, out);
      } else if (!col.field) {
        out += "\"record\": " + value;
      } else {
        out += ", ";
        JsonString(col.Name(), out);
        out += ": ";
        JsonString(value, out);
      }
    }
    out += format == TransferFormat::kCsv ? "\n" : "}";
  }
  if (format == TransferFormat::kJson) out += count > 1 ? "\n]\n" : "]\n";
  return out;
}

namespace {

std::string_view StoredText(const uint8_t* rec, const RecordField& f) {
  const char* p = reinterpret_cast<const char*>(rec) + f.offset;
  const void* nul = std::memchr(p, '\0', f.width);
  return std::string_view(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : f.width);
}

int32_t StoredNumber(const uint8_t* rec, const RecordField& f) {
  const uint8_t* p = rec + f.offset;
  if (f.width == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool IsWordSeparator(char c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '[': case ']': case '<': case '>':
    case '+': case '=': case ':': case ';': case ' ': case '.': case '-':
      return true;
    default:
      return false;
  }
}

// String_Clean: control bytes and spaces off the front (code 1 stays), spaces off the end.
std::string_view Cleaned(std::string_view s) {
  size_t first = 0, last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= 32 && s[first] != 1) ++first;
  while (last > first && s[last - 1] == ' ') --last;
  return s.substr(first, last - first);
}

std::string_view Copied(std::string_view s, StoredBuffer& buf) {
  const size_t n = std::min(s.size(), sizeof buf.data);
  std::memcpy(buf.data, s.data(), n);
  return std::string_view(buf.data, n);
}

}  // namespace

std::string_view StoredRaw(const uint8_t* rec, const RecordField& f, StoredBuffer& buf) {
  if (f.kind == FieldKind::kText) return StoredText(rec, f);
  const auto [end, ec] = std::to_chars(buf.data, buf.data + sizeof buf.data, StoredNumber(rec, f));
  return std::string_view(buf.data, ec == std::errc() ? static_cast<size_t>(end - buf.data) : 0);
}

std::string_view StoredShown(const uint8_t* rec, const RecordField& f, StoredBuffer& buf) {
  if (!f.shown_differs) return StoredRaw(rec, f, buf);
  char* const out = buf.data;
  switch (f.id) {
    case 1: {  // cleaned, each word capitalised
      const std::string_view s = Cleaned(StoredText(rec, f));
      for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        out[i] = i == 0 || IsWordSeparator(s[i - 1]) ? Upper(c) : c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      }
      return std::string_view(out, s.size());
    }
    case 7: {
      const std::string_view s = StoredText(rec, f);
      for (size_t i = 0; i < s.size(); ++i) out[i] = Upper(s[i]);
      return std::string_view(out, s.size());
    }
    case 22:
    case 23: {
      const std::string_view s = Cleaned(StoredText(rec, f));
      if (s.empty()) return "DEFAULT";
      for (size_t i = 0; i < s.size(); ++i) out[i] = Upper(s[i]);
      return std::string_view(out, s.size());
    }
    case 10:
    case 13:
    case 18:
    case 19: {
      const int32_t t = StoredNumber(rec, f);
      if (t == 0) return "n/a";
      foundation::TDateTime dt;
      foundation::UnixToDt(t, dt);
      char* o = out;
      char* const stop = out + sizeof buf.data;
      // Month and day with two digits at least, as the host writes them.
      for (const uint16_t part : {dt.Month, dt.Day, dt.Year}) {
        const auto v = static_cast<int16_t>(part);
        if (o != out) *o++ = '/';
        if (v >= 0 && v <= 9) *o++ = '0';
        o = std::to_chars(o, stop, v).ptr;
      }
      return std::string_view(out, static_cast<size_t>(o - out));
    }
    default: {
      UserType u;
      UserFromBytes(rec, u);
      return Copied(FastShown(u, f).view(), buf);
    }
  }
}

namespace {

// Equal to the field's text up to its terminator, without looking for the terminator first.
bool SameText(std::string_view v, const uint8_t* rec, const RecordField& f) {
  if (v.size() > f.width) return false;
  const char* p = reinterpret_cast<const char*>(rec) + f.offset;
  for (size_t i = 0; i < v.size(); ++i) {
    if (p[i] != v[i] || v[i] == '\0') return false;
  }
  return v.size() == f.width || p[v.size()] == '\0';
}

// Whether a cell differs from what the record holds, compared as the import compares it.
bool CellDiffers(const Cell& cell, const uint8_t* stored) {
  const RecordField& f = *cell.col.field;
  if (cell.col.raw || !f.shown_differs) {
    if (f.kind == FieldKind::kText) return !SameText(cell.value, stored, f);
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, StoredNumber(stored, f));
    return cell.value != std::string_view(buf, static_cast<size_t>(end - buf));
  }
  StoredBuffer buf;
  return cell.value != StoredShown(stored, f, buf);
}

// Which field each stored byte belongs to (its index in RecordFields() plus one; 0 for none).
const std::array<uint8_t, kUserRecSize>& FieldAt() {
  static const std::array<uint8_t, kUserRecSize> table = [] {
    std::array<uint8_t, kUserRecSize> t{};
    const std::span<const RecordField> fields = RecordFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      for (size_t k = 0; k < fields[i].width; ++k) t[fields[i].offset + k] = static_cast<uint8_t>(i + 1);
    }
    return t;
  }();
  return table;
}

size_t NextDifference(const uint8_t* a, const uint8_t* b, size_t from) {
  for (; from + 8 <= kUserRecSize; from += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + from, 8);
    std::memcpy(&y, b + from, 8);
    if (x != y) break;
  }
  while (from < kUserRecSize && a[from] == b[from]) ++from;
  return from;
}

}  // namespace

namespace {

// What ChangedFields gives, field by field as `add(field, old, new)`; the views last until the
// next call.
template <class Add>
void ForEachChange(const uint8_t* before, const uint8_t* after, Add&& add) {
  const std::span<const RecordField> fields = RecordFields();
  const std::array<uint8_t, kUserRecSize>& field_at = FieldAt();
  for (size_t pos = NextDifference(before, after, 0); pos < kUserRecSize;) {
    if (field_at[pos] == 0) {  // a byte outside every field
      pos = NextDifference(before, after, pos + 1);
      continue;
    }
    const RecordField& f = fields[field_at[pos] - 1];
    pos = NextDifference(before, after, size_t{f.offset} + f.width);
    StoredBuffer b1, b2;
    const std::string_view old_raw = StoredRaw(before, f, b1), new_raw = StoredRaw(after, f, b2);
    if (old_raw == new_raw) continue;  // bytes after the terminator
    if (IsPassword(f)) {
      add(f, old_raw.empty() ? "" : kPasswordMask, new_raw.empty() ? "" : kPasswordMask);
      continue;
    }
    if (f.shown_differs) {
      StoredBuffer s1, s2;
      const std::string_view old_shown = StoredShown(before, f, s1), new_shown = StoredShown(after, f, s2);
      if (old_shown != new_shown) {
        add(f, old_shown, new_shown);
        continue;
      }
    }
    add(f, old_raw, new_raw);
  }
}

}  // namespace

std::vector<FieldChange> StoredChanges(const uint8_t* before, const uint8_t* after) {
  std::vector<FieldChange> out;
  ForEachChange(before, after, [&](const RecordField& f, std::string_view o, std::string_view n) {
    out.push_back({&f, std::string(o), std::string(n)});
  });
  return out;
}

namespace {

// SetVar's first argument for every field, made once.
const ShortString& VariableName(const RecordField& f) {
  static const std::vector<ShortString> names = [] {
    std::vector<ShortString> n;
    for (const RecordField& x : RecordFields()) n.emplace_back(x.name);
    return n;
  }();
  return names[static_cast<size_t>(&f - RecordFields().data())];
}

constexpr uint8_t kBlankRecord[kUserRecSize] = {};

// A row for a record after the last, kept until every number is known: they must follow on.
struct Pending {
  uint32_t rec;
  Row row;
  std::vector<std::string> values;
};

// What one part of the input plans. A large CSV input is planned in parts at once, each on a
// thread of its own, and the parts are put together in the input's order.
struct Part {
  uint32_t index = 0;
  std::vector<ImportChange> changes;
  std::vector<ImportPatch> patches;
  std::string values, patch_bytes;
  uint32_t changed = 0, appended = 0;
  std::vector<Pending> pending;
  // Every record number, when there are other parts to find it twice in.
  struct Number {
    uint32_t rec;
    size_t line;
    std::string_view text;  // in the input
  };
  bool keep_numbers = false;
  std::vector<Number> numbers;
  bool ok = true;
  ImportProblem problem;

  void Reserve(size_t lines) {
    // A line per input line is what an import that changes every record needs; room left unused
    // is never touched.
    changes.reserve(lines + lines / 8);
    patches.reserve(lines);
    values.reserve(lines * 128);
    patch_bytes.reserve(lines * 64);
    PreferLargePages(values.data(), values.capacity());
    PreferLargePages(patch_bytes.data(), patch_bytes.capacity());
  }
};

// Applies one row to the record it names, as a patch over `base`, and notes its changes.
bool ApplyRow(const Row& row, uint32_t rec, bool appended, std::string_view base, Part* plan, Problem& problem) {
  const uint8_t* stored =
      appended ? kBlankRecord : reinterpret_cast<const uint8_t*>(base.data()) + static_cast<size_t>(rec) * kUserRecSize;
  // Most rows of an export change nothing: they are compared with the stored bytes, undecoded,
  // and only the cells that differ are looked at again.
  size_t differ[64];
  size_t n_differ = 0;
  for (size_t k = 0; k < row.cells.size(); ++k) {
    if (!row.cells[k].col.field || !CellDiffers(row.cells[k], stored)) continue;
    if (n_differ == std::size(differ)) return problem(row.line, "more values than there are columns");
    differ[n_differ++] = k;
  }
  if (n_differ == 0 && !appended) return true;

  UserType u;
  UserFromBytes(stored, u);
  bool touched = false;
  std::string why;
  for (size_t d = 0; d < n_differ; ++d) {
    const Cell& cell = row.cells[differ[d]];
    if (cell.col.raw) continue;
    const RecordField& f = *cell.col.field;
    if (IsPassword(f) && cell.value == kPasswordMask) continue;
    if (!CheckShownValue(f, cell.value, &why)) return problem(cell.line, f.name + std::string(": ") + why);
    // Each variable reaches a field of its own, so the others keep the record's values meanwhile.
    SetUserVar(u, VariableName(f), ShortString(cell.value));
    touched = true;
  }
  // Then the stored values: one given beside a shown value wins.
  for (size_t d = 0; d < n_differ; ++d) {
    const Cell& cell = row.cells[differ[d]];
    if (!cell.col.raw) continue;
    if (!SetRawValue(u, *cell.col.field, cell.value, &why)) return problem(cell.line, cell.col.Name() + ": " + why);
    touched = true;
  }
  if (!touched && !appended) return true;
  uint8_t after[kUserRecSize];
  UserToBytes(u, after);
  const size_t first = NextDifference(stored, after, 0);
  if (!appended && first == kUserRecSize) return true;
  if (appended) {
    ++plan->appended;
  } else {
    ++plan->changed;
  }
  if (first < kUserRecSize) {
    size_t end = kUserRecSize;
    while (stored[end - 1] == after[end - 1]) --end;
    plan->patches.push_back(ImportPatch{static_cast<uint64_t>(rec) * kUserRecSize + first,
                                        static_cast<uint32_t>(plan->patch_bytes.size()),
                                        static_cast<uint32_t>(end - first), plan->index});
    plan->patch_bytes.append(reinterpret_cast<const char*>(after) + first, end - first);
  }
  auto keep = [&](std::string_view v) {
    const auto at = static_cast<uint32_t>(plan->values.size());
    plan->values.append(v);
    return at;
  };
  const RecordField& name_field = RecordFields()[0];
  std::string_view name = StoredText(after, name_field);
  if (name.empty()) name = StoredText(stored, name_field);
  const uint32_t name_at = keep(name), name_size = static_cast<uint32_t>(name.size());
  const size_t first_change = plan->changes.size();
  ForEachChange(stored, after, [&](const RecordField& f, std::string_view old_value, std::string_view new_value) {
    ImportChange& c = plan->changes.emplace_back();
    c.record = rec;
    c.field = &f;
    c.old_at = keep(old_value);
    c.old_size = static_cast<uint32_t>(old_value.size());
    c.new_at = keep(new_value);
    c.new_size = static_cast<uint32_t>(new_value.size());
    c.name_at = name_at;
    c.name_size = name_size;
    c.part = plan->index;
  });
  if (plan->changes.size() == first_change) {
    plan->changes.push_back(ImportChange{rec, nullptr, 0, 0, 0, 0, name_at, name_size, plan->index});
  }
  return true;
}

// Plans every row `reader` gives.
void PlanRows(RowReader& reader, std::string_view base, Part* part, Problem& problem) {
  const uint32_t count = static_cast<uint32_t>(base.size() / kUserRecSize);
  std::vector<bool> seen(kMaxRecords, false);
  Row row;
  auto fail = [&] {
    part->ok = false;
  };
  for (;;) {
    bool done = false;
    if (!reader.Next(&row, &done)) {
      if (!done) fail();
      return;
    }
    const auto it = std::find_if(row.cells.begin(), row.cells.end(), [](const Cell& c) { return !c.col.field; });
    if (it == row.cells.end()) {
      problem(row.line, "no record number");
      return fail();
    }
    int64_t rec = 0;
    if (!ParseInteger(it->value, 1, kMaxRecords - 1, &rec)) {
      problem(it->line, "record number \"" + std::string(it->value) + "\" is out of range (1 to " +
                            std::to_string(kMaxRecords - 1) + ")");
      return fail();
    }
    if (seen[static_cast<size_t>(rec)]) {
      problem(it->line, "record " + std::string(it->value) + " comes twice");
      return fail();
    }
    seen[static_cast<size_t>(rec)] = true;
    if (part->keep_numbers) part->numbers.push_back({static_cast<uint32_t>(rec), it->line, it->value});
    if (rec < count) {
      if (!ApplyRow(row, static_cast<uint32_t>(rec), false, base, part, problem)) return fail();
      continue;
    }
    Pending p{static_cast<uint32_t>(rec), row, {}};
    p.values.reserve(row.cells.size());
    for (Cell& c : p.row.cells) {
      p.values.emplace_back(c.value);
    }
    for (size_t k = 0; k < p.row.cells.size(); ++k) p.row.cells[k].value = p.values[k];
    part->pending.push_back(std::move(p));
  }
}

// Quotes and line ends in `t`, sixteen bytes at a time: per-byte counters, summed before they
// can overflow.
void CountQuotesAndLines(std::string_view t, size_t* quotes, size_t* lines) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  auto total = [&](__m128i counts) {
    const __m128i sums = _mm_sad_epu8(counts, zero);
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  };
  while (i + 16 <= t.size()) {
    __m128i q = zero, l = zero;
    for (int step = 0; step < 255 && i + 16 <= t.size(); ++step, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
      q = _mm_sub_epi8(q, _mm_cmpeq_epi8(v, quote));
      l = _mm_sub_epi8(l, _mm_cmpeq_epi8(v, lf));
    }
    *quotes += total(q);
    *lines += total(l);
  }
#endif
  for (; i < t.size(); ++i) {
    *quotes += t[i] == '"';
    *lines += t[i] == '\n';
  }
}

// Where `n` parts of about equal size begin, from `from` (a record's start, on line `line`) on:
// each after a line end outside quotes, where a record begins unless the text before it is
// malformed, which the part before then reports first. With the line each begins on.
std::vector<std::pair<size_t, size_t>> SplitRecords(std::string_view t, size_t from, size_t line, size_t n) {
  std::vector<std::pair<size_t, size_t>> starts{{from, line}};
  size_t i = from, quotes = 0;
  for (size_t k = 1; k < n; ++k) {
    const size_t target = from + (t.size() - from) / n * k;
    if (target > i) {
      CountQuotesAndLines(t.substr(i, target - i), &quotes, &line);
      i = target;
    }
    while (i < t.size()) {
      const char c = t[i++];
      if (c == '"') {
        ++quotes;
      } else if (c == '\n') {
        ++line;
        if (quotes % 2 == 0) break;
      }
    }
    if (i >= t.size()) break;
    starts.emplace_back(i, line);
  }
  return starts;
}

// Below this much input per part, a thread costs more than it saves.
constexpr size_t kMinPartBytes = 256 << 10;

bool Plan(std::string_view text, std::string_view base, std::string_view program, ImportPlan* plan,
          ImportProblem* problem_out) {
  Problem problem(problem_out);
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n')) {
    ++first;
  }
  const uint32_t count = static_cast<uint32_t>(base.size() / kUserRecSize);
  plan->size = base.size() - base.size() % kUserRecSize;
  plan->first_new = count;
  plan->stamp = JournalTime(std::time(nullptr));
  plan->program = std::string(program);

  std::deque<Part> parts;
  if (first < text.size() && text[first] == '[') {
    JsonReader json(text, problem);
    if (!json.Start()) return false;
    Part& part = parts.emplace_back();
    part.Reserve(std::min(CountNewlines(text) + 1, size_t{kMaxRecords}));
    PlanRows(json, base, &part, problem);
    if (!part.ok) return false;
  } else {
    CsvReader csv(text, problem);
    if (!csv.Header()) return false;
    const size_t wanted = std::max<size_t>(1, (text.size() - csv.position()) / kMinPartBytes);
    const auto starts = SplitRecords(text, csv.position(), csv.line(),
                                     std::min<size_t>(wanted, static_cast<size_t>(foundation::WorkerThreads())));
    for (size_t k = 0; k < starts.size(); ++k) {
      Part& part = parts.emplace_back();
      part.index = static_cast<uint32_t>(k);
      part.keep_numbers = starts.size() > 1;
    }
    auto run = [&](size_t k) {
      const size_t end = k + 1 < starts.size() ? starts[k + 1].first : text.size();
      Part& part = parts[k];
      Problem part_problem(&part.problem);
      CsvReader reader(text.substr(0, end), part_problem, csv.columns(), starts[k].first, starts[k].second);
      part.Reserve(std::min(CountNewlines(text.substr(starts[k].first, end - starts[k].first)) + 1, size_t{kMaxRecords}));
      PlanRows(reader, base, &part, part_problem);
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < starts.size(); ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        break;  // the rest on this thread
      }
    }
    run(0);
    for (size_t k = threads.size() + 1; k < starts.size(); ++k) run(k);
    for (std::thread& t : threads) t.join();
    // The first problem in the input's order, as one pass over it would have met them.
    std::vector<bool> seen(parts.size() > 1 ? kMaxRecords : 0, false);
    for (const Part& part : parts) {
      for (const Part::Number& n : part.numbers) {
        if (seen[n.rec]) return problem(n.line, "record " + std::string(n.text) + " comes twice");
        seen[n.rec] = true;
      }
      if (!part.ok) {
        *problem_out = part.problem;
        return false;
      }
    }
  }

  std::vector<Pending> pending;
  for (Part& part : parts) {
    for (Pending& p : part.pending) pending.push_back(std::move(p));
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.rec < b.rec; });
  uint32_t next = count;
  for (const Pending& p : pending) {
    if (p.rec != next) {
      const Cell& c = *std::find_if(p.row.cells.begin(), p.row.cells.end(), [](const Cell& x) { return !x.col.field; });
      return problem(c.line, "record " + std::to_string(p.rec) + " is out of range: the database has records 1 to " +
                                 std::to_string(count - 1) + ", and new ones must follow on from " +
                                 std::to_string(next));
    }
    ++next;
  }
  plan->size = static_cast<uint64_t>(next) * kUserRecSize;
  if (!pending.empty()) {
    Part& added = parts.emplace_back();
    added.index = static_cast<uint32_t>(parts.size() - 1);
    for (const Pending& p : pending) {
      if (!ApplyRow(p.row, p.rec, true, base, &added, problem)) return false;
    }
  }

  for (Part& part : parts) {
    plan->changed += part.changed;
    plan->appended += part.appended;
    if (plan->changes.empty()) {
      plan->changes = std::move(part.changes);
    } else {
      plan->changes.insert(plan->changes.end(), part.changes.begin(), part.changes.end());
    }
    if (plan->patches.empty()) {
      plan->patches = std::move(part.patches);
    } else {
      plan->patches.insert(plan->patches.end(), part.patches.begin(), part.patches.end());
    }
    plan->values.push_back(std::move(part.values));
    plan->patch_bytes.push_back(std::move(part.patch_bytes));
  }
  // Rows may come in any order; the patches are read in the file's.
  auto by_place = [](const ImportPatch& a, const ImportPatch& b) { return a.at < b.at; };
  if (!std::is_sorted(plan->patches.begin(), plan->patches.end(), by_place)) {
    std::sort(plan->patches.begin(), plan->patches.end(), by_place);
  }
  return true;
}

}  // namespace

bool PlanImport(std::string_view text, std::string_view base, std::string_view program, ImportPlan* plan,
                ImportProblem* problem) {
  ImportPlan planned;
  if (!Plan(text, base, program, &planned, problem)) {
    *plan = ImportPlan{};
    return false;
  }
  *plan = std::move(planned);
  return true;
}

void ImportPlan::Fill(std::string_view base, uint64_t offset, char* out, size_t n) const {
  const size_t from_base =
      offset < base.size() ? static_cast<size_t>(std::min<uint64_t>(n, base.size() - offset)) : 0;
  if (from_base != 0) std::memcpy(out, base.data() + offset, from_base);
  if (from_base < n) std::memset(out + from_base, 0, n - from_base);
  const uint64_t end = offset + n;
  auto p = std::partition_point(patches.begin(), patches.end(),
                                [offset](const ImportPatch& x) { return x.at + x.size <= offset; });
  for (; p != patches.end() && p->at < end; ++p) {
    const uint64_t from = std::max(p->at, offset), to = std::min(p->at + p->size, end);
    std::memcpy(out + (from - offset), patch_bytes[p->part].data() + p->from + (from - p->at),
                static_cast<size_t>(to - from));
  }
}

std::string ImportPlan::Result(std::string_view base) const {
  std::string out(static_cast<size_t>(size), '\0');
  Fill(base, 0, out.data(), out.size());
  return out;
}

RecordSource ImportPlan::Source(std::string_view base) const {
  return RecordSource{size, [this, base](uint64_t offset, char* out, size_t n) { Fill(base, offset, out, n); }};
}

std::string ImportPlan::Journal() const {
  std::string out;
  size_t size = 0;
  for (const std::string& v : values) size += v.size();
  out.reserve(size + changes.size() * (stamp.size() + program.size() + 32));
  PreferLargePages(out.data(), out.capacity());
  for (const ImportChange& c : changes) {
    JournalLineView line{stamp, program, "import", c.record, Name(c), c.field != nullptr, {}, {}, {}};
    if (c.field) {
      line.field = c.field->name;
      line.old_value = OldValue(c);
      line.new_value = NewValue(c);
    }
    AppendJournalLine(line, out);
  }
  return out;
}

}  // namespace qv::users
