// Notices changes other programs make to a user database, so that a list can follow them without
// reading anything while nothing changes: inotify on the database's directory, or a stat of the
// data file every two seconds where inotify cannot be had.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace qv::users {

class DatabaseWatch {
 public:
  enum class Change {
    kNone,
    kWritten,   // the same file was written in place
    kReplaced,  // another file now stands under the name (or it went away)
  };
  static constexpr std::chrono::milliseconds kStatInterval{2000};

  DatabaseWatch() = default;
  // `base_path` as UserObject::BPath holds it. Starts from the file as it is now.
  explicit DatabaseWatch(std::string_view base_path, bool use_inotify = true);
  ~DatabaseWatch();
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;

  // Never blocks. With inotify, a syscall that finds no event costs nothing else; without it, the
  // file is stat'ed at most once per interval. Changes since the last call are folded into one
  // answer (a replacement wins over a write).
  Change Poll();
  // A descriptor that becomes readable on a change (poll/select), or -1 in the stat mode.
  int fd() const { return inotify_fd_; }
  bool uses_inotify() const { return inotify_fd_ >= 0; }
  // How many times the data file was stat'ed (tests check that an idle watch does nothing).
  unsigned stats() const { return stats_; }

 private:
  struct Identity {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
  };
  Identity Look();
  Change Compare(const Identity& now);

  std::string native_;
  std::string name_;
  int inotify_fd_ = -1;
  Identity last_;
  std::chrono::steady_clock::time_point next_stat_{};
  unsigned stats_ = 0;
};

}  // namespace qv::users
