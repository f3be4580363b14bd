#include "compiler/pipeline.h"

#include "foundation/ramfile.h"

namespace qv::compiler {

namespace {

// Enough work handed over to keep the run going while the writer empties the compiled directory,
// little enough to hold in memory.
constexpr size_t kMaxPending = 16384;
constexpr size_t kMaxPendingBytes = size_t{64} << 20;

}  // namespace

std::atomic<Pipeline*> Pipeline::active_{nullptr};

Pipeline::Pipeline(HostFiles& files, int workers) : files_(files) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  writer_ = std::thread([this] { WriterLoop(); });
  active_.store(this);
}

void Pipeline::HaltWrites() {
  if (Pipeline* p = active_.load()) p->write_mu_.lock();
}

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
  writer_.join();
}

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
  pending_bytes_ += task->input.size();
  events_.push_back(Event{task, std::move(action)});
  bool wake_worker = false;
  bool wake_writer = false;
  {
    std::lock_guard lock(mu_);
    if (compress) to_compress_.push_back(task);
    to_write_.push_back(task);
    // Waking a thread costs more than most tasks: only one that sleeps, and only once.
    wake_worker = compress && idle_workers_ > 0;
    wake_writer = writer_waiting_;
    writer_waiting_ = false;
  }
  if (wake_worker) work_cv_.notify_one();
  if (wake_writer) writer_cv_.notify_one();
  while (events_.size() > kMaxPending || pending_bytes_ > kMaxPendingBytes) RunFront(true);
  Drain();
}

void Pipeline::CompressAndWrite(const std::string& key, const foundation::ShortString& name, std::vector<uint8_t> input,
                                std::function<void(const StoreResult&)> done) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kCompress;
  task->key = key;
  task->name = name;
  task->input = std::move(input);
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
  task->input = std::move(bytes);
  Task* t = task.get();
  Submit(std::move(task), [t, done = std::move(done)] { done(t->store.err); }, false);
}

void Pipeline::WriteFile(const foundation::ShortString& path, std::vector<uint8_t> bytes,
                         std::function<void(bool)> done) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kFile;
  task->name = path;
  task->input = std::move(bytes);
  Task* t = task.get();
  Submit(std::move(task), [t, done = std::move(done)] { done(t->file_failed); }, false);
}

void Pipeline::Later(std::function<void()> work) {
  auto task = std::make_shared<Task>();
  task->kind = Kind::kLater;
  task->later = std::move(work);
  Submit(std::move(task), nullptr, false);
}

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
    std::unique_lock lock(mu_);
    auto ready = [&] { return task->state == kNeedsMain || task->state == kWritten; };
    if (wait) {
      while (!ready()) {
        main_waiting_ = true;
        main_cv_.wait(lock);
      }
    } else if (!ready()) {
      return false;
    }
    on_this_thread = task->state == kNeedsMain;
  }
  if (on_this_thread) {
    // The writer waits at this task, so every earlier write is done and none later has begun.
    StoreOnThisThread(*task);
    {
      std::lock_guard lock(mu_);
      task->state = kWritten;
      writer_waiting_ = false;
    }
    writer_cv_.notify_one();
  }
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
  if (dst->GrowthFailed()) {
    task.store.too_large = true;
  } else {
    task.store.err = files_.WriteOutput(task.name, dst->content(), static_cast<size_t>(dst->ActiveSize));
  }
}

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

void Pipeline::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mu_);
      while (!stop_ && to_compress_.empty()) {
        ++idle_workers_;
        work_cv_.wait(lock);
        --idle_workers_;
      }
      if (to_compress_.empty()) return;
      task = std::move(to_compress_.front());
      to_compress_.pop_front();
    }
    formats::LzStream stream = formats::LzCompressPieces(task->input);
    bool wake_writer = false;
    {
      std::lock_guard lock(mu_);
      task->stream = std::move(stream);
      task->doubtful = task->stream.bytes.size() > formats::kLzDestinationFits;
      task->state = kCompressed;
      wake_writer = writer_waiting_;
      writer_waiting_ = false;
    }
    if (wake_writer) writer_cv_.notify_one();
  }
}

void Pipeline::WriterLoop() {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mu_);
      auto sleep = [&] {
        writer_waiting_ = true;
        writer_cv_.wait(lock);
      };
      while (!stop_ && to_write_.empty()) sleep();
      if (to_write_.empty()) return;
      task = std::move(to_write_.front());
      to_write_.pop_front();
      if (task->kind == Kind::kCompress) {
        while (task->state < kCompressed) sleep();
        if (task->doubtful) {
          task->state = kNeedsMain;
          WakeMain();
          while (task->state != kWritten) sleep();
          continue;
        }
      }
    }
    {
      std::lock_guard write_lock(write_mu_);
      Write(*task);
    }
    {
      std::lock_guard lock(mu_);
      task->state = kWritten;
      WakeMain();
    }
  }
}

}  // namespace qv::compiler
