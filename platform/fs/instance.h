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

  // False when another process holds the lock of this program (or the lock file cannot be made).
  bool Acquire(const std::string& program);
  // The directory of the lock files: $QV_LOCK_DIR, else $XDG_RUNTIME_DIR, else the temp directory.
  static std::string LockDir();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace qv::platform::fs
