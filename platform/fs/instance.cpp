/*
 * Detects a second running copy of a program for the same user by taking a non-blocking flock on a
 * per-user file and holding it until the object is destroyed.
 */
#include "platform/fs/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv::platform::fs {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLock::LockDir() {
  // A variable that is set but empty counts as unset.
  for (const char* var : {"QV_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
    if (const char* v = std::getenv(var); v && *v) return v;
  }
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

bool InstanceLock::Acquire(const std::string& program) {
  const std::string dir = LockDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  path_ = dir + "/" + program + "." + std::to_string(::getuid()) + ".lock";
  // Without O_CLOEXEC, a program started by exec would inherit the descriptor and could keep the
  // lock held.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

}  // namespace qv::platform::fs
