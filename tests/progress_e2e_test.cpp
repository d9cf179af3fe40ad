// The progress line through a real terminal: shown on long runs, gone at the end,
// and never a byte of it where standard error is not a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/run_binary.h"

namespace faultmap::testing {
namespace {

// Long enough to pass the progress line's quiet first second on any build.
const std::string kLongRun = "16384 8192 11 40000 60 10 long\n";

// A small terminal: enough of one to replay what the program writes (printable
// text, line ends, carriage return, save and restore cursor, erase to line end).
class Screen {
 public:
  explicit Screen(int width) : width_(width) {}

  // Returns false at a control sequence it does not know.
  bool Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char ch = bytes[i];
      if (ch == '\033') {
        if (i + 1 < bytes.size() && bytes[i + 1] == '7') {
          saved_ = {row_, col_};
          i += 1;
        } else if (i + 1 < bytes.size() && bytes[i + 1] == '8') {
          row_ = saved_.first;
          col_ = saved_.second;
          i += 1;
        } else if (bytes.compare(i, 3, "\033[K") == 0) {
          Line().resize(static_cast<std::size_t>(std::min(col_, width_)), ' ');
          i += 2;
        } else {
          return false;
        }
      } else if (ch == '\r') {
        col_ = 0;
      } else if (ch == '\n') {
        ++row_;
      } else {
        if (col_ >= width_) {  // the wrap waits for the next character
          ++row_;
          col_ = 0;
        }
        std::string& line = Line();
        if (line.size() <= static_cast<std::size_t>(col_)) line.resize(col_ + 1, ' ');
        line[col_++] = ch;
      }
    }
    return true;
  }

  std::string Text() const {
    std::string out;
    std::size_t last = lines_.size();
    while (last > 0 && Trimmed(lines_[last - 1]).empty()) --last;
    for (std::size_t r = 0; r < last; ++r) out += Trimmed(lines_[r]) + "\n";
    return out;
  }

 private:
  static std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string& Line() {
    if (lines_.size() <= static_cast<std::size_t>(row_)) lines_.resize(row_ + 1);
    return lines_[row_];
  }

  int width_;
  int row_ = 0, col_ = 0;
  std::pair<int, int> saved_{0, 0};
  std::vector<std::string> lines_;
};

// Runs the binary with standard error (and output) on a terminal of `width`
// columns and standard input from a pipe; returns all the terminal received.
// With `interrupt`, SIGINT goes to the child as soon as the line first shows.
std::string RunOnTerminal(const std::string& input, const std::filesystem::path& cwd, int width,
                          int* status, bool interrupt = false) {
  int in_pipe[2];
  EXPECT_EQ(pipe(in_pipe), 0);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(width);
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    close(in_pipe[0]);
    close(in_pipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // As a shell starts a program at a terminal, whatever ran these tests.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    execl(FAULTMAP_BINARY, "faultmap", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in_pipe[1]);
  std::string received;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (interrupt && received.find('%') != std::string::npos) {
        kill(pid, SIGINT);
        interrupt = false;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has gone
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return received;
}

TEST(ProgressEndToEnd, ALongRunShowsProgressAndLeavesTheScreenAsWithout) {
  // The prompts' 101 characters leave room for the bar at 200 columns and, once
  // wrapped, at 80 (column 21); at 130 only the share and the stage fit.
  for (int width : {80, 130, 200}) {
    SCOPED_TRACE(width);
    ScratchDir dir;
    int status = -1;
    const std::string received = RunOnTerminal(kLongRun, dir.path(), width, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(received.find('%'), std::string::npos) << "no progress was shown";
    // Which stages outlast the quiet first second depends on the machine; the last
    // one always does, since the earlier ones take longer than it.
    EXPECT_NE(received.find("writing the file"), std::string::npos);

    Screen with_progress(width), plain(width);
    ASSERT_TRUE(with_progress.Feed(received));
    std::string expected = kPrompts + "Map created, saved as long.GIF.\n";
    std::string crlf;  // the terminal turns each line end into CR LF
    for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(plain.Feed(crlf));
    EXPECT_EQ(with_progress.Text(), plain.Text());
  }
}

TEST(ProgressEndToEnd, AnInterruptedRunLeavesTheLineClean) {
  ScratchDir dir;
  int status = -1;
  const std::string received = RunOnTerminal(kLongRun, dir.path(), 200, &status, true);
  EXPECT_EQ(status, 130);
  Screen screen(200), plain(200);
  ASSERT_TRUE(screen.Feed(received));
  ASSERT_TRUE(plain.Feed(kPrompts));
  EXPECT_EQ(screen.Text(), plain.Text());
  EXPECT_EQ(dir.Listing(), "");
}

TEST(ProgressEndToEnd, NoLineWhereTooLittleRoomIsLeftAfterThePrompts) {
  // 101 characters of prompts on a line of 120 leave no room for a readable line.
  ScratchDir dir;
  int status = -1;
  const std::string received = RunOnTerminal(kLongRun, dir.path(), 120, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(received, kPrompts + "Map created, saved as long.GIF.\r\n");
}

TEST(ProgressEndToEnd, AShortRunShowsNothingExtra) {
  ScratchDir dir;
  int status = -1;
  const std::string received = RunOnTerminal("64 32 1 50 60 10 short\n", dir.path(), 80, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(received, kPrompts + "Map created, saved as short.GIF.\r\n");
}

TEST(ProgressEndToEnd, NoByteMoreOnAPipeOrAFile) {
  ScratchDir dir;
  const RunResult piped = RunBinary(kLongRun, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, kPrompts + "Map created, saved as long.GIF.\n");

  RunOptions options;
  options.input = kLongRun;
  options.cwd = dir.path();
  const std::string log = (dir.path() / "log").string();
  options.in_child = [log] {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  };
  const RunResult to_file = RunBinary(options);
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(ReadFile(log), kPrompts + "Map created, saved as long.GIF.\n");
}

}  // namespace
}  // namespace faultmap::testing
