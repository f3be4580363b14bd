/*
 * Keeps removed accounts in one file of fixed-size entries, so that an entry's number is simply
 * its place in the file. Code that changes the file goes through OpenLocked and holds the lock
 * until its write, cut or replacement is done; readers take no lock and ignore a partial entry at
 * the end. An append hands back the earlier length, which CutArchive needs to undo it. Appends,
 * cuts, reads and drops return an empty string on success, otherwise the path and a reason.
 */
#include "users/archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/fs/fs.h"

namespace qv::users {

namespace fs = platform::fs;

namespace {

// ReadArchive knows an entry by these four bytes alone: with another mark, the entries of existing
// archives would count as damaged.
constexpr char kMark[4] = {'Q', 'V', 'D', 'L'};

// A link or special file in place of the archive is named as such, not as a system error.
std::string Why(const std::string& path, int err) {
  const IoFailure f = OpenFailure("", path, err);
  return path + ": " + (f.code != 0 ? std::string(std::strerror(f.code)) : f.detail);
}

// False when the path has no mapping, with `*native` left as it was. Append, cut and drop report
// that as an error; ReadArchive and ArchiveSlots take it as an archive with nothing in it.
bool NativeOf(const std::string& path, std::string* native) {
  const std::optional<std::string> n = fs::MapPath(path);
  if (!n) return false;
  *native = *n;
  return true;
}

// The whole file, or an errno value (ENOENT for a missing one).
int Slurp(const std::string& native, std::string* data) {
  // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO from blocking the
  // open. The type is then checked on the descriptor, so it is that of the file being read.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNotRegularFile;
  }
  data->clear();
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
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
  // Bounded, so that a file replaced again and again ends in EAGAIN instead of an endless loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Never waits on a pipe or device put in the archive's place, nor writes into one.
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return errno;
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kNotRegularFile;
    }
    if (::flock(fd, LOCK_EX) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    struct stat held {}, named {};
    // The name must still lead to the locked inode on the same device. Otherwise an append would
    // go into a file that has lost its name, and vanish with it.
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
  struct stat before {};
  // Asked before OpenLocked, whose O_CREAT would hide that the file was missing.
  const bool created = ::lstat(native.c_str(), &before) != 0 && errno == ENOENT;
  int fd = -1;
  if (const int err = OpenLocked(native, &fd); err != 0) return Why(path, err);
  auto fail = [&](int err) {
    // Unlinked while the lock is held: a program waiting for it then fails the inode comparison in
    // OpenLocked and opens the name anew.
    if (created) ::unlink(native.c_str());
    ::close(fd);
    return Why(path, err);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // A torn entry left by a crash would shift every later one.
  const int64_t whole = st.st_size - st.st_size % static_cast<int64_t>(kArchiveEntrySize);
  // With 564-byte entries, a file of 1200 bytes holds two and a tail of 72, so it is cut to 1128.
  // This must precede the write, which O_APPEND puts at the end of the file.
  if (whole != st.st_size && ::ftruncate(fd, whole) != 0) return fail(errno);
  *size_before = created ? -1 : whole;

  // Offsets: mark 0, time 4, old record number 12, record 16. Shifting fixes the byte order
  // whatever the machine's: record 258 is stored as 2, 1, 0, 0.
  uint8_t entry[kArchiveEntrySize];
  std::memcpy(entry, kMark, 4);
  const auto t = static_cast<uint64_t>(static_cast<int64_t>(when));
  for (int i = 0; i < 8; ++i) entry[4 + i] = static_cast<uint8_t>(t >> (8 * i));
  for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<uint8_t>(old_record >> (8 * i));
  std::memcpy(entry + 16, record, kUserRecSize);
  size_t done = 0;
  while (done < sizeof entry) {
    const ssize_t n = ::write(fd, entry + done, sizeof entry - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Takes back a partly written entry. The result is ignored because the write's own error is
      // the one to report.
      [[maybe_unused]] const int cut = ::ftruncate(fd, whole);
      return fail(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    [[maybe_unused]] const int cut = ::ftruncate(fd, whole);
    return fail(err);
  }
  if (::close(fd) != 0) return Why(path, errno);
  return {};
}

// With `size` 1128 the cut happens only at a length of exactly 1692, one entry more. At any other
// length the file is left alone and the call still succeeds. A negative `size` expects 564 bytes
// and removes the file.
std::string CutArchive(std::string_view dir, int64_t size) {
  const std::string path = ArchivePath(dir);
  std::string native;
  if (!NativeOf(path, &native)) return path + ": the drive is not mapped";
  int fd = -1;
  if (const int err = OpenLocked(native, &fd); err != 0) return Why(path, err);
  // Only while our entry is still the last: another program's later one is not ours to cut.
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  const int64_t kept = size < 0 ? 0 : size;
  if (err == 0 && st.st_size == kept + static_cast<int64_t>(kArchiveEntrySize)) {
    if (size < 0) {
      // The append made the archive: it goes again, under the lock that keeps others' appends out.
      if (::unlink(native.c_str()) != 0) err = errno;
    } else if (::ftruncate(fd, size) != 0) {
      err = errno;
    }
  }
  ::close(fd);
  if (err != 0) return Why(path, err);
  return {};
}

std::string ReadArchive(std::string_view dir, std::vector<ArchivedAccount>* entries,
                        std::vector<uint32_t>* damaged) {
  entries->clear();
  if (damaged) damaged->clear();
  const std::string path = ArchivePath(dir);
  std::string native;
  if (!NativeOf(path, &native)) return {};
  std::string data;
  if (const int err = Slurp(native, &data); err != 0) return err == ENOENT ? std::string() : Why(path, err);
  // Rounds down, which leaves out a partial entry at the end.
  const size_t count = data.size() / kArchiveEntrySize;
  for (size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + i * kArchiveEntrySize;
    if (std::memcmp(p, kMark, 4) != 0) {
      if (damaged) damaged->push_back(static_cast<uint32_t>(i + 1));
      continue;
    }
    ArchivedAccount a;
    a.number = static_cast<uint32_t>(i + 1);
    uint64_t t = 0;
    for (int k = 0; k < 8; ++k) t |= static_cast<uint64_t>(p[4 + k]) << (8 * k);
    a.removed_at = static_cast<int64_t>(t);
    // Builds on the zero that a fresh ArchivedAccount starts with.
    for (int k = 0; k < 4; ++k) a.old_record |= static_cast<uint32_t>(p[12 + k]) << (8 * k);
    std::memcpy(a.record, p + 16, kUserRecSize);
    entries->push_back(a);
  }
  return {};
}

// All or nothing: one damaged entry empties `entries`, and the message names the first such
// number.
std::string ReadArchive(std::string_view dir, std::vector<ArchivedAccount>* entries) {
  std::vector<uint32_t> damaged;
  std::string why = ReadArchive(dir, entries, &damaged);
  if (why.empty() && !damaged.empty()) {
    entries->clear();
    why = ArchivePath(dir) + ": entry " + std::to_string(damaged.front()) + " is damaged (no entry mark)";
  }
  return why;
}

uint32_t ArchiveSlots(std::string_view dir) {
  std::string native;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link counts as no archive.
  if (!NativeOf(ArchivePath(dir), &native) || ::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint32_t>(st.st_size / static_cast<off_t>(kArchiveEntrySize));
}

std::string ArchiveTimeText(int64_t removed_at) {
  // Years 1970 to 9999: anything else is damage, not a time.
  constexpr int64_t kLast = 253402300799;
  if (removed_at < 0 || removed_at > kLast) return "unknown";
  const auto t = static_cast<std::time_t>(removed_at);
  std::tm tm{};
  // The limit above is in UTC; a zone ahead of it can still carry the last hours of 9999 into year
  // 10000.
  if (!localtime_r(&t, &tm) || tm.tm_year + 1900 > 9999) return "unknown";
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string out(buf, n);
  // strftime's %z gives +0200; the colon makes it +02:00.
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

// Later entries move down by one, so numbers read before a drop no longer fit after it.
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
  const size_t count = data.size() / kArchiveEntrySize;
  if (err != 0) {
    why = Why(path, err);
  } else if (number < 1 || number > count) {
    why = path + ": there is no entry " + std::to_string(number);
  } else {
    data.resize(count * kArchiveEntrySize);
    // Dropping entry 2 of 3 erases bytes 564 to 1127.
    data.erase((number - 1) * kArchiveEntrySize, kArchiveEntrySize);
    if (const int rc = fs::WriteNativeFileAtomic(native, data, 0600); rc != 0) why = Why(path, rc);
  }
  ::close(fd);
  return why;
}

}  // namespace qv::users
