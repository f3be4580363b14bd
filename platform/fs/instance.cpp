#include "platform/fs/instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qv::platform::fs {

namespace {

// A directory only this user can enter: made 0700 when missing; one that exists must be a real
// directory (not a link) owned by the user. A shared temp directory lets anyone take a name, so
// what is found there is checked before a lock is made in it.
bool OwnDirectory(const std::string& dir, std::string* why) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLock::LockDir(std::string* why) {
  for (const char* var : {"QV_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
    if (const char* v = std::getenv(var); v && *v) return v;
  }
  std::string reason;
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  const std::string name = "quorval-" + std::to_string(::geteuid());
  const std::string in_tmp = (ec ? std::string("/tmp") : tmp.string()) + "/" + name;
  if (OwnDirectory(in_tmp, &reason)) return in_tmp;
  // Someone else holds that name: the home directory is the user's alone.
  std::string first = reason;
  if (const std::string home = HomeDir(); !home.empty()) {
    const std::string cache = home + "/.cache";
    if (::mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST) {
      const std::string in_home = cache + "/" + name;
      if (OwnDirectory(in_home, &reason)) return in_home;
      first += "; " + reason;
    }
  }
  if (why) *why = first;
  return {};
}

bool InstanceLock::Acquire(const std::string& program) {
  error_.clear();
  std::string why;
  const std::string dir = LockDir(&why);
  if (dir.empty()) {
    error_ = "no directory for the lock file: " + why;
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  path_ = dir + "/" + program + "." + std::to_string(::getuid()) + ".lock";
  // Never through a link (it would make a file where the link points), never a FIFO (it blocks).
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  fd_ = ::open(path_.c_str(), kFlags, 0600);
  if (fd_ < 0 && errno == ELOOP && ::unlink(path_.c_str()) == 0) fd_ = ::open(path_.c_str(), kFlags | O_EXCL, 0600);
  if (fd_ < 0) {
    error_ = path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = path_ + " is not a regular file";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error_ = path_ + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

}  // namespace qv::platform::fs
