/*
 * Opens a lock file beside the database and takes an flock on it, shared or exclusive. Acquire
 * checks that what it opened is a regular file, then retries a non-blocking flock until it
 * succeeds or the deadline passes. The object it returns carries the outcome as a status, with an
 * error text for a failure. The open descriptor is the lock itself: a move hands it to the new
 * owner, and Release, which the destructor also runs, closes it.
 */
#include "users/dblock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/fs/fs.h"

namespace qv::users {

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept
    : fd_(other.fd_), status_(other.status_), error_(std::move(other.error_)) {
  // Without this the source's destructor would close the descriptor and drop the lock just handed
  // over.
  other.fd_ = -1;
  other.status_ = Status::kNone;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    status_ = other.status_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
    other.status_ = Status::kNone;
  }
  return *this;
}

void DatabaseLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  fd_ = -1;
  status_ = Status::kNone;
}

std::chrono::milliseconds DatabaseLock::WaitSetting() {
  if (const char* v = std::getenv("QV_DB_LOCK_WAIT_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    // The whole text must be a number: "250" gives 250 ms, while "250ms" and "-1" fall back to
    // kLockWait.
    if (end && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return kLockWait;
}

DatabaseLock DatabaseLock::Acquire(std::string_view base_path, LockMode mode, std::chrono::milliseconds wait,
                                   const std::function<void()>& waiting) {
  DatabaseLock lock;
  const std::string logical = std::string(base_path) + kLockFileName;
  const std::string path = platform::fs::MapPath(logical).value_or(logical);
  // Never through a link: a planted one would have us create or lock a file elsewhere.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (mode == LockMode::kShared && (errno == EACCES || errno == EROFS)) {
      lock.status_ = Status::kHeld;
      return lock;
    }
    lock.status_ = Status::kError;
    lock.error_ = path + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return lock;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    lock.status_ = Status::kError;
    lock.error_ = path + ": not a regular file";
    return lock;
  }
  // A blocking flock would know no deadline and leave no chance to call `waiting`.
  const int op = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, op) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // The text is built before close, which may change errno.
      lock.error_ = path + ": " + std::strerror(errno);
      ::close(fd);
      lock.status_ = Status::kError;
      return lock;
    }
    // Checked after a try, so a wait of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      lock.status_ = Status::kBusy;
      lock.error_ = std::string(kBusyText) + " (" + path + " is held by another program)";
      return lock;
    }
    if (waiting) waiting();
    std::this_thread::sleep_for(pause);
    // The pause runs 1, 2, 4, 8, 16, 32 ms and stays at 32, the first value not below 20.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  lock.fd_ = fd;
  lock.status_ = Status::kHeld;
  return lock;
}

}  // namespace qv::users
