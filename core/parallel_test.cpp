#include "core/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace faultmap {
namespace {

const std::vector<int>& ThreadCounts() {
  static const std::vector<int> counts = {1, 2, 3, 7, AvailableCores()};
  return counts;
}

TEST(ParallelFor, WorkersAreTheThreadCountCappedByTheTiles) {
  struct Case {
    int threads;
    std::int64_t tiles;
    int workers;
  };
  const Case cases[] = {
      {1, 100, 1}, {4, 100, 4}, {4, 3, 3},   {4, 1, 1},
      {4, 0, 1},   {0, 10, 1},  {-5, 10, 1}, {7, std::int64_t{1} << 40, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkersFor(c.threads, c.tiles), c.workers)
        << c.threads << " threads, " << c.tiles << " tiles";
  }
}

// The cores are the affinity mask's, not the machine's: a thread pinned to two
// cores sees two, whatever the machine has.
TEST(ParallelFor, AvailableCoresFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  }
  EXPECT_EQ(AvailableCores(), static_cast<int>(allowed.size()));
  for (std::size_t n = 1; n <= std::min<std::size_t>(2, allowed.size()); ++n) {
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &fewer);
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    EXPECT_EQ(AvailableCores(), static_cast<int>(n));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Each tile writes only its own slot, and each worker only its own scratch: what
// the threads wrote is all there once ParallelFor returns.
TEST(ParallelFor, EveryTileRunsOnceAtEveryThreadCount) {
  for (int count : ThreadCounts()) {
    for (std::int64_t tiles : {0, 1, 2, 5, 1000}) {
      SCOPED_TRACE(testing::Message() << count << " threads, " << tiles << " tiles");
      const int workers = WorkersFor(count, tiles);
      std::vector<int> runs(static_cast<std::size_t>(tiles), 0);
      std::vector<std::int64_t> sum_by_worker(static_cast<std::size_t>(workers), 0);
      std::atomic<int> bad_workers{0};
      ParallelFor(count, tiles, [&](std::int64_t tile, int worker) {
        if (worker < 0 || worker >= workers) {
          bad_workers.fetch_add(1);
          return;
        }
        ++runs[static_cast<std::size_t>(tile)];
        sum_by_worker[static_cast<std::size_t>(worker)] += tile;
      });
      EXPECT_EQ(bad_workers.load(), 0);
      std::int64_t sum = 0;
      for (std::int64_t s : sum_by_worker) sum += s;
      EXPECT_EQ(sum, tiles * (tiles - 1) / 2);
      EXPECT_EQ(std::vector<int>(static_cast<std::size_t>(tiles), 1), runs);
    }
  }
}

// Every tile once; the first `groups` tiles begin runs of consecutive tiles.
TEST(ParallelFor, TilesApartTakeEveryTileOnceStartingFarApart) {
  struct Case {
    std::int64_t tiles;
    int groups;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {{0, 3, {}},
                        {1, 4, {0}},
                        {5, 1, {0, 1, 2, 3, 4}},
                        {5, 0, {0, 1, 2, 3, 4}},
                        {6, 3, {0, 2, 4, 1, 3, 5}},
                        {7, 3, {0, 3, 6, 1, 4, 2, 5}},
                        {4, 9, {0, 1, 2, 3}}};
  for (const Case& c : cases) EXPECT_EQ(TilesApart(c.tiles, c.groups), c.want) << c.tiles;
  for (const std::int64_t tiles : {1, 2, 15, 16, 512, 513, 1000}) {
    for (const int groups : {1, 2, 3, 7, 15, 16}) {
      std::vector<std::int64_t> order = TilesApart(tiles, groups);
      ASSERT_EQ(order.size(), static_cast<std::size_t>(tiles));
      std::sort(order.begin(), order.end());
      for (std::int64_t t = 0; t < tiles; ++t) ASSERT_EQ(order[t], t) << tiles << " " << groups;
    }
  }
}

TEST(ParallelFor, AThrownErrorIsRethrownOnceEveryThreadHasStopped) {
  for (int count : ThreadCounts()) {
    SCOPED_TRACE(testing::Message() << count << " threads");
    constexpr std::int64_t kTiles = 200;
    std::vector<std::atomic<int>> runs(kTiles);
    std::atomic<bool> returned{false};
    std::atomic<int> after_return{0};
    EXPECT_THROW(ParallelFor(count, kTiles,
                             [&](std::int64_t tile, int) {
                               if (returned.load()) after_return.fetch_add(1);
                               runs[static_cast<std::size_t>(tile)].fetch_add(1);
                               if (tile == 3) throw std::runtime_error("tile 3");
                             }),
                 std::runtime_error);
    returned.store(true);
    EXPECT_EQ(after_return.load(), 0);
    EXPECT_EQ(runs[3].load(), 1);
    for (const std::atomic<int>& r : runs) EXPECT_LE(r.load(), 1);
  }
}

// With no thread to be had (the user may run no more processes), the caller's
// thread does every tile alone, at every thread count. In a child, whose user
// and limits cannot be taken back; its exit status says which step failed.
TEST(ParallelFor, ThreadsThatCannotStartLeaveEveryTileToTheCaller) {
  constexpr int kSkipped = 77;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root may start processes beyond any limit: the child becomes nobody first.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kSkipped);
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(kSkipped);
    try {
      for (int count : {2, 7, 64}) {
        constexpr std::int64_t kTiles = 1000;
        std::vector<int> runs(kTiles, 0);
        bool only_the_caller = true;
        ParallelFor(count, kTiles, [&](std::int64_t tile, int worker) {
          ++runs[static_cast<std::size_t>(tile)];
          if (worker != 0) only_the_caller = false;
        });
        if (!only_the_caller) _exit(1);
        if (runs != std::vector<int>(kTiles, 1)) _exit(2);
      }
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  if (WEXITSTATUS(wstatus) == kSkipped) GTEST_SKIP() << "cannot limit this user's processes";
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the step that failed";
}

}  // namespace
}  // namespace faultmap
