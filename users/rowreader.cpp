/*
 * Turns the text of an export back into rows of cells, each tied to a known column. For CSV,
 * ReadCsvHeader resolves the columns and gives the place where records begin, which CsvRows takes
 * as its start; SplitRecords finds further starts, so that separate readers can each begin at
 * their own. For JSON, JsonRows checks the opening bracket and each object names its own columns.
 * Both readers hand out views into the input or into strings they reuse for the next row, so the
 * input must outlive them. A malformed input ends in a call to the shared Problem, whose false
 * result is passed up.
 */
#include "users/rowreader.h"

#include <array>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::users {

std::vector<Column> ExportColumns() {
  // One default Column to begin with: its null field stands for the record number.
  std::vector<Column> cols{{}};
  for (const RecordField& f : RecordFields()) {
    cols.push_back({&f, false});
    if (f.shown_differs) cols.push_back({&f, true});
  }
  return cols;
}

// A ".raw" suffix is accepted just for fields whose shown form differs from the stored one, so the
// names taken here are those ExportColumns produces. `out` is left alone on failure.
bool ColumnByName(std::string_view name, Column* out) {
  if (name == "record") {
    *out = Column{};
    return true;
  }
  bool raw = false;
  // Longer than four, so that a bare ".raw" is not cut down to an empty name.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".raw") {
    raw = true;
    name.remove_suffix(4);
  }
  const RecordField* f = FindRecordField(name);
  if (!f || (raw && !f->shown_differs)) return false;
  *out = Column{f, raw};
  return true;
}

size_t CountNewlines(std::string_view s) {
  size_t n = 0;
  for (const char* p = s.data(), *end = p + s.size(); (p = static_cast<const char*>(std::memchr(p, '\n', end - p)));) {
    ++n;
    ++p;
  }
  return n;
}

namespace {

// The bytes that end, or break, an unquoted value.
constexpr std::array<bool, 256> kCsvSpecial = [] {
  // Indexed by unsigned byte value; serves the tail shorter than sixteen bytes, or the whole text
  // without SSE2.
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
    // Bit k of the mask stands for byte k, so the lowest set bit is the first hit: a comma at byte
    // 5 and a quote at byte 9 give 0x220, and counting trailing zeros gives 5.
    if (const int bits = _mm_movemask_epi8(hit)) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  while (from < t.size() && !kCsvSpecial[static_cast<unsigned char>(t[from])]) ++from;
  return from;
}


// RFC 4180; a header line names the columns.
class CsvReader : public RowReader {
 public:
  CsvReader(std::string_view text, Problem& problem) : t_(text), problem_(problem) {}
  // The records of `text` from `start` (a record's start, on `line`) on, under columns already read.
  CsvReader(std::string_view text, Problem& problem, std::vector<Column> columns, size_t start, size_t line)
      : t_(text), problem_(problem), i_(start), line_(line), cols_(std::move(columns)) {}

  // After Header() this is the first byte past the header's line end, with line() to match.
  size_t position() const { return i_; }
  size_t line() const { return line_; }
  const std::vector<Column>& columns() const { return cols_; }

  bool Header() {
    std::vector<std::string_view> names;
    size_t line = 0;
    bool done = false;
    // Record fails in two ways: at the end of the text, where nothing has been reported yet, and
    // on a malformed line, where its own message must stand.
    if (!Record(&names, &line, &done)) return done ? problem_(1, "the file is empty: no header line") : false;
    bool have_record = false;
    for (std::string_view name : names) {
      Column c;
      if (!ColumnByName(name, &c)) return problem_(line, "unknown column \"" + InputExcerpt(name) + "\"");
      for (const Column& d : cols_) {
        // A field and its raw form are different columns and may both appear; the same pair twice
        // may not.
        if (d.field == c.field && d.raw == c.raw) {
          return problem_(line, "column \"" + InputExcerpt(name) + "\" comes twice");
        }
      }
      have_record = have_record || c.field == nullptr;
      cols_.push_back(c);
    }
    if (!have_record) return problem_(line, "the header has no \"record\" column");
    return true;
  }

  // The cells are views that the next call may overwrite, so a caller must use or copy them before
  // going on.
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
  // A line ends in LF or CR LF. A CR not followed by LF is no line end, which lets callers step
  // two bytes whenever they find a CR here.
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
    // Restarts at 0 for each record, so strings in `owned_` are reused rather than allocated
    // again; this is why earlier views expire.
    size_t quoted = 0;
    // Each turn takes one value. After a comma at the very end of the text it runs once more and
    // adds an empty value, so "1,2," has three.
    for (;;) {
      if (i_ < t_.size() && t_[i_] == '"') {
        ++i_;
        std::string* cell = nullptr;  // only a value with doubled quotes needs a copy
        size_t from = i_;
        for (;;) {
          if (i_ >= t_.size()) return problem_(*start_line, "a quoted value is not closed");
          const size_t q = t_.find('"', i_);
          const size_t stop = q == std::string_view::npos ? t_.size() : q;
          // Line ends inside quotes belong to the value but still count, or later problems would
          // name the wrong line.
          line_ += CountNewlines(t_.substr(i_, stop - i_));
          i_ = stop;
          // No quote was found; the check at the top of the loop then reports the unclosed value.
          if (i_ >= t_.size()) continue;
          if (i_ + 1 < t_.size() && t_[i_ + 1] == '"') {
            if (!cell) {
              if (quoted == owned_.size()) owned_.emplace_back();
              cell = &owned_[quoted++];
              cell->clear();
            }
            // Copies up to and including the first quote of the pair, then skips both. For "a""b"
            // the copy gets a" here and b after the loop, giving a"b.
            cell->append(t_.substr(from, i_ + 1 - from));
            i_ += 2;
            from = i_;
            continue;
          }
          ++i_;
          break;
        }
        if (i_ < t_.size() && t_[i_] != ',' && !AtLineEnd(i_)) return problem_(line_, "text after a closing quote");
        // `i_` is already past the closing quote, so the 1 leaves that quote out.
        const std::string_view last = t_.substr(from, i_ - 1 - from);
        if (cell) {
          cell->append(last);
          out->push_back(*cell);
        } else {
          out->push_back(last);
        }
      } else {
        // An empty value, as between two commas, is a view of length zero, not an error.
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
      // Not a comma, so it is a line end. At the end of the text there is nothing to step over: a
      // last record needs no newline.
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

  // Must run once before Next. An empty array sets `ended_`, so the first Next reports the end.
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
    // The first object has no comma before it. For later ones, a comma must be followed by another
    // object: "[{},]" fails in Object.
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
    // Hands the previous row's strings back to Scratch, which invalidates any views into them.
    used_ = 0;
    return Object(row);
  }

 private:
  bool End() {
    Skip();
    return i_ == t_.size() ? true : Fail("text after the closing ']'");
  }
  bool Fail(std::string m) { return problem_(line_, std::move(m)); }
  // Counting lines here is enough, since String refuses raw control characters and so no string
  // can span lines.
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
  // The deque keeps references to its elements valid as it grows at the end, so cells already in
  // the row still point at their text.
  std::string& Scratch() {
    if (used_ == owned_.size()) owned_.emplace_back();
    std::string& s = owned_[used_++];
    s.clear();
    return s;
  }
  // An empty object is a row with no cells. Unlike the CSV header, nothing here demands a "record"
  // entry, so a caller must cope without one.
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
      if (!Eat(':')) return Fail("':' expected after \"" + InputExcerpt(key) + "\"");
      Skip();
      if (i_ < t_.size() && t_[i_] == '"') {
        if (!String(&value)) return false;
      } else {
        // An integer is kept as its text, so 12 and "12" give the same value. For 1.5 the value
        // ends at 1, and the point then fails as "',' or '}' expected".
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        // Nothing read, or a minus sign with no digit after it.
        if (i_ == start || (i_ == start + 1 && t_[start] == '-')) {
          return Fail("the value of \"" + InputExcerpt(key) + "\" is not a string or an integer");
        }
        value = t_.substr(start, i_ - start);
      }
      Column c;
      if (!ColumnByName(key, &c)) return Fail("unknown variable \"" + InputExcerpt(key) + "\"");
      for (const Cell& d : row->cells) {
        if (d.col.field == c.field && d.col.raw == c.raw) {
          return Fail("\"" + InputExcerpt(key) + "\" comes twice in one object");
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
    // This scan moves `k` alone. If it meets an escape or a byte above ASCII, the slower loop
    // below starts again from `i_`, just after the opening quote.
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
        // For the bytes C3 A9: C3 & 1F is 3, shifted to C0, and A9 & 3F is 29, which together give
        // E9.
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

// Quotes and line ends in `t`, sixteen bytes at a time: per-byte counters, summed before they
// can overflow.
void CountQuotesAndLines(std::string_view t, size_t* quotes, size_t* lines) {
  // The counts are added to what `quotes` and `lines` already hold, so a caller can carry them
  // from one stretch of text to the next.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  auto total = [&](__m128i counts) {
    // Sums each half of the sixteen counters into its own 64-bit lane. A half is at most 8 * 255 =
    // 2040, so reading the upper one as a 16-bit word loses nothing.
    const __m128i sums = _mm_sad_epu8(counts, zero);
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  };
  while (i + 16 <= t.size()) {
    __m128i q = zero, l = zero;
    // A match compares as 0xFF, which is -1, so subtracting it adds one. A counter grows by at
    // most one per step, and 255 steps just fit a byte.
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

}  // namespace

// Works by the parity of quotes seen since `from`: an odd count means inside a quoted value, and a
// doubled quote adds two, leaving the parity as it was. `from` must therefore lie outside quotes.
std::vector<std::pair<size_t, size_t>> SplitRecords(std::string_view t, size_t from, size_t line, size_t n) {
  std::vector<std::pair<size_t, size_t>> starts{{from, line}};
  size_t i = from, quotes = 0;
  for (size_t k = 1; k < n; ++k) {
    // With from = 100, size 1000 and n = 4 the targets are 325, 550 and 775; the last part also
    // takes what the division leaves over.
    const size_t target = from + (t.size() - from) / n * k;
    // A long record may have carried `i` past this target already; the part then begins after the
    // next record end, so starts still ascend.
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
    // No text is left for another part, so fewer than `n` starts may come back.
    if (i >= t.size()) break;
    starts.emplace_back(i, line);
  }
  return starts;
}

bool ReadCsvHeader(std::string_view text, Problem& problem, CsvStart* start) {
  CsvReader csv(text, problem);
  if (!csv.Header()) return false;
  *start = CsvStart{csv.columns(), csv.position(), csv.line()};
  return true;
}

// The reader stops at the end of `text`, so reading one part alone means passing text cut off
// where the next part begins; positions still count from the start of `text`. `problem` is held by
// reference and must outlive the reader.
std::unique_ptr<RowReader> CsvRows(std::string_view text, Problem& problem, const CsvStart& from) {
  return std::make_unique<CsvReader>(text, problem, from.columns, from.position, from.line);
}

std::unique_ptr<RowReader> JsonRows(std::string_view text, Problem& problem) {
  auto json = std::make_unique<JsonReader>(text, problem);
  // Start has already reported the problem, so nullptr is the caller's sole sign to stop.
  if (!json->Start()) return nullptr;
  return json;
}

}  // namespace qv::users
