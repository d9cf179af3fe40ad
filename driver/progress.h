// The progress line: where a long run stands, on standard error, only when that
// is a terminal and only once the run has worked for a moment. Scripted runs,
// pipes, files, dumb terminals and background jobs never see a byte of it.
#pragma once

#include <signal.h>

#include <cstdint>
#include <mutex>

#include "faultmap/types.h"

namespace faultmap {

/// Quiet time before the line first shows, in nanoseconds: short runs show nothing.
inline constexpr std::int64_t kProgressDelayNs = 1'000'000'000;

/// For ProgressLine: the cursor's column cannot be known (answers typed at the
/// terminal may have been echoed before or after the prompts).
inline constexpr int kColumnUnknown = -1;

/// The progress line of one run, from its construction until Stop() or its
/// destruction. At most one at a time in a process: the signals it catches and
/// the terminal it draws on are the process's.
class ProgressLine {
 public:
  /// Starts listening to the stages. `column` (0 or more, or kColumnUnknown) is
  /// how many characters stand on the terminal's current line before the cursor,
  /// counted from the last line end, wrapped prompts included. With a column that
  /// is known and not a multiple of the terminal's width, the line is drawn from
  /// the cursor; with an unknown one, on the row below; at a multiple, on the next
  /// row, where the next character would go. Erasing it brings the cursor back (to
  /// the next row in the last case). Nothing shows before `delay_ns` (0 or more)
  /// have passed. Does nothing when standard error is no terminal or TERM is
  /// unset, empty or "dumb".
  explicit ProgressLine(int column, std::int64_t delay_ns = kProgressDelayNs);
  /// Stops, as Stop() does.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Shows how far `stage` has come (`done` of `total`) while listening; nothing
  /// otherwise. Any thread may report.
  void Draw(Stage stage, std::int64_t done, std::int64_t total);
  /// The stages' listener: Draw on this line, which must outlive it.
  ProgressFn Listener() {
    return [this](Stage stage, std::int64_t done, std::int64_t total) { Draw(stage, done, total); };
  }
  /// Erases the line, if one is shown, and stops listening. Call it before
  /// writing anything else to standard error.
  void Stop();

 private:
  // Every field is touched only under `drawing_`, with the terminal's signals
  // blocked; what their handlers reach is in signal_state.h.
  struct State {
    bool listening = false;
    std::int64_t start_ns = 0;
    std::int64_t tried_ns = -1;  // the last look at the terminal; -1 before the first
    int width = 80;
    int column = 0;        // characters before the cursor on its line, or kColumnUnknown
    bool moved = false;    // a narrowing has left the cursor where the terminal chose
    bool below = false;    // the line stands on the row below the saved position
    bool wrapped = false;  // the line before the cursor already wrapped at the start
    Stage stage = Stage::kFaults;
    int percent = -1;
  };

  void FollowTheTerminal();
  void DrawLine(Stage stage, int percent, std::int64_t now);

  std::int64_t delay_ns_;
  State state_;
  std::mutex drawing_;
  struct sigaction old_tstp_ {};
  struct sigaction old_cont_ {};
  struct sigaction old_winch_ {};
};

}  // namespace faultmap
