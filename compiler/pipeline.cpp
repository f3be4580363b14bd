/*
 * Each piece of work is queued twice: as an event that only the run's thread sees, and as a task
 * that the threads reach under mu_. Workers take tasks from to_compress_, writers take them
 * strictly from the front of to_write_, and a task's state tells how far it has come. RunFront
 * then removes events in the order they were submitted and runs each action once its task is
 * written. A stream too large for certain to fit is passed back to the run's thread, which stores
 * it itself.
 */
#include "compiler/pipeline.h"

#include <algorithm>

#include "foundation/ramfile.h"
#include "foundation/sysstr.h"

namespace qv::compiler {

namespace {

// Enough work handed over to keep the run going while the writer empties the compiled directory,
// little enough to hold in memory.
constexpr size_t kMaxPending = 16384;
// The limit is tested after the task is queued, so one input above 64 MiB is still accepted:
// Submit then waits until every event, that one included, is done and the sum is back to 0.
constexpr size_t kMaxPendingBytes = size_t{64} << 20;

// "art/logo.gif" gives "logo.gif", and a path without a slash comes back whole. The result points
// into `path`, so CopyToOutput uses it before it moves src_native away.
std::string_view LastName(std::string_view path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::atomic<Pipeline*> Pipeline::active_{nullptr};

Pipeline::Pipeline(HostFiles& files, int workers, int writers) : files_(files) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  for (int i = 0; i < std::max(writers, 1); ++i) writers_.emplace_back([this] { WriterLoop(); });
  active_.store(this);
}

// The exclusive lock is granted only when no writer holds write_mu_ shared, and it is never
// released, so a writer that comes to its next write stops there.
void Pipeline::HaltWrites() {
  if (Pipeline* p = active_.load()) p->write_mu_.lock();
}

// Everything pending is settled while the threads still run, since the actions need their results.
// stop_ is set under mu_ so that a thread between its test and its wait cannot miss the
// notification.
Pipeline::~Pipeline() {
  SettleAll();
  active_.store(nullptr);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  writer_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  for (std::thread& t : writers_) t.join();
}

// An event without a task is ready as soon as it reaches the front, so the action waits only for
// the events before it.
void Pipeline::InOrder(std::function<void()> action) {
  if (in_action_ || events_.empty()) {
    action();
    return;
  }
  events_.push_back(Event{nullptr, std::move(action)});
  Drain();
}

void Pipeline::Submit(std::shared_ptr<Task> task, std::function<void()> action, bool compress) {
  if (!task->key.empty()) ++pending_keys_[task->key];
  // The input must keep its size until its event is removed, because RunFront subtracts the same
  // number.
  pending_bytes_ += task->input.size();
  events_.push_back(Event{task, std::move(action)});
  {
    std::lock_guard lock(mu_);
    if (compress) {
      to_compress_.push_back(task);
      WakeWorker(false);
    }
    to_write_.push_back(task);
    // With other tasks already ahead the front has not changed, so there is nothing new for a
    // writer to begin.
    if (to_write_.size() == 1) WakeWriter();
  }
  while (events_.size() > kMaxPending || pending_bytes_ > kMaxPendingBytes) RunFront(true);
  Drain();
}

void Pipeline::CompressAndWrite(const std::string& key, const foundation::ShortString& name, std::vector<uint8_t> input,
                                std::function<void(const StoreResult&)> done) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kCompress;
  task->key = key;
  task->name = name;
  task->names = {foundation::UpperAscii(name.view())};
  task->input = std::move(input);
  // A plain pointer is enough for the action: RunFront holds the task until the action has
  // returned.
  Task* t = task.get();
  Submit(std::move(task), [t, done = std::move(done)] { done(t->store); }, true);
}

void Pipeline::CopyToOutput(const std::string& key, std::string src_native, bool src_outside,
                            const foundation::ShortString& name,
                            std::function<void(int, bool, const std::string&)> done) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kCopy;
  task->key = key;
  task->name = name;
  // The source's name too: a directory made under it would change what the copy reads.
  task->names = {foundation::UpperAscii(name.view()), foundation::UpperAscii(LastName(src_native))};
  task->src_native = std::move(src_native);
  task->src_outside = src_outside;
  Task* t = task.get();
  Submit(std::move(task), [t, done = std::move(done)] { done(t->store.err, t->source_missing, t->source_problem); },
         false);
}

void Pipeline::WriteOutput(const std::string& key, const foundation::ShortString& name, std::vector<uint8_t> bytes,
                           std::function<void(int)> done) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kBytes;
  task->key = key;
  task->name = name;
  task->names = {foundation::UpperAscii(name.view())};
  task->input = std::move(bytes);
  Task* t = task.get();
  Submit(std::move(task), [t, done = std::move(done)] { done(t->store.err); }, false);
}

void Pipeline::WriteFile(const foundation::ShortString& path, std::vector<uint8_t> bytes,
                         std::function<void(bool)> done) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kFile;
  task->barrier = true;  // anywhere in the host
  task->name = path;
  task->input = std::move(bytes);
  Task* t = task.get();
  Submit(std::move(task), [t, done = std::move(done)] { done(t->file_failed); }, false);
}

void Pipeline::Later(std::function<void()> work) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kLater;
  task->barrier = true;
  task->later = std::move(work);
  // There is no action, but the event still makes SettleAll wait for the work.
  Submit(std::move(task), nullptr, false);
}

void Pipeline::LaterAmong(std::vector<std::string> names, std::function<void()> work) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kLater;
  task->names = std::move(names);
  task->later = std::move(work);
  Submit(std::move(task), nullptr, false);
}

// Events ahead of the wanted one are run too, so order is kept. The keys are counted: with two
// writes of one key pending, the first lowers the count to 1 and the loop goes on until the second
// is done. Work without a key is not waited for.
void Pipeline::Settle(const std::string& key) {
  while (pending_keys_.count(key) != 0) RunFront(true);
}

void Pipeline::SettleAll() {
  while (!events_.empty()) RunFront(true);
}

void Pipeline::Drain() {
  while (!events_.empty() && RunFront(false)) {
  }
}

bool Pipeline::RunFront(bool wait) {
  const std::shared_ptr<Task> task = events_.front().task;
  bool on_this_thread = false;
  if (task) {
    int state = task->state.load(std::memory_order_acquire);
    if (state < kNeedsMain) {
      if (!wait) return false;
      std::unique_lock lock(mu_);
      while ((state = task->state.load(std::memory_order_acquire)) < kNeedsMain) {
        // Submit may leave up to three tasks queued with every worker asleep; without this call
        // the wait for such a task would not end.
        if (state == kQueued) WakeWorker(true);
        main_waiting_ = true;
        main_cv_.wait(lock);
      }
    }
    on_this_thread = state == kNeedsMain;
  }
  if (on_this_thread) {
    // Its entry was taken as a write begun: no later write of that name begins before it ends.
    StoreOnThisThread(*task);
    std::lock_guard lock(mu_);
    task->state = kWritten;
    Finish(*task);
  }
  // The event is taken off and its bytes and key are given back before the action runs, so the
  // action may submit or settle more work and finds the counts without this task.
  Event event = std::move(events_.front());
  events_.pop_front();
  if (task) pending_bytes_ -= task->input.size();
  if (task && !task->key.empty()) {
    if (auto it = pending_keys_.find(task->key); it != pending_keys_.end() && --it->second == 0) pending_keys_.erase(it);
  }
  if (event.action) {
    in_action_ = true;
    event.action();
    in_action_ = false;
  }
  return true;
}

void Pipeline::StoreOnThisThread(Task& task) {
  // Through a RAM file as on one thread: a stream that does not fit is cut and reported there,
  // and then not written.
  const std::unique_ptr<foundation::RamFileObj> dst = formats::LZ_Store(task.stream);
  // When the stream is cut, err stays 0; too_large alone tells that nothing was written.
  if (dst->GrowthFailed()) {
    task.store.too_large = true;
  } else {
    task.store.err = files_.WriteOutput(task.name, dst->content(), static_cast<size_t>(dst->ActiveSize));
  }
}

// Runs without mu_. The results are plain fields, which the run's thread reads only after it has
// seen the state become kWritten.
void Pipeline::Write(Task& task) {
  switch (task.kind) {
    case Kind::kCompress:
      task.store.err = files_.WriteOutput(task.name, task.stream.bytes.data(), task.stream.bytes.size());
      break;
    case Kind::kCopy:
      task.store.err = files_.CopyNativeToOutput(task.src_native, task.name, &task.source_missing,
                                                 &task.source_problem, task.src_outside);
      break;
    case Kind::kBytes:
      task.store.err = files_.WriteOutput(task.name, task.input.data(), task.input.size());
      break;
    case Kind::kFile:
      task.file_failed = WriteHostFile(task.name, task.input.data(), task.input.size()) != 0;
      break;
    case Kind::kLater:
      task.later();
      break;
  }
}

void Pipeline::WakeMain() {
  if (!main_waiting_) return;
  main_waiting_ = false;
  main_cv_.notify_one();
}

// Only the front is looked at, so a front that must wait also holds back unrelated tasks behind
// it; this keeps writes beginning in order.
bool Pipeline::FrontReady() const {
  if (to_write_.empty()) return false;
  const Task& front = *to_write_.front();
  return !(front.kind == Kind::kCompress && front.state < kCompressed) && !Blocked(front);
}

void Pipeline::WakeWorker(bool needed) {
  // Workers already notified but not yet running count as awake, so one sleeper is not counted on
  // twice.
  const int asleep = idle_workers_ - worker_wakes_;
  if (to_compress_.empty() || asleep <= 0) return;
  // Waking a thread costs about as much as a small compression: work is left to queue up a little.
  constexpr size_t kQueuedPerAwake = 4;
  const int awake = static_cast<int>(workers_.size()) - asleep;
  // With 8 workers and 6 asleep, 2 are awake and another is woken at the ninth queued task. With
  // none awake, four queued tasks are enough, or one if someone waits for it.
  if (awake == 0 ? needed || to_compress_.size() >= kQueuedPerAwake
                 : to_compress_.size() > kQueuedPerAwake * static_cast<size_t>(awake)) {
    ++worker_wakes_;
    work_cv_.notify_one();
  }
}

void Pipeline::WakeWriter() {
  // One woken at a time: the one that takes the front wakes the next.
  if (waiting_writers_ == 0 || writer_woken_ || !FrontReady()) return;
  writer_woken_ = true;
  writer_cv_.notify_one();
}

// While "A.RES" is being written, "B.RES" may begin but a second "A.RES" may not. A barrier needs
// busy_ to be 0, so no two barriers overlap and one flag is enough for them.
bool Pipeline::Blocked(const Task& task) const {
  if (busy_barrier_) return true;
  if (task.barrier) return busy_ > 0;
  for (const std::string& n : task.names) {
    if (busy_names_.count(n) != 0) return true;
  }
  return false;
}

void Pipeline::Begin(const Task& task) {
  ++busy_;
  if (task.barrier) busy_barrier_ = true;
  // Counted because a task can list one name twice, as when a copy keeps its source's name; Finish
  // takes back both.
  for (const std::string& n : task.names) ++busy_names_[n];
}

void Pipeline::Finish(const Task& task) {
  --busy_;
  if (task.barrier) busy_barrier_ = false;
  for (const std::string& n : task.names) {
    if (auto it = busy_names_.find(n); it != busy_names_.end() && --it->second == 0) busy_names_.erase(it);
  }
  WakeMain();
  WakeWriter();  // the front may have waited for this one
}

void Pipeline::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mu_);
      while (!stop_ && to_compress_.empty()) {
        ++idle_workers_;
        work_cv_.wait(lock);
        --idle_workers_;
        if (worker_wakes_ > 0) --worker_wakes_;
      }
      // Reached with an empty queue only after stop_, so tasks still queued are compressed before
      // the worker ends.
      if (to_compress_.empty()) return;
      task = std::move(to_compress_.front());
      to_compress_.pop_front();
    }
    formats::LzStream stream = formats::LzCompressPieces(task->input);
    // Compression ran without the lock; the stream and doubtful are set before the state, so
    // whoever sees kCompressed finds both ready.
    std::lock_guard lock(mu_);
    task->stream = std::move(stream);
    task->doubtful = task->stream.bytes.size() > formats::kLzDestinationFits;
    task->state = kCompressed;
    if (!to_write_.empty() && to_write_.front() == task) WakeWriter();
  }
}

void Pipeline::WriterLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    // The front task is begun by whichever writer finds it ready; the others wait for the next.
    if (!FrontReady()) {
      if (stop_ && to_write_.empty()) return;
      // The front may be waiting for a compression that no awake worker would take up.
      if (!to_write_.empty() && to_write_.front()->state.load() == kQueued) WakeWorker(true);
      ++waiting_writers_;
      writer_cv_.wait(lock);
      --waiting_writers_;
      writer_woken_ = false;
      continue;
    }
    const std::shared_ptr<Task> task = std::move(to_write_.front());
    to_write_.pop_front();
    Begin(*task);
    // The next task may be able to go beside this one, so another writer is woken before the slow
    // part starts.
    WakeWriter();
    if (task->kind == Kind::kCompress && task->doubtful) {
      // Written by the run when it gets there, through a RAM file as on one thread.
      task->state = kNeedsMain;
      WakeMain();
      continue;
    }
    lock.unlock();
    {
      // Held around the write alone and taken without mu_, so a writer stopped here by HaltWrites
      // does not keep the other threads from mu_.
      std::shared_lock write_lock(write_mu_);
      Write(*task);
    }
    lock.lock();
    task->state = kWritten;
    Finish(*task);
  }
}

}  // namespace qv::compiler
