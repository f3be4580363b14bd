#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace qv::platform::fs {

namespace {

// Folds ASCII letters alone, so names that differ in the case of accented letters stay different.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string r = base;
  if (r.back() != '/') r += '/';
  r += name;
  return r;
}

// The entry of `dir` whose name equals `name` but for letter case; the first in byte order wins
// so that the choice does not depend on the order the directory happens to list. Read straight
// from the directory: every name missing as written comes here, and a directory stream would
// allocate a large buffer each time.
std::optional<std::string> FindFolded(const std::string& dir, std::string_view name) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> best;
  ForEachEntry(fd, [&](std::string_view entry, unsigned char) {
    if (SameLetters(entry, name) && (!best || entry < *best)) best = std::string(entry);
  });
  ::close(fd);
  return best;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Matches * and ? without recursion by remembering the last star and the place in the name where
// its run ends. On a mismatch the star takes one more character and matching resumes behind it.
// For "a*b" and "aXbb" the star first tries nothing, then "X", then "Xb", after which the final b
// fits. Earlier stars need no second try, because the latest one can absorb whatever they could.
bool Glob(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ni;
    } else if (pi < p.size() && (p[pi] == '?' || Lower(p[pi]) == Lower(n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Call this straight after the failing call, before another one can change errno. The fallback
// keeps a failure from being returned as 0, which means success.
int Errno(int fallback = EIO) { return errno != 0 ? errno : fallback; }

// A path with its drive mapped: `base` (the drive's directory, "/" or empty) and the components
// after it, in `p` from `rest_at` on, either separator between them.
struct SplitPath {
  std::string_view p;
  std::string base;
  size_t rest_at = 0;
  std::string_view rest() const { return p.substr(rest_at); }
};

std::optional<SplitPath> Split(std::string_view p) {
  SplitPath s;
  s.p = p;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) return std::nullopt;  // \\SERVER\SHARE: no network here
  const bool drive = p.size() >= 2 && p[1] == ':' &&
                     ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (drive) {
    const char letter = static_cast<char>(p[0] >= 'a' ? p[0] - 'a' + 'A' : p[0]);
    const std::string var = std::string("QV_DRIVE_") + letter;
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') return std::nullopt;
    s.base = root;
    while (s.base.size() > 1 && s.base.back() == '/') s.base.pop_back();
    s.rest_at = 2;
  } else if (!p.empty() && IsSeparator(p[0])) {
    s.base = "/";
    s.rest_at = 1;
  }
  return s;
}

// The components of `rest`, in order.
template <typename F>
void ForEachPart(std::string_view rest, F&& f) {
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !IsSeparator(rest[i])) continue;
    if (i > start) f(rest.substr(start, i - start));
    start = i + 1;
  }
}

// The components joined as written onto the base, as the walk below joins them.
std::string Exact(const SplitPath& s) {
  std::string exact;
  exact.reserve(s.base.size() + s.rest().size() + 1);
  exact = s.base;
  bool any = false;
  ForEachPart(s.rest(), [&](std::string_view part) {
    if (!exact.empty() && exact.back() != '/') exact += '/';
    exact += part;
    any = true;
  });
  if (any && IsSeparator(s.p.back()) && exact.back() != '/') exact += '/';
  return exact;
}

}  // namespace

std::optional<std::string> ExactPath(std::string_view path) {
  const std::optional<SplitPath> s = Split(path);
  if (!s) return std::nullopt;
  return Exact(*s);
}

std::optional<std::string> MapPath(std::string_view path) {
  const std::optional<SplitPath> split = Split(path);
  if (!split) return std::nullopt;
  // A name that exists as written needs no folding at any level: one lookup instead of one per
  // level (every open of a file goes through here).
  {
    std::string exact = Exact(*split);
    struct stat st {};
    if (exact.size() > split->base.size() && lstat(exact.c_str(), &st) == 0) return exact;
  }

  std::string base = split->base;
  std::vector<std::string_view> parts;
  ForEachPart(split->rest(), [&](std::string_view part) { parts.push_back(part); });
  const bool trailing = !parts.empty() && IsSeparator(split->p.back());

  // The usual miss, a file not (or not so spelled) in a directory that is: only the last level
  // needs a look at the directory.
  // (With a trailing separator the miss may be a file named as a directory: the walk sorts it.)
  if (!trailing && parts.size() >= 2 && parts.back() != "." && parts.back() != "..") {
    std::string dir = base;
    for (size_t k = 0; k + 1 < parts.size(); ++k) dir = Join(dir, parts[k]);
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
      const std::optional<std::string> found = FindFolded(dir, parts.back());
      return Join(dir, found ? std::string_view(*found) : parts.back());
    }
  }

  bool resolving = true;  // once a level is missing, nothing below it can exist
  for (const std::string_view part : parts) {
    std::string next = Join(base, part);
    if (resolving && part != "." && part != "..") {
      struct stat st {};
      if (lstat(next.c_str(), &st) != 0) {
        if (auto found = FindFolded(base, part)) {
          next = Join(base, *found);
        } else {
          resolving = false;
        }
      }
    }
    base = std::move(next);
  }
  if (trailing && !base.empty() && base.back() != '/') base += '/';
  return base;
}

bool MatchMask(std::string_view pattern, std::string_view name) {
  if (Glob(pattern, name)) return true;
  // A trailing ".*" also stands for no extension at all ("*.*" matches README).
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

// Lists the entries of one directory that fit the mask, sorted by name in byte order. A directory
// that cannot be mapped or opened gives an empty list, the same as no match.
std::vector<DirEntry> FindFiles(std::string_view mask, uint8_t attr) {
  std::vector<DirEntry> out;
  size_t cut = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (IsSeparator(mask[i])) cut = i + 1;
  }
  if (cut == 0 && mask.size() >= 2 && mask[1] == ':') cut = 2;  // D:*.DES searches drive D
  const std::string_view pattern = mask.substr(cut);
  if (pattern.empty()) return out;
  const std::optional<std::string> dir = MapPath(mask.substr(0, cut));
  if (!dir) return out;

  DIR* d = opendir(dir->empty() ? "." : dir->c_str());
  if (d == nullptr) return out;
  const uint8_t selective = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!MatchMask(pattern, name)) continue;
    const std::string full = Join(*dir, name);
    struct stat st {};
    // stat describes what a link points to; the lstat fallback still lists a link whose target is
    // gone.
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    DirEntry entry;
    entry.name = std::string(name);
    if (S_ISDIR(st.st_mode)) {
      entry.attr |= kAttrDirectory;
    } else {
      entry.attr |= kAttrArchive;
      entry.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    }
    if ((st.st_mode & S_IWUSR) == 0) entry.attr |= kAttrReadOnly;
    if (name.front() == '.') entry.attr |= kAttrHidden;
    const time_t t = st.st_mtime;
    localtime_r(&t, &entry.mtime);
    // Hidden, system and directory entries appear only if attr asks for them, and each such bit
    // must be asked for: a directory named .cfg needs both the hidden and the directory bit.
    // Read-only and archive bits never exclude an entry.
    if ((entry.attr & selective & ~attr) != 0) continue;
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // A plain name finds first the file that opening it would open: the exact name, when it exists.
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    const auto exact = std::find_if(out.begin(), out.end(), [&](const DirEntry& e) { return e.name == pattern; });
    // Moves the exact name to the front and keeps the order of the others. With ABC and abc
    // present, the pattern abc yields abc first although ABC sorts before it.
    if (exact != out.end()) std::rotate(out.begin(), exact, exact + 1);
  }
  return out;
}

int Erase(std::string_view path) {
  const std::optional<std::string> p = MapPath(path);
  if (!p) return ENOENT;
  struct stat st {};
  if (lstat(p->c_str(), &st) != 0) return Errno(ENOENT);
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // A read-only file is refused, as the host's own tools expect (and root would not be stopped).
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return EACCES;
  return unlink(p->c_str()) == 0 ? 0 : Errno();
}

int Rename(std::string_view from, std::string_view to) {
  const std::optional<std::string> a = MapPath(from);
  const std::optional<std::string> b = MapPath(to);
  if (!a || !b) return ENOENT;
  // Only a file or a link is replaced; a device or FIFO in the destination's place stays.
  struct stat st {};
  if (lstat(b->c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
  return rename(a->c_str(), b->c_str()) == 0 ? 0 : Errno();
}

int MakeDir(std::string_view path) {
  const std::optional<std::string> p = MapPath(path);
  if (!p) return ENOENT;
  return mkdir(p->c_str(), 0777) == 0 ? 0 : Errno();
}

int ChangeDir(std::string_view path) {
  const std::optional<std::string> p = MapPath(path);
  if (!p) return ENOENT;
  // An empty path means the current directory, so the call succeeds without moving.
  return chdir(p->empty() ? "." : p->c_str()) == 0 ? 0 : Errno();
}

bool Exists(std::string_view path) {
  const std::optional<std::string> p = MapPath(path);
  struct stat st {};
  return p && !p->empty() && stat(p->c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  const std::optional<std::string> p = MapPath(path);
  struct stat st {};
  return p && !p->empty() && stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(std::string_view a, std::string_view b) {
  const std::optional<std::string> pa = MapPath(a);
  const std::optional<std::string> pb = MapPath(b);
  struct stat sa {}, sb {};
  if (!pa || !pb || pa->empty() || pb->empty()) return false;
  if (stat(pa->c_str(), &sa) != 0 || stat(pb->c_str(), &sb) != 0) return false;
  // Device and inode together identify a file, so two spellings, hard links or a link and its
  // target all compare equal.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return std::string();
  // readlink does not end its result with a zero, so the returned count is the only sign of its
  // length.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string CurrentDir() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return std::string();
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// --- File ---

File::~File() { Close(); }

// The source is left with descriptor -1, so its destructor closes nothing and the descriptor has
// one owner.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(std::exchange(other.error_, 0)),
      pos_(std::exchange(other.pos_, 0)),
      native_(std::move(other.native_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, 0);
    pos_ = std::exchange(other.pos_, 0);
    native_ = std::move(other.native_);
  }
  return *this;
}

// An earlier file is closed first, even if the new one then fails to open. fd_ is set only after
// the last check, so a failed call leaves the object closed with the reason in error_.
bool File::Open(std::string_view path, Mode mode, unsigned create_mode) {
  Close();
  error_ = 0;
  pos_ = 0;
  const std::optional<std::string> p = MapPath(path);
  if (!p || p->empty()) {
    error_ = ENOENT;
    return false;
  }
  native_ = *p;
  int fd = -1;
  switch (mode) {
    case Mode::kOpenExisting:
      fd = open(native_.c_str(), O_RDWR | O_CLOEXEC);
      // When writing is refused, the file is still opened for reading, and a later Write reports
      // the error. A directory also gets through on this second try and is turned down by the
      // check below.
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EISDIR)) {
        fd = open(native_.c_str(), O_RDONLY | O_CLOEXEC);
      }
      break;
    case Mode::kReadOnly:
      fd = open(native_.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case Mode::kCreate:
      // Empties an existing file. create_mode applies just to a new one, and the process umask is
      // taken off it.
      fd = open(native_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(create_mode));
      break;
  }
  if (fd < 0) {
    error_ = Errno(ENOENT);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A directory opens read-only on POSIX; as a file it is an error, as it was on the host.
    ::close(fd);
    error_ = EISDIR;
    return false;
  }
  fd_ = fd;
  return true;
}

void File::Adopt(int fd, std::string native_path) {
  Close();
  error_ = 0;
  fd_ = fd;
  native_ = std::move(native_path);
}

// May be called repeatedly. error_ is left alone, so the reason for a failure can still be read
// afterwards.
void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
}

// Repeats until count bytes are in or the file ends, so a short result means the end was reached.
// Asking for 100 bytes at position 50 of a 120-byte file returns 70 and moves to 120. On an error
// the position stays put, although part of the buffer may already be filled.
int64_t File::Read(void* buffer, size_t count) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(pos_ + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = Errno();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  pos_ += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t File::Write(const void* buffer, size_t count) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd_, in + done, count - done, static_cast<off_t>(pos_ + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = Errno();
      // Unlike Read, a failed write moves the position past what was stored: if 4096 of 10000
      // bytes went out, pos_ grows by 4096 and the result is still -1.
      pos_ += static_cast<int64_t>(done);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  pos_ += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

bool File::Seek(int64_t offset) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  if (offset < 0) {
    error_ = EINVAL;
    return false;
  }
  // No system call is made and a position past the end is accepted: reading there returns 0, and
  // writing there leaves a gap that reads as zeros.
  pos_ = offset;
  return true;
}

int64_t File::Tell() const { return fd_ >= 0 ? pos_ : -1; }

int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  // pos_ does not move, so after shrinking it may lie beyond the new end.
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    error_ = Errno();
    return false;
  }
  return true;
}

bool File::Sync() {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  if (fsync(fd_) != 0) {
    error_ = Errno();
    return false;
  }
  return true;
}

namespace {

int WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int WriteInPlace(const std::string& native_path, std::string_view data) {
  // O_NOFOLLOW: the entry checked a moment ago may have become a link since.
  const int fd = open(native_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Errno();
  struct stat st {};
  int err = fstat(fd, &st) == 0 ? 0 : Errno();
  // A regular file that took the entry's place meanwhile is not written into half-way.
  if (err == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) err = EAGAIN;
  if (err == 0) err = WriteAll(fd, data);
  if (::close(fd) != 0 && err == 0) err = Errno();
  return err;
}

}  // namespace

int WriteFileAtomic(std::string_view path, std::string_view data, unsigned create_mode) {
  const std::optional<std::string> target = MapPath(path);
  if (!target) return ENOENT;
  return WriteNativeFileAtomic(*target, data, create_mode);
}

int WriteNativeFileAtomic(const std::string& native_path, std::string_view data, unsigned create_mode) {
  const std::string* target = &native_path;
  if (target->empty() || target->back() == '/') return ENOENT;
  const std::string dir = NativeDirOf(*target);

  // Only a regular file (or a link, which is replaced, not followed) may be renamed over: a
  // device or a FIFO named as the destination takes the data as it stands.
  struct stat here {};
  if (lstat(target->c_str(), &here) == 0 && !S_ISREG(here.st_mode) && !S_ISLNK(here.st_mode)) {
    if (S_ISDIR(here.st_mode)) return EISDIR;
    return WriteInPlace(*target, data);
  }

  // The new file keeps the permissions of the one it replaces.
  mode_t mode = static_cast<mode_t>(create_mode);
  bool keep_mode = false;
  struct stat old {};
  if (stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    keep_mode = true;
  }

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = *target + ".~" + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return Errno();
  }
  if (fd < 0) return EEXIST;

  int err = 0;
  if (keep_mode && fchmod(fd, mode) != 0) err = Errno();
  if (err == 0) err = WriteAll(fd, data);
  if (err == 0 && fsync(fd) != 0) err = Errno();
  if (::close(fd) != 0 && err == 0) err = Errno();
  if (err == 0 && rename(temp.c_str(), target->c_str()) != 0) err = Errno();
  if (err != 0) {
    unlink(temp.c_str());
    return err;
  }
  // The rename itself lasts only once the directory is on disk too.
  SyncDirectory(dir);
  return 0;
}

// Gives "a" for a/b.txt, "/" for /b.txt and "." for a bare name, so the result can always be
// opened as a directory.
std::string NativeDirOf(const std::string& native_path) {
  const size_t slash = native_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native_path.substr(0, slash);
}

int SyncDirectory(const std::string& native_dir) {
  const int fd = open(native_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

bool DiscardsFreedBlocks(uint64_t dev) {
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS
    std::istringstream in(line);
    std::string id, parent, device, root, point, options, word;
    if (!(in >> id >> parent >> device >> root >> point >> options) || device != want) continue;
    while (in >> word && word != "-") {
    }
    std::string type, source, super;
    in >> type >> source >> super;
    for (const std::string* list : {&options, &super}) {
      std::istringstream opts(*list);
      for (std::string opt; std::getline(opts, opt, ',');) {
        if (opt == "discard") return true;
      }
    }
  }
  return false;
}

}  // namespace qv::platform::fs
