// The file layer: what the programs asked of the DOS/Windows file services, on POSIX.
//
// Paths given to this layer may be DOS paths (D:\HOST\DESIGNS\X.DES, \\SRV\SHR\X) or POSIX paths
// (/srv/host/designs/x.des), with either separator. `MapPath` turns them into a native path:
//   - '\' and '/' both separate components;
//   - a drive letter X: maps to the directory in the environment variable QV_DRIVE_X; an unmapped
//     drive, and a UNC root, map to nothing (they behave as a missing directory);
//   - each component that does not exist under its exact name resolves case-insensitively to an
//     existing entry (exact match first, then the first in byte order); components that exist in
//     no form keep the name as given, so new files and directories are created under that name.
// No open locks anything: every file is shared deny-none, as the host holds the same files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::fs {

// Each entry of the directory open as `fd`, but "." and "..": its name and its type as the
// directory tells it (DT_UNKNOWN where it does not). Read into a buffer on the stack, where a
// directory stream would allocate one per listing; an error ends the listing as it ends readdir's.
template <typename F>
void ForEachEntry(int fd, F&& f) {
  alignas(struct dirent64) char buf[8192];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name != "." && name != "..") f(name, e->d_type);
    }
  }
}

// Native path for a DOS or POSIX path; nullopt when the path names an unmapped drive or a UNC root.
std::optional<std::string> MapPath(std::string_view path);
// The native path of the name as written, letter case unresolved: what MapPath gives when every
// level exists so spelled. For opens that try that name before any lookup.
std::optional<std::string> ExactPath(std::string_view path);

// DOS attribute bits, as the directory search reports and matches them.
enum Attr : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAny = 0x3F,
};

struct DirEntry {
  std::string name;   // as stored on disk, without directory
  uint32_t size = 0;  // bytes, cut to 32 bits
  std::tm mtime{};    // modification time, local broken-down time (tm_year + 1900 is the year)
  uint8_t attr = 0;   // Attr bits
};

// Directory search by mask with DOS wildcard rules: '*' and '?' in the last component only,
// letter case ignored, "*.*" also matches names without a period, "." and ".." never listed.
// `attr` selects as DOS does: plain files always match; directories, hidden and system entries
// only when their bit is asked for (kAttrAny matches everything). Entries come sorted by name,
// except that a mask without wildcards lists first the entry of exactly that name, if any: the one
// File::Open of that name opens.
std::vector<DirEntry> FindFiles(std::string_view mask, uint8_t attr = kAttrAny);

// True when `name` matches the DOS wildcard `pattern` (both without directory).
bool MatchMask(std::string_view pattern, std::string_view name);

// Simple entry operations; each returns 0 on success or the errno value. Erase refuses a
// directory (EISDIR) and a read-only file (EACCES), as the host's erase did.
int Erase(std::string_view path);
// Replaces `to` only when it is absent, a regular file or a link (EEXIST for a device or FIFO).
int Rename(std::string_view from, std::string_view to);
int MakeDir(std::string_view path);
int ChangeDir(std::string_view path);
bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
// True when both paths exist and name the same file (a copy onto itself would empty it).
bool SameFile(std::string_view a, std::string_view b);

// Full path of the running executable (native form); the current directory (native form).
std::string ExecutablePath();
std::string CurrentDir();

// An open disk file. Movable, not copyable; closes itself.
class File {
 public:
  enum class Mode {
    kOpenExisting,  // read-write (read-only when writing is refused); fails when missing
    kReadOnly,      // read only; fails when missing
    kCreate,        // read-write, created or truncated
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` (mapped through MapPath). False on failure; error() then holds the errno value.
  // `create_mode` is the permission of a newly created file.
  bool Open(std::string_view path, Mode mode, unsigned create_mode = 0666);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Takes over `fd`, opened by the caller on `native_path` (for opens this layer does not offer).
  void Adopt(int fd, std::string native_path);

  // Each returns the bytes moved, or -1 on error (error() set). Short reads mean end of file.
  int64_t Read(void* buffer, size_t count);
  int64_t Write(const void* buffer, size_t count);
  bool Seek(int64_t offset);  // absolute byte offset
  int64_t Tell() const;
  int64_t Size() const;       // -1 on error
  bool Truncate(int64_t size);
  bool Sync();                // data reaches the disk

  int error() const { return error_; }
  void ClearError() { error_ = 0; }
  const std::string& native_path() const { return native_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  int64_t pos_ = 0;
  std::string native_;
};

// Writes `data` to `path` through a temporary file in the same directory that is flushed and then
// renamed over `path`: readers see the old content or the new, never a part. 0 or an errno value.
// Only an absent entry, a regular file or a link (replaced, not followed) is renamed over; a
// device or FIFO is opened and written into as it stands, a directory is EISDIR.
int WriteFileAtomic(std::string_view path, std::string_view data, unsigned create_mode = 0666);
// The same for a native path taken exactly as given (no drive mapping, no case resolution).
int WriteNativeFileAtomic(const std::string& native_path, std::string_view data, unsigned create_mode = 0666);

// The directory part of a native path: "." when it has none, "/" for a file in the root.
std::string NativeDirOf(const std::string& native_path);
// Flushes a directory to the disk, so that a rename inside it lasts. 0 or an errno value.
int SyncDirectory(const std::string& native_dir);

// True when the file system on device `dev` (a stat's st_dev) is mounted to discard the blocks
// it frees, so that each freeing waits for the disk; false also when that cannot be told.
bool DiscardsFreedBlocks(uint64_t dev);

}  // namespace qv::platform::fs
