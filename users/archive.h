// The archive of removed accounts, QV_USER.DEL beside the database (mode 0600: it holds passwords).
// The host never reads it.
//
// The file is a sequence of 564-byte entries: "QVDL", the time of the removal as a 64-bit
// little-endian count of seconds since 1970 (UTC), the old record number as 32 bits, and the
// removed record as stored (548 bytes). Entries are numbered from 1 in file order. A torn entry at
// the end (a crash during an append) is ignored and cut off by the next append.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "users/userdb.h"

namespace qv::users {

constexpr size_t kArchiveEntrySize = 4 + 8 + 4 + kUserRecSize;

struct ArchivedAccount {
  uint32_t number = 0;  // 1 = the oldest entry
  int64_t removed_at = 0;
  uint32_t old_record = 0;
  uint8_t record[kUserRecSize] = {};
};

std::string ArchivePath(std::string_view dir);

// Appends one entry and flushes it to the disk; `*size_before` receives the length the archive had
// (-1 when the append made it), for `CutArchive` should the removal itself fail. Empty on success,
// else why not.
std::string AppendArchive(std::string_view dir, std::time_t when, uint32_t old_record,
                          const uint8_t record[kUserRecSize], int64_t* size_before);
// Takes back an append: cuts the archive to `size`, unless another entry has come after it since;
// an archive that the append made is removed again.
std::string CutArchive(std::string_view dir, int64_t size);
// Every whole entry. A missing archive is empty. An entry without its mark is damaged: it is
// skipped (the others keep their numbers, which are places in the file) and its number goes to
// `damaged`. Empty on success, else why the file could not be read.
std::string ReadArchive(std::string_view dir, std::vector<ArchivedAccount>* entries,
                        std::vector<uint32_t>* damaged);
// Every entry, numbered 1 to N in order, or none and why not: also when one is damaged.
std::string ReadArchive(std::string_view dir, std::vector<ArchivedAccount>* entries);
// The number of whole entries the archive holds, damaged ones included (0 when missing).
uint32_t ArchiveSlots(std::string_view dir);
// A removal time as the listing shows it: local ISO time, or "unknown" when it cannot be one.
std::string ArchiveTimeText(int64_t removed_at);
// Rewrites the archive without entry `number`, in one atomic replacement.
std::string DropArchived(std::string_view dir, uint32_t number);

}  // namespace qv::users
