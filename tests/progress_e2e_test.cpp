// The progress line through a real terminal: shown on long runs, gone at the end,
// out of the way of job control and of a narrowed terminal, and never a byte of
// it where it cannot be drawn safely. One long run goes through the binary; the
// rest run the same run sequence in a process of their own with no quiet time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "driver/dialogue.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "tests/run_binary.h"

namespace faultmap::testing {
namespace {

// Long enough to pass the progress line's quiet first second on any build.
const std::string kLongRun = "16384 8192 11 40000 60 10 long\n";
// Long in work but light in memory, for what must never show.
const std::string kBusyRun = "4096 2048 11 320000 60 10 busy\n";
// A small map, for runs with no quiet time.
const std::string kSmallRun = "512 256 3 400 60 10 small\n";
// What the stand-in shell says when the program stops, as the terminal gets it.
const std::string kShell =
    AsTerminalOutput("\n[1]+  Stopped                 faultmap\n$ fg\nfaultmap\n");

// The program's limits with no quiet time before the line.
RunLimits Eager() {
  RunLimits limits;
  limits.progress_delay_ns = 0;
  return limits;
}

std::string Plain(const std::string& text, int width) {
  Screen screen(width);
  EXPECT_TRUE(screen.Feed(AsTerminalOutput(text)));
  return screen.Text();
}

// The run sequence in the program's process, with no quiet time, on `answers`
// from a pipe (or from the terminal when typed ahead).
std::function<int()> RunNow(const std::string& answers, bool from_terminal = false) {
  return [answers, from_terminal] {
    if (from_terminal) return RunDialogue(stdin, Eager());
    std::string copy = answers;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
    const int status = RunDialogue(in, Eager());
    std::fclose(in);
    return status;
  };
}

TEST(ProgressEndToEnd, HeavyALongRunSurvivesAStopAndANarrowingAndLeavesTheScreenAsWithout) {
  // The prompts' 101 characters wrap at 80 and leave the cursor at column 21.
  ScratchDir dir;
  TerminalOptions options;
  options.input = kLongRun;
  options.cwd = dir.path();
  options.width = 80;
  std::size_t stopped_at = std::string::npos;
  options.on_output = [&](const std::string& received, TerminalControl& control) {
    if (stopped_at == std::string::npos && received.find('%') != std::string::npos) {
      stopped_at = received.size();
      kill(control.pid, SIGTSTP);
    } else if (stopped_at != std::string::npos && control.resizes.empty() &&
               received.find('%', received.find(kShell)) != std::string::npos) {
      control.Resize(60);
    }
  };
  // On one core, so that the run lasts long enough to show its line and be
  // stopped: the program inherits the affinity of the thread that starts it.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const TerminalRun run = RunOnTerminal(options);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(run.status, 0);
  ASSERT_NE(stopped_at, std::string::npos) << "no progress was shown";
  ASSERT_NE(run.received.find(kShell), std::string::npos) << "the stop did not stop it";

  Screen plain(80);
  ASSERT_TRUE(plain.Feed(AsTerminalOutput(kPrompts) + kShell));
  if (!run.resizes.empty()) plain.Resize(60);
  ASSERT_TRUE(plain.Feed(AsTerminalOutput("Map created, saved as long.GIF.\n")));
  EXPECT_EQ(run.ScreenText(80), plain.Text());
}

// With options no prompt is written: the line stands at the start of the row.
TEST(ProgressEndToEnd, TheOptionsModeDrawsFromTheStartOfTheRow) {
  ScratchDir dir;
  TerminalOptions options;
  options.cwd = dir.path();
  options.width = 80;
  options.body = [] {
    std::vector<std::string> args = {"faultmap", "-x", "512", "-y", "256",      "-s",
                                     "3",        "-f", "400", "-o", "small.gif"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return faultmap::RunOptions(static_cast<int>(args.size()), argv.data(), Eager());
  };
  const TerminalRun run = RunOnTerminal(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.received.find("writing the file"), std::string::npos);
  EXPECT_EQ(run.ScreenText(80), Plain("Map created, saved as small.gif.\n", 80));
}

TEST(ProgressEndToEnd, TheLineFitsTheRoomAfterThePrompts) {
  struct Case {
    int width;
    bool bar;  // the bar fits, or only the share and the stage
  };
  // 101 characters of prompts: the bar fits at 200 and, wrapped, at 80.
  for (Case c : {Case{80, true}, Case{130, false}, Case{200, true}}) {
    SCOPED_TRACE(c.width);
    ScratchDir dir;
    TerminalOptions options;
    options.cwd = dir.path();
    options.width = c.width;
    options.body = RunNow(kSmallRun);
    const TerminalRun run = RunOnTerminal(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.received.find("writing the file"), std::string::npos);
    EXPECT_EQ(run.received.find(']') != std::string::npos, c.bar);
    EXPECT_EQ(run.ScreenText(c.width),
              Plain(kPrompts + "Map created, saved as small.GIF.\n", c.width));
  }
}

TEST(ProgressEndToEnd, NothingIsDrawnWhereItCannotBeDrawnSafely) {
  struct Case {
    const char* why;
    int width;
    const char* term;
    bool foreground;
  };
  const Case cases[] = {
      {"101 characters of prompts leave 18 columns", 120, "xterm", true},
      {"a dumb terminal", 200, "dumb", true},
      {"no TERM", 200, nullptr, true},
      {"an empty TERM", 200, "", true},
      {"a background job", 200, "xterm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    TerminalOptions options;
    options.cwd = dir.path();
    options.width = c.width;
    options.term = c.term;
    options.foreground = c.foreground;
    options.body = RunNow(kSmallRun);
    const TerminalRun run = RunOnTerminal(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.received, AsTerminalOutput(kPrompts + "Map created, saved as small.GIF.\n"));
  }
}

TEST(ProgressEndToEnd, TheBinaryDrawsNothingForADumbTerminalOrInTheBackground) {
  struct Case {
    const char* term;
    bool foreground;
  };
  const Case cases[] = {{"dumb", true}, {nullptr, true}, {"xterm", false}};
  // Side by side: each is long, and none waits for another.
  std::vector<std::future<TerminalRun>> runs;
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<ScratchDir>());
    TerminalOptions options;
    options.input = kBusyRun;
    options.cwd = dirs.back()->path();
    options.width = 200;
    options.term = c.term;
    options.foreground = c.foreground;
    runs.push_back(std::async(std::launch::async, [options] { return RunOnTerminal(options); }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].term == nullptr ? "no TERM" : cases[i].term);
    const TerminalRun run = runs[i].get();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.received, AsTerminalOutput(kPrompts + "Map created, saved as busy.GIF.\n"));
  }
}

TEST(ProgressEndToEnd, AnInterruptedRunLeavesTheLineClean) {
  ScratchDir dir;
  TerminalOptions options;
  options.cwd = dir.path();
  options.width = 200;
  options.body = RunNow("4096 2048 11 400000 60 10 stopped\n");
  bool sent = false;
  options.on_output = [&](const std::string& received, TerminalControl& control) {
    if (!sent && received.find('%') != std::string::npos) {
      kill(control.pid, SIGINT);
      sent = true;
    }
  };
  const TerminalRun run = RunOnTerminal(options);
  EXPECT_EQ(run.status, 130);
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.ScreenText(200), Plain(kPrompts, 200));
  EXPECT_EQ(dir.Listing(), "");
}

TEST(ProgressEndToEnd, WhereTheCursorIsUncertainTheLineHasARowOfItsOwn) {
  // Typed ahead, the answers are echoed before the prompts, and the cursor's
  // column is not known; on a terminal of three rows the cursor is on the bottom
  // one. At 101 columns the prompts fill their row and the cursor waits in the
  // wrap. Either way the line goes on the row below and the screen ends as
  // without it.
  struct Case {
    const char* why;
    int width, rows;
    bool typed_ahead;
    std::string screen;
  };
  const std::string message = "Map created, saved as small.GIF.\n";
  const Case cases[] = {
      {"typed ahead", 80, 24, true, Plain(kSmallRun + kPrompts + message, 80)},
      {"typed ahead, wide", 200, 24, true, Plain(kSmallRun + kPrompts + message, 200)},
      {"typed ahead, bottom row", 80, 3, true, Plain(kSmallRun + kPrompts + message, 80)},
      {"a full row", 101, 24, false, Plain(kPrompts + message, 101)},
      {"a full row, bottom row", 101, 1, false, Plain(kPrompts + message, 101)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    TerminalOptions options;
    options.cwd = dir.path();
    options.width = c.width;
    options.rows = c.rows;
    options.typed_ahead = c.typed_ahead;
    options.input = c.typed_ahead ? kSmallRun : "";
    options.body = RunNow(kSmallRun, c.typed_ahead);
    const TerminalRun run = RunOnTerminal(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.received.find('%'), std::string::npos);
    EXPECT_EQ(run.ScreenText(c.width, c.rows), c.screen);
  }
}

TEST(ProgressEndToEnd, TheBinaryWithTypedAheadAnswersLeavesTheScreenAsWithout) {
  // Long enough for the line on this machine (seen when it shows); the screen
  // must end as without it either way.
  ScratchDir dir;
  TerminalOptions options;
  options.cwd = dir.path();
  options.width = 80;
  options.rows = 3;
  options.typed_ahead = true;
  options.input = kBusyRun;
  const TerminalRun run = RunOnTerminal(options);
  EXPECT_EQ(run.status, 0);
  if (run.received.find('%') == std::string::npos) std::puts("(the line did not show)");
  EXPECT_EQ(run.ScreenText(80, 3),
            Plain(kBusyRun + kPrompts + "Map created, saved as busy.GIF.\n", 80));
}

// The line's own steps, in the program's process: prompts, a report, a change
// the test makes while the body waits, another report, the end.
std::function<int()> ScriptedLine(int column, bool stop_itself, int stop = SIGTSTP) {
  return [column, stop_itself, stop] {
    std::fputs(kPrompts.c_str(), stderr);
    ProgressLine line(column, 0);
    line.Draw(Stage::kFaults, 50, 100);
    if (stop_itself) {
      kill(getpid(), stop);
    } else {
      AwaitGo();
    }
    line.Draw(Stage::kFaults, 70, 100);
    line.Draw(Stage::kWriting, 10, 100);
    line.Stop();
    std::fputs("Map created, saved as m.GIF.\n", stderr);
    return 0;
  };
}

TEST(ProgressEndToEnd, ANarrowedTerminalLeavesNoDebris) {
  struct Case {
    const char* why;
    int from, to;
    bool own_row;  // the message ends up on a row of its own
  };
  const Case cases[] = {
      {"still room after the prompts", 200, 150, false},
      {"too little room left", 200, 110, false},
      {"cut into the prompts", 200, 90, true},
      {"wrapped prompts", 80, 70, true},
      {"wider", 130, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TerminalOptions options;
    options.width = c.from;
    options.body = ScriptedLine(static_cast<int>(kPrompts.size()), false);
    options.on_output = [&](const std::string& received, TerminalControl& control) {
      if (control.resizes.empty() && received.find('%') != std::string::npos) {
        control.Resize(c.to);
        control.Go();
      }
    };
    const TerminalRun run = RunOnTerminal(options);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.resizes.size(), 1u);
    Screen plain(c.from);
    ASSERT_TRUE(plain.Feed(AsTerminalOutput(kPrompts)));
    plain.Resize(c.to);
    ASSERT_TRUE(plain.Feed(
        AsTerminalOutput((c.own_row ? "\n" : "") + std::string("Map created, saved as m.GIF.\n"))));
    EXPECT_EQ(run.ScreenText(c.from), plain.Text());
  }
}

TEST(ProgressEndToEnd, AStopErasesTheLineAndTheContinueDrawsItWhereTheCursorIs) {
  TerminalOptions options;
  options.width = 200;
  options.body = ScriptedLine(static_cast<int>(kPrompts.size()), true);
  const TerminalRun run = RunOnTerminal(options);
  EXPECT_EQ(run.status, 0);
  const std::size_t shell = run.received.find(kShell);
  ASSERT_NE(shell, std::string::npos) << "the stop did not stop it";
  EXPECT_NE(run.received.find('%'), std::string::npos);
  EXPECT_NE(run.received.find("10% writing", shell), std::string::npos);
  Screen plain(200);
  ASSERT_TRUE(plain.Feed(AsTerminalOutput(kPrompts) + kShell +
                         AsTerminalOutput("Map created, saved as m.GIF.\n")));
  EXPECT_EQ(run.ScreenText(200), plain.Text());
}

TEST(ProgressEndToEnd, AfterAStopItCouldNotSeeTheShellsLinesStay) {
  // SIGSTOP cannot be caught: the line stays while the program is stopped, and
  // erasing it afterwards by the saved position would wipe the shell's lines.
  TerminalOptions options;
  options.width = 200;
  options.body = ScriptedLine(static_cast<int>(kPrompts.size()), true, SIGSTOP);
  const TerminalRun run = RunOnTerminal(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.received.find("10% writing", run.received.find(kShell)), std::string::npos);
  Screen plain(200);
  ASSERT_TRUE(plain.Feed(AsTerminalOutput(kPrompts + " [##########..........]  50% faults") +
                         kShell + AsTerminalOutput("Map created, saved as m.GIF.\n")));
  EXPECT_EQ(run.ScreenText(200), plain.Text());
}

TEST(ProgressEndToEnd, ReportsFromEveryThreadDrawOneCleanLine) {
  for (int threads : {1, 2, 3, 7, AvailableCores()}) {
    SCOPED_TRACE(threads);
    TerminalOptions options;
    options.width = 200;
    options.body = [threads] {
      std::fputs(kPrompts.c_str(), stderr);
      ProgressLine line(static_cast<int>(kPrompts.size()), 0);
      const ProgressFn listener = line.Listener();
      for (Stage stage : {Stage::kFaults, Stage::kSeaLevel, Stage::kIce, Stage::kWriting}) {
        ParallelFor(threads, 4000, [&](std::int64_t tile, int) { listener(stage, tile, 4000); });
      }
      line.Stop();
      std::fputs("Map created, saved as m.GIF.\n", stderr);
      return 0;
    };
    const TerminalRun run = RunOnTerminal(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.received.find("writing the file"), std::string::npos);
    EXPECT_EQ(run.ScreenText(200), Plain(kPrompts + "Map created, saved as m.GIF.\n", 200));
  }
}

TEST(ProgressEndToEnd, AShortRunShowsNothingExtra) {
  ScratchDir dir;
  TerminalOptions options;
  options.input = "64 32 1 50 60 10 short\n";
  options.cwd = dir.path();
  const TerminalRun run = RunOnTerminal(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.received, AsTerminalOutput(kPrompts + "Map created, saved as short.GIF.\n"));
}

TEST(ProgressEndToEnd, NoByteMoreOnAPipeOrAFile) {
  ScratchDir dir, file_dir;
  auto piped = std::async(std::launch::async, [&] { return RunBinary(kBusyRun, dir.path()); });

  RunOptions options;
  options.input = kBusyRun;
  options.cwd = file_dir.path();
  const std::string log = (file_dir.path() / "log").string();
  options.in_child = [log] {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  };
  const RunResult to_file = RunBinary(options);
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(ReadFile(log), kPrompts + "Map created, saved as busy.GIF.\n");
  const RunResult through_pipe = piped.get();
  EXPECT_EQ(through_pipe.status, 0);
  EXPECT_EQ(through_pipe.err, kPrompts + "Map created, saved as busy.GIF.\n");
}

}  // namespace
}  // namespace faultmap::testing
