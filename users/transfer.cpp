#include "users/transfer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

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

// One record of the input: its line and its cells by column.
struct Cell {
  Column col;
  std::string value;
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

// RFC 4180 records; `lines[i]` is the line record i starts on.
bool SplitCsv(std::string_view text, std::vector<std::vector<std::string>>* records, std::vector<size_t>* lines,
              Problem& problem) {
  size_t line = 1, i = 0;
  const size_t n = text.size();
  while (i < n) {
    // A blank line is no record.
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
      i += text[i] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    std::vector<std::string> cells;
    const size_t start_line = line;
    std::string cell;
    for (;;) {
      if (i < n && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) return problem(start_line, "a quoted value is not closed");
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              cell += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell += text[i++];
        }
        if (i < n && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
          return problem(line, "text after a closing quote");
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
          if (text[i] == '"') return problem(line, "a quote inside an unquoted value");
          cell += text[i++];
        }
      }
      cells.push_back(std::move(cell));
      cell.clear();
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n) {
        i += text[i] == '\r' ? 2 : 1;
        ++line;
      }
      break;
    }
    records->push_back(std::move(cells));
    lines->push_back(start_line);
  }
  return true;
}

bool ParseCsv(std::string_view text, std::vector<Row>* rows, Problem& problem) {
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;
  if (!SplitCsv(text, &records, &lines, problem)) return false;
  if (records.empty()) return problem(1, "the file is empty: no header line");
  std::vector<Column> cols;
  bool have_record = false;
  for (const std::string& name : records[0]) {
    Column c;
    if (!ColumnByName(name, &c)) return problem(lines[0], "unknown column \"" + name + "\"");
    for (const Column& d : cols) {
      if (d.field == c.field && d.raw == c.raw) return problem(lines[0], "column \"" + name + "\" comes twice");
    }
    have_record = have_record || c.field == nullptr;
    cols.push_back(c);
  }
  if (!have_record) return problem(lines[0], "the header has no \"record\" column");
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != cols.size()) {
      return problem(lines[r], std::to_string(records[r].size()) + " values for " + std::to_string(cols.size()) +
                                   " columns");
    }
    Row row;
    row.line = lines[r];
    for (size_t c = 0; c < cols.size(); ++c) row.cells.push_back({cols[c], std::move(records[r][c]), lines[r]});
    rows->push_back(std::move(row));
  }
  return true;
}

// The small part of JSON an export holds: an array of objects whose values are strings or integers.
class JsonReader {
 public:
  JsonReader(std::string_view text, Problem& problem) : t_(text), problem_(problem) {}

  bool Parse(std::vector<Row>* rows) {
    Skip();
    if (!Eat('[')) return Fail("the file does not start with '['");
    Skip();
    if (Eat(']')) return End();
    for (;;) {
      Skip();
      Row row;
      row.line = line_;
      if (!Object(&row)) return false;
      rows->push_back(std::move(row));
      Skip();
      if (Eat(',')) continue;
      if (Eat(']')) return End();
      return Fail("',' or ']' expected after an object");
    }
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
  bool Object(Row* row) {
    if (!Eat('{')) return Fail("an object ('{') expected");
    Skip();
    if (Eat('}')) return true;
    for (;;) {
      Skip();
      std::string key, value;
      const size_t key_line = line_;
      if (!String(&key)) return false;
      Skip();
      if (!Eat(':')) return Fail("':' expected after \"" + key + "\"");
      Skip();
      if (i_ < t_.size() && t_[i_] == '"') {
        if (!String(&value)) return false;
      } else {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        if (i_ == start || (i_ == start + 1 && t_[start] == '-')) return Fail("the value of \"" + key + "\" is not a string or an integer");
        value = std::string(t_.substr(start, i_ - start));
      }
      Column c;
      if (!ColumnByName(key, &c)) return Fail("unknown variable \"" + key + "\"");
      for (const Cell& d : row->cells) {
        if (d.col.field == c.field && d.col.raw == c.raw) return Fail("\"" + key + "\" comes twice in one object");
      }
      row->cells.push_back({c, std::move(value), key_line});
      Skip();
      if (Eat(',')) continue;
      if (Eat('}')) return true;
      return Fail("',' or '}' expected");
    }
  }
  int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // A JSON string of characters up to U+00FF, each becoming one byte.
  bool String(std::string* out) {
    if (!Eat('"')) return Fail("a string expected");
    for (;;) {
      if (i_ >= t_.size()) return Fail("a string is not closed");
      const auto b = static_cast<unsigned char>(t_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return Fail("a control character inside a string");
      if (b == '\\') {
        if (i_ + 1 >= t_.size()) return Fail("a string is not closed");
        const char e = t_[i_ + 1];
        i_ += 2;
        switch (e) {
          case '"': *out += '"'; break;
          case '\\': *out += '\\'; break;
          case '/': *out += '/'; break;
          case 'b': *out += '\b'; break;
          case 'f': *out += '\f'; break;
          case 'n': *out += '\n'; break;
          case 'r': *out += '\r'; break;
          case 't': *out += '\t'; break;
          case 'u': {
            int v = 0;
            for (int k = 0; k < 4; ++k) {
              const int h = i_ < t_.size() ? Hex(t_[i_]) : -1;
              if (h < 0) return Fail("a \\u escape without four hexadecimal digits");
              v = v * 16 + h;
              ++i_;
            }
            if (v > 0xFF) return Fail("a character above U+00FF, which the records cannot hold");
            *out += static_cast<char>(v);
            break;
          }
          default: return Fail("an unknown escape in a string");
        }
        continue;
      }
      if (b < 0x80) {
        *out += static_cast<char>(b);
        ++i_;
        continue;
      }
      // Two-byte UTF-8 for U+0080 to U+00FF; anything else does not fit a record.
      if ((b == 0xC2 || b == 0xC3) && i_ + 1 < t_.size() && (static_cast<unsigned char>(t_[i_ + 1]) & 0xC0) == 0x80) {
        *out += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(t_[i_ + 1]) & 0x3F));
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
};

}  // namespace

std::string ExportRecords(const std::string& image, TransferFormat format, bool show_password) {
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

bool Plan(std::string_view text, const std::string& image, std::string_view program, ImportPlan* plan,
          ImportProblem* problem_out) {
  Problem problem(problem_out);
  std::vector<Row> rows;
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n')) ++first;
  if (first < text.size() && text[first] == '[') {
    JsonReader reader(text, problem);
    if (!reader.Parse(&rows)) return false;
  } else if (!ParseCsv(text, &rows, problem)) {
    return false;
  }

  const uint32_t count = static_cast<uint32_t>(image.size() / kUserRecSize);
  // Record numbers first: every row must name one, existing or next in line.
  std::map<uint32_t, const Row*> by_record;
  for (const Row& row : rows) {
    const auto it = std::find_if(row.cells.begin(), row.cells.end(), [](const Cell& c) { return !c.col.field; });
    if (it == row.cells.end()) return problem(row.line, "no record number");
    int64_t rec = 0;
    if (!ParseInteger(it->value, 1, kMaxRecords - 1, &rec)) {
      return problem(it->line, "record number \"" + it->value + "\" is out of range (1 to " +
                                   std::to_string(kMaxRecords - 1) + ")");
    }
    if (!by_record.emplace(static_cast<uint32_t>(rec), &row).second) {
      return problem(it->line, "record " + it->value + " comes twice");
    }
  }
  uint32_t next = count;
  for (const auto& [rec, row] : by_record) {
    if (rec < count) continue;
    if (rec != next) {
      return problem(row->line, "record " + std::to_string(rec) + " is out of range: the database has records 1 to " +
                                    std::to_string(count - 1) + ", and new ones must follow on from " +
                                    std::to_string(next));
    }
    ++next;
  }

  plan->image = image;
  plan->image.resize(static_cast<size_t>(next) * kUserRecSize, '\0');
  plan->diffs.clear();
  plan->journal.clear();
  plan->changed = plan->appended = 0;
  const std::string stamp = JournalTime(std::time(nullptr));
  const std::span<const RecordField> fields = RecordFields();
  std::vector<std::string> shown;
  for (const auto& [rec, row] : by_record) {
    uint8_t* stored = reinterpret_cast<uint8_t*>(plan->image.data()) + static_cast<size_t>(rec) * kUserRecSize;
    UserType orig;
    UserFromBytes(stored, orig);
    UserType u = orig;
    ShownValues(orig, &shown);
    std::string why;
    for (int pass = 0; pass < 2; ++pass) {
      const bool raw = pass == 1;  // shown values first: a stored value given beside one wins
      for (const Cell& cell : row->cells) {
        const Column& col = cell.col;
        const std::string& value = cell.value;
        if (!col.field || col.raw != raw) continue;
        const RecordField& f = *col.field;
        if (!raw) {
          if (value == shown[static_cast<size_t>(&f - fields.data())]) continue;
          if (IsPassword(f) && value == kPasswordMask) continue;
          if (!SetShownValue(u, f, value, &why)) return problem(cell.line, f.name + std::string(": ") + why);
        } else {
          if (value == RawValue(orig, f)) continue;
          if (!SetRawValue(u, f, value, &why)) return problem(cell.line, col.Name() + ": " + why);
        }
      }
    }
    const bool appended = rec >= count;
    uint8_t bytes[kUserRecSize];
    UserToBytes(u, bytes);
    if (!appended && std::memcmp(bytes, stored, kUserRecSize) == 0) continue;
    std::memcpy(stored, bytes, kUserRecSize);
    if (appended) {
      ++plan->appended;
      plan->diffs.push_back({rec, "", "", ""});
    } else {
      ++plan->changed;
    }
    JournalLine line;
    line.time = stamp;
    line.program = std::string(program);
    line.operation = "import";
    line.record = rec;
    line.name = FieldText(u.Name).str();
    if (line.name.empty()) line.name = FieldText(orig.Name).str();
    const std::vector<FieldChange> changes = ChangedFields(orig, u);
    if (changes.empty()) plan->journal.push_back(line);
    for (const FieldChange& c : changes) {
      plan->diffs.push_back({rec, c.field->name, c.old_value, c.new_value});
      JournalLine l = line;
      l.has_field = true;
      l.field = c.field->name;
      l.old_value = c.old_value;
      l.new_value = c.new_value;
      plan->journal.push_back(std::move(l));
    }
  }
  return true;
}

}  // namespace

bool PlanImport(std::string_view text, const std::string& image, std::string_view program, ImportPlan* plan,
                ImportProblem* problem) {
  ImportPlan planned;
  if (!Plan(text, image, program, &planned, problem)) {
    *plan = ImportPlan{};
    return false;
  }
  *plan = std::move(planned);
  return true;
}

}  // namespace qv::users
