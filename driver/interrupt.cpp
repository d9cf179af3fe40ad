/*
 * Keeps a small table of files and one text for a stop signal's handler to act on. Ordinary code
 * fills them through RemoveOnStop and WriteOnStop. The handler writes the text, unlinks the armed
 * files, then raises the same signal again under its default action. Since it can interrupt those
 * functions midway, they set the flag or length that makes an entry count after the bytes are in
 * place.
 */
#include "driver/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/signal_state.h"

namespace faultmap {

namespace {

// SIGQUIT's core dump is given up for the clean-up: a core of a map being made
// tells nobody anything a rerun would not.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU};

using signal_state::remove_slots;
using signal_state::RemoveSlot;
using signal_state::stop_text;
using signal_state::stop_text_length;
using signal_state::terminal_held;

extern "C" void CleanUpAndStop(int sig) {
  const int saved_errno = errno;
  if (stop_text_length > 0) {
    HoldTerminal();
    ssize_t ignored = write(2, stop_text, static_cast<std::size_t>(stop_text_length));
    (void)ignored;
    ReleaseTerminal();
  }
  for (RemoveSlot& slot : remove_slots) {
    if (slot.armed) unlink(slot.path);
  }
  // The signal stays blocked until the handler returns, and is then delivered
  // again with its default action.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

}  // namespace

std::span<const int> StopSignals() { return kStopSignals; }

void AddStopSignals(sigset_t* set) {
  for (int sig : kStopSignals) sigaddset(set, sig);
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = CleanUpAndStop;
  sigemptyset(&action.sa_mask);
  // Blocking all stop signals in the handler keeps a second one from nesting on the same thread,
  // where it would spin in HoldTerminal on a lock its own thread holds.
  AddStopSignals(&action.sa_mask);
  for (int sig : kStopSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN || old.sa_handler == CleanUpAndStop) continue;
    sigaction(sig, &action, nullptr);
  }
}

bool RemoveOnStop(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const std::size_t length = std::strlen(path);
  for (RemoveSlot& slot : remove_slots) {
    // The slot must hold the terminating NUL too. A path too long is passed over at every slot and
    // ends in false.
    if (slot.armed || length >= sizeof slot.path) continue;
    std::memcpy(slot.path, path, length + 1);
    // Armed last: a stop during the copy skips the slot instead of unlinking a half-written path.
    slot.armed = 1;
    return true;
  }
  return false;
}

void KeepOnStop(const char* path) {
  if (path == nullptr) return;
  for (RemoveSlot& slot : remove_slots) {
    // Goes through all slots, as a path registered twice takes two of them.
    if (slot.armed && std::strcmp(slot.path, path) == 0) slot.armed = 0;
  }
}

void HoldTerminal() {
  int expected = 0;
  while (!terminal_held.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it found in expected; without the reset the next try
    // would succeed on a held lock.
    expected = 0;
  }
}

void ReleaseTerminal() { terminal_held.store(0, std::memory_order_release); }

void WriteOnStop(const char* text) {
  // Zero while the bytes change, so a stop in between writes nothing; a text too long leaves it at
  // zero.
  stop_text_length = 0;
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  if (length >= sizeof stop_text) return;
  // No NUL: the handler writes stop_text_length bytes.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(stop_text, text, length);
  stop_text_length = static_cast<sig_atomic_t>(length);
}

SignalsWait::SignalsWait(std::initializer_list<int> also) {
  sigset_t set;
  sigemptyset(&set);
  AddStopSignals(&set);
  for (int sig : also) sigaddset(&set, sig);
  // The old mask is kept and put back whole, so an inner wait that ends leaves the signals of an
  // outer one blocked.
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsWait::~SignalsWait() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace faultmap
