// The progress line: where a long run stands, on standard error, only when that
// is a terminal and only once the run has worked for a moment. Scripted runs,
// pipes, files, dumb terminals and background jobs never see a byte of it.
#pragma once

#include <cstdint>

#include "faultmap/types.h"

namespace faultmap {

/// Quiet time before the line first shows, in nanoseconds (0 or more): short runs
/// show nothing. One second; tests set it to 0.
extern std::int64_t progress_delay_ns;

/// For StartProgress: the cursor's column cannot be known (answers typed at the
/// terminal may have been echoed before or after the prompts).
inline constexpr int kColumnUnknown = -1;

/// Starts listening to the stages. `column` (0 or more, or kColumnUnknown) is how
/// many characters stand on the terminal's current line before the cursor,
/// counted from the last line end, wrapped prompts included. With a column that is
/// known and not a multiple of the terminal's width, the line is drawn from the
/// cursor; with an unknown one, on the row below; at a multiple, on the next row,
/// where the next character would go. Erasing it brings the cursor back (to the
/// next row in the last case). Does nothing when standard error is no terminal
/// or TERM is unset, empty or "dumb".
void StartProgress(int column);
/// Shows how far `stage` has come (`done` of `total`), once StartProgress has
/// begun listening; nothing otherwise. The stages' listener (a ProgressFn).
void DrawProgress(Stage stage, std::int64_t done, std::int64_t total);
/// Erases the line, if one is shown, and stops listening. Call it before writing
/// anything else to standard error.
void StopProgress();

}  // namespace faultmap
