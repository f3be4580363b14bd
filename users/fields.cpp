/*
 * Translates between an account's fixed record fields and text, in two forms: the stored value and
 * the value shown to users. A constant table describes each field, and a switch on the field's id
 * leads to its storage, so raw reads and writes share one route. Shown values are checked here
 * first and then stored through the variable setter. Comparison of two records starts from the
 * stored values and picks the shown or stored text for each difference, with passwords masked.
 */
#include "users/fields.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "foundation/dates.h"
#include "foundation/sysstr.h"
#include "users/varproc.h"

namespace qv::users {

namespace {

using K = FieldKind;

// A row's id must have a case in SlotOf, its `shown_differs` flag must agree with FastShown, and
// its offset and width must match the stored record, or the byte comparison in ChangedFields could
// skip a real change. Some record bytes belong to no row: U_EXPTAGS ends at 296 + 27 = 323 while
// U_CALLS starts at 325, so a difference in bytes 323 and 324 is not reported.
constexpr RecordField kFields[] = {
    {1, "U_NAME", K::kText, 35, true, 0, 37},        {2, "U_HANDLE", K::kText, 35, false, 37, 37},
    {3, "U_PASS", K::kText, 19, false, 74, 21},      {4, "U_STREET", K::kText, 35, false, 95, 37},
    {5, "U_CITY", K::kText, 35, false, 132, 37},     {6, "U_CNTRY", K::kText, 35, false, 169, 37},
    {7, "U_POSTAL", K::kText, 15, true, 206, 17},    {8, "U_VOICE", K::kText, 15, false, 223, 17},
    {9, "U_DATA", K::kText, 15, false, 240, 17},     {10, "U_BIRTH", K::kDate, 0, true, 257, 4},
    {11, "U_ACCESS", K::kInt16, 0, false, 261, 2},   {12, "U_TAGS", K::kText, 26, false, 263, 27},
    {13, "U_EXPDATE", K::kDate, 0, true, 290, 4},    {14, "U_EXPACC", K::kInt16, 0, false, 294, 2},
    {15, "U_EXPTAGS", K::kText, 26, false, 296, 27}, {17, "U_CALLS", K::kInt16, 0, false, 325, 2},
    {18, "U_LASTCALL", K::kDate, 0, true, 327, 4},   {19, "U_1STCALL", K::kDate, 0, true, 331, 4},
    {20, "U_TIMELEFT", K::kInt16, 0, false, 335, 2}, {21, "U_CREDITS", K::kInt32, 0, false, 337, 4},
    {22, "U_PROFILE", K::kText, 8, true, 341, 9},    {23, "U_EXPPROF", K::kText, 8, true, 350, 9},
    {28, "U_NOTE", K::kText, 60, false, 359, 61},    {29, "U_FTODAY", K::kInt16, 0, false, 422, 2},
    {30, "U_KTODAY", K::kInt16, 0, false, 424, 2},   {31, "U_K_ULED", K::kInt32, 0, false, 426, 4},
    {32, "U_K_DLED", K::kInt32, 0, false, 430, 4},   {33, "U_F_ULED", K::kInt16, 0, false, 434, 2},
    {34, "U_F_DLED", K::kInt16, 0, false, 436, 2},
};

// The field's storage, by id; one place so that raw reads and writes cannot drift apart.
struct Slot {
  // For a known id exactly one of the three pointers is set, and callers choose the conversion by
  // testing which. `width` is the whole array, terminator included, and is 0 for numbers.
  char* text = nullptr;
  size_t width = 0;
  int16_t* i16 = nullptr;
  int32_t* i32 = nullptr;
};

// Dates come back as `i32`, like the wide integers, so in raw form they are plain numbers. An
// unknown id yields a slot with no pointer set.
Slot SlotOf(UserType& u, uint16_t id) {
  switch (id) {
    case 1: return {u.Name, sizeof u.Name};
    case 2: return {u.Handle, sizeof u.Handle};
    case 3: return {u.Pass, sizeof u.Pass};
    case 4: return {u.Street, sizeof u.Street};
    case 5: return {u.City, sizeof u.City};
    case 6: return {u.Country, sizeof u.Country};
    case 7: return {u.Postal, sizeof u.Postal};
    case 8: return {u.HomePhone, sizeof u.HomePhone};
    case 9: return {u.DataPhone, sizeof u.DataPhone};
    case 10: return {nullptr, 0, nullptr, &u.BirthDay};
    case 11: return {nullptr, 0, &u.UserAcc};
    case 12: return {u.UserTags, sizeof u.UserTags};
    case 13: return {nullptr, 0, nullptr, &u.Expiry};
    case 14: return {nullptr, 0, &u.ExpAcc};
    case 15: return {u.ExpTags, sizeof u.ExpTags};
    case 17: return {nullptr, 0, &u.Calls};
    case 18: return {nullptr, 0, nullptr, &u.LastCall};
    case 19: return {nullptr, 0, nullptr, &u.FirstCall};
    case 20: return {nullptr, 0, &u.TimeLeft};
    case 21: return {nullptr, 0, nullptr, &u.Credits};
    case 22: return {u.Profile, sizeof u.Profile};
    case 23: return {u.ExpProf, sizeof u.ExpProf};
    case 28: return {u.Note, sizeof u.Note};
    case 29: return {nullptr, 0, &u.FToday};
    case 30: return {nullptr, 0, &u.KToday};
    case 31: return {nullptr, 0, nullptr, &u.K_Uled};
    case 32: return {nullptr, 0, nullptr, &u.K_Dled};
    case 33: return {nullptr, 0, &u.F_Uled};
    case 34: return {nullptr, 0, &u.F_Dled};
    default: return {};
  }
}

// Refuses signs as well as empty text. ParseInteger accepts a sign, so without this check a date
// such as +3/4/1990 would pass.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// M/D/Y (or M-D-Y) with a four-digit year that names a real day, or n/a / empty for no date.
bool ParseDate(std::string_view v, int32_t* out, std::string* why) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  // Zero is the stored form of "no date".
  if (v.empty() || v == "n/a" || v == "N/A") {
    *out = 0;
    return true;
  }
  // One dash anywhere makes the dash the only separator. In 1/2-1990 the first part becomes "1/2",
  // which fails the digit check.
  const char sep = v.find('-') != std::string_view::npos ? '-' : '/';
  std::string_view parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The last part takes all that remains, so 1/2/1990/5 leaves "1990/5" as the year and is
    // refused for its length.
    const size_t end = i < 2 ? v.find(sep, start) : v.size();
    if (end == std::string_view::npos) break;
    parts[i] = v.substr(start, end - start);
    start = end + 1;
  }
  int64_t m = 0, d = 0, y = 0;
  if (!IsDigits(parts[0]) || !IsDigits(parts[1]) || parts[2].size() != 4 || !IsDigits(parts[2]) ||
      !ParseInteger(parts[0], 1, 12, &m) || !ParseInteger(parts[1], 1, 31, &d) ||
      !ParseInteger(parts[2], 1902, 2037, &y)) {
    if (why) *why = "not a date (month/day/year, or n/a)";
    return false;
  }
  // The range checks let 2/30/1990 through, as each part is in range by itself. Converting to a
  // time and back exposes it, because no real day can return as February 30. A result of 0 is
  // refused too, since it would read as no date.
  const int32_t t = foundation::uString2Date(ShortString(v));
  foundation::TDateTime dt;
  foundation::UnixToDt(t, dt);
  if (t == 0 || dt.Month != m || dt.Day != d || dt.Year != y) {
    if (why) *why = "no such day";
    return false;
  }
  *out = t;
  return true;
}

}  // namespace

std::span<const RecordField> RecordFields() { return kFields; }

// The pointer leads into the constant table, so it stays valid for the whole run; FieldChange
// relies on that.
const RecordField* FindRecordField(std::string_view name) {
  for (const RecordField& f : kFields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

bool IsPassword(const RecordField& f) { return f.id == 3; }

bool ParseInteger(std::string_view s, int64_t low, int64_t high, int64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  int64_t v = 0;
  const char* first = s.data();
  // from_chars takes a minus sign but not a plus, so the plus is stepped over here.
  if (*first == '+') ++first;
  // The number must use up the whole text: "12a" stops at the "a" and is refused. A value too
  // large for 64 bits comes back as an error, and `out` is written only on success.
  const auto [p, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

std::string ShownValue(const UserType& u, const RecordField& f) { return GetUserVar(u, ShortString(f.name)).str(); }

// GetVar's own conversions for the fields it does not show as stored, without its name lookup:
// an import compares every one of them for every record. The field table's test holds the two to
// the same results.
ShortString FastShown(const UserType& u, const RecordField& f) {
  namespace fd = foundation;
  // A stored profile that is empty after cleaning shows as DEFAULT, so even a blank field has a
  // shown text unlike its stored one.
  auto profile = [](const ShortString& stored) {
    const ShortString p = fd::String_Clean(fd::String_UpCase(stored));
    return p.empty() ? ShortString("DEFAULT") : p;
  };
  switch (f.id) {
    case 1: return fd::String_UpCaseFancy(fd::String_Clean(FieldText(u.Name)));
    case 7: return fd::String_UpCase(FieldText(u.Postal));
    case 10: return fd::uDate2String(u.BirthDay);
    case 13: return fd::uDate2String(u.Expiry);
    case 18: return fd::uDate2String(u.LastCall);
    case 19: return fd::uDate2String(u.FirstCall);
    case 22: return profile(FieldText(u.Profile));
    case 23: return profile(FieldText(u.ExpProf));
    default:
      return GetUserVar(u, ShortString(f.name));
  }
}

// Position i in `out` belongs to row i of the table. Passing the same vector for record after
// record lets its strings reuse their memory.
void ShownValues(const UserType& u, std::vector<std::string>* out) {
  out->resize(std::size(kFields));
  RawBuffer buf;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const RecordField& f = kFields[i];
    if (f.shown_differs) {
      (*out)[i].assign(FastShown(u, f).view());
    } else {
      (*out)[i].assign(RawView(u, f, buf));
    }
  }
}

std::string_view RawView(const UserType& u, const RecordField& f, RawBuffer& buf) {
  // The cast lets one switch serve readers and writers; nothing is written through the slot here.
  const Slot s = SlotOf(const_cast<UserType&>(u), f.id);
  if (s.text) {
    // Stopping at the width as well keeps the scan inside the array when a stored text has no
    // terminator.
    size_t n = 0;
    while (n < s.width && s.text[n] != '\0') ++n;
    return std::string_view(s.text, n);
  }
  const int32_t v = s.i16 ? *s.i16 : s.i32 ? *s.i32 : 0;
  // The longest value, -2147483648, takes 11 characters, so the 16-byte buffer is enough. The view
  // lasts only until the buffer is used again or goes away.
  const auto [end, ec] = std::to_chars(buf.data, buf.data + sizeof buf.data, v);
  return std::string_view(buf.data, ec == std::errc() ? static_cast<size_t>(end - buf.data) : 0);
}

std::string RawValue(const UserType& u, const RecordField& f) {
  RawBuffer buf;
  return std::string(RawView(u, f, buf));
}

bool SetRawValue(UserType& u, const RecordField& f, std::string_view raw, std::string* why) {
  const Slot s = SlotOf(u, f.id);
  if (s.text) {
    // One byte is kept back for the terminator.
    if (raw.size() > s.width - 1) {
      if (why) *why = "longer than " + std::to_string(s.width - 1) + " characters";
      return false;
    }
    // A NUL inside the text would end it early on the next read, so the value read back would
    // differ from the one given.
    if (raw.find('\0') != std::string_view::npos) {
      if (why) *why = "holds a NUL character";
      return false;
    }
    // Bytes after the terminator are kept: a raw value rewritten unchanged changes nothing.
    size_t n = 0;
    while (n < s.width && s.text[n] != '\0') ++n;
    if (std::string_view(s.text, n) == raw) return true;
    // Fills the rest of the array with zeros: writing "AB" over "CDEF" leaves no "EF" behind the
    // terminator.
    for (size_t i = 0; i < s.width; ++i) s.text[i] = i < raw.size() ? raw[i] : '\0';
    return true;
  }
  int64_t v = 0;
  const bool wide = s.i32 != nullptr;
  // Range is checked against the field's own size before narrowing, so 40000 for a 16-bit field is
  // refused instead of wrapping to a negative number.
  if (!ParseInteger(raw, wide ? INT32_MIN : INT16_MIN, wide ? INT32_MAX : INT16_MAX, &v)) {
    if (why) *why = wide ? "not a number from -2147483648 to 2147483647" : "not a number from -32768 to 32767";
    return false;
  }
  if (wide) {
    *s.i32 = static_cast<int32_t>(v);
  } else {
    *s.i16 = static_cast<int16_t>(v);
  }
  return true;
}

bool CheckShownValue(const RecordField& f, std::string_view value, std::string* why) {
  switch (f.kind) {
    case K::kText:
      // The limit is the table's `max`, the most the variable setter stores, and not the array
      // size that SetRawValue goes by.
      if (value.size() > f.max) {
        if (why) *why = "longer than " + std::to_string(f.max) + " characters";
        return false;
      }
      if (value.find('\0') != std::string_view::npos) {
        if (why) *why = "holds a NUL character";
        return false;
      }
      break;
    case K::kInt16:
    case K::kInt32: {
      int64_t v = 0;
      const bool wide = f.kind == K::kInt32;
      if (!ParseInteger(value, wide ? INT32_MIN : INT16_MIN, wide ? INT32_MAX : INT16_MAX, &v)) {
        if (why) *why = wide ? "not a number from -2147483648 to 2147483647" : "not a number from -32768 to 32767";
        return false;
      }
      break;
    }
    case K::kDate: {
      int32_t t = 0;
      // Only the verdict matters here; the parsed time is thrown away, and `why` is filled in by
      // ParseDate.
      if (!ParseDate(value, &t, why)) return false;
      break;
    }
  }
  return true;
}

bool SetShownValue(UserType& u, const RecordField& f, std::string_view value, std::string* why) {
  // Checking before anything is stored is what leaves `u` unchanged on a refusal.
  if (!CheckShownValue(f, value, why)) return false;
  SetUserVar(u, ShortString(f.name), ShortString(value));
  return true;
}

namespace {

void AddChange(const UserType& before, const UserType& after, const RecordField& f, std::vector<FieldChange>& out) {
  // Two buffers are needed because number views point into them. With a single one, the second
  // conversion would overwrite the first and the two numbers would compare as equal.
  RawBuffer b1, b2;
  if (RawView(before, f, b1) == RawView(after, f, b2)) return;
  std::string old_raw = RawValue(before, f), new_raw = RawValue(after, f);
  // Only whether a password was present comes out: a first password reads as empty to mask, a
  // changed one as mask to mask.
  if (IsPassword(f)) {
    out.push_back({&f, old_raw.empty() ? "" : kPasswordMask, new_raw.empty() ? "" : kPasswordMask});
    return;
  }
  if (!f.shown_differs) {
    out.push_back({&f, std::move(old_raw), std::move(new_raw)});
    return;
  }
  std::string old_shown = ShownValue(before, f), new_shown = ShownValue(after, f);
  // Different stored values can show alike, for example an empty profile and one that holds
  // DEFAULT. The stored texts are then reported, so the entry does not seem to change nothing.
  if (old_shown == new_shown) {
    out.push_back({&f, std::move(old_raw), std::move(new_raw)});
  } else {
    out.push_back({&f, std::move(old_shown), std::move(new_shown)});
  }
}

}  // namespace

std::vector<FieldChange> ChangedFields(const UserType& before, const UserType& after) {
  std::vector<FieldChange> out;
  for (const RecordField& f : kFields) AddChange(before, after, f, out);
  return out;
}

std::vector<FieldChange> ChangedFields(const UserType& before, const UserType& after,
                                       const uint8_t before_bytes[kUserRecSize], const uint8_t after_bytes[kUserRecSize]) {
  std::vector<FieldChange> out;
  for (const RecordField& f : kFields) {
    // Equal bytes settle the matter without any conversion. Unequal bytes do not prove a change,
    // since they may differ only after a text's terminator, so AddChange still compares the
    // values. Each byte array must be the stored form of the record passed beside it.
    if (std::memcmp(before_bytes + f.offset, after_bytes + f.offset, f.width) == 0) continue;
    AddChange(before, after, f, out);
  }
  return out;
}

}  // namespace qv::users
