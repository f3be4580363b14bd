/*
 * Stores, lists and deletes removed accounts as fixed-size entries, so an entry's place in the
 * file gives its number and the length alone shows whether the tail is whole. The writers map the
 * path, then open and lock through one helper, and judge the file's length or contents only under
 * that lock. An append hands back the earlier length, which its caller can pass to the cut if the
 * removal itself then fails. Failures travel inside as errno values and leave as text led by the
 * path; an empty string means success.
 */
#include "users/archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/fs.h"

namespace qv::users {

namespace fs = platform::fs;

namespace {

constexpr char kMark[4] = {'Q', 'V', 'D', 'L'};

std::string Why(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// False means the path has no native counterpart; `native` is then left untouched.
bool NativeOf(const std::string& path, std::string* native) {
  const std::optional<std::string> n = fs::MapPath(path);
  if (!n) return false;
  *native = *n;
  return true;
}

// The whole file, or an errno value (ENOENT for a missing one).
int Slurp(const std::string& native, std::string* data) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  data->clear();
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt a read before any data arrives, so this is a retry and not a
      // failure.
      if (errno == EINTR) continue;
      // Saved before the close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    data->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Opens the archive and locks it against the other program's appends and drops. A drop replaces
// the file, so a lock won on a file that has since been replaced is given up and taken again.
int OpenLocked(const std::string& native, int* out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // O_APPEND puts each write at the current end, and O_CLOEXEC keeps a program started meanwhile
    // from inheriting the descriptor and, with it, the lock. The mode counts only when this call
    // creates the file.
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    struct stat held {}, named {};
    // The lock belongs to the opened file, not to its name. After waiting out a drop, the
    // descriptor may refer to the replaced inode, where an appended entry would be lost. Device
    // and inode must both match; a name that is gone counts as a mismatch too.
    if (::fstat(fd, &held) == 0 && ::stat(native.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      *out = fd;
      return 0;
    }
    ::close(fd);
  }
  return EAGAIN;
}

}  // namespace

std::string ArchivePath(std::string_view dir) { return BasePathOf(dir) + "QV_USER.DEL"; }

std::string AppendArchive(std::string_view dir, std::time_t when, uint32_t old_record,
                          const uint8_t record[kUserRecSize], int64_t* size_before) {
  const std::string path = ArchivePath(dir);
  std::string native;
  if (!NativeOf(path, &native)) return path + ": the drive is not mapped";
  int fd = -1;
  if (const int err = OpenLocked(native, &fd); err != 0) return Why(path, err);
  auto fail = [&](int err) {
    ::close(fd);
    return Why(path, err);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // A torn entry left by a crash would shift every later one.
  const int64_t whole = st.st_size - st.st_size % static_cast<int64_t>(kArchiveEntrySize);
  // With 564-byte entries, a length of 1228 is two entries and 100 stray bytes, so the file is cut
  // to 1128.
  if (whole != st.st_size && ::ftruncate(fd, whole) != 0) return fail(errno);
  *size_before = whole;

  uint8_t entry[kArchiveEntrySize];
  std::memcpy(entry, kMark, 4);
  // Going through the signed 64-bit type keeps a time before 1970 intact, and shifting the
  // unsigned copy gives the same byte order on any machine.
  const auto t = static_cast<uint64_t>(static_cast<int64_t>(when));
  for (int i = 0; i < 8; ++i) entry[4 + i] = static_cast<uint8_t>(t >> (8 * i));
  for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<uint8_t>(old_record >> (8 * i));
  std::memcpy(entry + 16, record, kUserRecSize);
  size_t done = 0;
  // A write may take only part of the entry, so the loop goes on from `done`.
  while (done < sizeof entry) {
    const ssize_t n = ::write(fd, entry + done, sizeof entry - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // The write error is the one worth reporting, so the result of the cut is dropped.
      [[maybe_unused]] const int cut = ::ftruncate(fd, whole);
      return fail(err);
    }
    done += static_cast<size_t>(n);
  }
  // The entry is complete here but not known to be on the disk, so on failure it is withdrawn
  // before the error is returned.
  if (::fsync(fd) != 0) {
    const int err = errno;
    [[maybe_unused]] const int cut = ::ftruncate(fd, whole);
    return fail(err);
  }
  if (::close(fd) != 0) return Why(path, errno);
  return {};
}

std::string CutArchive(std::string_view dir, int64_t size) {
  const std::string path = ArchivePath(dir);
  std::string native;
  if (!NativeOf(path, &native)) return path + ": the drive is not mapped";
  int fd = -1;
  if (const int err = OpenLocked(native, &fd); err != 0) return Why(path, err);
  // Only while our entry is still the last: another program's later one is not ours to cut.
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  // For a `size` of 1128 the cut happens only at a length of exactly 1692. At any other length
  // nothing is changed and the call still succeeds.
  if (err == 0 && st.st_size == size + static_cast<int64_t>(kArchiveEntrySize) && ::ftruncate(fd, size) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err != 0) return Why(path, err);
  return {};
}

std::string ReadArchive(std::string_view dir, std::vector<ArchivedAccount>* entries) {
  entries->clear();
  const std::string path = ArchivePath(dir);
  std::string native;
  // Unlike in the writers, an unmapped drive is no error here: the list just stays empty.
  if (!NativeOf(path, &native)) return {};
  std::string data;
  if (const int err = Slurp(native, &data); err != 0) return err == ENOENT ? std::string() : Why(path, err);
  const size_t count = data.size() / kArchiveEntrySize;
  for (size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + i * kArchiveEntrySize;
    // Entries read before the damaged one stay in the list, so a caller can get both entries and
    // an error.
    if (std::memcmp(p, kMark, 4) != 0) {
      return path + ": entry " + std::to_string(i + 1) + " is damaged (no entry mark)";
    }
    ArchivedAccount a;
    a.number = static_cast<uint32_t>(i + 1);
    uint64_t t = 0;
    for (int k = 0; k < 8; ++k) t |= static_cast<uint64_t>(p[4 + k]) << (8 * k);
    a.removed_at = static_cast<int64_t>(t);
    for (int k = 0; k < 4; ++k) a.old_record |= static_cast<uint32_t>(p[12 + k]) << (8 * k);
    std::memcpy(a.record, p + 16, kUserRecSize);
    entries->push_back(a);
  }
  return {};
}

std::string DropArchived(std::string_view dir, uint32_t number) {
  const std::string path = ArchivePath(dir);
  std::string native;
  if (!NativeOf(path, &native)) return path + ": the drive is not mapped";
  int fd = -1;
  if (const int err = OpenLocked(native, &fd); err != 0) return Why(path, err);
  std::string data;
  // The lock is held until the replacement is in place.
  const int err = Slurp(native, &data);
  std::string why;
  // After a failed read `data` may be partial, but this count is then unused because the error is
  // tested first.
  const size_t count = data.size() / kArchiveEntrySize;
  if (err != 0) {
    why = Why(path, err);
  } else if (number < 1 || number > count) {
    why = path + ": there is no entry " + std::to_string(number);
  } else {
    // Drops a torn tail along with the entry. For number 2, the erase then removes bytes 564 to
    // 1127, and later entries each move down one number.
    data.resize(count * kArchiveEntrySize);
    data.erase((number - 1) * kArchiveEntrySize, kArchiveEntrySize);
    if (const int rc = fs::WriteNativeFileAtomic(native, data, 0600); rc != 0) why = Why(path, rc);
  }
  ::close(fd);
  return why;
}

}  // namespace qv::users
