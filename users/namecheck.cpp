/*
 * Finds accounts whose names or handles share an index checksum, and accounts with no name. One
 * pass over the data file keeps just a checksum and record number per text; sorting those pairs
 * brings equal checksums together, and each run of two or more becomes a clash. The texts
 * themselves are not kept, so the file stays open and the first record of each clash is read again
 * for its key.
 */
#include "users/namecheck.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/sysstr.h"
#include "platform/fs/fs.h"
#include "users/userdb.h"

namespace qv::users {

namespace {

namespace fs = platform::fs;

constexpr size_t kNameAt = 0, kHandleAt = 37, kTextWidth = 37;

// A field that fills all its 37 bytes has no terminator, so the scan is bounded by the width as
// well as by NUL.
ShortString Cleaned(const uint8_t* field) {
  size_t n = 0;
  while (n < kTextWidth && field[n] != 0) ++n;
  return foundation::String_Clean(
      foundation::String_UpCase(ShortString(std::string_view(reinterpret_cast<const char*>(field), n))));
}

struct Entry {
  int32_t crc;
  uint32_t record;
  // The record number breaks ties because std::sort is not stable; it is what makes the records of
  // one clash ascend.
  bool operator<(const Entry& o) const { return crc != o.crc ? crc < o.crc : record < o.record; }
};

}  // namespace

std::string CheckNames(std::string_view dir, NameReport* report) {
  *report = NameReport{};
  const std::string path = BasePathOf(dir) + "QV_USER.DAT";
  fs::File f;
  if (const int err = OpenDatabaseFile(path, OpenHow::kRead, &f); err != 0) return OpenFailure("read", path, err).Message();
  std::vector<Entry> names, handles;
  std::vector<uint32_t> empty;
  auto block = std::make_unique<uint8_t[]>(kBlockRecs * kUserRecSize);
  uint32_t rec = 0;
  for (;;) {
    size_t got = 0;
    // A read may return less than asked. Filling the block first keeps it starting on a record
    // boundary, so `i * kUserRecSize` stays right.
    while (got < kBlockRecs * kUserRecSize) {
      const int64_t n = f.Read(block.get() + got, kBlockRecs * kUserRecSize - got);
      if (n < 0) return path + ": " + std::strerror(f.error());
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // Rounds down: a partial record at the end of the file is ignored.
    const size_t recs = got / kUserRecSize;
    for (size_t i = 0; i < recs && rec < kMaxRecords; ++i, ++rec) {
      // Record 0 is not examined as an account, but still counts, so `rec` matches the position in
      // the file.
      if (rec == 0) continue;
      const uint8_t* r = block.get() + i * kUserRecSize;
      // The checksum is what the index holds: equal checksums are what it cannot tell apart.
      const ShortString name = Cleaned(r + kNameAt), handle = Cleaned(r + kHandleAt);
      if (name.empty()) {
        empty.push_back(rec);
      } else {
        names.push_back({GetNameCRC(name), rec});
      }
      if (!handle.empty()) handles.push_back({GetNameCRC(handle), rec});
    }
    if (got < kBlockRecs * kUserRecSize) break;
  }
  for (int which = 0; which < 2; ++which) {
    std::vector<Entry>& v = which == 0 ? names : handles;
    std::sort(v.begin(), v.end());
    std::vector<NameClash> found;
    // Sorted checksums 5, 5, 9 give i = 0, j = 2, a clash of two; then i = 2, j = 3, a run of one,
    // which is no clash.
    for (size_t i = 0; i < v.size();) {
      size_t j = i + 1;
      while (j < v.size() && v[j].crc == v[i].crc) ++j;
      if (j - i > 1) {
        NameClash c;
        c.handle = which == 1;
        for (size_t k = i; k < j; ++k) c.records.push_back(v[k].record);
        found.push_back(std::move(c));
      }
      i = j;
    }
    // The runs come out in checksum order; this puts them in record order. Each holds at least two
    // records, so front() exists.
    std::sort(found.begin(), found.end(),
              [](const NameClash& a, const NameClash& b) { return a.records.front() < b.records.front(); });
    for (NameClash& c : found) {
      uint8_t r[kUserRecSize];
      if (!f.Seek(static_cast<int64_t>(c.records.front()) * kUserRecSize) ||
          f.Read(r, kUserRecSize) != static_cast<int64_t>(kUserRecSize)) {
        // A short read at the end of the file sets no error, hence EIO in its place.
        return path + ": " + std::strerror(f.error() ? f.error() : EIO);
      }
      c.key = Cleaned(r + (c.handle ? kHandleAt : kNameAt)).str();
      report->clashes.push_back(std::move(c));
    }
  }
  if (!names.empty()) report->unnamed = std::move(empty);
  return {};
}

}  // namespace qv::users
