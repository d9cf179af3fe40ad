/*
 * Turns the shared map cases into benchmark arguments and measures peak memory in processes apart
 * from the benchmark's own. A job given as a function runs in a direct fork, which sends its
 * figures back through a pipe. A program is started by the launcher, forked during static
 * initialisation, which takes fixed-size requests on one pipe and answers on another. Replies
 * carry no identifier, so each request's reply must be read before the next request is sent.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace faultmap::bench {

void MapCaseArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "faults"});
  for (const MapCase& c : kMapCases) b->Args({c.width, c.height, c.faults});
}

// Relies on the argument order set by MapCaseArgs; a benchmark may add further arguments after
// these three.
MapCase CaseOf(const benchmark::State& state) {
  return {static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
          static_cast<std::int32_t>(state.range(2))};
}

namespace {

// Resident bytes now, from /proc/self/statm (second field, in pages).
std::int64_t ResidentBytes() {
  // Stays 0 if the file can't be opened or parsed, and the job is then charged with the whole
  // peak.
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(f);
  }
  return static_cast<std::int64_t>(pages) * sysconf(_SC_PAGESIZE);
}

}  // namespace

PeakMemory MeasureInChild(const std::function<void()>& job) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    PeakMemory m{};
    // Taken before the job because the fork already has resident pages of its own, which
    // ReportPeakMemory subtracts.
    m.start_bytes = ResidentBytes();
    job();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    m.peak_bytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
    const bool sent = write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    // Skips the exit handlers and the flushing of stdio buffers copied from the parent, which
    // would otherwise run twice.
    _exit(sent ? 0 : 1);
  }
  // With the parent's write end closed, the read below meets end of file if the child dies early,
  // instead of blocking forever.
  close(fds[1]);
  PeakMemory m{};
  const bool got = read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return m;
}

namespace {

// One request to the launcher: three paths, each ending in a NUL byte.
struct LaunchRequest {
  char program[PATH_MAX];
  char input[PATH_MAX];
  char dir[PATH_MAX];
};

// Loops because a pipe may deliver a large request in pieces. End of file also gives false, which
// is what ends ServeLaunches.
bool ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void ServeLaunches(int requests, int replies) {
  LaunchRequest request;
  while (ReadAll(requests, &request, sizeof request)) {
    ProgramRun run{-1, 0};
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(request.input, O_RDONLY);
      const int quiet = open("/dev/null", O_WRONLY);
      // The input is opened before chdir, so a relative input path is resolved against the
      // launcher's directory, but a relative program path against request.dir.
      if (in < 0 || quiet < 0 || dup2(in, 0) < 0 || dup2(quiet, 2) < 0) _exit(126);
      if (chdir(request.dir) != 0) _exit(126);
      execl(request.program, request.program, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
      // A program killed by signal 9 is reported as 137.
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      run.peak_bytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // in KiB
    }
    if (!WriteAll(replies, &run, sizeof run)) break;
  }
  _exit(0);
}

// Forked while this process is still small, before main; it ends when this
// process closes its end of the request pipe, at exit at the latest.
struct Launcher {
  int requests = -1, replies = -1;
  Launcher() {
    int to_launcher[2], from_launcher[2];
    if (pipe2(to_launcher, O_CLOEXEC) != 0 || pipe2(from_launcher, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      // If the launcher kept this write end, it would never see end of file on its own request
      // pipe.
      close(to_launcher[1]);
      close(from_launcher[0]);
      ServeLaunches(to_launcher[0], from_launcher[1]);
    }
    close(to_launcher[0]);
    close(from_launcher[1]);
    if (pid < 0) {
      close(to_launcher[1]);
      close(from_launcher[0]);
      return;
    }
    requests = to_launcher[1];
    replies = from_launcher[0];
  }
} launcher;

bool CopyPath(char (&to)[PATH_MAX], const char* from) {
  const std::size_t length = std::strlen(from);
  // The terminating NUL must fit too, so the longest path accepted is PATH_MAX - 1 bytes.
  if (length >= sizeof to) return false;
  std::memcpy(to, from, length + 1);
  return true;
}

}  // namespace

ProgramRun RunProgramMeasured(const char* program, const char* input_path, const char* dir) {
  LaunchRequest request{};
  ProgramRun run{-1, 0};
  if (launcher.requests < 0 || !CopyPath(request.program, program) ||
      !CopyPath(request.input, input_path) || !CopyPath(request.dir, dir)) {
    return run;
  }
  if (!WriteAll(launcher.requests, &request, sizeof request) ||
      !ReadAll(launcher.replies, &run, sizeof run)) {
    // A fresh value, since a failed read may have partly overwritten run.
    return ProgramRun{-1, 0};
  }
  return run;
}

void ReportPeakMemory(benchmark::State& state, const PeakMemory& m, std::int64_t budget_bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["peak_MiB"] = static_cast<double>(m.peak_bytes) / kMiB;
  state.counters["job_MiB"] = static_cast<double>(m.peak_bytes - m.start_bytes) / kMiB;
  // The budget is only shown beside the peak, not enforced.
  if (budget_bytes > 0) state.counters["budget_MiB"] = static_cast<double>(budget_bytes) / kMiB;
}

}  // namespace faultmap::bench
