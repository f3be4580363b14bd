// The account's fields as the record variables name them, with their stored ("raw") form beside
// the text `GetVar` shows. Export, import, the journal and the list filter share this one table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "users/userdb.h"

namespace qv::users {

enum class FieldKind { kText, kInt16, kInt32, kDate };

struct RecordField {
  uint16_t id;        // the variable's id (GetID)
  const char* name;   // U_NAME, ...
  FieldKind kind;
  size_t max;         // texts: the most characters SetVar stores
  bool shown_differs; // GetVar shows something other than the stored form (cleaned, capitals, dates)
  uint16_t offset;    // where the field lies in the stored record, and its width
  uint16_t width;
};

// The record variables in id order: every built-in U_ name that has a field of its own.
std::span<const RecordField> RecordFields();
// Exact (capitals) name; nullptr for anything else.
const RecordField* FindRecordField(std::string_view name);
bool IsPassword(const RecordField& f);

// What GetVar gives for the field of `u` (User_ActiveData is left as it was).
std::string ShownValue(const UserType& u, const RecordField& f);
// The shown value of every field of RecordFields(), in its order, without GetVar's name lookup.
void ShownValues(const UserType& u, std::vector<std::string>* out);
// One shown value the same way (fields the table marks `shown_differs`; others go through GetVar).
ShortString FastShown(const UserType& u, const RecordField& f);
// The stored value: texts byte for byte up to the terminator, numbers and dates (host times) in
// decimal.
std::string RawValue(const UserType& u, const RecordField& f);
// The same without allocating: a view into the record, or into `buf` for numbers.
struct RawBuffer {
  char data[16];
};
std::string_view RawView(const UserType& u, const RecordField& f, RawBuffer& buf);
// Stores a raw value. False, with the reason, when it does not fit the field (too long, a NUL, a
// number out of range or not a number).
bool SetRawValue(UserType& u, const RecordField& f, std::string_view raw, std::string* why);
// Stores a shown value through SetVar, after checking that it converts: numbers in range, dates
// that are dates (or "n/a"), texts that fit. False with the reason otherwise; `u` is then unchanged.
bool SetShownValue(UserType& u, const RecordField& f, std::string_view value, std::string* why);
// The check alone, for callers that run SetVar on the active user themselves.
bool CheckShownValue(const RecordField& f, std::string_view value, std::string* why);

// A decimal integer in [low, high]; false for anything else.
bool ParseInteger(std::string_view s, int64_t low, int64_t high, int64_t* out);

struct FieldChange {
  const RecordField* field;
  std::string old_value, new_value;  // as shown; the stored form when the shown texts are equal
};
constexpr const char* kPasswordMask = "********";
// The fields whose stored value differs, in id order; passwords become the mask (or stay empty).
std::vector<FieldChange> ChangedFields(const UserType& before, const UserType& after);
// The same when the stored forms of both are at hand (which skips the fields whose bytes are equal).
std::vector<FieldChange> ChangedFields(const UserType& before, const UserType& after,
                                       const uint8_t before_bytes[kUserRecSize], const uint8_t after_bytes[kUserRecSize]);

}  // namespace qv::users
