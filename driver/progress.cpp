#include "driver/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "driver/interrupt.h"

namespace faultmap {

std::int64_t progress_delay_ns = 1'000'000'000;

namespace {

// The line is drawn after saving the cursor (ESC 7) and erased by restoring it
// (ESC 8) and clearing to the end of the screen: that also takes away whatever a
// terminal narrowed under the line has wrapped onto the rows below, and nothing
// of ours or anyone's stands below the cursor while the line shows.
constexpr char kSave[] = "\0337";
constexpr char kErase[] = "\0338\033[J";
// From a cursor in the pending wrap at the end of a full row (which terminals
// save and restore differently), or one a narrowed terminal has put who knows
// where, to the start of a row of its own, where the line is then saved and
// erased: what follows is written there, as after the wrap.
constexpr char kFreshRow[] = "\r\n";
// From a cursor whose column is unknown (answers typed ahead are echoed before the
// prompts): down a row and back up (IND, RI), which scrolls now if the cursor is
// on the bottom row and keeps its column, so that the position saved next still
// holds once the line has taken the row below; the erase then comes back to it.
constexpr char kRowBelow[] = "\033D\033M\0337\r\n";
constexpr std::int64_t kRedrawNs = 250'000'000;  // a few updates a second at most
// The share and the longest stage name must fit, or nothing is drawn.
constexpr std::size_t kShortest = sizeof " 100% writing the file" - 1;

// Shared with the handlers of SIGTSTP, SIGCONT and SIGWINCH, which may run on any
// thread (lock-free atomics are safe in a handler); every other field is touched
// only under `drawing`, with those signals blocked.
std::atomic<int> line_shown{0};
std::atomic<int> restart_at_cursor{0};  // stopped by us and continued
std::atomic<int> resized{0};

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
} state;
std::mutex drawing;

struct sigaction old_tstp, old_cont, old_winch;

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kFaults: return "faults";
    case Stage::kSeaLevel: return "sea level";
    case Stage::kIce: return "ice";
    case Stage::kWriting: return "writing the file";
  }
  return "";
}

int TerminalWidth() {
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A background job must not write over the shell and whatever runs in front.
bool InForeground() { return tcgetpgrp(2) == getpgrp(); }

// Blocks the signals whose handlers write to the terminal or change what the line
// state means, for one write and the state that goes with it.
class TerminalSignalsWait {
 public:
  TerminalSignalsWait() : wait_({SIGTSTP, SIGCONT, SIGWINCH}) {}

 private:
  SignalsWait wait_;
};

void Put(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(2, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

extern "C" void OnTerminalStop(int) {
  const int saved_errno = errno;
  HoldTerminal();
  if (line_shown) {
    Put(kErase, sizeof kErase - 1);
    WriteOnStop(nullptr);
    line_shown = 0;
  }
  ReleaseTerminal();
  // Stop as the default action would, and once continued, catch the next stop.
  struct sigaction self {};
  sigaction(SIGTSTP, nullptr, &self);
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &self, nullptr);
  restart_at_cursor = 1;
  errno = saved_errno;
}

// A continue after a stop we could not see coming (SIGSTOP) finds a line we
// could not erase and a cursor the shell has moved: erasing by the saved
// position now would wipe what the shell wrote below it, so the old line is left
// as it is and the next one starts where the cursor now stands. After a stop of
// ours the line is already gone.
extern "C" void OnContinue(int) {
  HoldTerminal();
  if (line_shown) {
    WriteOnStop(nullptr);
    line_shown = 0;
  }
  restart_at_cursor = 1;
  ReleaseTerminal();
}

extern "C" void OnResize(int) { resized = 1; }

void Catch(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, old);
}

// Erases the line (with the signals held off) and says so to the stop path.
void EraseShownLine() {
  if (!line_shown) return;
  HoldTerminal();
  Put(kErase, sizeof kErase - 1);
  WriteOnStop(nullptr);
  line_shown = 0;
  ReleaseTerminal();
}

// What the terminal's state now says about where the next line may go.
void FollowTheTerminal() {
  if (restart_at_cursor) {
    // After a stop of ours the shell has had the terminal; it leaves the cursor
    // at the start of a row, where a line of its own can be drawn.
    restart_at_cursor = 0;
    resized = 0;
    state.width = TerminalWidth();
    state.column = 0;
    state.wrapped = false;
    state.moved = false;
    return;
  }
  if (!resized) return;
  resized = 0;
  const int width = TerminalWidth();
  if (width == state.width) return;
  EraseShownLine();
  // Text that wrapped, or no longer fits, is now placed by the terminal's own
  // rules (cut or wrapped anew): the cursor's column is no longer certain.
  if (state.column == kColumnUnknown || state.wrapped || state.column >= width) {
    state.column = kColumnUnknown;
    state.moved = true;
  }
  state.width = width;
}

void Draw(Stage stage, int percent, std::int64_t now) {
  const TerminalSignalsWait wait;
  FollowTheTerminal();
  state.tried_ns = now;
  if (!InForeground()) return;
  const bool unknown = !line_shown && state.column == kColumnUnknown;
  const bool fresh_row =
      !line_shown && (state.moved || (state.column > 0 && state.column % state.width == 0));
  const int used = unknown || fresh_row ? 0 : state.column % state.width;
  const std::size_t room = static_cast<std::size_t>(state.width - used - 1);
  // A bar of 20 steps, then the stage and its share: " [#######.............]  35% faults";
  // where that does not fit, the share and the stage alone; with too little room
  // for those, nothing rather than a wrap.
  char share[40];
  std::snprintf(share, sizeof share, " %3d%% %s", percent, StageName(stage));
  const int filled = percent / 5;
  std::string text = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(20 - filled), '.') + "]" + share;
  if (text.size() > room) text = share;
  if (text.size() > room || room < kShortest) {
    EraseShownLine();
    return;
  }
  std::string out;
  if (line_shown) {
    out = kErase;
    if (state.below) out += kFreshRow;
  } else {
    state.below = unknown && !fresh_row;
    if (fresh_row) {
      out = kFreshRow;
      out += kSave;
      state.column = 0;
      state.wrapped = false;
      state.moved = false;
    } else if (unknown) {
      out = kRowBelow;
    } else {
      out = kSave;
    }
  }
  out += text;
  HoldTerminal();
  Put(out.data(), out.size());
  if (!line_shown) WriteOnStop(kErase);
  line_shown = 1;
  ReleaseTerminal();
  state.stage = stage;
  state.percent = percent;
}

void OnProgress(Stage stage, std::int64_t done, std::int64_t total) {
  const std::int64_t now = NowNs();
  if (now - state.start_ns < progress_delay_ns) return;
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  // A stage's threads all report; whichever finds the line free draws it.
  const std::unique_lock<std::mutex> hold(drawing, std::try_to_lock);
  if (!hold.owns_lock()) return;
  // Reports come far more often than the line changes: most cost a clock read
  // and nothing else, no system call.
  const bool news = resized || restart_at_cursor || stage != state.stage || state.tried_ns < 0;
  if (!news && (now - state.tried_ns < kRedrawNs || (line_shown && percent == state.percent))) {
    return;
  }
  Draw(stage, percent, now);
}

bool TermCanDraw() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

void StartProgress(int column) {
  if (state.listening || !isatty(2) || !TermCanDraw()) return;
  state = State{};
  state.listening = true;
  state.start_ns = NowNs();
  state.width = TerminalWidth();
  state.column = column < 0 ? kColumnUnknown : column;
  state.wrapped = column >= state.width;
  line_shown = 0;
  restart_at_cursor = 0;
  resized = 0;
  CatchStopSignals();
  // A job stopped by nohup or started in the background may have SIGTSTP
  // ignored; it stays so.
  struct sigaction tstp {};
  sigaction(SIGTSTP, nullptr, &tstp);
  if (tstp.sa_handler != SIG_IGN)
    Catch(SIGTSTP, OnTerminalStop, &old_tstp);
  else
    old_tstp = tstp;
  Catch(SIGCONT, OnContinue, &old_cont);
  Catch(SIGWINCH, OnResize, &old_winch);
}

void DrawProgress(Stage stage, std::int64_t done, std::int64_t total) {
  if (state.listening) OnProgress(stage, done, total);
}

void StopProgress() {
  if (!state.listening) return;
  {
    const std::lock_guard<std::mutex> hold(drawing);
    const TerminalSignalsWait wait;
    // The erase is the only byte a background job could owe the terminal, and
    // it owes none: a line is never left shown there.
    EraseShownLine();
    sigaction(SIGTSTP, &old_tstp, nullptr);
    sigaction(SIGCONT, &old_cont, nullptr);
    sigaction(SIGWINCH, &old_winch, nullptr);
  }
  state = State{};
}

}  // namespace faultmap
