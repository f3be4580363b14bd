/*
 * Writes a data file's image of fixed-size records out as CSV or JSON, and turns such text back
 * into a plan of byte patches and journalled changes against that image, which stays untouched. An
 * import runs from Plan to PlanRows, which checks record numbers, to ApplyRow, which compares
 * cells with stored bytes, to NoteRecord, which writes patches and changes. Parts of a large CSV
 * run on threads that each fill their own Part, and are merged in input order once all have ended.
 * Changes and patches hold offsets into their part's strings, so those strings can be moved whole.
 * Fill lays the sorted patches over the same base.
 */
#include "users/transfer.h"

#include "users/rowreader.h"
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

#include "foundation/dates.h"
#include "foundation/threads.h"

namespace qv::users {

namespace {

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b is written "a""b". Everything else, leading spaces included, goes out as it stands.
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
    // Without the unsigned value, a byte from 0x80 up could be negative where char is signed, and
    // would pass the test for control bytes below.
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
      // A Latin-1 byte is its own code point, and from 0x80 up it takes two bytes of UTF-8: 0xE9
      // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  out += '"';
}

}  // namespace

std::string ExportRecords(std::string_view image, TransferFormat format, bool show_password) {
  const std::vector<Column> cols = ExportColumns();
  // The division drops an incomplete record at the end of the image.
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
  // Record 0 is left out. With one record or none the loop does not run: CSV is then the header
  // line alone, and JSON is "[]".
  for (size_t r = 1; r < count; ++r) {
    UserType u;
    UserFromBytes(reinterpret_cast<const uint8_t*>(image.data()) + r * kUserRecSize, u);
    ShownValues(u, &shown);
    // The comma goes before each object but the first, so that none is left over after the last.
    out += format == TransferFormat::kCsv ? "" : (r == 1 ? "\n  {" : ",\n  {");
    for (size_t c = 0; c < cols.size(); ++c) {
      const Column& col = cols[c];
      std::string value;
      if (!col.field) {
        value = std::to_string(r);
      } else if (col.raw) {
        value = RawValue(u, *col.field);
      } else {
        // The shown values are looked up by the field's place in RecordFields(), so col.field has
        // to point into that very array.
        value = shown[static_cast<size_t>(col.field - fields.data())];
      }
      // The mask covers the stored form as well as the shown one. An empty password stays empty,
      // which tells an account without a password from one whose password is hidden.
      if (col.field && IsPassword(*col.field) && !show_password && !value.empty()) value = kPasswordMask;
      if (format == TransferFormat::kCsv) {
        if (c) out += ',';
        CsvCell(value, out);
      } else if (!col.field) {
        // No comma is written before the record number, while every other column writes one first,
        // so the JSON form relies on this column being the first.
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

// The text ends at the first zero byte, or at the field's full width when it fills the field and
// has no terminator. The view points into `rec`.
std::string_view StoredText(const uint8_t* rec, const RecordField& f) {
  const char* p = reinterpret_cast<const char*>(rec) + f.offset;
  const void* nul = std::memchr(p, '\0', f.width);
  return std::string_view(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : f.width);
}

// Puts the number together from its bytes, lowest first, so neither alignment nor the host's byte
// order matters. Two bytes are sign-extended, FF FF giving -1; any other width is read as four
// bytes.
int32_t StoredNumber(const uint8_t* rec, const RecordField& f) {
  const uint8_t* p = rec + f.offset;
  if (f.width == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// Changes ASCII letters only: accented Latin-1 letters keep their case, whatever the locale.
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
  // The two ends are treated differently: space, tab, "Bob", tab, space becomes "Bob" and the tab.
  // Text of spaces alone ends with first equal to last, an empty view.
  size_t first = 0, last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= 32 && s[first] != 1) ++first;
  while (last > first && s[last - 1] == ' ') --last;
  return s.substr(first, last - first);
}

// Copies text whose source is about to go away into the caller's buffer, cutting it at the
// buffer's 256 bytes.
std::string_view Copied(std::string_view s, StoredBuffer& buf) {
  const size_t n = std::min(s.size(), sizeof buf.data);
  std::memcpy(buf.data, s.data(), n);
  return std::string_view(buf.data, n);
}

}  // namespace

// A text comes back as a view into the record, without a copy. A number is written into `buf`,
// where the longest, -2147483648, needs 11 characters.
std::string_view StoredRaw(const uint8_t* rec, const RecordField& f, StoredBuffer& buf) {
  if (f.kind == FieldKind::kText) return StoredText(rec, f);
  const auto [end, ec] = std::to_chars(buf.data, buf.data + sizeof buf.data, StoredNumber(rec, f));
  return std::string_view(buf.data, ec == std::errc() ? static_cast<size_t>(end - buf.data) : 0);
}

// The result may point into `rec`, into `buf` or at a literal, so the caller keeps both alive
// while using it. It has to match what ShownValues gives an export, or an untouched export would
// read as full of changes.
std::string_view StoredShown(const uint8_t* rec, const RecordField& f, StoredBuffer& buf) {
  if (!f.shown_differs) return StoredRaw(rec, f, buf);
  char* const out = buf.data;
  // The listed fields are worked out from their own bytes; only the default case pays for decoding
  // the whole record.
  switch (f.id) {
    case 1: {  // cleaned, each word capitalised
      const std::string_view s = Cleaned(StoredText(rec, f));
      // A letter's case depends on the stored character before it: "o'brien SMITH" becomes
      // "O'Brien Smith", as both the apostrophe and the space start a new word.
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
      // A field that is blank after cleaning is shown as this word, so a cell holding DEFAULT is
      // no difference from a blank field.
      if (s.empty()) return "DEFAULT";
      for (size_t i = 0; i < s.size(); ++i) out[i] = Upper(s[i]);
      return std::string_view(out, s.size());
    }
    case 10:
    case 13:
    case 18:
    case 19: {
      const int32_t t = StoredNumber(rec, f);
      // Zero stands for no date and is not turned into 1970.
      if (t == 0) return "n/a";
      foundation::TDateTime dt;
      foundation::UnixToDt(t, dt);
      char* o = out;
      char* const stop = out + sizeof buf.data;
      // Month and day with two digits at least, as the host writes them.
      for (const uint16_t part : {dt.Month, dt.Day, dt.Year}) {
        // The slash goes before every part but the first, and a single digit gets a zero in front:
        // month 3, day 7, year 2024 give 03/07/2024.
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
      // The view would otherwise point into FastShown's result or `u`, and both are gone once this
      // returns.
      return Copied(FastShown(u, f).view(), buf);
    }
  }
}

namespace {

// Equal to the field's text up to its terminator, without looking for the terminator first.
bool SameText(std::string_view v, const uint8_t* rec, const RecordField& f) {
  // Text longer than the field cannot match, and leaving here keeps the loop from reading the next
  // field's bytes.
  if (v.size() > f.width) return false;
  const char* p = reinterpret_cast<const char*>(rec) + f.offset;
  for (size_t i = 0; i < v.size(); ++i) {
    // A zero byte in the cell fails even when the stored byte is zero too, because stored text
    // ends there and cannot contain one.
    if (p[i] != v[i] || v[i] == '\0') return false;
  }
  // A cell shorter than the field must be followed by a terminator, or it is only the beginning of
  // the stored text. One that fills the field has no terminator to look for.
  return v.size() == f.width || p[v.size()] == '\0';
}

// Whether a cell differs from what the record holds, compared as the import compares it.
bool CellDiffers(const Cell& cell, const uint8_t* stored) {
  // The record number column has no field, so callers must leave it out before asking.
  const RecordField& f = *cell.col.field;
  if (cell.col.raw || !f.shown_differs) {
    if (f.kind == FieldKind::kText) return !SameText(cell.value, stored, f);
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, StoredNumber(stored, f));
    // Numbers are compared as text, so "007" counts as differing from 7. If it converts to the
    // same number, NoteRecord later finds no byte changed and the row is dropped there.
    return cell.value != std::string_view(buf, static_cast<size_t>(end - buf));
  }
  StoredBuffer buf;
  return cell.value != StoredShown(stored, f, buf);
}

// Which field each stored byte belongs to (its index in RecordFields() plus one; 0 for none).
const std::array<uint8_t, kUserRecSize>& FieldAt() {
  // Built on first use, which the language guards when several part threads arrive at once.
  static const std::array<uint8_t, kUserRecSize> table = [] {
    std::array<uint8_t, kUserRecSize> t{};
    const std::span<const RecordField> fields = RecordFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      // The index is stored plus one in a byte, so the table can serve at most 255 fields.
      for (size_t k = 0; k < fields[i].width; ++k) t[fields[i].offset + k] = static_cast<uint8_t>(i + 1);
    }
    return t;
  }();
  return table;
}

// Compares eight bytes at a time, then goes byte by byte through the block that differs: for a
// difference at byte 13, it passes 0 to 7, stops at 8 and steps on to 13. Gives kUserRecSize when
// the rest is equal.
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
  // Goes from one differing byte to the next, so a record with few changes costs few lookups.
  // Changes come in the order of the fields' offsets, which need not be their order in
  // RecordFields().
  for (size_t pos = NextDifference(before, after, 0); pos < kUserRecSize;) {
    if (field_at[pos] == 0) {  // a byte outside every field
      pos = NextDifference(before, after, pos + 1);
      continue;
    }
    const RecordField& f = fields[field_at[pos] - 1];
    // The search goes on after the field's last byte, so a field with several differing bytes is
    // reported once.
    pos = NextDifference(before, after, size_t{f.offset} + f.width);
    StoredBuffer b1, b2;
    const std::string_view old_raw = StoredRaw(before, f, b1), new_raw = StoredRaw(after, f, b2);
    if (old_raw == new_raw) continue;  // bytes after the terminator
    if (IsPassword(f)) {
      // Only whether a password is there gets out: setting one gives an empty value and the mask,
      // changing one gives the mask twice.
      add(f, old_raw.empty() ? "" : kPasswordMask, new_raw.empty() ? "" : kPasswordMask);
      continue;
    }
    if (f.shown_differs) {
      StoredBuffer s1, s2;
      const std::string_view old_shown = StoredShown(before, f, s1), new_shown = StoredShown(after, f, s2);
      // When both shown forms are alike, the stored ones are reported instead, or the change would
      // seem to be none: a name going from "BOB" to "Bob" is shown as "Bob" both times.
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
    // The strings are copied because the views end with the buffers of this step.
    out.push_back({&f, std::string(o), std::string(n)});
  });
  return out;
}

std::string InputExcerpt(std::string_view text) {
  if (text.size() <= kExcerptMax) return std::string(text);
  return std::string(text.substr(0, kExcerptMax)) + "...";
}

uint64_t MaxExportSize() {
  // Per record and column: the longest value either form can give (JSON writes a control byte as
  // six, CSV doubles quotes), its name in JSON, quotes and separators.
  uint64_t per_record = 64;  // "record": 65534 and the line's brackets
  for (const Column& c : ExportColumns()) {
    if (!c.field) continue;
    const uint64_t widest = c.field->kind == FieldKind::kText ? c.field->width : 16;
    // The 8 are what JSON puts around a value: a comma and a space, two quotes for the name, a
    // colon and a space, two quotes for the value. A text 30 bytes wide thus counts 180 + 8 and
    // its name.
    per_record += 6 * widest + c.Name().size() + 8;
  }
  uint64_t header = 2;
  for (const Column& c : ExportColumns()) header += c.Name().size() + 1;
  return header + per_record * kMaxRecords;
}

namespace {

// SetVar's first argument for every field, made once.
const ShortString& VariableName(const RecordField& f) {
  static const std::vector<ShortString> names = [] {
    std::vector<ShortString> n;
    for (const RecordField& x : RecordFields()) n.emplace_back(x.name);
    return n;
  }();
  // `f` has to be an element of RecordFields() itself; the address of a copy would give a
  // meaningless index.
  return names[static_cast<size_t>(&f - RecordFields().data())];
}

// What an appended record is compared with. Fill also gives zeros past the end of the base, so
// bytes that stay zero need no patch.
constexpr uint8_t kBlankRecord[kUserRecSize] = {};

// A row for a record after the last, kept until every number is known: they must follow on.
struct Pending {
  uint32_t rec;
  Row row;
  // Owns the text that the cells of `row` view, so a Pending has to be moved, not copied: a copy's
  // cells would still view the first one's strings.
  std::vector<std::string> values;
};

// What one part of the input plans. A large CSV input is planned in parts at once, each on a
// thread of its own, and the parts are put together in the input's order.
struct Part {
  // The part's place in the plan's `values` and `patch_bytes`, which each change and patch carries
  // to find its bytes.
  uint32_t index = 0;
  std::vector<ImportChange> changes;
  std::vector<ImportPatch> patches;
  std::string values, patch_bytes;
  uint32_t changed = 0, appended = 0;
  std::vector<uint32_t> masked_without_password;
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
    // Comes after the reserve calls, as growing later would move the bytes to memory this call did
    // not cover.
    PreferLargePages(values.data(), values.capacity());
    PreferLargePages(patch_bytes.data(), patch_bytes.capacity());
  }
};

// Where a plan keeps what one record's change adds: a part of an import, or a plan made whole.
struct Piece {
  std::vector<ImportChange>& changes;
  std::vector<ImportPatch>& patches;
  std::string& values;
  std::string& patch_bytes;
  uint32_t index;
};

// Notes record `rec` going from `stored` to `after`: its patch, and a change per field that differs
// (one without a field for an appended record that takes no value). False, noting nothing, for an
// existing record whose bytes stay as they are.
bool NoteRecord(Piece plan, uint32_t rec, const uint8_t* stored, const uint8_t* after, bool appended) {
  const size_t first = NextDifference(stored, after, 0);
  // An appended record goes on even when it is all zeros: it still needs its journal line, and the
  // plan's size makes room for it.
  if (!appended && first == kUserRecSize) return false;
  if (first < kUserRecSize) {
    // One patch runs from the first differing byte to the last, equal bytes between them included:
    // differences at 10 and 40 make a patch of 31 bytes. The backward scan stops at `first` at the
    // latest.
    size_t end = kUserRecSize;
    while (stored[end - 1] == after[end - 1]) --end;
    plan.patches.push_back(ImportPatch{static_cast<uint64_t>(rec) * kUserRecSize + first,
                                       static_cast<uint32_t>(plan.patch_bytes.size()),
                                       static_cast<uint32_t>(end - first), plan.index});
    plan.patch_bytes.append(reinterpret_cast<const char*>(after) + first, end - first);
  }
  auto keep = [&](std::string_view v) {
    // Keeps the position rather than a view, since a later append may move the string.
    const auto at = static_cast<uint32_t>(plan.values.size());
    plan.values.append(v);
    return at;
  };
  const RecordField& name_field = RecordFields()[0];
  std::string_view name = StoredText(after, name_field);
  // An account whose name is being cleared is journalled under the name it had.
  if (name.empty()) name = StoredText(stored, name_field);
  // The name is kept once for the record, and all its changes refer to it.
  const uint32_t name_at = keep(name), name_size = static_cast<uint32_t>(name.size());
  const size_t first_change = plan.changes.size();
  ForEachChange(stored, after, [&](const RecordField& f, std::string_view old_value, std::string_view new_value) {
    ImportChange& c = plan.changes.emplace_back();
    c.record = rec;
    c.field = &f;
    c.old_at = keep(old_value);
    c.old_size = static_cast<uint32_t>(old_value.size());
    c.new_at = keep(new_value);
    c.new_size = static_cast<uint32_t>(new_value.size());
    c.name_at = name_at;
    c.name_size = name_size;
    c.part = plan.index;
  });
  // Also reached when the bytes that differ lie after a terminator or outside every field, as
  // ForEachChange reports neither.
  if (plan.changes.size() == first_change) {
    plan.changes.push_back(ImportChange{rec, nullptr, 0, 0, 0, 0, name_at, name_size, plan.index});
  }
  return true;
}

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
    // The list has a fixed size, so a 65th differing cell ends the import instead of being written
    // past its end.
    if (n_differ == std::size(differ)) return problem(row.line, "more values than there are columns");
    differ[n_differ++] = k;
  }
  // Most rows end here without being decoded. An appended record goes on, because it has to be
  // created even if it is blank.
  if (n_differ == 0 && !appended) return true;

  UserType u;
  UserFromBytes(stored, u);
  bool touched = false;
  std::string why;
  // Looks only at stored values that differ. Editing U_NAME and leaving U_NAME.raw as exported
  // therefore still takes effect, since the untouched raw cell is not in the list.
  auto raw_given = [&](const RecordField& f) {
    for (size_t d = 0; d < n_differ; ++d) {
      if (row.cells[differ[d]].col.raw && row.cells[differ[d]].col.field == &f) return true;
    }
    return false;
  };
  for (size_t d = 0; d < n_differ; ++d) {
    const Cell& cell = row.cells[differ[d]];
    if (cell.col.raw) continue;
    const RecordField& f = *cell.col.field;
    if (IsPassword(f) && cell.value == kPasswordMask) {
      // The mask keeps a stored password; where there is none it would leave the account open.
      StoredBuffer b;
      if (StoredRaw(stored, f, b).empty()) plan->masked_without_password.push_back(rec);
      // `touched` stays as it was, so a row whose only difference is the mask changes nothing.
      continue;
    }
    // The stored value replaces the field anyway: the shown one need not fit what SetVar keeps.
    if (raw_given(f)) continue;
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
  // The bytes decide, not the cells: values that convert to what is already stored leave the
  // record out of the plan and out of the count.
  if (!NoteRecord(Piece{plan->changes, plan->patches, plan->values, plan->patch_bytes, plan->index}, rec, stored, after,
                  appended)) {
    return true;
  }
  ++(appended ? plan->appended : plan->changed);
  return true;
}

// Plans every row `reader` gives.
void PlanRows(RowReader& reader, std::string_view base, Part* part, Problem& problem) {
  const uint32_t count = static_cast<uint32_t>(base.size() / kUserRecSize);
  // Finds a number given twice within this part. Between parts, Plan does it from the numbers
  // noted below.
  std::vector<bool> seen(kMaxRecords, false);
  Row row;
  auto fail = [&] {
    part->ok = false;
  };
  for (;;) {
    bool done = false;
    if (!reader.Next(&row, &done)) {
      // The reader gives false both at the end of its input and on an error; only `done` tells
      // them apart.
      if (!done) fail();
      return;
    }
    // The number is looked for by its column, so it may stand anywhere in the row.
    const auto it = std::find_if(row.cells.begin(), row.cells.end(), [](const Cell& c) { return !c.col.field; });
    if (it == row.cells.end()) {
      problem(row.line, "no record number");
      return fail();
    }
    int64_t rec = 0;
    // Has to come before `seen` is indexed, as it keeps the number within 1 to kMaxRecords - 1.
    if (!ParseInteger(it->value, 1, kMaxRecords - 1, &rec)) {
      problem(it->line, "record number \"" + InputExcerpt(it->value) + "\" is out of range (1 to " +
                            std::to_string(kMaxRecords - 1) + ")");
      return fail();
    }
    if (seen[static_cast<size_t>(rec)]) {
      problem(it->line, "record " + InputExcerpt(it->value) + " comes twice");
      return fail();
    }
    seen[static_cast<size_t>(rec)] = true;
    if (part->keep_numbers) part->numbers.push_back({static_cast<uint32_t>(rec), it->line, it->value});
    // Rows for existing records are applied at once. New ones wait, because whether their numbers
    // follow on is known only when all parts are read.
    if (rec < count) {
      if (!ApplyRow(row, static_cast<uint32_t>(rec), false, base, part, problem)) return fail();
      continue;
    }
    Pending p{static_cast<uint32_t>(rec), row, {}};
    p.values.reserve(row.cells.size());
    for (Cell& c : p.row.cells) {
      p.values.emplace_back(c.value);
    }
    // The views are set once every string is in place. Moving the Pending later hands over the
    // vector's memory, so even short strings kept inside the string object stay at their address.
    for (size_t k = 0; k < p.row.cells.size(); ++k) p.row.cells[k].value = p.values[k];
    part->pending.push_back(std::move(p));
  }
}

// Below this much input per part, a thread costs more than it saves.
constexpr size_t kMinPartBytes = 256 << 10;

// `most_parts`: 0 to choose from the input's size and the worker threads, else at most that many.
bool Plan(std::string_view text, std::string_view base, std::string_view program, size_t most_parts,
          ImportPlan* plan, ImportProblem* problem_out) {
  Problem problem(problem_out);
  // A byte-order mark, as editors put before UTF-8: JSON is UTF-8 anyway, but CSV cells are taken
  // byte for byte as Latin-1, and UTF-8 bytes would be stored as they stand.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const bool marked = text.substr(0, 3) == kByteOrderMark;
  if (marked) text.remove_prefix(3);
  size_t first = 0;
  // Blanks are passed over only to tell JSON from CSV. The readers get the text with them, so line
  // numbers still count blank lines at the top.
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n')) {
    ++first;
  }
  const uint32_t count = static_cast<uint32_t>(base.size() / kUserRecSize);
  plan->size = base.size() - base.size() % kUserRecSize;
  plan->first_new = count;
  plan->stamp = JournalTime(std::time(nullptr));
  plan->program = std::string(program);

  // A deque leaves its elements where they are when one is added, so references to earlier parts
  // stay good.
  std::deque<Part> parts;
  if (first < text.size() && text[first] == '[') {
    const std::unique_ptr<RowReader> json = JsonRows(text, problem);
    if (!json) return false;
    Part& part = parts.emplace_back();
    part.Reserve(std::min(CountNewlines(text) + 1, size_t{kMaxRecords}));
    PlanRows(*json, base, &part, problem);
    if (!part.ok) return false;
  } else {
    if (marked) {
      return problem(1, "the file begins with a UTF-8 byte-order mark, but CSV texts are read as Latin-1 bytes: "
                        "save it as Latin-1 (as export writes it), without the mark");
    }
    CsvStart header;
    if (!ReadCsvHeader(text, problem, &header)) return false;
    if (most_parts == 0) {
      // With 256 KiB as the least per part, 1 MiB of records asks for 4 parts, and anything under
      // 512 KiB for one; the worker threads set the upper limit.
      const size_t wanted = std::max<size_t>(1, (text.size() - header.position) / kMinPartBytes);
      most_parts = std::min<size_t>(wanted, static_cast<size_t>(foundation::WorkerThreads()));
    }
    const auto starts = SplitRecords(text, header.position, header.line, most_parts);
    for (size_t k = 0; k < starts.size(); ++k) {
      Part& part = parts.emplace_back();
      part.index = static_cast<uint32_t>(k);
      part.keep_numbers = starts.size() > 1;
    }
    auto run = [&](size_t k) {
      const size_t end = k + 1 < starts.size() ? starts[k + 1].first : text.size();
      Part& part = parts[k];
      Problem part_problem(&part.problem);
      // The text is cut only at its end, so positions and line numbers are those of the whole
      // input in every part.
      const std::unique_ptr<RowReader> reader =
          CsvRows(text.substr(0, end), part_problem, CsvStart{header.columns, starts[k].first, starts[k].second});
      part.Reserve(std::min(CountNewlines(text.substr(starts[k].first, end - starts[k].first)) + 1, size_t{kMaxRecords}));
      // Writes only to this part and its own Problem, so the threads need no lock.
      PlanRows(*reader, base, &part, part_problem);
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < starts.size(); ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        // Parts 1 to threads.size() have a thread by now. If only one of three could be started
        // for four parts, this thread does part 0, then 2 and 3.
        break;  // the rest on this thread
      }
    }
    run(0);
    for (size_t k = threads.size() + 1; k < starts.size(); ++k) run(k);
    // The threads use this function's locals by reference, so all must have ended before any part
    // is read or the function returns.
    for (std::thread& t : threads) t.join();
    // The first problem in the input's order, as one pass over it would have met them.
    std::vector<bool> seen(parts.size() > 1 ? kMaxRecords : 0, false);
    for (const Part& part : parts) {
      // A part's numbers are looked at before its own failure, because they were noted before it
      // stopped: a number repeated from an earlier part comes first in the input.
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
  // New rows may come in any order. With records 0 to 9 in the base, rows 11 and 10 are accepted,
  // while 10 and 12 fail at 12 because 11 was next.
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
    // The appended records form one more part behind the others, so their changes come last and
    // the index matches the place its strings get below.
    added.index = static_cast<uint32_t>(parts.size() - 1);
    for (const Pending& p : pending) {
      if (!ApplyRow(p.row, p.rec, true, base, &added, problem)) return false;
    }
  }

  for (Part& part : parts) {
    plan->changed += part.changed;
    plan->appended += part.appended;
    plan->masked_without_password.insert(plan->masked_without_password.end(), part.masked_without_password.begin(),
                                         part.masked_without_password.end());
    // The first list that holds anything is moved instead of copied, and later ones are added
    // behind it.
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
    // Done for every part, even an empty one, so that part k's strings land at place k.
    plan->values.push_back(std::move(part.values));
    plan->patch_bytes.push_back(std::move(part.patch_bytes));
  }
  std::sort(plan->masked_without_password.begin(), plan->masked_without_password.end());
  // Rows may come in any order; the patches are read in the file's.
  auto by_place = [](const ImportPatch& a, const ImportPatch& b) { return a.at < b.at; };
  // Fill searches the patches by halves and needs them sorted. The check spares the sort when the
  // rows came in record order.
  if (!std::is_sorted(plan->patches.begin(), plan->patches.end(), by_place)) {
    std::sort(plan->patches.begin(), plan->patches.end(), by_place);
  }
  return true;
}

}  // namespace

bool PlanImport(std::string_view text, std::string_view base, std::string_view program, ImportPlan* plan,
                ImportProblem* problem) {
  return PlanImportInParts(text, base, program, 0, plan, problem);
}

bool PlanImportInParts(std::string_view text, std::string_view base, std::string_view program, size_t parts,
                       ImportPlan* plan, ImportProblem* problem) {
  // Built apart, so a failure leaves the caller an empty plan rather than a half-filled one.
  ImportPlan planned;
  if (!Plan(text, base, program, parts, &planned, problem)) {
    *plan = ImportPlan{};
    return false;
  }
  *plan = std::move(planned);
  return true;
}

ImportPlan EmptyPlan(std::string_view base, std::string_view program, std::string_view operation) {
  ImportPlan plan;
  plan.size = base.size() - base.size() % kUserRecSize;
  plan.first_new = static_cast<uint32_t>(base.size() / kUserRecSize);
  plan.stamp = JournalTime(std::time(nullptr));
  plan.program = std::string(program);
  plan.operation = std::string(operation);
  // One empty string of each kind, so that part 0 exists for the first change to be kept in.
  plan.values.emplace_back();
  plan.patch_bytes.emplace_back();
  return plan;
}

bool PlanRecordChange(ImportPlan* plan, uint32_t rec, const uint8_t* before, const uint8_t* after) {
  if (plan->values.empty()) {
    plan->values.emplace_back();
    plan->patch_bytes.emplace_back();
  }
  // New changes go to the last part. Nothing is sorted here, so records out of order would break
  // the search in Fill.
  const auto part = static_cast<uint32_t>(plan->values.size() - 1);
  if (!NoteRecord(Piece{plan->changes, plan->patches, plan->values[part], plan->patch_bytes[part], part}, rec, before,
                  after, false)) {
    return false;
  }
  ++plan->changed;
  return true;
}

ImportPlan JoinPlans(std::vector<ImportPlan> pieces) {
  if (pieces.empty()) return ImportPlan{};
  ImportPlan out = std::move(pieces.front());
  for (size_t k = 1; k < pieces.size(); ++k) {
    ImportPlan& p = pieces[k];
    // The number of strings already joined is added to each part number: when two plans have one
    // part each, the second's part 0 becomes 1. It serves for both lists because `values` and
    // `patch_bytes` grow together.
    const auto shift = static_cast<uint32_t>(out.values.size());
    for (ImportChange& c : p.changes) c.part += shift;
    for (ImportPatch& x : p.patches) x.part += shift;
    out.changes.insert(out.changes.end(), p.changes.begin(), p.changes.end());
    out.patches.insert(out.patches.end(), p.patches.begin(), p.patches.end());
    for (std::string& v : p.values) out.values.push_back(std::move(v));
    for (std::string& b : p.patch_bytes) out.patch_bytes.push_back(std::move(b));
    out.masked_without_password.insert(out.masked_without_password.end(), p.masked_without_password.begin(),
                                       p.masked_without_password.end());
    out.changed += p.changed;
    out.appended += p.appended;
    // Only the counts are added up; the time, program, operation and first new record remain those
    // of the first plan.
    out.size = std::max(out.size, p.size);
  }
  return out;
}

void ImportPlan::Fill(std::string_view base, uint64_t offset, char* out, size_t n) const {
  // How much of the range the base can give, none when it starts past the end; the rest is filled
  // with zeros before the patches go on.
  const size_t from_base =
      offset < base.size() ? static_cast<size_t>(std::min<uint64_t>(n, base.size() - offset)) : 0;
  if (from_base != 0) std::memcpy(out, base.data() + offset, from_base);
  if (from_base < n) std::memset(out + from_base, 0, n - from_base);
  const uint64_t end = offset + n;
  // Skips patches that end at or before `offset`, which takes them being in order and apart.
  auto p = std::partition_point(patches.begin(), patches.end(),
                                [offset](const ImportPatch& x) { return x.at + x.size <= offset; });
  for (; p != patches.end() && p->at < end; ++p) {
    const uint64_t from = std::max(p->at, offset), to = std::min(p->at + p->size, end);
    // For a patch of 20 bytes at 100 and a range starting at 110, `from` is 110, so its last 10
    // bytes go to the start of `out`.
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
  // The source holds this plan's address and a view of the base, so both have to stay in place
  // until it has been read.
  return RecordSource{size, [this, base](uint64_t offset, char* out, size_t n) { Fill(base, offset, out, n); }};
}

std::string ImportPlan::Journal() const {
  std::string out;
  size_t size = 0;
  for (const std::string& v : values) size += v.size();
  // Only an estimate, since a name kept once is written on each of its record's lines; the string
  // grows if it falls short.
  out.reserve(size + changes.size() * (stamp.size() + program.size() + 32));
  PreferLargePages(out.data(), out.capacity());
  for (const ImportChange& c : changes) {
    JournalLineView line{stamp, program, operation, c.record, Name(c), c.field != nullptr, {}, {}, {}};
    // A change without a field leaves the name and both values empty. Passwords need no care here,
    // as ForEachChange has already masked them.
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
