// The user database: QV_USER.DAT (548-byte account records, record 0 reserved) and its name index
// QV_USER.CRC (8-byte entries, entry n belongs to record n). Records are addressed by position.
//
// Single-record operations ignore I/O errors (their result says whether they worked). The
// whole-file passes report a failure through `failure()`; callers treat it as fatal. Replacing the
// data file goes through QV_USER.TMP, flushed, then renamed over QV_USER.DAT in one step, so a
// crash leaves the old file or the new one. Create and Remove write the new index the same way
// (QV_USER.CTM), renamed after the data file: a crash between the two leaves an index one entry
// off, which the next open rebuilds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/shortstring.h"
#include "platform/fs/fs.h"

namespace qv::users {

using foundation::ShortString;

constexpr size_t kUserRecSize = 548;
constexpr size_t kCrcRecSize = 8;
constexpr uint32_t kBlockRecs = 111;      // records per block of the whole-file passes
constexpr uint32_t kMaxRecords = 65535;   // record numbers are 16-bit
constexpr uint16_t Notfound = 65535;

// One account. Text fields hold a NUL-terminated string in their full stored width; every byte is
// kept, so a record read and written back is unchanged.
struct UserType {
  char Name[37];
  char Handle[37];
  char Pass[21];
  char Street[37];
  char City[37];
  char Country[37];
  char Postal[17];
  char HomePhone[17];
  char DataPhone[17];
  int32_t BirthDay;
  int16_t UserAcc;
  char UserTags[27];
  int32_t Expiry;
  int16_t ExpAcc;
  char ExpTags[27];
  int16_t Reserved;
  int16_t Calls;
  int32_t LastCall;
  int32_t FirstCall;
  int16_t TimeLeft;
  int32_t Credits;
  char Profile[9];
  char ExpProf[9];
  char Note[61];
  int16_t Reserved2;
  int16_t FToday;
  int16_t KToday;
  int32_t K_Uled;
  int32_t K_Dled;
  int16_t F_Uled;
  int16_t F_Dled;
  uint8_t Filler[110];
};

// The stored form, field by field, little-endian.
void UserToBytes(const UserType& user, uint8_t out[kUserRecSize]);
void UserFromBytes(const uint8_t in[kUserRecSize], UserType& user);

// One index entry: the name checksums of the record with the same number.
struct UserCrcType {
  int32_t NameCRC;
  int32_t HandleCRC;
};
void CrcToBytes(const UserCrcType& entry, uint8_t out[kCrcRecSize]);
// The index entry of a stored record, from its bytes (only name and handle, the first 74, are
// read): GetNameCRC of both, without making texts of them.
void IndexEntryOf(const uint8_t* rec, uint8_t* entry);

// A text field up to its terminator (the whole width when it has none).
template <size_t N>
ShortString FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return ShortString(std::string_view(field, n));
}
// Stores at most `max` characters and a terminator; the rest of the field becomes zero.
template <size_t N>
void SetFieldText(char (&field)[N], const ShortString& text, size_t max = N - 1) {
  if (max > N - 1) max = N - 1;
  size_t n = 0;
  for (; n < text.size() && n < max && text[n] != '\0'; ++n) field[n] = text[n];
  for (; n < N; ++n) field[n] = '\0';
}

// The index checksum of a name or handle: CRC-32 from 0 over the length byte and characters of
// the upper-cased, cleaned text, not inverted.
int32_t GetNameCRC(const ShortString& InName);

// The active user, read and written by the named variables; and its record number (-1: none).
extern UserType User_ActiveData;
extern int32_t UserRec;

// What a failed whole-file pass or open reports: the operation, the file and the system's error.
struct IoFailure {
  std::string operation;
  std::string file;
  int code = 0;          // errno value, 0 when `detail` says it all
  std::string detail;    // used when there is no system error
  std::string Message() const;
};

// How the database's files and work files are opened: never through a symbolic link, and only
// when they are regular files (a planted link or FIFO would have us write or wait elsewhere).
enum class OpenHow {
  kRead,
  kReadWrite,  // read-only when writing is refused
  kCreate,     // read-write, made (0600) when missing; an existing file is kept as it is
  kCreateNew,  // made anew; fails when the name exists in any form
};
// What OpenDatabaseFile reports for a name that exists but is not a regular file.
constexpr int kNotRegularFile = -1;
// 0, or an errno value (ELOOP: a symbolic link), or kNotRegularFile.
int OpenDatabaseFile(const std::string& path, OpenHow how, platform::fs::File* file, unsigned create_mode = 0600);
// The failure of such an open, naming the file; a link or other special file is a refusal (no
// system error), not an I/O failure.
IoFailure OpenFailure(std::string_view operation, const std::string& path, int code);

// Points in a pass at which the observer is told how far it got.
enum class PassStage {
  kStarted,   // work file created, nothing written yet
  kBlock,     // one more block written to the work file
  kFlushed,   // work file flushed to the disk and closed
  kRenamed,   // work file now is QV_USER.DAT
  kIndexRenamed,  // index work file now is QV_USER.CRC
  kDone,      // directory flushed, data file reopened
};

class UserObject {
 public:
  using PassObserver = std::function<void(PassStage stage, uint32_t records_written)>;

  UserObject() = default;
  UserObject(const UserObject&) = delete;
  UserObject& operator=(const UserObject&) = delete;

  // Opens or creates both files in `BasePath` and rebuilds the index when its length does not
  // match. False when a file could not be opened or created, or the rebuild failed.
  bool Init(std::string_view BasePath);
  // Opens both files for reading only: nothing is created, truncated or rebuilt. A missing data
  // file fails with `missing()`; a missing or damaged index is left as it is (`index_damaged()`),
  // since reading the records does not need it.
  bool InitForReading(std::string_view BasePath);
  bool missing() const { return missing_; }
  bool index_damaged() const { return index_damaged_; }
  // True when the index has as many entries as the data file has records.
  bool FileSafe();
  bool ReIndex();
  void ToActiveUser();
  void FromActiveUser();
  // False (and `UserInfo` unchanged) when the record could not be read whole.
  bool ReadRec(uint16_t RecNum);
  bool WriteRec(uint16_t RecNum);
  // Records in the data file, record 0 included (at most 65535).
  uint16_t GetMaxRecs();
  // First record at or after StartRec whose "NAME|HANDLE" contains the key; Notfound otherwise.
  uint16_t StrSearchRecord(uint16_t StartRec, const ShortString& SearchStr);
  bool Remove(uint16_t StartRec);
  bool Create(uint16_t StartRec);
  // As Create, with `rec` in place of the blank record: one replacement puts a whole account back.
  bool Insert(uint16_t StartRec, const UserType& rec);
  void CleanRec();

  // True after a pass or open failed; `failure()` says how (and also why the last WriteRec failed,
  // which does not count as a failed pass).
  bool failed() const { return failed_; }
  const IoFailure& failure() const { return failure_; }
  void SetPassObserver(PassObserver observer) { observer_ = std::move(observer); }

  std::string DataPath() const { return BPath + "QV_USER.DAT"; }
  std::string IndexPath() const { return BPath + "QV_USER.CRC"; }
  std::string WorkPath() const { return BPath + "QV_USER.TMP"; }
  // Work file of the index that Create and Remove write beside the records.
  std::string IndexWorkPath() const { return BPath + "QV_USER.CTM"; }

  UserType UserInfo{};
  platform::fs::File UserDatFile;
  platform::fs::File UserCRCFile;
  // The directory of the three files, ending in a separator (empty: the current directory).
  std::string BPath;

 private:
  // Closes both files and clears what the last open found, for a new open in `BasePath`.
  void Forget(std::string_view BasePath);
  bool Fail(std::string_view operation, const std::string& file, int code, std::string detail = {});
  bool Rewrite(const char* operation, uint32_t at, bool insert, const uint8_t* inserted = nullptr);
  void Notify(PassStage stage, uint32_t records) {
    if (observer_) observer_(stage, records);
  }

  bool Failed(const IoFailure& f) {
    failed_ = true;
    failure_ = f;
    return false;
  }

  bool failed_ = false;
  bool missing_ = false;
  bool index_damaged_ = false;
  IoFailure failure_;
  PassObserver observer_;
};

// What `CheckDatabase` found; nothing is changed by the check.
struct CheckReport {
  bool data_present = false;
  bool index_present = false;
  int64_t data_bytes = 0;
  int64_t index_bytes = 0;
  uint32_t records = 0;   // whole records
  uint32_t entries = 0;   // whole index entries
  uint32_t mismatched = 0;
  bool io_error = false;
  IoFailure failure;
  bool ok() const {
    return data_present && index_present && !io_error && data_bytes % kUserRecSize == 0 &&
           index_bytes % kCrcRecSize == 0 && records == entries && mismatched == 0;
  }
};

// Reads both files of `dir` without changing them; `on_mismatch` hears of every record whose
// index entry does not match it.
CheckReport CheckDatabase(std::string_view dir, const std::function<void(uint32_t record)>& on_mismatch);

// The directory as a base path: a separator appended unless it is empty or ends in one.
std::string BasePathOf(std::string_view dir);

}  // namespace qv::users
