/*
 * Tells whether the database file was written or replaced since the last look. The constructor
 * sets up inotify on the directory, if asked and able, and records the file's identity as the
 * baseline. Poll drains the pending events, or waits for the stat interval to pass, and only then
 * calls Look and Compare. Compare moves the baseline on, so a change is reported once.
 */
#include "users/dbwatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/fs/fs.h"

namespace qv::users {

DatabaseWatch::DatabaseWatch(std::string_view base_path, bool use_inotify) {
  const std::string logical = std::string(base_path) + "QV_USER.DAT";
  native_ = platform::fs::MapPath(logical).value_or(logical);
  const size_t slash = native_.rfind('/');
  name_ = slash == std::string::npos ? native_ : native_.substr(slash + 1);
  const std::string dir = platform::fs::NativeDirOf(native_);
  // The directory is watched because a watch on the file would follow the old inode and miss a new
  // file renamed into place.
  if (use_inotify) {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ >= 0 &&
        ::inotify_add_watch(inotify_fd_, dir.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                IN_ATTRIB | IN_ONLYDIR) < 0) {
      ::close(inotify_fd_);
      inotify_fd_ = -1;
    }
  }
  // Taken after the watch is set, so that a later change raises an event.
  last_ = Look();
  next_stat_ = std::chrono::steady_clock::now() + kStatInterval;
}

DatabaseWatch::~DatabaseWatch() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

DatabaseWatch::Identity DatabaseWatch::Look() {
  Identity id;
  if (native_.empty()) return id;
  ++stats_;
  struct stat st {};
  if (::stat(native_.c_str(), &st) != 0) return id;
  id.present = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

DatabaseWatch::Change DatabaseWatch::Compare(const Identity& now) {
  Change change = Change::kNone;
  // A missing file has an all-default identity, so two looks at an absent file compare equal.
  if (now.present != last_.present || now.dev != last_.dev || now.ino != last_.ino) {
    change = Change::kReplaced;
  } else if (now.size != last_.size || now.mtime_ns != last_.mtime_ns) {
    change = Change::kWritten;
  }
  last_ = now;
  return change;
}

DatabaseWatch::Change DatabaseWatch::Poll() {
  if (native_.empty()) return Change::kNone;
  if (inotify_fd_ < 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_stat_) return Change::kNone;
    next_stat_ = now + kStatInterval;
    return Compare(Look());
  }
  bool touched = false;
  // Room for one event with the longest name, since read fails with EINVAL when the next event
  // does not fit.
  alignas(struct inotify_event) char buffer[sizeof(struct inotify_event) + NAME_MAX + 1];
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if (ev->len > 0 && strcasecmp(ev->name, name_.c_str()) == 0) touched = true;
      // The queue overflowed and events were lost; the database's may be among them, so the file
      // is looked at.
      if (ev->mask & IN_Q_OVERFLOW) touched = true;
      // Events vary in length: `len` counts the name with its padding.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
    }
  }
  // Events only say that something happened; the file's identity says what.
  if (!touched) return Change::kNone;
  const Change change = Compare(Look());
  // Written in place within the clock's resolution leaves size and time alike: still a write.
  return change == Change::kNone ? Change::kWritten : change;
}

}  // namespace qv::users
