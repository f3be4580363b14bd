// The host's files as one run sees them. A run looks the same few directories up thousands of
// times (a size, a fingerprint, a load per design and folder), and the file layer answers each
// look-up by searching the directory anew; here each input directory is listed once per run, and
// the compiled directory is written by name without a search per file. Answers are those of
// fcheck, fcheckUnix, RF_LoadFile, RF_WriteFile and CopyFiles. Inputs must not change during a run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "compiler/bounds.h"
#include "foundation/files.h"
#include "foundation/ramfile.h"
#include "foundation/shortstring.h"
#include "platform/fs/fs.h"

namespace qv::compiler {

// Told of each source that exists but cannot be read, once per path.
class SourceProblems {
 public:
  virtual void Unreadable(const foundation::ShortString& path, const std::string& why) = 0;

 protected:
  ~SourceProblems() = default;
};

// Writes a file outside the compiled directory (TREE.DAT, the area indexes) as RF_WriteFile does,
// but never through a link (a link in its place is replaced) and only into a regular file.
// 0 or an errno value.
int WriteHostFile(const foundation::ShortString& path, const uint8_t* data, size_t size);

class HostFiles {
 public:
  HostFiles() = default;
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  // QV_GetDir, asked once per key and run.
  foundation::ShortString Dir(const foundation::ShortString& key);

  int32_t Size(const foundation::ShortString& path);         // as fcheck
  int32_t Fingerprint(const foundation::ShortString& path);  // as fcheckUnix
  // As RF_LoadFile on a file of element size 1: the content replaced, position 0. False when
  // the file is listed with a size but could not be read whole, or the path is a mask that
  // matches, or it lies outside the host (the content is then not used); *why then says so.
  bool Load(foundation::RamFileObj& file, const foundation::ShortString& path, std::string* why = nullptr);

  // The host's directories, from the configuration loaded when first asked (until Reset).
  const HostBounds& bounds();
  // Where sources that exist but cannot be read are reported (a zero-length entry that is not a
  // regular file is reported when its size is asked for); none: not reported.
  SourceProblems* problems = nullptr;

  // The directory that receives the compiled files: every file in it is deleted, by up to
  // SetEmptyThreads threads (1 unless set).
  void EmptyOutput(const foundation::ShortString& dir);
  void SetEmptyThreads(int threads) { empty_threads_ = threads < 1 ? 1 : threads; }
  // Returns once the blocks of every file EmptyOutput removed are freed.
  void AwaitReleases();
  // After the run's last write into the output directory: the old files it did not reuse are
  // removed, with the directory that held them aside.
  void FinishOutput();
  // The directory EmptyOutput may empty, as it was checked: another one found under that name
  // (swapped in since) is neither emptied nor written.
  void ExpectOutput(dev_t dev, ino_t ino) {
    expected_output_ = true;
    expected_dev_ = dev;
    expected_ino_ = ino;
  }
  // Writes a file of the output directory, replacing one of that name in any letter case.
  // 0 or an errno value.
  int WriteOutput(const foundation::ShortString& name, const uint8_t* data, size_t size);
  // As CopyFiles from an input file into the output directory. 0 or an errno value; a source
  // that cannot be opened leaves an empty destination and sets *source_missing, and one that
  // exists but cannot be read (or lies outside the host) also sets *source_problem.
  int CopyToOutput(const foundation::ShortString& source, const foundation::ShortString& name,
                   bool* source_missing = nullptr, std::string* source_problem = nullptr);
  // CopyToOutput in its two halves: the input side (the listings) and the output side. The
  // output side and EmptyOutput and WriteOutput touch only the output directory's state, so one
  // thread may write while another reads the inputs; outputs of different names may be written
  // by several threads at once (but none while EmptyOutput runs).
  // *outside: the source lies outside the host and is not to be read.
  std::string SourceNative(const foundation::ShortString& source, bool* outside = nullptr);
  int CopyNativeToOutput(const std::string& src_native, const foundation::ShortString& name,
                         bool* source_missing = nullptr, std::string* source_problem = nullptr,
                         bool src_outside = false);

  // Opens a source for reading: never a FIFO or device (it could block the run), through a link
  // only where the link leads into the host. -1 with errno and *why set.
  int OpenSource(int dirfd, const std::string& name, const std::string& full, std::string* why);

  // Up to `threads` threads list the input directories and read their files ahead of the run's
  // loads (1, the default: everything on the caller's thread, as asked for).
  void SetReadThreads(int threads) { read_threads_ = threads < 1 ? 1 : threads; }

  // Forgets everything (a new run).
  void Reset();
  // Forgets the listings of the input directories, and which sources were reported (inputs
  // changed on purpose).
  void ForgetInputs();
  // As ForgetInputs, but the directories looked up by Dir are kept as found (mapped, opened, held
  // against the host's bounds): their files changed on purpose, the directories did not.
  void ForgetFiles();
  // As ForgetFiles, where only the files of `dir` (as Dir gives it) changed: the other directories
  // looked up by Dir keep their listings and what was read from them.
  void ForgetFilesOf(const foundation::ShortString& dir);

 private:
  // A file read ahead: pending, taken by the run's thread, being read, read whole, or left to the
  // run's thread (it is not a plain file of the listed size, or there was no room).
  enum AheadState : int { kAheadPending, kAheadTaken, kAheadReading, kAheadRead, kAheadFailed };
  struct Ahead {
    Ahead(std::string n, uint32_t s) : name(std::move(n)), size(s) {}
    std::string name;
    uint32_t size;
    std::atomic<int> state{kAheadPending};
    std::vector<uint8_t> bytes;
  };
  // Maps looked up by the text of a path or name, without a string made of it each time.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Listing {
    Listing() = default;
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    bool mapped = false;
    std::string native;  // the directory, native form, no trailing separator
    int fd = -1;         // opened once: files are opened relative to it, without a path walk each
    bool outside = false;  // the directory lies outside the host: nothing in it is read
    bool listed = false;   // by_name holds what the directory holds now
    int listings = 0;
    // Upper-cased name -> entries of that name in byte order of their names.
    std::unordered_map<std::string, std::vector<platform::fs::DirEntry>, TextHash, std::equal_to<>> by_name;
    // Files read whole, by the name they were opened by.
    mutable std::unordered_map<std::string, std::vector<uint8_t>> loaded;
    // Files read ahead on other threads, once the run loads its first file from here.
    bool ahead_started = false;
    std::deque<Ahead> ahead;
    std::unordered_map<std::string, Ahead*> ahead_of;
    std::atomic<size_t> ahead_next{0};
  };
  void StartReadAhead(Listing& l);
  void ReadAhead(Listing& l);
  bool ReadWhole(const Listing& l, Ahead& a);
  // A listing like FindFiles's of the directory just opened as `dirfd`, its entries looked at by
  // up to `threads` threads.
  std::vector<platform::fs::DirEntry> ListEntries(int dirfd, int threads);
  void StopReading();
  void Forget(const foundation::ShortString* only);
  int read_threads_ = 1;
  std::vector<std::thread> readers_;
  std::atomic<bool> stop_reading_{false};
  std::atomic<uint64_t> ahead_bytes_{0};
  static constexpr uint64_t kMaxRemembered = 64 * 1024;
  static constexpr uint64_t kMaxRememberedTotal = uint64_t{64} << 20;
  uint64_t remembered_ = 0;
  Listing* ListingFor(std::string_view dir);
  void List(Listing& l);
  // The directory's listing and the file's name, or null when the path needs the slow way
  // (wildcards, no directory part).
  Listing* Split(const foundation::ShortString& path, std::string& name);
  const platform::fs::DirEntry* First(const Listing& l, const std::string& name) const;
  std::string OpenName(const Listing& l, const std::string& name) const;

  void Report(const foundation::ShortString& path, const std::string& why);
  std::optional<HostBounds> bounds_;
  std::unordered_set<std::string> reported_;

  std::map<std::string, foundation::ShortString> dirs_;
  std::unordered_map<std::string, std::unique_ptr<Listing>, TextHash, std::equal_to<>> listings_;
  void CloseOutput();
  int CreateOutput(const std::string& name) const;  // a file descriptor, or -1 (errno set)
  int UnlinkOutput(const std::string& name) const;
  // The name a write of `name` uses: that of a kept entry in another letter case, or its own.
  std::string OutputName(const foundation::ShortString& name);

  // Closes, on threads of its own, files unlinked while held open.
  class Releaser {
   public:
    explicit Releaser(int threads);
    ~Releaser();  // every file closed
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    bool Take(int fd);  // false: too many held already, the caller closes it

   private:
    void Loop();
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> held_;
    size_t limit_ = 8192;
    bool stop_ = false;
    std::vector<std::thread> threads_;
  };
  static constexpr int kReleaseThreads = 12;
  std::unique_ptr<Releaser> releaser_;

  // Old files whose blocks are on the disk are moved aside by EmptyOutput, into a directory of
  // the run's own inside the output one; a write rewrites one of them in place and links it in
  // under its own name, so that its blocks are neither freed (where the disk discards, a wait
  // each) nor allocated anew. One of the same name is taken first: its size is mostly the same.
  struct Spare {
    std::string name;  // in the directory aside
    enum { kFree, kTaken, kUsed, kDead } state = kFree;  // kUsed: linked in as an output
  };
  void OpenSpares();  // under spare_mu_, once an EmptyOutput
  // Moves the output `name` aside: false when it stays where it is.
  bool MoveAside(const std::string& name);
  // Writes an output through a spare: these bytes, or (`in` >= 0) a copy of what is left to read
  // of `in`. False: nothing was put in the output directory.
  bool WriteThroughSpare(const std::string& name, const uint8_t* data, size_t size, int in);
  std::mutex spare_mu_;
  int spare_fd_ = -1;
  bool spare_tried_ = false;
  bool reuse_ = false;  // freeing blocks where the output directory lies waits for the disk
  std::vector<Spare> spares_;
  std::unordered_map<std::string, size_t> spare_of_;  // upper-cased name -> index in spares_
  size_t next_spare_ = 0;                             // none free before it
  mode_t new_mode_ = 0644;                            // what a file made anew gets
  gid_t new_gid_ = 0;
  // Each asked of the system once (until Reset): reading them costs more than emptying a small
  // directory.
  std::optional<mode_t> umask_;
  std::optional<std::pair<dev_t, bool>> discards_;

  bool output_mapped_ = false;
  std::string output_native_;
  int output_fd_ = -1;
  int empty_threads_ = 1;
  bool expected_output_ = false;
  dev_t expected_dev_ = 0;
  ino_t expected_ino_ = 0;
  static constexpr size_t kEntriesPerEmptyHelper = 256;
  static constexpr size_t kEntriesPerListHelper = 256;
  std::mutex names_mu_;  // several threads write outputs at once
  std::unordered_map<std::string, std::string> output_names_;  // upper-cased -> as on disk
};

using foundation::EntryFingerprint;

}  // namespace qv::compiler
