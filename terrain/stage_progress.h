// Coarse progress of the long stages, for whoever listens (the driver's progress
// line). Stages report per batch of faults, band of columns or block of output,
// never per cell, so listening costs next to nothing.
#pragma once

#include <cstdint>

namespace faultmap {

/// The long stages of a run, in the order they run.
enum class Stage { kFaults, kSeaLevel, kIce, kWriting };

/// Receives `done` of `total` units of work of `stage` (0 <= done <= total).
using ProgressHook = void (*)(Stage stage, std::int64_t done, std::int64_t total);

/// The listener; null when nobody listens.
extern ProgressHook progress_hook;

/// Clears whatever the listener shows, before a stage writes a message of its own;
/// null when nobody listens.
extern void (*progress_clear_hook)();

/// Tells the listener, if there is one, how far `stage` has come.
inline void ReportProgress(Stage stage, std::int64_t done, std::int64_t total) {
  if (progress_hook != nullptr) progress_hook(stage, done, total);
}

/// Makes room for a stage's own message on standard error.
inline void ClearProgress() {
  if (progress_clear_hook != nullptr) progress_clear_hook();
}

}  // namespace faultmap
