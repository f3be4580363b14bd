// One running copy per program and user: an advisory lock on a file that lives as long as the
// process holds it.
#pragma once

#include <string>

namespace qv::platform::fs {

constexpr const char* kSingleInstanceText = "Only one copy of this program can be loaded at a time.";

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // False when another process holds the lock of this program, or the lock file cannot be made
  // (error() then says why; it is empty when another copy holds the lock).
  bool Acquire(const std::string& program);
  // The directory of the lock files: $QV_LOCK_DIR, else $XDG_RUNTIME_DIR, else a directory of the
  // user's own, made with mode 0700 in the temp directory (or, when the name there is taken by
  // something that is not the user's own directory, below the user's home). Empty, with *why
  // set, when none can be had.
  static std::string LockDir(std::string* why = nullptr);
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace qv::platform::fs
