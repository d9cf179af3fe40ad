/*
 * Checks how many workers a loop gets, that its tiles each run exactly once, and that an exception
 * thrown in a tile reaches the caller. The worker count follows the global ThreadCount, so the
 * tests set it through ScopedThreadCount before calling WorkersFor or ParallelFor. Scratch sized
 * by WorkersFor fits only a loop run under the same setting.
 */
#include "terrain/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace faultmap {
namespace {

// Sets ThreadCount for one test and puts the old value back.
class ScopedThreadCount {
 public:
  // The old value is saved before the body overwrites it.
  explicit ScopedThreadCount(int count) : saved_(ThreadCount) { ThreadCount = count; }
  ~ScopedThreadCount() { ThreadCount = saved_; }
  // A copy would write the saved value back a second time, perhaps over a newer setting.
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  int saved_;
};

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
  // Counts below 1 act as one thread, and no tiles still means one worker. The 2^40 row needs the
  // cap taken in 64 bits: cut to 32 bits, that count would be 0.
  const Case cases[] = {
      {1, 100, 1}, {4, 100, 4}, {4, 3, 3},   {4, 1, 1},
      {4, 0, 1},   {0, 10, 1},  {-5, 10, 1}, {7, std::int64_t{1} << 40, 7},
  };
  for (const Case& c : cases) {
    ScopedThreadCount threads(c.threads);
    EXPECT_EQ(WorkersFor(c.tiles), c.workers) << c.threads << " threads, " << c.tiles << " tiles";
  }
  EXPECT_GE(AvailableCores(), 1);
}

// Each tile writes only its own slot, and each worker only its own scratch: what
// the threads wrote is all there once ParallelFor returns.
TEST(ParallelFor, EveryTileRunsOnceAtEveryThreadCount) {
  for (int count : ThreadCounts()) {
    for (std::int64_t tiles : {0, 1, 2, 5, 1000}) {
      SCOPED_TRACE(testing::Message() << count << " threads, " << tiles << " tiles");
      ScopedThreadCount threads(count);
      const int workers = WorkersFor(tiles);
      std::vector<int> runs(static_cast<std::size_t>(tiles), 0);
      std::vector<std::int64_t> sum_by_worker(static_cast<std::size_t>(workers), 0);
      std::atomic<int> bad_workers{0};
      ParallelFor(tiles, [&](std::int64_t tile, int worker) {
        // A bad index would write outside sum_by_worker, so it is only counted, atomically since
        // several threads may get here.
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
      // Five tiles must add up to 5 * 4 / 2 = 10. Two threads sharing a worker index could lose an
      // addition and fall short.
      EXPECT_EQ(sum, tiles * (tiles - 1) / 2);
      EXPECT_EQ(std::vector<int>(static_cast<std::size_t>(tiles), 1), runs);
    }
  }
}

TEST(ParallelFor, AThrownErrorIsRethrownOnceEveryThreadHasStopped) {
  for (int count : ThreadCounts()) {
    SCOPED_TRACE(testing::Message() << count << " threads");
    ScopedThreadCount threads(count);
    constexpr std::int64_t kTiles = 200;
    std::vector<std::atomic<int>> runs(kTiles);
    std::atomic<bool> returned{false};
    std::atomic<int> after_return{0};
    EXPECT_THROW(ParallelFor(kTiles,
                             [&](std::int64_t tile, int) {
                               // The flag is set only once ParallelFor has thrown, so a tile that
                               // sees it has outlived the call.
                               if (returned.load()) after_return.fetch_add(1);
                               runs[static_cast<std::size_t>(tile)].fetch_add(1);
                               if (tile == 3) throw std::runtime_error("tile 3");
                             }),
                 std::runtime_error);
    returned.store(true);
    EXPECT_EQ(after_return.load(), 0);
    EXPECT_EQ(runs[3].load(), 1);
    // Tiles not yet started when tile 3 throws may be skipped, so 0 runs is allowed but 2 is not.
    for (const std::atomic<int>& r : runs) EXPECT_LE(r.load(), 1);
  }
}

}  // namespace
}  // namespace faultmap
