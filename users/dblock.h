// One writer at a time on a user database: an advisory lock on QV_USER.LCK beside the data file.
// Every change takes it exclusively before it reads what it changes and keeps it until its last
// rename or write is done; readers of a whole file share it. The online host knows nothing of it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qv::users {

constexpr const char* kLockFileName = "QV_USER.LCK";
constexpr const char* kBusyText = "the user database is busy";
// How long a second writer waits; $QV_DB_LOCK_WAIT_MS overrides it (tests).
constexpr std::chrono::milliseconds kLockWait{10000};

enum class LockMode { kShared, kExclusive };

class DatabaseLock {
 public:
  enum class Status {
    kNone,      // not asked for, or released
    kHeld,
    kBusy,      // another program held it for the whole wait
    kError,     // the lock file could not be opened (error() says why)
  };

  DatabaseLock() = default;
  ~DatabaseLock() { Release(); }
  DatabaseLock(DatabaseLock&& other) noexcept;
  DatabaseLock& operator=(DatabaseLock&& other) noexcept;
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

  // `base_path` is the database's directory as UserObject::BPath holds it (ending in a separator,
  // or empty for the current directory). A shared lock in a directory where the lock file cannot
  // be made (a read-only directory, where nobody can change the database either) counts as held.
  // `waiting` runs between tries while another program holds it (a window repaints there).
  static DatabaseLock Acquire(std::string_view base_path, LockMode mode, std::chrono::milliseconds wait = WaitSetting(),
                              const std::function<void()>& waiting = {});

  bool held() const { return status_ == Status::kHeld; }
  Status status() const { return status_; }
  // What went wrong, naming the lock file ("" when held).
  const std::string& error() const { return error_; }
  void Release();

  static std::chrono::milliseconds WaitSetting();

 private:
  int fd_ = -1;
  Status status_ = Status::kNone;
  std::string error_;
};

}  // namespace qv::users
