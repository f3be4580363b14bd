#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/fs/fs.h"
#include "users/bulk.h"

namespace qv::users {

namespace fs = platform::fs;

namespace {

bool Failed(IoFailure* f, std::string op, std::string file, int code, std::string detail = {}) {
  *f = IoFailure{std::move(op), std::move(file), code, std::move(detail)};
  return false;
}

}  // namespace

void PreferLargePages(char* data, size_t size) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1), last = (begin + size) & ~(kLarge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

bool ReadAllRecords(UserObject& db, std::string* image, IoFailure* failure) {
  const std::string dat = db.DataPath();
  const int64_t size = db.UserDatFile.Size();
  if (size < 0) return Failed(failure, "read", dat, db.UserDatFile.error());
  if (size % static_cast<int64_t>(kUserRecSize) != 0) {
    return Failed(failure, "read", dat, 0,
                  "length " + std::to_string(size) + " is not a whole number of 548-byte records");
  }
  if (size / static_cast<int64_t>(kUserRecSize) > kMaxRecords) {
    return Failed(failure, "read", dat, 0, "more records than can be numbered");
  }
  image->clear();
  image->reserve(static_cast<size_t>(size));
  PreferLargePages(image->data(), image->capacity());
  if (!db.UserDatFile.Seek(0)) return Failed(failure, "read", dat, db.UserDatFile.error());
  // Appended chunk by chunk: filling the whole buffer with zeros first would cost a pass of its own.
  constexpr size_t kChunk = 1 << 20;
  auto chunk = std::make_unique<char[]>(kChunk);
  while (image->size() < static_cast<size_t>(size)) {
    const size_t want = std::min(kChunk, static_cast<size_t>(size) - image->size());
    const int64_t n = db.UserDatFile.Read(chunk.get(), want);
    if (n < 0) return Failed(failure, "read", dat, db.UserDatFile.error());
    if (n == 0) return Failed(failure, "read", dat, 0, "the file became shorter while it was read");
    image->append(chunk.get(), static_cast<size_t>(n));
  }
  return true;
}

std::string IndexOf(const std::string& image) {
  const size_t count = image.size() / kUserRecSize;
  std::string index(count * kCrcRecSize, '\0');
  for (size_t i = 0; i < count; ++i) {
    const char* rec = image.data() + i * kUserRecSize;
    UserCrcType e;
    e.NameCRC = GetNameCRC(FieldText(*reinterpret_cast<const char(*)[37]>(rec)));
    e.HandleCRC = GetNameCRC(FieldText(*reinterpret_cast<const char(*)[37]>(rec + 37)));
    CrcToBytes(e, reinterpret_cast<uint8_t*>(index.data() + i * kCrcRecSize));
  }
  return index;
}

bool ReplaceAllRecords(UserObject& db, const std::string& image, IoFailure* failure,
                       const ReplaceObserver& observer) {
  auto notify = [&](ReplaceStage s) {
    if (observer) observer(s);
  };
  const std::string dat = db.DataPath(), tmp = db.WorkPath(), crc = db.IndexPath();
  if (image.size() % kUserRecSize != 0 || image.size() / kUserRecSize > kMaxRecords) {
    return Failed(failure, "replace", dat, 0, "the new records do not form a whole database");
  }
  struct stat old_st {};
  const bool have_mode = ::fstat(db.UserDatFile.fd(), &old_st) == 0;

  // A leftover work file may be a symlink or read-only: it goes before anything is written.
  if (const std::optional<std::string> stale = fs::MapPath(tmp)) ::unlink(stale->c_str());
  fs::File work;
  if (!work.Open(tmp, fs::File::Mode::kCreate, 0600)) return Failed(failure, "replace", tmp, work.error());
  const std::string work_native = work.native_path();
  auto abandon = [&](int code) {
    work.Close();
    ::unlink(work_native.c_str());
    return Failed(failure, "replace", tmp, code != 0 ? code : EIO);
  };
  notify(ReplaceStage::kStarted);
  constexpr size_t kChunk = 1 << 20;
  constexpr size_t kWritebackStep = size_t{4} << 20;
  size_t kicked = 0;
  for (size_t done = 0; done < image.size();) {
    const size_t n = image.size() - done < kChunk ? image.size() - done : kChunk;
    const int64_t w = work.Write(image.data() + done, n);
    if (w <= 0) return abandon(work.error());
    done += static_cast<size_t>(w);
    // Writeback starts during the copy, so that the flush below has little left to wait for. Only
    // a hint: the flush is what makes the file durable.
    if (done - kicked >= kWritebackStep) {
      ::sync_file_range(work.fd(), static_cast<off_t>(kicked), static_cast<off_t>(done - kicked), SYNC_FILE_RANGE_WRITE);
      kicked = done;
    }
    notify(ReplaceStage::kChunk);
  }
  // Worked out while the disk is still busy with the records.
  const std::string index = IndexOf(image);
  if (have_mode) {
    [[maybe_unused]] const int owned = ::fchown(work.fd(), old_st.st_uid, old_st.st_gid);
    if (::fchmod(work.fd(), old_st.st_mode & 07777) != 0) return abandon(errno);
  }
  if (!work.Sync()) return abandon(work.error());
  work.Close();
  notify(ReplaceStage::kFlushed);

  std::string old_index;
  {
    const int64_t size = db.UserCRCFile.Size();
    if (size >= 0) {
      old_index.assign(static_cast<size_t>(size), '\0');
      if (!db.UserCRCFile.Seek(0) || db.UserCRCFile.Read(old_index.data(), old_index.size()) !=
                                         static_cast<int64_t>(old_index.size())) {
        old_index.clear();
      }
    }
    db.UserCRCFile.ClearError();
  }
  // Between the two renames the index would describe the wrong records with the right count, which
  // nothing would notice; an empty one is rebuilt at the next open.
  const bool index_changes = old_index != index;
  if (index_changes) {
    if (!db.UserCRCFile.Truncate(0) || !db.UserCRCFile.Sync()) {
      const int err = db.UserCRCFile.error();
      ::unlink(work_native.c_str());
      return Failed(failure, "replace", crc, err != 0 ? err : EIO);
    }
    notify(ReplaceStage::kIndexCleared);
  }

  const std::string dir = fs::NativeDirOf(db.UserDatFile.native_path());
  if (const int rc = fs::Rename(tmp, dat); rc != 0) {
    ::unlink(work_native.c_str());
    // The old records stay; their index comes back with them.
    if (index_changes) db.ReIndex();
    return Failed(failure, "replace", dat, rc);
  }
  notify(ReplaceStage::kRenamed);
  const int dir_rc = fs::SyncDirectory(dir);
  db.UserDatFile.Close();
  if (!db.UserDatFile.Open(dat, fs::File::Mode::kOpenExisting)) {
    return Failed(failure, "replace", dat, db.UserDatFile.error());
  }
  if (dir_rc != 0) return Failed(failure, "replace", dir, dir_rc);

  if (index_changes) {
    const std::string crc_native = db.UserCRCFile.native_path();
    db.UserCRCFile.Close();
    const int rc = fs::WriteNativeFileAtomic(crc_native, index, 0600);
    if (!db.UserCRCFile.Open(crc, fs::File::Mode::kOpenExisting)) {
      return Failed(failure, "replace", crc, db.UserCRCFile.error());
    }
    if (rc != 0) return Failed(failure, "replace", crc, rc);
    if (const int drc = fs::SyncDirectory(dir); drc != 0) return Failed(failure, "replace", dir, drc);
  }
  notify(ReplaceStage::kIndexed);
  return true;
}

}  // namespace qv::users
