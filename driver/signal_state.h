// The program's only mutable state at namespace scope: what its signal handlers
// read and write. A handler has no arguments and may run at any moment on any
// thread, so what it reaches cannot be passed to it and must have static
// storage; it may only touch async-signal-safe objects, so each of these is a
// volatile sig_atomic_t, a lock-free std::atomic or a fixed array switched on
// and off by such a flag. Everything else the run needs lives in its objects.
#pragma once

#include <signal.h>

#include <atomic>
#include <climits>

namespace faultmap::signal_state {

/// One file a stop removes (interrupt.cpp's RemoveOnStop and KeepOnStop).
struct RemoveSlot {
  char path[PATH_MAX + 16];
  /// Set after `path` is written, cleared before it is reused: the handler reads
  /// `path` only while this says it is complete.
  volatile sig_atomic_t armed;
};

/// The most temporary files a run holds at once: the map and every file beside
/// it (a heightmap, a normal map, six cube faces, world files, .prj and GDAL
/// files beside the map and the heightmap, the metadata, ...).
inline constexpr int kRemoveSlots = 32;

/// Reached by the stop signals' handler (interrupt.cpp), which unlinks every
/// armed path: the temporary files a stop must not leave behind. A handler can
/// call no allocator, hence fixed buffers.
extern RemoveSlot remove_slots[kRemoveSlots];

/// Reached by the stop signals' handler and the SIGTSTP and SIGCONT handlers
/// (progress.cpp), each of which writes to or clears the terminal's line: the
/// spin lock that keeps their writes and the progress line's whole. A mutex
/// cannot be taken in a handler; a lock-free atomic can, and a thread holds it
/// only for one write, with the signals blocked, so a handler never waits long.
extern std::atomic<int> terminal_held;
static_assert(std::atomic<int>::is_always_lock_free);

/// Reached by the stop signals' handler, which writes the first
/// `stop_text_length` bytes of `stop_text` to standard error (the erase of a
/// shown progress line) before the process ends; the SIGTSTP and SIGCONT
/// handlers clear the length once the line is gone. The length is written last
/// and cleared first, so that the handler never writes a text being changed.
extern char stop_text[64];
extern volatile sig_atomic_t stop_text_length;

/// Reached by the SIGTSTP and SIGCONT handlers (progress.cpp): whether the
/// progress line stands on the terminal, which they erase or give up, and which
/// the drawing thread must see they did.
extern std::atomic<int> line_shown;
/// Set by the SIGTSTP and SIGCONT handlers: the shell has had the terminal, so
/// the next line starts at the cursor, on a row of its own.
extern std::atomic<int> restart_at_cursor;
/// Set by the SIGWINCH handler: the terminal's width may have changed, to be
/// looked at by the next draw (the ioctl is left to the drawing thread).
extern std::atomic<int> resized;

}  // namespace faultmap::signal_state
