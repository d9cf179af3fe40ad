// The progress line: where a long run stands, on standard error, only when that
// is a terminal and only once the run has worked for about a second. Scripted
// runs, pipes and files never see a byte of it.
#pragma once

namespace faultmap {

/// Starts listening to the stages. `column` is where the cursor stands on the
/// terminal's current line (the line is drawn from there and erased back to it).
void StartProgress(int column);
/// Erases the line, if one is shown, and stops listening. Call it before writing
/// anything else to standard error.
void StopProgress();

}  // namespace faultmap
