/*
 * Reads and writes user record fields and folder item fields by variable name, and encodes and
 * expands strings that contain such names. GetID turns a name into a number, and the switches in
 * GetUserVar and SetUserVar map that number to a field; other names go to the variable list.
 * GetVar and SetVar do the same for the shared active user, and DecodeString uses GetVar to
 * replace names in braces. The order of kNames defines the numbers, so the table and both switches
 * must change together.
 */
#include "users/varproc.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "foundation/checksum.h"
#include "foundation/dates.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "users/userdb.h"
#include "users/varstack.h"

namespace qv::users {

namespace f = foundation;

// Shared by all callers: the TF_ variables read and write this item whichever user record is
// passed, so it must hold the wanted item before they are used.
FolderItemType GlobFolderItem;
// When false, built-in names are not looked up and every name goes to the variable list.
bool ScanAll = true;

namespace {

// The position in this table is the id, and place 0 stays empty because id 0 means none. Inserting
// a name in the middle shifts all later ids away from their switch cases.
constexpr std::string_view kNames[kBuiltinVars + 1] = {
    "",           "U_NAME",     "U_HANDLE",   "U_PASS",     "U_STREET",   "U_CITY",    "U_CNTRY",
    "U_POSTAL",   "U_VOICE",    "U_DATA",     "U_BIRTH",    "U_ACCESS",   "U_TAGS",    "U_EXPDATE",
    "U_EXPACC",   "U_EXPTAGS",  "U_LANG",     "U_CALLS",    "U_LASTCALL", "U_1STCALL", "U_TIMELEFT",
    "U_CREDITS",  "U_PROFILE",  "U_EXPPROF",  "U_K_URATIO", "U_K_DRATIO", "U_FILEMAX", "U_KILOMAX",
    "U_NOTE",     "U_FTODAY",   "U_KTODAY",   "U_K_ULED",   "U_K_DLED",   "U_F_ULED",  "U_F_DLED",
    "TF_DESC",    "TF_NAME",    "TF_ACC",     "TF_TAGS",    "TF_STYLE",   "TF_ICON",
};

// Every GetVar and SetVar looks its name up, most of them many times per record: through a hash
// table rather than along the list, each name taken as two words (its bytes, zero-padded) that
// are hashed and compared without a loop. Open addressing; id 0 marks an empty place.
struct Packed {
  uint64_t lo = 0, hi = 0;
  // The size tells a short name from the same name followed by zero bytes, which pack into equal
  // words.
  size_t size = 0;
  constexpr bool operator==(const Packed&) const = default;
};
constexpr size_t kPackedMax = 16;

// Byte i goes into lo for i below 8 and into hi after that, lowest byte first: "U_1" gives lo =
// 0x315F55 and size 3. Bytes past the sixteenth are left out, though size still counts them.
constexpr Packed PackName(std::string_view s) {
  Packed p;
  p.size = s.size();
  for (size_t i = 0; i < s.size() && i < kPackedMax; ++i) {
    (i < 8 ? p.lo : p.hi) |= uint64_t{static_cast<uint8_t>(s[i])} << (8 * (i % 8));
  }
  return p;
}

// The same at run time: the bytes laid into the words as the loop above lays them.
Packed PackShort(std::string_view s) {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (std::endian::native != std::endian::little) return PackName(s);
  uint64_t w[2] = {0, 0};
  std::memcpy(w, s.data(), s.size() < kPackedMax ? s.size() : kPackedMax);
  Packed p;
  p.lo = w[0];
  p.hi = w[1];
  p.size = s.size();
  return p;
}

// With 40 names in 128 places many stay empty, and the probing in GetID relies on that, because an
// empty place is what ends the search for an unknown name.
constexpr size_t kIdPlaces = 128;  // a power of two, well over the names
constexpr size_t PlaceOf(const Packed& p) {
  const uint64_t h = (p.lo * 0x9E3779B97F4A7C15ull) ^ (p.hi * 0xC2B2AE3D27D4EB4Full) ^ p.size;
  // Shifting by 57 keeps the top seven bits, 0 to 127, which fits 128 places exactly; the shift
  // and kIdPlaces belong together.
  return static_cast<size_t>(h >> 57) & (kIdPlaces - 1);
}

constexpr std::array<Packed, kBuiltinVars + 1> kPacked = [] {
  std::array<Packed, kBuiltinVars + 1> t{};
  for (size_t id = 1; id <= kBuiltinVars; ++id) t[id] = PackName(kNames[id]);
  return t;
}();
// On a collision the id moves to the next free place, wrapping from 127 to 0. GetID probes in the
// same order, so the two loops must stay alike.
constexpr std::array<uint8_t, kIdPlaces> kIdTable = [] {
  std::array<uint8_t, kIdPlaces> t{};
  for (uint8_t id = 1; id <= kBuiltinVars; ++id) {
    size_t at = PlaceOf(kPacked[id]);
    while (t[at] != 0) at = (at + 1) & (kIdPlaces - 1);
    t[at] = id;
  }
  return t;
}();
// Longer names cannot be built-in ones; the words hold all of theirs.
constexpr size_t kLongestName = [] {
  size_t n = 0;
  for (size_t id = 1; id <= kBuiltinVars; ++id) n = kNames[id].size() > n ? kNames[id].size() : n;
  return n;
}();
// A longer name would be cut in the packed words, and two names of equal length sharing their
// first 16 bytes would then compare equal.
static_assert(kLongestName <= kPackedMax);

// A blank stored profile reads as DEFAULT without the record being changed.
ShortString Profile(const ShortString& stored) {
  const ShortString p = f::String_Clean(f::String_UpCase(stored));
  return p.empty() ? ShortString("DEFAULT") : p;
}

// Lower-case digits do not count, so StandardDecode leaves "$2c" as it is.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// What the list lookup gives for names without a field of their own (empty when none has it).
ShortString ListValue(const ShortString& name) { return GetVarList(name); }

}  // namespace

ShortString BuiltinVarName(uint16_t id) {
  return id >= 1 && id <= kBuiltinVars ? ShortString(kNames[id]) : ShortString();
}

// Returns 65535 for a name that is not built in. The comparison is exact, so "u_name" is not
// found. The length test comes first because PackShort carries no more than 16 bytes.
uint16_t GetID(const ShortString& InVar) {
  const std::string_view name = InVar.view();
  if (name.size() > kLongestName) return 65535;
  const Packed p = PackShort(name);
  for (size_t at = PlaceOf(p);; at = (at + 1) & (kIdPlaces - 1)) {
    const uint8_t id = kIdTable[at];
    if (id == 0) return 65535;
    if (kPacked[id] == p) return id;
  }
}

ShortString GetVar(const ShortString& InVar) { return GetUserVar(User_ActiveData, InVar); }

// Some values are altered on reading: the name is cleaned and recased, and the postal code is
// upper-cased. U_LANG has no field and returns its own name between the bytes 1 and 2. Ids 24 to
// 27 have no case and fall through to the list.
ShortString GetUserVar(const UserType& u, const ShortString& InVar) {
  const uint16_t id = ScanAll ? GetID(InVar) : 65535;
  switch (id) {
    case 1: return f::String_UpCaseFancy(f::String_Clean(FieldText(u.Name)));
    case 2: return FieldText(u.Handle);
    case 3: return FieldText(u.Pass);
    case 4: return FieldText(u.Street);
    case 5: return FieldText(u.City);
    case 6: return FieldText(u.Country);
    case 7: return f::String_UpCase(FieldText(u.Postal));
    case 8: return FieldText(u.HomePhone);
    case 9: return FieldText(u.DataPhone);
    case 10: return f::uDate2String(u.BirthDay);
    case 11: return f::IToA(u.UserAcc);
    case 12: return FieldText(u.UserTags);
    case 13: return f::uDate2String(u.Expiry);
    case 14: return f::IToA(u.ExpAcc);
    case 15: return FieldText(u.ExpTags);
    case 16: return ShortString("\x01") + InVar + '\x02';
    case 17: return f::IToA(u.Calls);
    case 18: return f::uDate2String(u.LastCall);
    case 19: return f::uDate2String(u.FirstCall);
    case 20: return f::IToA(u.TimeLeft);
    case 21: return f::LToA(u.Credits);
    case 22: return Profile(FieldText(u.Profile));
    case 23: return Profile(FieldText(u.ExpProf));
    case 28: return FieldText(u.Note);
    case 29: return f::IToA(u.FToday);
    case 30: return f::IToA(u.KToday);
    case 31: return f::LToA(u.K_Uled);
    case 32: return f::LToA(u.K_Dled);
    case 33: return f::IToA(u.F_Uled);
    case 34: return f::IToA(u.F_Dled);
    case 35: return GlobFolderItem.F_DESC;
    case 36: return GlobFolderItem.F_NAME;
    // The unsigned value is shown as signed: 0xFFFF is passed on as -1, and SetUserVar casts it
    // back.
    case 37: return f::IToA(static_cast<int16_t>(GlobFolderItem.F_ACC));
    case 38: return GlobFolderItem.F_TAGS;
    case 39: return f::IToA(static_cast<int16_t>(GlobFolderItem.F_STYLE));
    case 40: return f::Long2Hex(GlobFolderItem.F_ICON);
    default: return ListValue(InVar);
  }
}

void SetVar(const ShortString& InVar, const ShortString& NewVal) { SetUserVar(User_ActiveData, InVar, NewVal); }

// The text limits are below the field widths, for example 35 for the 37-byte Name. U_LANG and ids
// 24 to 27 have no case here, so they reach the list like any unknown name.
void SetUserVar(UserType& u, const ShortString& InVar, const ShortString& NewVal) {
  const uint16_t id = ScanAll ? GetID(InVar) : 65535;
  switch (id) {
    case 1: SetFieldText(u.Name, NewVal, 35); return;
    case 2: SetFieldText(u.Handle, NewVal, 35); return;
    case 3: SetFieldText(u.Pass, NewVal, 19); return;
    case 4: SetFieldText(u.Street, NewVal, 35); return;
    case 5: SetFieldText(u.City, NewVal, 35); return;
    case 6: SetFieldText(u.Country, NewVal, 35); return;
    case 7: SetFieldText(u.Postal, NewVal, 15); return;
    case 8: SetFieldText(u.HomePhone, NewVal, 15); return;
    case 9: SetFieldText(u.DataPhone, NewVal, 15); return;
    case 10: u.BirthDay = f::uString2Date(NewVal); return;
    case 11: u.UserAcc = f::AToI(NewVal); return;
    case 12: SetFieldText(u.UserTags, NewVal, 26); return;
    case 13: u.Expiry = f::uString2Date(NewVal); return;
    case 14: u.ExpAcc = f::AToI(NewVal); return;
    case 15: SetFieldText(u.ExpTags, NewVal, 26); return;
    case 17: u.Calls = f::AToI(NewVal); return;
    case 18: u.LastCall = f::uString2Date(NewVal); return;
    case 19: u.FirstCall = f::uString2Date(NewVal); return;
    case 20: u.TimeLeft = f::AToI(NewVal); return;
    case 21: u.Credits = f::AToL(NewVal); return;
    case 22: SetFieldText(u.Profile, NewVal, 8); return;
    case 23: SetFieldText(u.ExpProf, NewVal, 8); return;
    case 28: SetFieldText(u.Note, NewVal, 60); return;
    case 29: u.FToday = f::AToI(NewVal); return;
    case 30: u.KToday = f::AToI(NewVal); return;
    case 31: u.K_Uled = f::AToL(NewVal); return;
    case 32: u.K_Dled = f::AToL(NewVal); return;
    case 33: u.F_Uled = f::AToI(NewVal); return;
    case 34: u.F_Dled = f::AToI(NewVal); return;
    case 35: GlobFolderItem.F_DESC = f::CutTo(NewVal, 32); return;
    case 36: GlobFolderItem.F_NAME = f::CutTo(NewVal, 8); return;
    case 37: GlobFolderItem.F_ACC = static_cast<uint16_t>(f::AToI(NewVal)); return;
    case 38: GlobFolderItem.F_TAGS = f::CutTo(NewVal, 26); return;
    case 39: GlobFolderItem.F_STYLE = static_cast<uint16_t>(f::AToI(NewVal)); return;
    case 40: GlobFolderItem.F_ICON = f::Hex2Long(NewVal); return;
    default: {
      // The list is never added to here: only variables already in it change.
      const uint16_t slot = GetVarIndex(InVar);
      if (slot != 65535) SetVarList(static_cast<int16_t>(slot), InVar, NewVal);
      return;
    }
  }
}

// Escapes the two characters that have a meaning in the encoded form: "a,b$" becomes "a$2Cb$24". A
// byte 0xFF is how a caller asks for a bare "$" in the output.
ShortString EncodeString(const ShortString& InString) {
  ShortString out;
  for (char c : InString) {
    if (c == '$') {
      out += "$24";
    } else if (c == ',') {
      out += "$2C";
    } else if (c == '\xFF') {
      out += '$';
    } else {
      out += c;
    }
  }
  return out;
}

ShortString StandardDecode(const ShortString& InString) {
  // A "$" without two upper-case hexadecimal digits behind it is kept as it stands.
  ShortString out;
  const size_t n = InString.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = InString[i];
    // The bound requires both digits to exist, so "$2" at the end of the string is copied
    // unchanged.
    if (c == '$' && i + 2 < n && IsHexDigit(InString[i + 1]) && IsHexDigit(InString[i + 2])) {
      const char hex[2] = {InString[i + 1], InString[i + 2]};
      const char code = static_cast<char>(f::Hex2Byte(ShortString(std::string_view(hex, 2))));
      out += code == '\xFF' ? '$' : code;
      // Skips the two digits; the loop itself steps over the "$". Decoded characters are not
      // looked at again, so "$2424" gives "$24".
      i += 2;
    } else {
      out += c == '\xFF' ? '$' : c;
    }
  }
  return out;
}

// Escapes are decoded first, so a brace written as "$7B" also opens a name. Each round replaces
// the leftmost name, and an inserted value that contains braces is expanded in turn;
// kMaxExpansions ends the loop for a value that contains its own name.
ShortString DecodeString(const ShortString& InString) {
  ShortString s = StandardDecode(InString);
  for (int expansions = 0; expansions < kMaxExpansions; ++expansions) {
    const uint8_t open = f::Pos("{", s);
    if (open == 0) break;
    const uint8_t close = f::Pos("}", s);
    if (close == 0 || close < open) {
      // Without a closing brace after it, the opening one is dropped and expansion stops:
      // "a}b{U_CITY}" becomes "a}bU_CITY}".
      f::Delete(s, open, 1);
      break;
    }
    const ShortString token = f::CutTo(f::Copy(s, open, static_cast<int16_t>(close - open + 1)), 128);
    f::Delete(s, open, static_cast<int16_t>(close - open + 1));
    // Positions count from 1, so this takes what lies between the braces: "{U_CITY}" has 8
    // characters, and 6 from the second give U_CITY.
    const ShortString name = f::Copy(token, 2, static_cast<int16_t>(token.size()) - 2);
    const ShortString value = f::CutTo(GetVar(name), 128);
    // The token is already deleted, so open now points at the text that followed it. For
    // "x{U_CITY}y", open is 2, and the result is "x", the value and "y".
    s = f::Copy(s, 1, static_cast<int16_t>(open - 1)) + value + f::Copy(s, open, 255);
  }
  return s;
}

}  // namespace qv::users
