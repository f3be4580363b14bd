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
// the field as it stands (a shown value is not checked against SetVar's limits where its stored
// value is given too). Columns may be left out; a password equal to the mask is kept. Records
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
std::string ExportRecords(std::string_view image, TransferFormat format, bool show_password);

// Text of the input as a message quotes it: at most a line's worth (a longer one is cut, and
// "..." says so).
constexpr size_t kExcerptMax = 64;
std::string InputExcerpt(std::string_view text);

// The most bytes an export of a database holding every record it can number could take, in either
// form: a larger input is not one, and is refused before it is read.
uint64_t MaxExportSize();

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
  uint32_t name_at = 0, name_size = 0;  // the account's name, for the journal
  uint32_t part = 0;                     // which of ImportPlan::values holds them
};

// One stretch of the new data file that differs from the old: `size` bytes at `at`, taken from
// ImportPlan::patch_bytes[part] at `from`. Bytes past the old file's end are zeros unless patched.
struct ImportPatch {
  uint64_t at = 0;
  uint32_t from = 0, size = 0;
  uint32_t part = 0;
};

// What an import would do to a database, against the records it was planned on (the `base`
// below), which the plan does not hold: an import changing every record then costs a few bytes
// per record beside them rather than a second copy of the file.
struct ImportPlan {
  uint64_t size = 0;  // length of the data file after the import
  std::vector<ImportPatch> patches;  // in file order, apart
  // A large input is planned in parts at once; each part keeps its bytes and values to itself.
  std::vector<std::string> patch_bytes;
  // The differences: one per changed field (passwords masked), existing records in the input's
  // order, then the appended ones.
  std::vector<ImportChange> changes;
  std::vector<std::string> values;  // the old and new values of `changes`, and the names they are journalled under
  std::string stamp;    // the journal's time for every line
  std::string program;
  std::string operation = "import";  // what the journal calls the change
  uint32_t first_new = 0;  // records from here on are appended
  uint32_t changed = 0;    // existing records that change
  uint32_t appended = 0;
  // Records whose password column holds the mask while they have no stored password to keep (new
  // records, or an export made without passwords): in order. They keep an empty password.
  std::vector<uint32_t> masked_without_password;
  bool any() const { return changed != 0 || appended != 0; }
  std::string_view OldValue(const ImportChange& c) const { return Value(c, c.old_at, c.old_size); }
  std::string_view NewValue(const ImportChange& c) const { return Value(c, c.new_at, c.new_size); }
  std::string_view Name(const ImportChange& c) const { return Value(c, c.name_at, c.name_size); }
  std::string_view Value(const ImportChange& c, uint32_t at, uint32_t size) const {
    return std::string_view(values[c.part]).substr(at, size);
  }

  // Bytes [offset, offset + n) of the new data file. Safe from several threads at once.
  void Fill(std::string_view base, uint64_t offset, char* out, size_t n) const;
  // The new data file whole, and the same as a source to write it from.
  std::string Result(std::string_view base) const;
  RecordSource Source(std::string_view base) const;
  // The journal's lines for `changes`, one `operation` line each.
  std::string Journal() const;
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

// Reads `text` (JSON when it starts with '[', CSV otherwise) against `base`, the data file as
// stored, which must outlive the plan's use. False, with the first problem, for a malformed file,
// an unknown column, a value that does not convert or a record number out of range; nothing is
// planned then.
bool PlanImport(std::string_view text, std::string_view base, std::string_view program, ImportPlan* plan,
                ImportProblem* problem);
// The same with a CSV input cut into at most `parts` parts however small it is (PlanImport picks
// the number from the input's size and QV_THREADS), for tests that hold the parts to one pass.
bool PlanImportInParts(std::string_view text, std::string_view base, std::string_view program, size_t parts,
                       ImportPlan* plan, ImportProblem* problem);

// A plan over `base` that changes nothing yet, journaled as `operation`, for a change that is
// planned record by record (PlanRecordChange) rather than read from an export.
ImportPlan EmptyPlan(std::string_view base, std::string_view program, std::string_view operation);
// Adds existing record `rec` going from `before` to `after` (both as stored) to `plan`, after every
// record it holds: records come in increasing order. False, adding nothing, when no byte changes.
bool PlanRecordChange(ImportPlan* plan, uint32_t rec, const uint8_t* before, const uint8_t* after);
// Plans made apart (on threads of their own) over stretches of the same base that follow one
// another, joined in their order: what one plan over the whole would hold.
ImportPlan JoinPlans(std::vector<ImportPlan> pieces);

}  // namespace qv::users
