#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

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

bool ReadAllRecords(UserObject& db, platform::fs::ReadOnlyBytes* records, std::string cut_message, int cut_exit_code,
                    IoFailure* failure) {
  const std::string dat = db.DataPath();
  if (!db.UserDatFile.Seek(0)) return Failed(failure, "read", dat, db.UserDatFile.error());
  int error = 0;
  if (!records->Load(db.UserDatFile.fd(), std::move(cut_message), cut_exit_code, &error)) {
    return Failed(failure, "read", dat, error);
  }
  const size_t size = records->view().size();
  if (size % kUserRecSize != 0) {
    records->Release();
    return Failed(failure, "read", dat, 0,
                  "length " + std::to_string(size) + " is not a whole number of 548-byte records");
  }
  if (size / kUserRecSize > kMaxRecords) {
    records->Release();
    return Failed(failure, "read", dat, 0, "more records than can be numbered");
  }
  return true;
}

RecordSource SourceOf(const std::string& image) {
  return RecordSource{image.size(), [&image](uint64_t offset, char* out, size_t n) {
                        std::memcpy(out, image.data() + offset, n);
                      }};
}

std::string IndexOf(const RecordSource& source) {
  constexpr size_t kKeyBytes = 74;  // name and handle, the fields the index is made from
  const size_t count = source.size / kUserRecSize;
  std::string index(count * kCrcRecSize, '\0');
  uint8_t keys[kKeyBytes];
  for (size_t i = 0; i < count; ++i) {
    source.fill(static_cast<uint64_t>(i) * kUserRecSize, reinterpret_cast<char*>(keys), kKeyBytes);
    IndexEntryOf(keys, reinterpret_cast<uint8_t*>(index.data() + i * kCrcRecSize));
  }
  return index;
}

namespace {

// The index of the new records, worked out on a thread of its own while they are written and
// flushed; on the caller's thread when no thread can be had.
class Indexer {
 public:
  explicit Indexer(const RecordSource& source) : source_(source) {
    try {
      thread_ = std::thread([this] { index_ = IndexOf(source_); });
    } catch (const std::system_error&) {
    }
  }
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;
  ~Indexer() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Get() {
    if (!ready_) {
      if (thread_.joinable()) {
        thread_.join();
      } else {
        index_ = IndexOf(source_);
      }
      ready_ = true;
    }
    return index_;
  }

 private:
  const RecordSource& source_;
  std::thread thread_;
  std::string index_;
  bool ready_ = false;
};

}  // namespace

bool ReplaceAllRecords(UserObject& db, const std::string& image, IoFailure* failure,
                       const ReplaceObserver& observer) {
  return ReplaceAllRecords(db, SourceOf(image), failure, observer);
}

bool ReplaceAllRecords(UserObject& db, const RecordSource& source, IoFailure* failure,
                       const ReplaceObserver& observer) {
  auto notify = [&](ReplaceStage s) {
    if (observer) observer(s);
  };
  const std::string dat = db.DataPath(), tmp = db.WorkPath(), crc = db.IndexPath();
  if (source.size % kUserRecSize != 0 || source.size / kUserRecSize > kMaxRecords) {
    return Failed(failure, "replace", dat, 0, "the new records do not form a whole database");
  }
  struct stat old_st {};
  const bool have_mode = ::fstat(db.UserDatFile.fd(), &old_st) == 0;

  // A leftover work file may be a symlink or read-only: it goes before anything is written.
  if (const std::optional<std::string> stale = fs::MapPath(tmp)) ::unlink(stale->c_str());
  fs::File work;
  if (const int err = OpenDatabaseFile(tmp, OpenHow::kCreateNew, &work); err != 0) {
    *failure = OpenFailure("replace", tmp, err);
    return false;
  }
  const std::string work_native = work.native_path();
  auto abandon = [&](int code) {
    work.Close();
    ::unlink(work_native.c_str());
    return Failed(failure, "replace", tmp, code != 0 ? code : EIO);
  };
  notify(ReplaceStage::kStarted);
  Indexer indexer(source);
  // Whole records per chunk, filled afresh each time: the new file never exists in memory whole.
  constexpr size_t kChunk = (size_t{1} << 20) / kUserRecSize * kUserRecSize;
  constexpr uint64_t kWritebackStep = uint64_t{4} << 20;
  const auto chunk = std::make_unique<char[]>(kChunk);
  uint64_t kicked = 0;
  for (uint64_t done = 0; done < source.size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(source.size - done, kChunk));
    source.fill(done, chunk.get(), n);
    for (size_t put = 0; put < n;) {
      const int64_t w = work.Write(chunk.get() + put, n - put);
      if (w <= 0) return abandon(work.error());
      put += static_cast<size_t>(w);
    }
    done += n;
    // Writeback starts during the copy, so that the flush below has little left to wait for. Only
    // a hint: the flush is what makes the file durable.
    if (done - kicked >= kWritebackStep) {
      ::sync_file_range(work.fd(), static_cast<off_t>(kicked), static_cast<off_t>(done - kicked), SYNC_FILE_RANGE_WRITE);
      kicked = done;
    }
    notify(ReplaceStage::kChunk);
  }
  if (have_mode) {
    [[maybe_unused]] const int owned = ::fchown(work.fd(), old_st.st_uid, old_st.st_gid);
    if (::fchmod(work.fd(), old_st.st_mode & 07777) != 0) return abandon(errno);
  }
  if (!work.Sync()) return abandon(work.error());
  work.Close();
  notify(ReplaceStage::kFlushed);
  const std::string& index = indexer.Get();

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
  if (const int err = OpenDatabaseFile(dat, OpenHow::kReadWrite, &db.UserDatFile); err != 0) {
    *failure = OpenFailure("replace", dat, err);
    return false;
  }
  if (dir_rc != 0) return Failed(failure, "replace", dir, dir_rc);

  if (index_changes) {
    const std::string crc_native = db.UserCRCFile.native_path();
    db.UserCRCFile.Close();
    const int rc = fs::WriteNativeFileAtomic(crc_native, index, 0600);
    if (const int err = OpenDatabaseFile(crc, OpenHow::kReadWrite, &db.UserCRCFile); err != 0) {
      *failure = OpenFailure("replace", crc, err);
      return false;
    }
    if (rc != 0) return Failed(failure, "replace", crc, rc);
    if (const int drc = fs::SyncDirectory(dir); drc != 0) return Failed(failure, "replace", dir, drc);
  }
  notify(ReplaceStage::kIndexed);
  return true;
}

}  // namespace qv::users
