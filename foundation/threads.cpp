/*
 * Counts the processors in the calling thread's affinity mask, with the hardware count and then 1
 * as fallbacks, unless an environment value overrides it.
 */
#include "foundation/threads.h"

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace qv::foundation {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int WorkerThreads() {
  if (const char* v = std::getenv("QV_THREADS"); v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // The whole value must be a number: "8x" is ignored, while "1000" is capped at 256.
    if (*end == '\0' && n >= 1) return n > kMaxWorkerThreads ? kMaxWorkerThreads : static_cast<int>(n);
  }
  return UsableCores();
}

}  // namespace qv::foundation
