// Work split over the cores. A stage cuts its work into tiles that write disjoint
// parts of the result (or reductions that the caller combines in tile order), so
// which thread takes which tile, and how many threads there are, never changes a
// byte of the result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace faultmap {

/// Every core this process may run on (its affinity mask), at least 1.
int AvailableCores();

/// Threads ParallelFor uses for `tiles` tiles with up to ThreadCount threads:
/// min(ThreadCount, tiles), at least 1 (a ThreadCount below 1 counts as 1).
int WorkersFor(int ThreadCount, std::int64_t tiles);

/// Runs work(tile, worker) once for every tile from 0 to tiles - 1 and returns when
/// all are done. Up to WorkersFor(ThreadCount, tiles) threads share the tiles, the caller's thread
/// among them, taking the next tile as they finish one; `worker` (0 to
/// WorkersFor(ThreadCount, tiles) - 1) names the thread, for scratch of its own. The threads
/// are started once per call, so a stage calls this once, not once per tile; a
/// thread that the system refuses to start is done without, the caller's
/// thread (worker 0) always working, so no tile may wait for another. If a
/// call of `work` throws, the tiles not yet started are skipped and the first
/// exception is rethrown here once every thread has stopped.
void ParallelFor(int ThreadCount, std::int64_t tiles,
                 const std::function<void(std::int64_t tile, int worker)>& work);

/// The tiles 0 to tiles - 1 in an order for ParallelFor that starts `groups`
/// threads far apart: cut into `groups` runs of consecutive tiles, the first
/// tile of every run, then the second of every run, and so on. A stage whose
/// tiles first touch a zeroed Block in order would otherwise have all its
/// threads fault on the same huge page at once, each waiting while one thread
/// has it zeroed; apart, the pages are zeroed side by side. Every tile appears
/// once; groups below 1 count as 1.
std::vector<std::int64_t> TilesApart(std::int64_t tiles, int groups);

}  // namespace faultmap
