#include "driver/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace faultmap {

namespace {

// The handler may only use async-signal-safe calls, so what it needs lives in
// fixed buffers, switched on and off by flags written last and cleared first.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
char remove_path[PATH_MAX + 16];
volatile sig_atomic_t remove_armed = 0;
char stop_text[64];
volatile sig_atomic_t stop_text_length = 0;

extern "C" void CleanUpAndStop(int sig) {
  if (stop_text_length > 0) {
    ssize_t ignored = write(2, stop_text, static_cast<std::size_t>(stop_text_length));
    (void)ignored;
  }
  if (remove_armed) unlink(remove_path);
  // The signal stays blocked until the handler returns, and is then delivered
  // again with its default action.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = CleanUpAndStop;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void RemoveOnStop(const char* path) {
  remove_armed = 0;
  if (path == nullptr || *path == '\0') return;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof remove_path) return;
  std::memcpy(remove_path, path, length + 1);
  remove_armed = 1;
}

void WriteOnStop(const char* text) {
  stop_text_length = 0;
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  if (length >= sizeof stop_text) return;
  // No NUL: the handler writes stop_text_length bytes.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(stop_text, text, length);
  stop_text_length = static_cast<sig_atomic_t>(length);
}

}  // namespace faultmap
