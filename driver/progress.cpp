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
#include "driver/signal_state.h"

namespace faultmap {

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

using signal_state::line_shown;
using signal_state::resized;
using signal_state::restart_at_cursor;

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kFaults: return "faults";
    case Stage::kSeaLevel: return "sea level";
    case Stage::kWater: return "water";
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

bool TermCanDraw() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

// What the terminal's state now says about where the next line may go.
void ProgressLine::FollowTheTerminal() {
  if (restart_at_cursor) {
    // After a stop of ours the shell has had the terminal; it leaves the cursor
    // at the start of a row, where a line of its own can be drawn.
    restart_at_cursor = 0;
    resized = 0;
    state_.width = TerminalWidth();
    state_.column = 0;
    state_.wrapped = false;
    state_.moved = false;
    return;
  }
  if (!resized) return;
  resized = 0;
  const int width = TerminalWidth();
  if (width == state_.width) return;
  EraseShownLine();
  // Text that wrapped, or no longer fits, is now placed by the terminal's own
  // rules (cut or wrapped anew): the cursor's column is no longer certain.
  if (state_.column == kColumnUnknown || state_.wrapped || state_.column >= width) {
    state_.column = kColumnUnknown;
    state_.moved = true;
  }
  state_.width = width;
}

void ProgressLine::DrawLine(Stage stage, int percent, std::int64_t now) {
  const TerminalSignalsWait wait;
  FollowTheTerminal();
  state_.tried_ns = now;
  if (!InForeground()) return;
  const bool unknown = !line_shown && state_.column == kColumnUnknown;
  const bool fresh_row =
      !line_shown && (state_.moved || (state_.column > 0 && state_.column % state_.width == 0));
  const int used = unknown || fresh_row ? 0 : state_.column % state_.width;
  const std::size_t room = static_cast<std::size_t>(state_.width - used - 1);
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
    if (state_.below) out += kFreshRow;
  } else {
    state_.below = unknown && !fresh_row;
    if (fresh_row) {
      out = kFreshRow;
      out += kSave;
      state_.column = 0;
      state_.wrapped = false;
      state_.moved = false;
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
  state_.stage = stage;
  state_.percent = percent;
}

void ProgressLine::Draw(Stage stage, std::int64_t done, std::int64_t total) {
  if (!state_.listening) return;
  const std::int64_t now = NowNs();
  if (now - state_.start_ns < delay_ns_) return;
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  // A stage's threads all report; whichever finds the line free draws it.
  const std::unique_lock<std::mutex> hold(drawing_, std::try_to_lock);
  if (!hold.owns_lock()) return;
  // Reports come far more often than the line changes: most cost a clock read
  // and nothing else, no system call.
  const bool news = resized || restart_at_cursor || stage != state_.stage || state_.tried_ns < 0;
  if (!news && (now - state_.tried_ns < kRedrawNs || (line_shown && percent == state_.percent))) {
    return;
  }
  DrawLine(stage, percent, now);
}

ProgressLine::ProgressLine(int column, std::int64_t delay_ns) : delay_ns_(delay_ns) {
  if (!isatty(2) || !TermCanDraw()) return;
  state_.listening = true;
  state_.start_ns = NowNs();
  state_.width = TerminalWidth();
  state_.column = column < 0 ? kColumnUnknown : column;
  state_.wrapped = column >= state_.width;
  line_shown = 0;
  restart_at_cursor = 0;
  resized = 0;
  CatchStopSignals();
  // A job stopped by nohup or started in the background may have SIGTSTP
  // ignored; it stays so.
  struct sigaction tstp {};
  sigaction(SIGTSTP, nullptr, &tstp);
  if (tstp.sa_handler != SIG_IGN)
    Catch(SIGTSTP, OnTerminalStop, &old_tstp_);
  else
    old_tstp_ = tstp;
  Catch(SIGCONT, OnContinue, &old_cont_);
  Catch(SIGWINCH, OnResize, &old_winch_);
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  if (!state_.listening) return;
  {
    const std::lock_guard<std::mutex> hold(drawing_);
    const TerminalSignalsWait wait;
    // The erase is the only byte a background job could owe the terminal, and
    // it owes none: a line is never left shown there.
    EraseShownLine();
    sigaction(SIGTSTP, &old_tstp_, nullptr);
    sigaction(SIGCONT, &old_cont_, nullptr);
    sigaction(SIGWINCH, &old_winch_, nullptr);
  }
  state_ = State{};
}

}  // namespace faultmap
