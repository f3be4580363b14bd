// Export and import of the accounts as text, so that they can be taken out, looked at or changed
// elsewhere, and put back.
//
// Both forms carry, for every record 1 to N-1, the record number and every record variable as
// GetVar shows it; a variable whose shown form is not its stored form (U_NAME cleaned and
// capitalised, U_POSTAL and the profiles in capitals, dates as month/day/year) also comes as
// NAME.raw, the stored value: texts byte for byte, dates as host times. Texts are Latin-1: bytes in
// CSV, characters U+0000 to U+00FF in JSON. Passwords are masked unless asked for.
//
// CSV: a header line "record,U_NAME,U_NAME.raw,..." and one line per record, quoted as RFC 4180.
// JSON: an array of objects {"record": 1, "U_NAME": "...", ...}, one per line.
//
// Import applies, per record number, what differs from the database: a shown value that differs
// goes through SetVar (after a check that it converts), then a stored value that differs replaces
// the field as it stands. Columns may be left out; a password equal to the mask is kept. Records
// after the last are appended, numbered on from N without gaps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "users/bulk.h"
#include "users/fields.h"
#include "users/journal.h"

namespace qv::users {

enum class TransferFormat { kCsv, kJson };

// `image`: the data file as stored (record 0 included).
std::string ExportRecords(const std::string& image, TransferFormat format, bool show_password);

struct ImportProblem {
  size_t line = 0;  // 1-based line of the input
  std::string message;
};

// One difference an import makes: a changed field, or an appended record without a value of its
// own. Its values are in ImportPlan::values.
struct ImportChange {
  uint32_t record = 0;
  const RecordField* field = nullptr;  // none for an appended record that takes no value
  uint32_t old_at = 0, old_size = 0, new_at = 0, new_size = 0;
};

struct ImportPlan {
  std::string image;  // the database after the import
  // The differences: one per changed field (passwords masked), existing records in the input's
  // order, then the appended ones.
  std::vector<ImportChange> changes;
  std::string values;   // the old and new values of `changes`
  std::string journal;  // the journal's lines for `changes`, formatted, one "import" line each
  uint32_t first_new = 0;  // records from here on are appended
  uint32_t changed = 0;    // existing records that change
  uint32_t appended = 0;
  bool any() const { return changed != 0 || appended != 0; }
  std::string_view OldValue(const ImportChange& c) const { return std::string_view(values).substr(c.old_at, c.old_size); }
  std::string_view NewValue(const ImportChange& c) const { return std::string_view(values).substr(c.new_at, c.new_size); }
};

// A field of a stored record as RawView and FastShown give it, read from the record's bytes: the
// import compares every cell with these. The view points into `rec` or into `buf`.
struct StoredBuffer {
  char data[256];
};
std::string_view StoredRaw(const uint8_t* rec, const RecordField& f, StoredBuffer& buf);
std::string_view StoredShown(const uint8_t* rec, const RecordField& f, StoredBuffer& buf);
// What ChangedFields gives for two stored records, from their bytes.
std::vector<FieldChange> StoredChanges(const uint8_t* before, const uint8_t* after);

// Reads `text` (JSON when it starts with '[', CSV otherwise) against `image` (moved into the plan). False, with the
// first problem, for a malformed file, an unknown column, a value that does not convert or a record
// number out of range; nothing is planned then.
bool PlanImport(std::string_view text, std::string image, std::string_view program, ImportPlan* plan,
                ImportProblem* problem);

}  // namespace qv::users
