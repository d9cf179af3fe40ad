// The packing's two steps for the classification to share: the raster's cells
// narrowed into bytes in place, each through a function of its own, and those
// column-ordered bytes transposed into the row-ordered IndexMap.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/parallel.h"
#include "core/raster.h"

namespace faultmap {

/// Writes byte_of(cell i) to byte i of the raster's block for every cell i, in
/// place: byte i lands on cell i / 4, which has been read by then. After a first
/// stretch done in order (a 64th of the map, at least 4096 cells) the rest goes
/// in rounds that quadruple what is done, each spread over up to ThreadCount
/// threads: cells a to 4a - 1 write only over cells read in an earlier round.
/// reached(n) hears from the calling thread (worker 0) only, with the cells
/// that every thread has finished; whatever it throws ends the narrowing.
template <typename ByteOf, typename Reached>
void NarrowCells(const Raster& raster, int ThreadCount, const ByteOf& byte_of,
                 const Reached& reached) {
  const std::int64_t cells = raster.CellCount();
  const std::int32_t* const from = raster.WorldMapArray;
  auto* const bytes = reinterpret_cast<std::uint8_t*>(raster.WorldMapArray);
  std::int64_t done = std::min(cells, std::max<std::int64_t>(cells / 64, 4096));
  for (std::int64_t i = 0; i < done; ++i) bytes[i] = byte_of(from[i]);
  if (done == 0) return;
  reached(done);
  // A band from cell s on covers at most 3 s cells (a round ends at four times
  // its start), so its bytes end where its cells begin: the two are apart.
  constexpr std::int64_t kBand = std::int64_t{1} << 18;
  std::atomic<std::int64_t> finished{done};
  while (done < cells) {
    const std::int64_t end = std::min(cells, 4 * done);
    const std::int64_t first = done;
    ParallelFor(ThreadCount, (end - first + kBand - 1) / kBand, [&](std::int64_t band, int worker) {
      const std::int64_t start = first + band * kBand;
      const std::int64_t count = std::min(kBand, end - start);
      const std::int32_t* __restrict in = from + start;
      std::uint8_t* __restrict out = bytes + start;
      // A copy of its own, which the byte stores cannot be taken to change,
      // keeps the function's state in registers.
      const ByteOf local = byte_of;
      for (std::int64_t i = 0; i < count; ++i) out[i] = local(in[i]);
      const std::int64_t total = finished.fetch_add(count) + count;
      if (worker == 0) reached(total);
    });
    done = end;
  }
}

/// Moves the column-ordered bytes at the start of the raster's block (cell i at
/// byte i) into the row-ordered IndexMap right after them, in bands of rows over
/// up to ThreadCount threads. Sets raster.IndexMap (null for an empty raster)
/// and returns it.
std::uint8_t* TransposeIntoIndexMap(Raster& raster, int ThreadCount);

}  // namespace faultmap
