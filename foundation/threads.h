// How many threads work that can be shared out may use.
#pragma once

namespace qv::foundation {

constexpr int kMaxWorkerThreads = 256;

// The cores this process may run on (at least 1).
int UsableCores();
// QV_THREADS when it names a count (at most kMaxWorkerThreads), else UsableCores().
int WorkerThreads();

}  // namespace qv::foundation
