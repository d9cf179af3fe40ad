#include "driver/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/interrupt.h"
#include "terrain/stage_progress.h"

namespace faultmap {

namespace {

// The line is drawn after saving the cursor (ESC 7) and erased by restoring it
// (ESC 8) and clearing to the end of the line, which works wherever the cursor
// stood, also right after a prompt.
constexpr char kSave[] = "\0337";
constexpr char kErase[] = "\0338\033[K";
constexpr std::int64_t kDelayNs = 1'000'000'000;  // quiet for short runs
constexpr std::int64_t kRedrawNs = 250'000'000;   // a few updates a second at most

struct State {
  bool listening = false;
  bool shown = false;
  std::int64_t start_ns = 0;
  std::int64_t drawn_ns = 0;
  std::size_t room = 0;  // characters that fit after the cursor without wrapping
  Stage stage = Stage::kFaults;
  int percent = -1;
} state;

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

void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void OnProgress(Stage stage, std::int64_t done, std::int64_t total) {
  const std::int64_t now = NowNs();
  if (now - state.start_ns < kDelayNs) return;
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  if (state.shown && stage == state.stage &&
      (percent == state.percent || now - state.drawn_ns < kRedrawNs)) {
    return;
  }
  // A bar of 20 steps, then the stage and its share: " [#######.............]  35% faults";
  // where that does not fit, the share and the stage alone.
  char share[40];
  std::snprintf(share, sizeof share, " %3d%% %s", percent, StageName(stage));
  const int filled = percent / 5;
  std::string text = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(20 - filled), '.') + "]" + share;
  if (text.size() > state.room) text = share;
  Put((state.shown ? std::string(kErase) : std::string(kSave)) + text);
  if (!state.shown) WriteOnStop(kErase);
  state.shown = true;
  state.stage = stage;
  state.percent = percent;
  state.drawn_ns = now;
}

// Erases the line but goes on listening; it is drawn again at the next report.
void ClearLine() {
  if (!state.shown) return;
  Put(kErase);
  WriteOnStop(nullptr);
  state.shown = false;
}

}  // namespace

void StartProgress(int column) {
  if (!isatty(2)) return;
  int width = 80;
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  const int used = column % width;
  // Too little room for the share and the longest stage name: stay quiet rather
  // than wrap.
  if (width - used - 1 < static_cast<int>(sizeof " 100% writing the file" - 1)) return;
  state = State{};
  state.listening = true;
  state.start_ns = NowNs();
  state.room = static_cast<std::size_t>(width - used - 1);
  CatchStopSignals();
  progress_hook = OnProgress;
  progress_clear_hook = ClearLine;
}

void StopProgress() {
  if (!state.listening) return;
  progress_hook = nullptr;
  progress_clear_hook = nullptr;
  ClearLine();
  state = State{};
}

}  // namespace faultmap
