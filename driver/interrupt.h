// What a stop by signal cleans up before the signal ends the process as it would
// have (so the caller sees the usual 128 + signal status).
#pragma once

#include <signal.h>

#include <initializer_list>
#include <span>

namespace faultmap {

/// The signals that stop a run and first clean up after it: SIGINT, SIGTERM,
/// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM and SIGXCPU. The one list;
/// whoever blocks or catches stops uses it.
std::span<const int> StopSignals();
/// Catches the stop signals, except those already ignored (nohup, a background
/// job), which stay ignored. Safe to call more than once.
void CatchStopSignals();
/// Adds every stop signal to `set` (for sigprocmask around a critical step).
void AddStopSignals(sigset_t* set);

/// Blocks the stop signals and `also` on this thread for the life of the object,
/// so that no signal's handler runs between a step and the state it relies on.
class SignalsWait {
 public:
  explicit SignalsWait(std::initializer_list<int> also = {});
  ~SignalsWait();
  SignalsWait(const SignalsWait&) = delete;
  SignalsWait& operator=(const SignalsWait&) = delete;

 private:
  sigset_t previous_;
};
/// A stop removes this file too; at most four files at once. The path is copied.
/// Returns false (and registers nothing) when the table is full or the path is
/// longer than PATH_MAX.
bool RemoveOnStop(const char* path);
/// A stop no longer removes this file (it has been moved into place or removed).
void KeepOnStop(const char* path);
/// Brackets a write of the progress line (with the stop signals blocked on the
/// calling thread), so that what a stop writes from a handler on another thread
/// comes before or after it, never inside it. Async-signal-safe; not reentrant.
void HoldTerminal();
void ReleaseTerminal();
/// A stop first writes these bytes to standard error (to erase a progress line);
/// null forgets them. The text is copied; at most 63 bytes.
void WriteOnStop(const char* text);

}  // namespace faultmap
