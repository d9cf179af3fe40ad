// What a stop by SIGINT, SIGTERM or SIGHUP cleans up before the signal ends the
// process as it would have (so the caller sees the usual 128 + signal status).
#pragma once

namespace faultmap {

/// Catches the three stop signals, except those already ignored (nohup, a
/// background job), which stay ignored. Safe to call more than once.
void CatchStopSignals();
/// A stop removes this file; null or "" forgets it. The path is copied.
void RemoveOnStop(const char* path);
/// A stop first writes these bytes to standard error (to erase a progress line);
/// null forgets them. The text is copied; at most 63 bytes.
void WriteOnStop(const char* text);

}  // namespace faultmap
