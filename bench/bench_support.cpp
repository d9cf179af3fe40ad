#include "bench/bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace faultmap::bench {

void MapCaseArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "faults"});
  for (const MapCase& c : kMapCases) b->Args({c.width, c.height, c.faults});
}

MapCase CaseOf(const benchmark::State& state) {
  return {static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
          static_cast<std::int32_t>(state.range(2))};
}

namespace {

// Resident bytes now, from /proc/self/statm (second field, in pages).
std::int64_t ResidentBytes() {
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
    m.start_bytes = ResidentBytes();
    job();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    m.peak_bytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
    const bool sent = write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  PeakMemory m{};
  const bool got = read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return m;
}

void ReportPeakMemory(benchmark::State& state, const PeakMemory& m, std::int64_t budget_bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["peak_MiB"] = static_cast<double>(m.peak_bytes) / kMiB;
  state.counters["job_MiB"] = static_cast<double>(m.peak_bytes - m.start_bytes) / kMiB;
  if (budget_bytes > 0) state.counters["budget_MiB"] = static_cast<double>(budget_bytes) / kMiB;
}

}  // namespace faultmap::bench
