#include "tests/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  if (!options.launcher.empty()) argv.push_back(const_cast<char*>(FAULTMAP_BINARY));
  std::vector<std::string> binary_args = options.args;
  for (std::string& a : binary_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* program = options.launcher.empty() ? FAULTMAP_BINARY : args[0].c_str();

  const pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    // As a shell starts a program in the foreground, whatever ran these tests.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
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

std::string ScratchDir::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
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
