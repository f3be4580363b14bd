/*
 * Runs the message pump from inside long work and ends the process when the pump reports a quit.
 * WinSlice and WinDelay both go through SliceOnce, which does nothing without a pump or once
 * ProgShutDown is set. The pump and the shutdown handler are shared by the whole process.
 */
#include "foundation/timeslice.h"

#include <time.h>

#include <cstdlib>
#include <utility>

namespace qv::foundation {

bool ProgShutDown = false;

namespace {

std::function<PumpResult()>& Pump() {
  static std::function<PumpResult()> pump;
  return pump;
}

std::function<void()>& ShutdownHandler() {
  static std::function<void()> handler;
  return handler;
}

PumpResult SliceOnce() {
  if (ProgShutDown) return PumpResult::kNone;
  std::function<PumpResult()>& pump = Pump();
  if (!pump) return PumpResult::kNone;
  const PumpResult r = pump();
  if (r == PumpResult::kQuit) {
    // Set before the handler runs, so a WinSlice or WinDelay called from it returns without
    // pumping again.
    ProgShutDown = true;
    if (std::function<void()>& handler = ShutdownHandler()) handler();
    std::exit(0);
  }
  return r;
}

}  // namespace

void SetMessagePump(std::function<PumpResult()> pump) { Pump() = std::move(pump); }

void SetShutdownHandler(std::function<void()> handler) { ShutdownHandler() = std::move(handler); }

uint32_t GetMSTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool WinSlice() {
  SliceOnce();
  return false;
}

void WinDelay(int16_t ms) {
  if (ProgShutDown) return;
  const uint32_t start = GetMSTime();
  for (uint32_t pass = 0;; ++pass) {
    // The slice comes before the clock test, so a delay of 0 or less still handles one message.
    // Later the clock is read on every 20th pass.
    const PumpResult r = SliceOnce();
    // Differences, not sums: the 32-bit clock wraps after 49 days.
    if (pass % 20 == 0 && (ms <= 0 || GetMSTime() - start >= static_cast<uint32_t>(ms))) return;
    if (r == PumpResult::kNone) {
      // Nothing to handle: give the processor back instead of spinning for the whole delay.
      const timespec nap{0, 250000};
      nanosleep(&nap, nullptr);
    }
  }
}

}  // namespace qv::foundation
