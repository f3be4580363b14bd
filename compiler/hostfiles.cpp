#include "compiler/hostfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/dates.h"
#include "foundation/files.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"

namespace qv::compiler {

using foundation::ShortString;
namespace fs = platform::fs;

namespace {

constexpr const char* kLeadsNowhere = "a link that leads nowhere";
// Where old files wait for reuse: no output is named so, as no output name has a '+'.
constexpr const char* kAside = ".sysbuild+old";

// Whether the file's blocks are on the disk (freeing them would free disk blocks), not only
// reserved in memory for a write still to come.
bool BlocksOnDisk(int fd) {
  alignas(struct fiemap) char buf[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  auto* map = reinterpret_cast<struct fiemap*>(buf);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  return ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0 &&
         (map->fm_extents[0].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) == 0;
}

// The process's umask, read without changing it (other threads may be making files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  return 022;
}


bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Returns 0 or the errno of the write that failed. A write may take fewer bytes than asked, so the
// loop goes on from where it stopped.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int CopyAll(int in, int out, uint64_t* copied) {
  // One buffer per writing thread: a new one per copy would cost more than most copies.
  thread_local std::vector<uint8_t> buf(64000);
  for (;;) {
    const ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return 0;
    if (const int err = WriteAll(out, buf.data(), static_cast<size_t>(r))) return err;
    if (copied) *copied += static_cast<uint64_t>(r);
  }
}

// A directory to open files in by name; -1 leaves them to their full path.
int OpenDir(const std::string& native) {
  // O_DIRECTORY makes the open fail on a plain file, which then also gives -1.
  return ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens `name` (relative to `dirfd`, or AT_FDCWD) to be written from its start: a link in its place
// is removed, not followed; a FIFO, device or directory is refused; a file with other names (hard
// links) is replaced by a new one rather than written through.
int OpenForWrite(int dirfd, const char* name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Mostly the name is free (the directory was emptied): a new file needs no further look.
  int fd = ::openat(dirfd, name, kFlags | O_EXCL, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  fd = ::openat(dirfd, name, kFlags, 0666);
  if (fd < 0 && errno == ELOOP) {
    if (::unlinkat(dirfd, name, 0) != 0) return -1;
    fd = ::openat(dirfd, name, kFlags | O_EXCL, 0666);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  if (st.st_nlink > 1) {
    ::close(fd);
    if (::unlinkat(dirfd, name, 0) != 0) return -1;
    return ::openat(dirfd, name, kFlags | O_EXCL, 0666);
  }
  if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

HostFiles::Releaser::Releaser(int threads) {
  struct rlimit files {};
  // Room for what the run itself opens.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    limit_ = std::min<size_t>(limit_, files.rlim_cur / 2);
  }
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

HostFiles::Releaser::~Releaser() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool HostFiles::Releaser::Take(int fd) {
  {
    std::lock_guard lock(mu_);
    if (held_.size() >= limit_) return false;
    held_.push_back(fd);
  }
  cv_.notify_one();
  return true;
}

void HostFiles::Releaser::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (!stop_ && held_.empty()) cv_.wait(lock);
    if (held_.empty()) return;
    const int fd = held_.back();
    held_.pop_back();
    lock.unlock();
    ::close(fd);
    lock.lock();
  }
}

void HostFiles::AwaitReleases() { releaser_.reset(); }

int WriteHostFile(const ShortString& path, const uint8_t* data, size_t size) {
  const auto native = fs::MapPath(path.view());
  if (!native || native->empty()) return ENOENT;
  const int fd = OpenForWrite(AT_FDCWD, native->c_str());
  if (fd < 0) return errno;
  int err = WriteAll(fd, data, size);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

const HostBounds& HostFiles::bounds() {
  if (!bounds_) bounds_ = HostBounds::FromConfig();
  return *bounds_;
}

void HostFiles::Report(const ShortString& path, const std::string& why) {
  if (problems == nullptr || !reported_.insert(path.str()).second) return;
  problems->Unreadable(path, why);
}

int HostFiles::OpenSource(int dirfd, const std::string& name, const std::string& full, std::string* why) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::openat(dirfd, name.c_str(), kFlags);
  if (fd < 0 && errno == ELOOP) {
    const std::string real = HostBounds::RealPath(full);
    if (real.empty()) {
      if (why) *why = kLeadsNowhere;
      errno = ENOENT;
      return -1;
    }
    if (!bounds().Inside(real)) {
      if (why) *why = "a link that leads outside the host, to " + real;
      errno = EACCES;
      return -1;
    }
    fd = ::open(real.c_str(), kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    if (why) *why = std::strerror(err);
    errno = err;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) *why = "not a regular file";
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Each listing owns its descriptor, so dropping the listing is what closes the directory.
HostFiles::Listing::~Listing() {
  if (fd >= 0) ::close(fd);
}

HostFiles::~HostFiles() {
  StopReading();
  FinishOutput();
  AwaitReleases();
  CloseOutput();
}

void HostFiles::ForgetInputs() {
  StopReading();
  listings_.clear();
  remembered_ = 0;
  reported_.clear();
}

void HostFiles::ForgetFiles() { Forget(nullptr); }

void HostFiles::ForgetFilesOf(const ShortString& dir) { Forget(&dir); }

void HostFiles::Forget(const ShortString* only) {
  StopReading();
  auto configured = [this](std::string_view native) {
    for (const auto& [key, dir] : dirs_) {
      if (dir.view() == native) return true;
    }
    return false;
  };
  for (auto it = listings_.begin(); it != listings_.end();) {
    // Any other directory is one a source named: it may be named no more.
    if (!configured(it->first)) {
      for (const auto& [name, bytes] : it->second->loaded) remembered_ -= std::min<uint64_t>(remembered_, bytes.size());
      it = listings_.erase(it);
      continue;
    }
    if (only != nullptr && it->first != only->view()) {
      ++it;
      continue;
    }
    Listing* l = (it++)->second.get();
    l->listed = false;
    l->by_name.clear();
    for (const auto& [name, bytes] : l->loaded) remembered_ -= std::min<uint64_t>(remembered_, bytes.size());
    l->loaded.clear();
    l->ahead_started = false;
    l->ahead_of.clear();
    l->ahead.clear();
    l->ahead_next = 0;
  }
  if (only == nullptr) remembered_ = 0;
  reported_.clear();
}

void HostFiles::StopReading() {
  stop_reading_ = true;
  for (std::thread& t : readers_) t.join();
  readers_.clear();
  stop_reading_ = false;
  ahead_bytes_ = 0;
}

std::vector<fs::DirEntry> HostFiles::ListEntries(int dirfd, int threads) {
  std::vector<fs::DirEntry> out;
  std::vector<std::string> names;
  fs::ForEachEntry(dirfd, [&](std::string_view name, unsigned char) {
    if (fs::MatchMask("*.*", name)) names.emplace_back(name);
  });
  // As FindFiles tells each entry: through a link, or the link itself when it leads nowhere.
  std::vector<fs::DirEntry> entries(names.size());
  std::vector<char> found(names.size(), 0);
  std::atomic<size_t> next{0};
  auto look = [&] {
    for (size_t i = next++; i < names.size(); i = next++) {
      struct stat st {};
      if (::fstatat(dirfd, names[i].c_str(), &st, 0) != 0 &&
          ::fstatat(dirfd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      fs::DirEntry& entry = entries[i];
      entry.name = names[i];
      if (S_ISDIR(st.st_mode)) {
        entry.attr |= fs::kAttrDirectory;
      } else {
        entry.attr |= fs::kAttrArchive;
        entry.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
      }
      if ((st.st_mode & S_IWUSR) == 0) entry.attr |= fs::kAttrReadOnly;
      if (names[i].front() == '.') entry.attr |= fs::kAttrHidden;
      const time_t t = st.st_mtime;
      localtime_r(&t, &entry.mtime);
      found[i] = 1;
    }
  };
  const int helpers = std::min<int>(threads, static_cast<int>(names.size() / kEntriesPerListHelper)) - 1;
  std::vector<std::thread> pool;
  for (int t = 0; t < helpers; ++t) pool.emplace_back(look);
  look();
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (found[i]) out.push_back(std::move(entries[i]));
  }
  std::sort(out.begin(), out.end(), [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  return out;
}

void HostFiles::StartReadAhead(Listing& l) {
  l.ahead_started = true;
  if (!l.mapped || l.outside || l.fd < 0) return;
  for (const auto& [upper, entries] : l.by_name) {
    for (const fs::DirEntry& e : entries) {
      if ((e.attr & fs::kAttrDirectory) != 0 || e.size == 0 || e.size > kMaxRemembered) continue;
      l.ahead_of.emplace(e.name, &l.ahead.emplace_back(e.name, e.size));
    }
  }
  const int threads = std::min<int>(read_threads_, static_cast<int>(l.ahead.size() / kEntriesPerListHelper) + 1);
  for (int t = 0; t < threads; ++t) readers_.emplace_back([this, &l] { ReadAhead(l); });
}

void HostFiles::ReadAhead(Listing& l) {
  for (size_t i = l.ahead_next++; i < l.ahead.size() && !stop_reading_; i = l.ahead_next++) {
    Ahead& a = l.ahead[i];
    int state = kAheadPending;
    if (!a.state.compare_exchange_strong(state, kAheadReading)) continue;
    a.state.store(ReadWhole(l, a) ? kAheadRead : kAheadFailed);
    a.state.notify_all();
  }
}

bool HostFiles::ReadWhole(const Listing& l, Ahead& a) {
  if (ahead_bytes_.fetch_add(a.size) + a.size > kMaxRememberedTotal) return false;
  // Only a plain file of the listed size; anything else (a link, a FIFO, a file that changed) is
  // left to the run's own load, which tells what is wrong with it.
  const int fd = ::openat(l.fd, a.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == a.size;
  if (ok) {
    a.bytes.resize(a.size);
    size_t got = 0;
    uint8_t beyond = 0;
    for (;;) {
      const bool full = got == a.bytes.size();
      const ssize_t n = full ? ::read(fd, &beyond, 1) : ::read(fd, a.bytes.data() + got, a.bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (n > 0 && full)) ok = false;
      if (n <= 0 || !ok) break;
      got += static_cast<size_t>(n);
    }
    ok = ok && got == a.size;
  }
  ::close(fd);
  if (!ok) std::vector<uint8_t>().swap(a.bytes);
  return ok;
}

void HostFiles::CloseOutput() {
  if (output_fd_ >= 0) ::close(output_fd_);
  // Back to -1, so that a second call closes nothing and no later open uses a stale descriptor.
  output_fd_ = -1;
}

// The key is remembered in capitals together with its answer, so a changed configuration shows
// after Reset.
ShortString HostFiles::Dir(const ShortString& key) {
  const std::string k = foundation::UpperAscii(key.view());
  auto it = dirs_.find(k);
  if (it != dirs_.end()) return it->second;
  ShortString d = foundation::QV_GetDir(key);
  dirs_.emplace(k, d);
  return d;
}

void HostFiles::Reset() {
  StopReading();
  FinishOutput();
  AwaitReleases();
  expected_output_ = false;
  bounds_.reset();
  reported_.clear();
  dirs_.clear();
  listings_.clear();
  remembered_ = 0;
  CloseOutput();
  output_mapped_ = false;
  output_native_.clear();
  output_names_.clear();
  umask_.reset();
  discards_.reset();
}

HostFiles::Listing* HostFiles::ListingFor(std::string_view dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) {
    auto l = std::make_unique<Listing>();
    if (auto native = fs::MapPath(dir)) {
      l->mapped = true;
      l->native = *native;
      while (l->native.size() > 1 && l->native.back() == '/') l->native.pop_back();
      l->fd = OpenDir(l->native);
      List(*l);
      l->outside = !bounds().NativeInside(l->native);
    }
    it = listings_.emplace(std::string(dir), std::move(l)).first;
  }
  Listing* l = it->second.get();
  if (!l->listed) List(*l);
  return l;
}

void HostFiles::List(Listing& l) {
  // Listed as FindFiles lists it, through the descriptor the files are opened by.
  const bool again = l.listings++ > 0;
  l.listed = true;
  if (!l.mapped) return;
  const int list_fd = l.fd >= 0 || !l.native.empty() ? l.fd : OpenDir(".");
  if (list_fd < 0) return;
  if (again && list_fd == l.fd) ::lseek(l.fd, 0, SEEK_SET);
  for (auto& e : ListEntries(list_fd, read_threads_)) l.by_name[foundation::UpperAscii(e.name)].push_back(e);
  if (list_fd != l.fd) ::close(list_fd);
}

HostFiles::Listing* HostFiles::Split(const ShortString& path, std::string& name) {
  const std::string_view p = path.view();
  size_t cut = std::string_view::npos;
  for (size_t i = p.size(); i > 0; --i) {
    if (foundation::IsPathSeparator(p[i - 1])) {
      cut = i;
      break;
    }
  }
  if (cut == std::string_view::npos || HasWildcard(p)) return nullptr;
  name = std::string(p.substr(cut));
  if (name.empty()) return nullptr;
  return ListingFor(p.substr(0, cut));
}

const fs::DirEntry* HostFiles::First(const Listing& l, const std::string& name) const {
  // As the file layer finds a plain name: the exact name first, then the first in byte order.
  // Upper-cased on the stack: names come from short strings.
  char upper[ShortString::kMax];
  const size_t n = std::min(name.size(), sizeof upper);
  for (size_t i = 0; i < n; ++i) upper[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
  auto it = n == name.size() ? l.by_name.find(std::string_view(upper, n)) : l.by_name.find(foundation::UpperAscii(name));
  if (it == l.by_name.end() || it->second.empty()) return nullptr;
  for (auto& e : it->second) {
    if (e.name == name) return &e;
  }
  return &it->second.front();
}

// The disk may tell cases apart, so files are opened by the spelling in the listing, not by the
// one asked for.
std::string HostFiles::OpenName(const Listing& l, const std::string& name) const {
  const fs::DirEntry* e = First(l, name);
  return e ? e->name : name;
}

int32_t HostFiles::Size(const ShortString& path) {
  std::string name;
  const Listing* l = Split(path, name);
  if (!l) return foundation::fcheck(path);
  const fs::DirEntry* e = First(*l, name);
  if (e && e->size == 0 && l->mapped) {
    // Sized 0 as missing, but something that exists and is no file is worth a word.
    struct stat st {};
    const bool stated = l->fd >= 0 ? ::fstatat(l->fd, e->name.c_str(), &st, 0) == 0
                                   : ::stat((l->native + "/" + e->name).c_str(), &st) == 0;
    if (stated && !S_ISREG(st.st_mode)) Report(path, S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
  }
  return e ? static_cast<int32_t>(e->size) : 0;
}

int32_t HostFiles::Fingerprint(const ShortString& path) {
  std::string name;
  const Listing* l = Split(path, name);
  if (!l) return foundation::fcheckUnix(path);
  const fs::DirEntry* e = First(*l, name);
  return e ? EntryFingerprint(*e) : 0;
}

bool HostFiles::Load(foundation::RamFileObj& file, const ShortString& path, std::string* why) {
  std::string name;
  Listing* l = Split(path, name);
  std::string native_dir;
  std::string open_name;
  int dirfd = AT_FDCWD;
  int32_t expected = 0;
  file.ActiveSize = 0;
  file.SeekPos = 0;
  if (!l) {
    // A mask sizes and names its first match, but no file opens by it: reading it would pass
    // off other bytes as that file under its fingerprint.
    if (HasWildcard(path.view())) {
      if (why) *why = "a name with wildcards";
      return Size(path) == 0;
    }
    expected = foundation::fcheck(path);
    const auto native = fs::MapPath(path.view());
    if (expected <= 0 || !native) return true;
    if (!bounds().NativeInside(*native)) {
      if (why) *why = "it lies outside the host";
      return false;
    }
    open_name = *native;
    native_dir = ".";
  } else {
    const fs::DirEntry* e = First(*l, name);
    if (!e || e->size == 0) return true;
    if (!l->mapped) return false;
    if (l->outside) {
      if (why) *why = "it lies outside the host";
      return false;
    }
    open_name = OpenName(*l, name);
    native_dir = l->native;
    dirfd = l->fd;
    expected = static_cast<int32_t>(e->size);
  }
  // Folders and designs are each read more than once in a run (walk and compile, compile and
  // scan): the second time from memory, put in by the same pieces as from the disk; so is a file
  // read ahead.
  auto from_memory = [&](const std::vector<uint8_t>& bytes) {
    const int32_t saved = file.ElementSize;
    file.ElementSize = 1;
    for (size_t at = 0; at < bytes.size(); at += foundation::RamFileObj::kLoadChunk) {
      const size_t n = std::min<size_t>(foundation::RamFileObj::kLoadChunk, bytes.size() - at);
      file.RF_BlockWrite(bytes.data() + at, static_cast<int32_t>(n));
    }
    file.ElementSize = saved;
    file.SeekPos = 0;
    return file.ActiveSize == expected;
  };
  if (l) {
    if (auto hit = l->loaded.find(open_name); hit != l->loaded.end()) return from_memory(hit->second);
  }
  if (l && read_threads_ > 1) {
    if (!l->ahead_started) StartReadAhead(*l);
    if (auto a = l->ahead_of.find(open_name); a != l->ahead_of.end()) {
      Ahead& ahead = *a->second;
      int state = kAheadPending;
      if (!ahead.state.compare_exchange_strong(state, kAheadTaken)) {
        while (state == kAheadReading) {
          ahead.state.wait(state);
          state = ahead.state.load();
        }
        if (state == kAheadRead) {
          ahead.state.store(kAheadTaken);
          const uint64_t size = ahead.bytes.size();
          if (remembered_ + size > kMaxRememberedTotal) {
            const bool whole = from_memory(ahead.bytes);
            std::vector<uint8_t>().swap(ahead.bytes);
            return whole;
          }
          remembered_ += size;
          return from_memory(l->loaded.emplace(open_name, std::move(ahead.bytes)).first->second);
        }
      }
    }
  }
  const std::string full = l ? native_dir + "/" + open_name : open_name;
  const bool relative = l && dirfd >= 0;
  const int fd = OpenSource(relative ? dirfd : AT_FDCWD, relative ? open_name : full, full, why);
  if (fd < 0) return false;
  const int32_t saved = file.ElementSize;
  file.ElementSize = 1;
  uint8_t chunk[foundation::RamFileObj::kLoadChunk];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      if (why) *why = std::strerror(errno);
    }
    if (n <= 0) break;
    file.RF_BlockWrite(chunk, static_cast<int32_t>(n));
  }
  ::close(fd);
  file.ElementSize = saved;
  file.SeekPos = 0;
  // The listing's size is what names the compiled file; other bytes would be another source.
  if (ok && file.ActiveSize != expected && !file.GrowthFailed()) {
    ok = false;
    if (why) *why = file.ActiveSize < expected ? "cut short while it was read" : "it grew while it was read";
  }
  ok = ok && file.ActiveSize == expected;
  const auto size = static_cast<uint64_t>(expected);
  if (l && ok && !file.GrowthFailed() && size <= kMaxRemembered && remembered_ + size <= kMaxRememberedTotal) {
    l->loaded.emplace(open_name, std::vector<uint8_t>(file.content(), file.content() + file.ActiveSize));
    remembered_ += size;
  }
  return ok;
}

void HostFiles::EmptyOutput(const ShortString& dir) {
  FinishOutput();
  output_names_.clear();
  output_mapped_ = false;
  CloseOutput();
  auto native = fs::MapPath(dir.view());
  if (!native) return;
  output_mapped_ = true;
  output_native_ = *native;
  while (output_native_.size() > 1 && output_native_.back() == '/') output_native_.pop_back();
  output_fd_ = OpenDir(output_native_);
  if (expected_output_) {
    struct stat st {};
    if (output_fd_ < 0 || ::fstat(output_fd_, &st) != 0 || st.st_dev != expected_dev_ || st.st_ino != expected_ino_) {
      CloseOutput();
      output_mapped_ = false;
      return;
    }
  }
  reuse_ = false;
  if (output_fd_ >= 0) {
    struct stat st {};
    const bool stated = ::fstat(output_fd_, &st) == 0;
    new_gid_ = stated && (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    if (!umask_) umask_ = CurrentUmask();
    new_mode_ = 0666 & ~*umask_;
    if (stated && (!discards_ || discards_->first != st.st_dev)) discards_.emplace(st.st_dev, fs::DiscardsFreedBlocks(st.st_dev));
    reuse_ = stated && discards_->second;
  }
  bool aside_left = false;  // by a run that ended midway
  // Every entry, as a search for *.* lists them, in the order of their names; only whether each
  // is a directory is needed, which the directory itself mostly tells without a look at the file.
  struct Entry {
    std::string name;
    bool kept;
  };
  std::vector<Entry> entries;
  if (output_fd_ >= 0) {
    fs::ForEachEntry(output_fd_, [&](std::string_view name, unsigned char type) {
      if (name == kAside && type == DT_DIR) {
        aside_left = true;
        return;
      }
      // Only what a run writes: regular files, and links (never what they point to).
      bool removable = type == DT_REG || type == DT_LNK;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(output_fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        removable = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
      }
      entries.push_back(Entry{std::string(name), !removable});
    });
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  if (aside_left) {
    std::lock_guard lock(spare_mu_);
    OpenSpares();
  }
  std::vector<char> gone(entries.size(), 0);
  // A file's blocks are freed (and on some disks discarded, waiting for the disk each time) once
  // the directory has let go of it and nothing holds it open. Held open through its unlink, it
  // is freed when closed: on the release threads, beside the rest of the run.
  const int helpers = entries.size() >= kEntriesPerEmptyHelper
                          ? std::min<int>(empty_threads_, static_cast<int>(entries.size() / kEntriesPerEmptyHelper)) - 1
                          : 0;
  if (helpers > 0 && output_fd_ >= 0 && !releaser_) releaser_ = std::make_unique<Releaser>(kReleaseThreads);
  Releaser* const releaser = output_fd_ >= 0 ? releaser_.get() : nullptr;
  auto unlink_from = [&](std::atomic<size_t>& next) {
    for (size_t i = next++; i < entries.size(); i = next++) {
      if (entries[i].kept) continue;
      const char* name = entries[i].name.c_str();
      constexpr int kRead = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      int held = output_fd_ >= 0 && reuse_ ? ::openat(output_fd_, name, kRead) : -1;
      if (held >= 0 && reuse_ && BlocksOnDisk(held) && MoveAside(entries[i].name)) {
        ::close(held);
        gone[i] = 1;
        continue;
      }
      if (held < 0 && releaser) held = ::openat(output_fd_, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      gone[i] = UnlinkOutput(entries[i].name) == 0;
      if (held >= 0 && !(releaser && releaser->Take(held))) ::close(held);
    }
  };
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < helpers; ++t) threads.emplace_back([&] { unlink_from(next); });
  unlink_from(next);
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!gone[i]) output_names_.emplace(foundation::UpperAscii(entries[i].name), entries[i].name);  // what stays keeps its name
  }
}

void HostFiles::OpenSpares() {
  if (spare_tried_ || output_fd_ < 0) return;
  spare_tried_ = true;
  if (::mkdirat(output_fd_, kAside, 0700) != 0 && errno != EEXIST) return;
  const int fd = ::openat(output_fd_, kAside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Only a directory of this user's that nobody else may change: what is in it gets written.
  struct stat st {}, out {};
  if (::fstat(fd, &st) != 0 || ::fstat(output_fd_, &out) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || st.st_dev != out.st_dev) {
    ::close(fd);
    return;
  }
  // What a run that ended midway left here is old; nothing in it is reused.
  const int list_fd = ::dup(fd);
  if (DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr) {
    std::vector<std::string> left;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name != "." && name != ".." && e->d_type != DT_DIR) left.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : left) ::unlinkat(fd, name.c_str(), 0);
  } else if (list_fd >= 0) {
    ::close(list_fd);
  }
  spare_fd_ = fd;
}

bool HostFiles::MoveAside(const std::string& name) {
  int aside;
  {
    std::lock_guard lock(spare_mu_);
    OpenSpares();
    aside = spare_fd_;
  }
  // A link and an unlink, each in one directory, where a rename between the two would wait
  // for every other rename between directories on the file system.
  if (aside < 0 || ::linkat(output_fd_, name.c_str(), aside, name.c_str(), 0) != 0) return false;
  if (::unlinkat(output_fd_, name.c_str(), 0) != 0) {
    ::unlinkat(aside, name.c_str(), 0);
    return false;
  }
  std::lock_guard lock(spare_mu_);
  spare_of_.emplace(foundation::UpperAscii(name), spares_.size());
  spares_.push_back(Spare{name});
  return true;
}

bool HostFiles::WriteThroughSpare(const std::string& name, const uint8_t* data, size_t data_size, int in) {
  size_t i = 0;
  std::string spare;
  {
    std::lock_guard lock(spare_mu_);
    if (spare_fd_ < 0) return false;
    auto it = spare_of_.find(foundation::UpperAscii(name));
    if (it != spare_of_.end() && spares_[it->second].state == Spare::kFree) {
      i = it->second;
    } else {
      while (next_spare_ < spares_.size() && spares_[next_spare_].state != Spare::kFree) ++next_spare_;
      if (next_spare_ == spares_.size()) return false;
      i = next_spare_;
    }
    spares_[i].state = Spare::kTaken;
    spare = spares_[i].name;
  }
  auto give_back = [&](bool usable) {
    std::lock_guard lock(spare_mu_);
    spares_[i].state = usable ? Spare::kFree : Spare::kDead;
    if (usable) next_spare_ = std::min(next_spare_, i);
    return false;
  };
  const int fd = ::openat(spare_fd_, spare.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return give_back(false);
  // Never written through another name of it, nor into what is not this user's; it ends with
  // the owner and mode of a file made anew.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
            (st.st_gid == new_gid_ || ::fchown(fd, static_cast<uid_t>(-1), new_gid_) == 0) &&
            ((st.st_mode & 07777) == new_mode_ || ::fchmod(fd, new_mode_) == 0);
  const uint64_t block = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
  uint64_t size = data_size;
  if (ok && in >= 0) {
    size = 0;
    ok = CopyAll(in, fd, &size) == 0;
  } else if (ok) {
    // A last block written in part is first read from the disk unless it is in memory: where it
    // may not be, it is written whole and the file then cut.
    const uint64_t pad = (block - size % block) % block;
    static const std::vector<uint8_t> zeros(65536);
    char probe;
    iovec tail{&probe, 1};
    const bool no_read = pad == 0 || pad > zeros.size() || static_cast<uint64_t>(st.st_size) <= size - size % block ||
                         ::preadv2(fd, &tail, 1, static_cast<off_t>(size - size % block), RWF_NOWAIT) == 1;
    if (no_read) {
      ok = WriteAll(fd, data, size) == 0;
    } else {
      iovec both[2] = {{const_cast<uint8_t*>(data), size}, {const_cast<uint8_t*>(zeros.data()), pad}};
      ok = ::writev(fd, both, 2) == static_cast<ssize_t>(size + pad);
      st.st_size = static_cast<off_t>(size + pad);
    }
  }
  ok = ok && (static_cast<uint64_t>(st.st_size) <= size || ::ftruncate(fd, static_cast<off_t>(size)) == 0);
  if (::close(fd) != 0) ok = false;
  if (!ok) return give_back(false);
  // Linked in whole: a run ended at any point leaves no part-written output behind.
  if (::linkat(spare_fd_, spare.c_str(), output_fd_, name.c_str(), 0) != 0) return give_back(true);
  ::unlinkat(spare_fd_, spare.c_str(), 0);
  std::lock_guard lock(spare_mu_);
  spares_[i].state = Spare::kUsed;
  return true;
}

void HostFiles::FinishOutput() {
  std::lock_guard lock(spare_mu_);
  if (spare_fd_ >= 0) {
    size_t left = 0;
    for (const Spare& s : spares_) left += s.state != Spare::kUsed;
    if (left >= kEntriesPerEmptyHelper && !releaser_) releaser_ = std::make_unique<Releaser>(kReleaseThreads);
    for (const Spare& s : spares_) {
      if (s.state == Spare::kUsed) continue;
      const int held = releaser_ ? ::openat(spare_fd_, s.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
      ::unlinkat(spare_fd_, s.name.c_str(), 0);
      if (held >= 0 && !releaser_->Take(held)) ::close(held);
    }
    ::close(spare_fd_);
    if (output_fd_ >= 0) ::unlinkat(output_fd_, kAside, AT_REMOVEDIR);
  }
  spare_fd_ = -1;
  spare_tried_ = false;
  spares_.clear();
  spare_of_.clear();
  next_spare_ = 0;
}

int HostFiles::CreateOutput(const std::string& name) const {
  if (output_fd_ >= 0) return OpenForWrite(output_fd_, name.c_str());
  return OpenForWrite(AT_FDCWD, (output_native_ + "/" + name).c_str());
}

// Without AT_REMOVEDIR this does not remove directories.
int HostFiles::UnlinkOutput(const std::string& name) const {
  if (output_fd_ >= 0) return ::unlinkat(output_fd_, name.c_str(), 0);
  return ::unlink((output_native_ + "/" + name).c_str());
}

std::string HostFiles::OutputName(const ShortString& name) {
  const std::string n = name.str();
  std::lock_guard lock(names_mu_);
  return output_names_.emplace(foundation::UpperAscii(n), n).first->second;
}

int HostFiles::WriteOutput(const ShortString& name, const uint8_t* data, size_t size) {
  if (!output_mapped_) return ENOENT;
  const std::string out_name = OutputName(name);
  if (WriteThroughSpare(out_name, data, size, -1)) return 0;
  const int fd = CreateOutput(out_name);
  if (fd < 0) return errno;
  int err = WriteAll(fd, data, size);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int HostFiles::CopyToOutput(const ShortString& source, const ShortString& name, bool* source_missing,
                            std::string* source_problem) {
  bool outside = false;
  const std::string native = SourceNative(source, &outside);
  return CopyNativeToOutput(native, name, source_missing, source_problem, outside);
}

std::string HostFiles::SourceNative(const ShortString& source, bool* outside) {
  bounds();  // known before another thread copies
  std::string sname;
  if (const Listing* l = Split(source, sname); l && l->mapped) {
    if (outside) *outside = l->outside;
    return l->native + "/" + OpenName(*l, sname);
  }
  if (auto m = fs::MapPath(source.view())) {
    if (outside) *outside = !bounds().NativeInside(fs::NativeDirOf(*m));
    return *m;
  }
  return {};
}

int HostFiles::CopyNativeToOutput(const std::string& src_native, const ShortString& name, bool* source_missing,
                                  std::string* source_problem, bool src_outside) {
  std::string why;
  int in = -1;
  int open_err = ENOENT;
  if (src_outside) {
    why = "it lies outside the host";
    open_err = EACCES;
  } else if (!src_native.empty()) {
    in = OpenSource(AT_FDCWD, src_native, src_native, &why);
    open_err = in < 0 ? errno : 0;
  }
  if (source_missing) *source_missing = in < 0;
  // A source that is not there is passed over as a copy passes it over; anything else is told.
  if (source_problem && in < 0 && (open_err != ENOENT || why == kLeadsNowhere)) *source_problem = why;
  if (!output_mapped_) {
    if (in >= 0) ::close(in);
    return ENOENT;
  }
  const std::string out_name = OutputName(name);
  if (in >= 0 && WriteThroughSpare(out_name, nullptr, 0, in)) {
    ::close(in);
    return 0;
  }
  // Copied anew from the start, as if no spare had been tried.
  if (in >= 0 && ::lseek(in, 0, SEEK_CUR) != 0 && ::lseek(in, 0, SEEK_SET) != 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  const int out = CreateOutput(out_name);
  if (in < 0 || out < 0) {
    const int err = out < 0 ? errno : open_err;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return err;
  }
  int err = CopyAll(in, out, nullptr);
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace qv::compiler
