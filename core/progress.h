// What a run hands every long stage besides its data: how many threads it may
// use, who listens to its progress, and whether it has been asked to stop.
// Stages report per batch of faults, band of columns or block of output, never
// per cell, so listening (and checking for a stop) costs next to nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

#include "faultmap/types.h"

namespace faultmap {

/// Thrown out of a stage, at a report of its progress, once the run's stop flag
/// is set. The stage's own memory is released as it unwinds; its data are left
/// half done and mean nothing.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

/// The threads, listener and stop flag of one run. A value: each run has its own.
struct RunContext {
  /// Threads a stage may use; below 1 counts as 1. No byte of a result depends on it.
  int ThreadCount = 1;
  /// The listener, or empty for none.
  ProgressFn progress;
  /// Set (by anyone, from any thread) to stop the run at its next report; null
  /// for a run that cannot be stopped. Must outlive the run.
  const std::atomic<bool>* cancel = nullptr;

  /// Throws Cancelled when the stop flag is set, else tells the listener, if there
  /// is one, how far `stage` has come.
  void Report(Stage stage, std::int64_t done, std::int64_t total) const {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Cancelled();
    if (progress) progress(stage, done, total);
  }
};

}  // namespace faultmap
