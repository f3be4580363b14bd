// A compile on several cores. The run itself stays on one thread and does everything in its
// order; what it hands over is the compression of compiled files (to a pool of workers) and every
// write into the host's directories (to a few writer threads). Writes are begun in the order the
// run asked for them; one waits for an earlier one still going only where the two could touch the
// same directory entry (the same name in any letter case), and a change to the directories that
// names no entries waits for everything before it and holds back everything after it. What
// follows a write (its problem line, the lists that name the file, the next status text) waits, in
// order, until the write is done, so every status text, list and file comes out as from a compile
// on one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "compiler/hostfiles.h"
#include "formats/lz.h"
#include "foundation/shortstring.h"

namespace qv::compiler {

// How a compressed file's write went.
struct StoreResult {
  bool too_large = false;  // the stream did not fit LZ_Comp's destination: nothing written
  int err = 0;             // errno of the write, 0 when written
};

class Pipeline {
 public:
  // `workers` compressing threads beside `writers` writing ones.
  Pipeline(HostFiles& files, int workers, int writers = 1);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs `action` on this thread once everything handed over before it is done (at once when
  // nothing is pending, or when called from such an action).
  void InOrder(std::function<void()> action);

  // Compresses `input` as LZ_Comp does and writes it as `name` of the compiled directory. `done`
  // runs in order. `key`: the upper-cased output name, for Settle.
  void CompressAndWrite(const std::string& key, const foundation::ShortString& name, std::vector<uint8_t> input,
                        std::function<void(const StoreResult&)> done);
  // HostFiles::CopyNativeToOutput; `done(err, source_missing, source_problem)` runs in order.
  void CopyToOutput(const std::string& key, std::string src_native, bool src_outside,
                    const foundation::ShortString& name, std::function<void(int, bool, const std::string&)> done);
  // HostFiles::WriteOutput of these bytes; `done(err)` runs in order.
  void WriteOutput(const std::string& key, const foundation::ShortString& name, std::vector<uint8_t> bytes,
                   std::function<void(int)> done);
  // WriteHostFile of these bytes to `path`; `done(failed)` runs in order.
  void WriteFile(const foundation::ShortString& path, std::vector<uint8_t> bytes, std::function<void(bool)> done);
  // HostFiles::EmptyOutput, and any other change to the directories, in its place among the writes.
  void Later(std::function<void()> work);
  // A change that makes or removes only entries of these names (upper-cased, as UpperAscii):
  // it keeps its place only among the writes that touch one of them.
  void LaterAmong(std::vector<std::string> names, std::function<void()> work);

  // Returns once nothing that writes `key` is pending.
  void Settle(const std::string& key);
  // Returns once nothing at all is pending.
  void SettleAll();

  // For a program about to end in the middle of a run: lets the file being written be finished
  // and no other be begun, so that every file left behind is whole. Never undone.
  static void HaltWrites();

 private:
  enum State : int { kQueued, kCompressed, kNeedsMain, kWritten };
  enum class Kind { kCompress, kCopy, kBytes, kFile, kLater };
  struct Task {
    Kind kind;
    std::string key;
    // The directory entries it may touch, upper-cased; none and `barrier`: any entry at all.
    std::vector<std::string> names;
    bool barrier = false;
    foundation::ShortString name;      // output name, or path of kFile
    std::string src_native;            // kCopy
    bool src_outside = false;          // kCopy
    std::string source_problem;        // kCopy
    std::vector<uint8_t> input;        // to compress, or to write
    std::function<void()> later;       // kLater
    formats::LzStream stream;
    std::atomic<int> state{kQueued};   // changed under mu_, read also without it
    bool doubtful = false;             // kCompress: too large for certain to fit
    StoreResult store;
    bool source_missing = false;
    bool file_failed = false;
  };
  struct Event {
    std::shared_ptr<Task> task;  // none: only the action
    std::function<void()> action;
  };

  void Submit(std::shared_ptr<Task> task, std::function<void()> action, bool compress);
  // Runs the front event, waiting for its task when `wait`; false when it is not ready.
  bool RunFront(bool wait);
  void Drain();  // runs every ready event at the front
  void StoreOnThisThread(Task& task);
  void Write(Task& task);
  void WakeMain();  // under mu_
  // Under mu_: wakes a compressing thread when those awake fall behind, or (`needed`) when
  // someone waits for a compression and none is awake.
  void WakeWorker(bool needed);
  bool FrontReady() const;  // under mu_: the first write not begun may begin now
  void WakeWriter();        // under mu_
  // Under mu_: whether a write still going touches what `task` touches.
  bool Blocked(const Task& task) const;
  void Begin(const Task& task);   // under mu_
  void Finish(const Task& task);  // under mu_
  void WorkerLoop();
  void WriterLoop();

  HostFiles& files_;
  std::mutex mu_;
  std::condition_variable work_cv_;    // workers: a task to compress, or stop
  std::condition_variable writer_cv_;  // writers: a task, a compression or a write done, or stop
  std::condition_variable main_cv_;    // the run: a write done, or a task for it
  std::deque<std::shared_ptr<Task>> to_compress_;
  std::deque<std::shared_ptr<Task>> to_write_;
  bool stop_ = false;
  // Writes begun and not done: the entries they touch, how many, whether one touches any.
  std::unordered_map<std::string, int> busy_names_;
  int busy_ = 0;
  bool busy_barrier_ = false;
  // Who sleeps, so that nobody is woken for nothing.
  int idle_workers_ = 0;
  int worker_wakes_ = 0;  // woken and not yet running
  int waiting_writers_ = 0;
  bool writer_woken_ = false;
  bool main_waiting_ = false;

  // The run's thread only.
  std::deque<Event> events_;
  std::unordered_map<std::string, int> pending_keys_;
  size_t pending_bytes_ = 0;
  bool in_action_ = false;

  std::shared_mutex write_mu_;  // held shared by each writer through each write
  static std::atomic<Pipeline*> active_;

  std::vector<std::thread> workers_;
  std::vector<std::thread> writers_;
};

}  // namespace qv::compiler
