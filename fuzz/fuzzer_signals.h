// The fuzzer's own signal handlers around one run of the program in its process.
// The run catches its stop signals (SIGALRM among them) and the terminal's job
// signals; libFuzzer times slow inputs with a periodic SIGALRM, which any of its
// threads may take, and ends a session on SIGINT. So while a run goes on,
// SIGALRM is ignored (the run leaves an ignored signal alone, and its own handler
// would end the whole session), and afterwards the fuzzer's handlers come back.
// The fuzzer's check for slow inputs then happens between runs.
#pragma once

#include <signal.h>

#include <array>

#include "driver/interrupt.h"

namespace faultmap::fuzz {

class FuzzerSignals {
 public:
  FuzzerSignals() {
    std::size_t n = 0;
    for (int sig : StopSignals()) signals_[n++] = sig;
    for (int sig : {SIGXFSZ, SIGTSTP, SIGCONT, SIGWINCH, SIGTTOU}) signals_[n++] = sig;
    count_ = n;
    for (std::size_t i = 0; i < count_; ++i) sigaction(signals_[i], nullptr, &saved_[i]);
    signal(SIGALRM, SIG_IGN);
  }
  ~FuzzerSignals() {
    for (std::size_t i = 0; i < count_; ++i) sigaction(signals_[i], &saved_[i], nullptr);
  }
  FuzzerSignals(const FuzzerSignals&) = delete;
  FuzzerSignals& operator=(const FuzzerSignals&) = delete;

 private:
  static constexpr std::size_t kMost = 32;
  std::array<int, kMost> signals_{};
  std::array<struct sigaction, kMost> saved_{};
  std::size_t count_ = 0;
};

}  // namespace faultmap::fuzz
