#include "platform/fs/mapped.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace qv::platform::fs {

namespace {

// The SIGBUS handler reads this table, so it is fixed in place and published through atomics:
// a slot's fields are written first, then `begin` with a release store.
struct Slot {
  std::atomic<uintptr_t> begin{0};  // 0: free for the handler
  std::atomic<uintptr_t> size{0};
  int code = 0;
  size_t message_size = 0;
  char message[512];
  bool taken = false;  // under g_mutex
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free);

Slot g_slots[16];
std::mutex g_mutex;
bool g_installed = false;  // under g_mutex
struct sigaction g_previous {};

void OnBus(int sig, siginfo_t* info, void* context) {
  // A signal sent by kill() or raise() carries no fault address.
  const bool sent = info == nullptr || info->si_code <= 0;
  if (!sent) {
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    for (const Slot& s : g_slots) {
      const uintptr_t begin = s.begin.load(std::memory_order_acquire);
      if (begin == 0 || addr < begin || addr - begin >= s.size.load(std::memory_order_acquire)) continue;
      for (size_t done = 0; done < s.message_size;) {
        const ssize_t n = ::write(2, s.message + done, s.message_size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::_exit(s.code);
    }
  }
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN && sent) return;
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // A fault repeats on return, now with the old disposition; a sent signal must be sent again.
  ::sigaction(sig, &g_previous, nullptr);
  if (sent) ::raise(sig);
}

// A free slot, with the handler in place; -1 when there is none.
int TakeSlot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_installed) {
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    // The old disposition is saved before ours can run.
    if (::sigaction(SIGBUS, nullptr, &g_previous) != 0 || ::sigaction(SIGBUS, &sa, nullptr) != 0) return -1;
    g_installed = true;
  }
  for (int i = 0; i < static_cast<int>(std::size(g_slots)); ++i) {
    if (!g_slots[i].taken) {
      g_slots[i].taken = true;
      return i;
    }
  }
  return -1;
}

void FreeSlot(int i) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_slots[i].taken = false;
}

void GrowTo(std::string& buffer, size_t size) {
  buffer.reserve(size);
  PreferLargePages(buffer.data() + buffer.size(), buffer.capacity() - buffer.size());
  buffer.resize(size);
}

}  // namespace

void PreferLargePages(char* data, size_t size) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1), last = (begin + size) & ~(kLarge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

bool ReadOnlyBytes::Load(int fd, std::string cut_message, int cut_exit_code, int* error) {
  Release();
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Only from the start: a mapping begins on a page, and a read goes on from the file's offset.
  if (regular && st.st_size > 0 && ::lseek(fd, 0, SEEK_CUR) == 0) {
    const int slot = TakeSlot();
    void* p = MAP_FAILED;
    if (slot >= 0) p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      Slot& s = g_slots[slot];
      s.message_size = std::min(cut_message.size(), sizeof s.message);
      std::memcpy(s.message, cut_message.data(), s.message_size);
      s.code = cut_exit_code;
      s.size.store(static_cast<uintptr_t>(st.st_size), std::memory_order_release);
      s.begin.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
      map_ = p;
      map_size_ = static_cast<size_t>(st.st_size);
      slot_ = slot;
      return true;
    }
    if (slot >= 0) FreeSlot(slot);
  }
  // One spare byte shows the end without growing the buffer.
  GrowTo(copy_, regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16);
  size_t used = 0;
  for (;;) {
    if (used == copy_.size()) GrowTo(copy_, copy_.size() * 2);
    const ssize_t n = ::read(fd, copy_.data() + used, copy_.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      copy_.clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  copy_.resize(used);
  return true;
}

std::string_view ReadOnlyBytes::view() const {
  return map_ ? std::string_view(static_cast<const char*>(map_), map_size_) : std::string_view(copy_);
}

void ReadOnlyBytes::Release() {
  if (map_) {
    // Unpublished before the pages go, so that a later mapping at the same place is not taken for it.
    g_slots[slot_].begin.store(0, std::memory_order_release);
    ::munmap(map_, map_size_);
    FreeSlot(slot_);
    map_ = nullptr;
    map_size_ = 0;
    slot_ = -1;
  }
  std::string().swap(copy_);
}

}  // namespace qv::platform::fs
