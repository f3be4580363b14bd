// Whole-database reads and one-step replacement, on top of UserObject's public interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/mapped.h"
#include "users/userdb.h"

namespace qv::users {

// Every record of the open data file, record 0 included, as stored (548 bytes each): mapped, not
// copied. Another process cutting the file short while it is held ends the program with
// `cut_message` and `cut_exit_code` (see ReadOnlyBytes). False, with the failure, when the file
// cannot be read or is not a whole number of records.
bool ReadAllRecords(UserObject& db, platform::fs::ReadOnlyBytes* records, std::string cut_message, int cut_exit_code,
                    IoFailure* failure);

using platform::fs::PreferLargePages;

// A data file to be written, read in pieces: `fill(offset, out, n)` puts bytes [offset, offset + n)
// in `out`. It may be called from more than one thread at once.
struct RecordSource {
  uint64_t size = 0;
  std::function<void(uint64_t offset, char* out, size_t n)> fill;
};
RecordSource SourceOf(const std::string& image);

// The index the records of `source` call for.
std::string IndexOf(const RecordSource& source);

// Points at which the observer of a replacement hears how far it got.
enum class ReplaceStage {
  kStarted,        // work file created
  kChunk,          // one more chunk written to the work file
  kFlushed,        // work file on the disk
  kIndexCleared,   // old index emptied (its entries no longer fit), so a crash re-indexes
  kRenamed,        // the work file is QV_USER.DAT
  kIndexed,        // new index in place
};
using ReplaceObserver = std::function<void(ReplaceStage)>;

// Replaces QV_USER.DAT by the records of `source` through QV_USER.TMP (flushed, then renamed over it; the old
// file's permissions kept) and writes the index for it in one atomic replacement; both files are
// reopened in `db`. A crash at any point leaves the old data file or the new one, whole, and an
// index that either matches it or is short, which the next open rebuilds.
bool ReplaceAllRecords(UserObject& db, const RecordSource& source, IoFailure* failure,
                       const ReplaceObserver& observer = {});
bool ReplaceAllRecords(UserObject& db, const std::string& image, IoFailure* failure,
                       const ReplaceObserver& observer = {});

}  // namespace qv::users
