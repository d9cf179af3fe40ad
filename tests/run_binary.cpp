#include "tests/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace faultmap::testing {

namespace {
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}
}  // namespace

RunResult RunBinary(const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  Check(pipe2(in_pipe, O_CLOEXEC) == 0 && pipe2(out_pipe, O_CLOEXEC) == 0 &&
            pipe2(err_pipe, O_CLOEXEC) == 0,
        "pipe");
  // The argument list is ready before the fork: the child only execs.
  std::vector<std::string> args = options.launcher;
  if (args.empty()) args.push_back("faultmap");
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  for (std::string& a : args) argv.push_back(a.data());
  std::string binary = options.binary.empty() ? std::string(FAULTMAP_BINARY) : options.binary;
  if (!options.launcher.empty()) argv.push_back(binary.data());
  std::vector<std::string> binary_args = options.args;
  for (std::string& a : binary_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* program = options.launcher.empty() ? binary.c_str() : args[0].c_str();

  const pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    // As a shell starts a program in the foreground, whatever ran these tests.
    for (int sig :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ}) {
      signal(sig, SIG_DFL);
    }
    if (options.in_child) options.in_child();
    execv(program, argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The watcher runs beside the input and output loop: the child may be waiting
  // for its answers.
  std::thread watcher;
  if (options.on_start) watcher = std::thread(options.on_start, static_cast<int>(pid));

  // The child may stop reading early (an error, or input left unread), so the
  // input is written without blocking while both outputs are drained.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        const ssize_t n =
            write(in_fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
          (p.fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(p.fd);
          (p.fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (watcher.joinable()) watcher.join();
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

RunResult RunBinary(const std::string& input, const std::filesystem::path& cwd) {
  RunOptions options;
  options.input = input;
  options.cwd = cwd;
  return RunBinary(options);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "faultmap-test-XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken write permission away; give it back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Listing() const { return ListingOf(path_); }

std::string ListingOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace faultmap::testing

namespace faultmap::testing {

bool Screen::Feed(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\033') {
      if (bytes.compare(i, 2, "\0337") == 0) {
        saved_ = {row_ - top_, col_};
        i += 1;
      } else if (bytes.compare(i, 2, "\0338") == 0) {
        row_ = top_ + saved_.first;
        col_ = saved_.second;
        i += 1;
      } else if (bytes.compare(i, 2, "\033D") == 0) {  // index: down, keeping the column
        if (col_ >= width_) col_ = width_ - 1;
        Down();
        i += 1;
      } else if (bytes.compare(i, 2, "\033M") == 0) {  // reverse index: up, keeping it
        if (col_ >= width_) col_ = width_ - 1;
        if (row_ > top_) --row_;
        i += 1;
      } else if (bytes.compare(i, 3, "\033[K") == 0) {
        if (Line().size() > static_cast<std::size_t>(col_)) Line().resize(col_);
        i += 2;
      } else if (bytes.compare(i, 3, "\033[J") == 0) {
        if (Line().size() > static_cast<std::size_t>(col_)) Line().resize(col_);
        if (lines_.size() > static_cast<std::size_t>(row_) + 1) lines_.resize(row_ + 1);
        i += 2;
      } else {
        return false;
      }
    } else if (ch == '\r') {
      col_ = 0;
    } else if (ch == '\n') {
      Down();
      if (col_ >= width_) col_ = width_ - 1;
    } else {
      if (col_ >= width_) {  // the wrap waits for the next character
        Down();
        col_ = 0;
      }
      std::string& line = Line();
      if (line.size() <= static_cast<std::size_t>(col_)) line.resize(col_ + 1, ' ');
      line[col_++] = ch;
    }
  }
  return true;
}

void Screen::Resize(int width) {
  width_ = width;
  for (std::string& line : lines_) {
    if (line.size() > static_cast<std::size_t>(width)) line.resize(width);
  }
  // A cursor beyond the new edge waits at it, as in the wrap.
  if (col_ > width) col_ = width;
  if (saved_.second > width) saved_.second = width;
}

std::string Screen::Text() const {
  const auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::size_t last = lines_.size();
  while (last > 0 && trimmed(lines_[last - 1]).empty()) --last;
  std::string out;
  for (std::size_t r = 0; r < last; ++r) out += trimmed(lines_[r]) + "\n";
  return out;
}

// One row down; from the bottom row the screen scrolls up by one.
void Screen::Down() {
  ++row_;
  if (row_ >= top_ + height_) top_ = row_ - height_ + 1;
}

std::string& Screen::Line() {
  if (lines_.size() <= static_cast<std::size_t>(row_)) lines_.resize(row_ + 1);
  return lines_[row_];
}

std::string AsTerminalOutput(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

void TerminalControl::Resize(int width) {
  winsize size{};
  ioctl(master, TIOCGWINSZ, &size);
  size.ws_col = static_cast<unsigned short>(width);
  resizes.push_back({received, width});
  ioctl(master, TIOCSWINSZ, &size);
}

void TerminalControl::Go() {
  const char byte = 'g';
  Check(write(go_fd, &byte, 1) == 1, "write");
}

namespace {
int body_go_fd = -1;

// The stand-in shell: leads the terminal's session, starts the program in a
// process group of its own, and hands out its status as its own.
[[noreturn]] void RunShell(const TerminalOptions& options, int in_fd, int pid_fd, int start_fd) {
  // Typed-ahead answers are echoed by the terminal on its own time: the program
  // starts once the echo is on the screen.
  char byte = 0;
  while (read(start_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // From a background group, taking the terminal would stop this process.
    signal(SIGTTOU, SIG_IGN);
    if (options.foreground) tcsetpgrp(2, getpgrp());
    if (in_fd >= 0) dup2(in_fd, 0);
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    // As a shell starts a program, whatever ran these tests.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTOU, SIGTTIN, SIGQUIT}) {
      signal(sig, SIG_DFL);
    }
    if (options.term == nullptr) {
      unsetenv("TERM");
    } else {
      setenv("TERM", options.term, 1);
    }
    if (options.body) {
      const int status = options.body();
      std::fflush(nullptr);
      _exit(status);
    }
    execl(FAULTMAP_BINARY, "faultmap", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Both sides set the group, so that neither races the other.
  setpgid(pid, pid);
  if (options.foreground) tcsetpgrp(2, pid);
  const int id = pid;
  Check(write(pid_fd, &id, sizeof id) == static_cast<ssize_t>(sizeof id), "write");
  signal(SIGTTOU, SIG_IGN);
  int wstatus = 0;
  while (true) {
    if (waitpid(pid, &wstatus, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(125);
    }
    if (!WIFSTOPPED(wstatus)) break;
    tcsetpgrp(2, getpgrp());
    const char said[] = "\n[1]+  Stopped                 faultmap\n$ fg\nfaultmap\n";
    Check(write(2, said, sizeof said - 1) == static_cast<ssize_t>(sizeof said - 1), "write");
    tcsetpgrp(2, pid);
    kill(-pid, SIGCONT);
  }
  // The terminal may still be passing on the program's last bytes: the shell
  // keeps it open until the test has read them all.
  Check(write(pid_fd, "d", 1) == 1, "write");
  while (read(start_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
}
}  // namespace

void AwaitGo() {
  char byte = 0;
  while (read(body_go_fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

TerminalRun RunOnTerminal(const TerminalOptions& options) {
  int in_pipe[2] = {-1, -1}, pid_pipe[2], go_pipe[2], start_pipe[2];
  Check(pipe2(pid_pipe, O_CLOEXEC) == 0 && pipe2(go_pipe, O_CLOEXEC) == 0 &&
            pipe2(start_pipe, O_CLOEXEC) == 0,
        "pipe");
  if (!options.typed_ahead) Check(pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.width);
  size.ws_row = static_cast<unsigned short>(options.rows);
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, &size);
  Check(shell >= 0, "forkpty");
  if (shell == 0) {
    // Without the pipe's write end the program sees the end of its input.
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(go_pipe[1]);
    close(start_pipe[1]);
    body_go_fd = go_pipe[0];
    RunShell(options, in_pipe[0], pid_pipe[1], start_pipe[0]);
  }
  // Runs side by side on other threads must not keep this terminal open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  close(pid_pipe[1]);
  close(go_pipe[0]);
  close(start_pipe[0]);
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  TerminalControl control;
  control.master = master;
  control.go_fd = go_pipe[1];
  TerminalRun run;
  char buffer[4096];
  if (options.typed_ahead) {
    Check(write(master, options.input.data(), options.input.size()) ==
              static_cast<ssize_t>(options.input.size()),
          "write");
    const std::string echo = AsTerminalOutput(options.input);
    while (run.received.size() < echo.size()) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.received.append(buffer, static_cast<std::size_t>(n));
    }
  } else {
    Check(write(in_pipe[1], options.input.data(), options.input.size()) ==
              static_cast<ssize_t>(options.input.size()),
          "write");
    close(in_pipe[1]);
  }
  Check(write(start_pipe[1], "s", 1) == 1, "write");
  int id = -1;
  Check(read(pid_pipe[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id), "read");
  control.pid = id;
  bool program_done = false;
  while (true) {
    // Once the program has ended, a tenth of a second without a byte means the
    // terminal has passed on everything; then the shell may go.
    pollfd fds[2] = {{master, POLLIN, 0}, {pid_pipe[0], POLLIN, 0}};
    const int ready = poll(fds, program_done ? 1 : 2, program_done ? 100 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && start_pipe[1] >= 0) {
      // A byte, not the pipe's end: runs side by side may hold copies of it.
      Check(write(start_pipe[1], "r", 1) == 1, "write");
      close(start_pipe[1]);
      start_pipe[1] = -1;
      continue;
    }
    if (!program_done && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char done = 0;
      program_done = true;
      if (read(pid_pipe[0], &done, 1) != 1) program_done = true;
      continue;
    }
    if (ready == 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.received.append(buffer, static_cast<std::size_t>(n));
      control.received = run.received.size();
      if (options.on_output) options.on_output(run.received, control);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once every process on the terminal has gone
    }
  }
  close(master);
  close(go_pipe[1]);
  close(pid_pipe[0]);
  if (start_pipe[1] >= 0) close(start_pipe[1]);
  int wstatus = 0;
  while (waitpid(shell, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.resizes = control.resizes;
  return run;
}

std::string TerminalRun::ScreenText(int width, int rows) const {
  Screen screen(width, rows);
  std::size_t at = 0;
  for (const auto& [offset, new_width] : resizes) {
    if (!screen.Feed(received.substr(at, offset - at))) return "<unknown control sequence>";
    screen.Resize(new_width);
    at = offset;
  }
  if (!screen.Feed(received.substr(at))) return "<unknown control sequence>";
  return screen.Text();
}

}  // namespace faultmap::testing
