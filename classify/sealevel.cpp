#include "classify/sealevel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "classify/indexmap.h"
#include "classify/narrow.h"
#include "classify/palette.h"
#include "core/parallel.h"

// Arithmetic widths. Heights are 32-bit but their span MaxZ - MinZ + 1 can reach
// 2^32, so every difference and product below is formed in 64 bits:
// 30 (h - MinZ + 1) and 15 (h - MinZ) stay below 2^37, the sea level's product
// (MaxZ - MinZ + 1) j below 2^40, and the sea level itself may lie far above
// MaxZ (j = 256). Every quotient is of two non-negative numbers, so the
// truncating division is the floor that the class and colour formulas want.

namespace faultmap {

namespace {
constexpr std::int32_t kClasses = 30;
constexpr std::int32_t kShades = 15;

// The fast stage's table holds one byte per height of MinZ..MaxZ, first the
// class entry and then the colour index. Its memory budget; beyond it, or where the
// range has more heights than the raster has cells, the table would cost more
// than it saves, and the cells are computed one by one.
constexpr std::int64_t kTableBudgetBytes = std::int64_t{8} << 20;

// A cell's entry in the fast stage's count: its class, plus kOnEdge when its
// height lies exactly on the lower edge of that class, 30 (h - MinZ + 1) ==
// (MaxZ - MinZ + 1) (class - 1). The sea level at the upper edge of class j
// floods every cell of the classes up to j and, of class j + 1, exactly those
// on its edge; so the water is known from the counts, and the rewrite of the
// cells, which a count would slow by a fifth, need not count it.
constexpr std::uint8_t kOnEdge = 32;
constexpr int kEntries = 2 * kOnEdge;
static_assert(kClasses + 1 < kOnEdge, "a class must leave the edge bit free");

// Counts the entries of cells begin..end-1 into `counts`. Neighbouring cells
// mostly share a class, and an increment of a counter in memory waits for the
// one before it: spread over 16 interleaved sets of counters, the increments of
// a run of equal classes overlap (four sets measured three times slower on a
// real map).
constexpr int kCounterSets = 16;
using EntryCounts = std::array<std::int64_t, kEntries>;

template <typename EntryOf>
void CountEntries(const std::int32_t* WorldMapArray, const EntryOf& entry_of, std::int32_t MinZ,
                  std::int32_t MaxZ, std::int64_t begin, std::int64_t end, EntryCounts& counts) {
  std::int64_t partial[kCounterSets][kEntries] = {};
  const auto entry = [&](std::int64_t i) {
    return entry_of(std::clamp(WorldMapArray[i], MinZ, MaxZ));
  };
  std::int64_t i = begin;
  for (; i + kCounterSets <= end; i += kCounterSets) {
    for (int k = 0; k < kCounterSets; ++k) ++partial[k][entry(i + k)];
  }
  for (; i < end; ++i) ++partial[0][entry(i)];
  for (int e = 0; e < kEntries; ++e) {
    std::int64_t sum = 0;
    for (int k = 0; k < kCounterSets; ++k) sum += partial[k][e];
    counts[e] = sum;
  }
}

// Sets table[k] = entry(k) for k from 0 to span - 1, over the cores when the
// table is long enough to repay starting them.
template <typename Entry>
void FillTable(int ThreadCount, std::uint8_t* table, std::int64_t span, const Entry& entry) {
  constexpr std::int64_t kChunk = std::int64_t{1} << 16;
  const auto fill = [&](std::int64_t chunk, int) {
    const std::int64_t end = std::min(span, (chunk + 1) * kChunk);
    for (std::int64_t k = chunk * kChunk; k < end; ++k) table[k] = entry(k);
  };
  if (span <= kChunk) {
    fill(0, 0);
  } else {
    ParallelFor(ThreadCount, (span + kChunk - 1) / kChunk, fill);
  }
}

// Tiles of cells for the two passes over the raster: never below 2^16 cells, so
// that a tile repays its start, and never more than 1024, so that their counts
// stay small. Neither bound changes a result: the counts are summed in tile order.
std::int64_t TileCells(std::int64_t cells) {
  return std::max<std::int64_t>(std::int64_t{1} << 16, (cells + 1023) / 1024);
}
}  // namespace

std::int64_t PercentOfCells(std::int32_t Percent, std::int64_t cells) {
  // A 32-bit percentage times a 64-bit count stays below 2^94. For a GIF's
  // sides (up to 65535) the budget fits 64 bits; the clamp only matters for
  // larger sides, where the nearest 64-bit value still compares with every cell
  // count as the true budget would.
  __extension__ typedef __int128 Wide;
  const Wide budget = Wide{Percent} * cells / 100;
  return static_cast<std::int64_t>(std::clamp<Wide>(
      budget, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

std::int32_t HeightClass(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ) {
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  return static_cast<std::int32_t>(kClasses * (std::int64_t{h} - MinZ + 1) / span) + 1;
}

std::int32_t SeaLevelClass(const std::array<std::int64_t, 256>& Histogram, std::int64_t W) {
  std::int64_t Count = 0;
  std::int32_t j = 0;
  for (; j < static_cast<std::int32_t>(Histogram.size()); ++j) {
    Count += Histogram[j];
    if (Count > W) break;
  }
  return j;
}

std::int64_t SeaLevel(std::int32_t j, std::int32_t MinZ, std::int32_t MaxZ) {
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  return MinZ + span * j / kClasses;
}

std::int32_t ColourIndex(std::int32_t h, std::int64_t Threshold, std::int32_t MinZ,
                         std::int32_t MaxZ) {
  if (h < Threshold) {
    return static_cast<std::int32_t>(kShades * (std::int64_t{h} - MinZ) / (Threshold - MinZ)) + 1;
  }
  // With the sea level at MaxZ the land band has no width: its only height, the
  // sea level itself, takes the first land index.
  const std::int64_t band = MaxZ - Threshold;
  if (band == 0) return kFirstLand;
  return static_cast<std::int32_t>(kShades * (h - Threshold) / band) + kFirstLand;
}

namespace {

// The entry of height h (MinZ <= h <= MaxZ) in the fast stage's count.
std::uint8_t ClassEntry(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ) {
  const std::int32_t c = HeightClass(h, MinZ, MaxZ);
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  const bool on_edge = kClasses * (std::int64_t{h} - MinZ + 1) == span * (c - 1);
  return static_cast<std::uint8_t>(c | (on_edge ? kOnEdge : 0));
}

// What the stage does with the cells once the sea level is known: rewrites
// them with their colour indices, or writes the indices straight into the
// packed map.
enum class Output { kCells, kIndexMap };

// The stage over the cores, with entry_of(h) for the ClassEntry of a height and
// colour_for(Threshold) giving the function of a height that is its colour
// index: per-tile counts summed in tile order, then the rewrite in tiles, or
// the narrowing and transposition of PackIndexMap with the colour index taken
// on the way.
template <typename EntryOf, typename ColourFor>
Classification ClassifyInTiles(Raster& raster, std::int32_t PercentWater, HeightRange range,
                               const RunContext& context, Output output, const EntryOf& entry_of,
                               const ColourFor& colour_for, const HeightCounts* heights) {
  const std::int32_t MinZ = range.MinZ, MaxZ = range.MaxZ;
  std::int32_t* const WorldMapArray = raster.WorldMapArray;
  const int ThreadCount = context.ThreadCount;
  const std::int64_t cells = raster.CellCount();
  const std::int64_t tile = TileCells(cells);
  const std::int64_t tiles = (cells + tile - 1) / tile;
  std::vector<EntryCounts> counts;
  if (heights != nullptr) {
    // Each height's cells go to its entry at once: integer sums, the same
    // totals as the count over the cells.
    EntryCounts& sum = counts.emplace_back();
    for (std::size_t k = 0; k < heights->Counts.size(); ++k) {
      sum[entry_of(static_cast<std::int32_t>(MinZ + static_cast<std::int64_t>(k)))] +=
          heights->Counts[k];
    }
  } else {
    counts.resize(static_cast<std::size_t>(tiles));
    ParallelFor(ThreadCount, tiles, [&](std::int64_t t, int) {
      CountEntries(WorldMapArray, entry_of, MinZ, MaxZ, t * tile, std::min(cells, (t + 1) * tile),
                   counts[static_cast<std::size_t>(t)]);
    });
  }
  Classification found;
  std::array<std::int64_t, kOnEdge> on_edge{};
  for (const EntryCounts& c : counts) {
    for (int e = 0; e < kEntries; ++e) {
      found.Histogram[e % kOnEdge] += c[e];
      if (e >= kOnEdge) on_edge[e % kOnEdge] += c[e];
    }
  }

  const std::int32_t j = SeaLevelClass(found.Histogram, PercentOfCells(PercentWater, cells));
  found.SeaLevelClass = j;
  found.Threshold = SeaLevel(j, MinZ, MaxZ);
  for (std::int32_t c = 0; c <= std::min(j, kClasses + 1); ++c)
    found.WaterCells += found.Histogram[c];
  if (j + 1 < kOnEdge) found.WaterCells += on_edge[j + 1];
  const auto colour_of = colour_for(found.Threshold);
  context.Report(Stage::kSeaLevel, cells, 2 * cells);
  if (output == Output::kIndexMap) {
    // Only the low byte of an index is packed, and every index fits in it.
    NarrowCells(
        raster, ThreadCount,
        [colour_of, MinZ, MaxZ](std::int32_t h) {
          return static_cast<std::uint8_t>(colour_of(std::clamp(h, MinZ, MaxZ)));
        },
        [&](std::int64_t narrowed) {
          context.Report(Stage::kSeaLevel, cells + narrowed, 2 * cells);
        });
    TransposeIntoIndexMap(raster, ThreadCount);
  } else {
    // The listener hears only from the calling thread (worker 0), of the cells
    // that every thread has finished.
    std::atomic<std::int64_t> finished{0};
    ParallelFor(ThreadCount, tiles, [&](std::int64_t t, int worker) {
      const std::int64_t begin = t * tile, end = std::min(cells, begin + tile);
      for (std::int64_t i = begin; i < end; ++i) {
        WorldMapArray[i] = colour_of(std::clamp(WorldMapArray[i], MinZ, MaxZ));
      }
      const std::int64_t total = finished.fetch_add(end - begin) + (end - begin);
      if (worker == 0) context.Report(Stage::kSeaLevel, cells + total, 2 * cells);
    });
  }
  // Other threads may finish the last tiles after the caller's last report.
  context.Report(Stage::kSeaLevel, 2 * cells, 2 * cells);
  return found;
}

// ClassifyWorldMap with its cells put out as `output` says.
Classification Classify(Raster& raster, std::int32_t PercentWater, HeightRange range,
                        const RunContext& context, Output output, const HeightCounts* heights) {
  const std::int32_t MinZ = range.MinZ, MaxZ = range.MaxZ;
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  if (heights != nullptr) {
    std::int64_t total = 0;
    for (const std::int64_t n : heights->Counts) total += n;
    if (heights->MinZ != MinZ || static_cast<std::int64_t>(heights->Counts.size()) != span ||
        total != raster.CellCount())
      heights = nullptr;
  }
  std::unique_ptr<std::uint8_t[]> table;
  if (span <= kTableBudgetBytes && span <= raster.CellCount())
    table.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(span)]);
  if (table == nullptr) {
    return ClassifyInTiles(
        raster, PercentWater, range, context, output,
        [=](std::int32_t h) { return ClassEntry(h, MinZ, MaxZ); },
        [=](std::int64_t Threshold) {
          return [=](std::int32_t h) { return ColourIndex(h, Threshold, MinZ, MaxZ); };
        },
        heights);
  }

  // Both tables take their entries from the literal formulas: only the number of
  // times each is evaluated changes.
  std::uint8_t* const entries = table.get();
  const int ThreadCount = context.ThreadCount;
  FillTable(ThreadCount, entries, span, [=](std::int64_t k) {
    return ClassEntry(static_cast<std::int32_t>(MinZ + k), MinZ, MaxZ);
  });
  return ClassifyInTiles(
      raster, PercentWater, range, context, output,
      [=](std::int32_t h) { return entries[std::int64_t{h} - MinZ]; },
      [=](std::int64_t Threshold) {
        FillTable(ThreadCount, entries, span, [=](std::int64_t k) {
          return static_cast<std::uint8_t>(
              ColourIndex(static_cast<std::int32_t>(MinZ + k), Threshold, MinZ, MaxZ));
        });
        return [=](std::int32_t h) { return std::int32_t{entries[std::int64_t{h} - MinZ]}; };
      },
      heights);
}

}  // namespace

Classification ClassifyWorldMap(Raster& raster, std::int32_t PercentWater, HeightRange range,
                                const RunContext& context) {
  if (range.MaxZ < range.MinZ) return ClassifyWorldMapLiteral(raster, PercentWater, range);
  return Classify(raster, PercentWater, range, context, Output::kCells, nullptr);
}

Classification ClassifyIntoIndexMap(Raster& raster, std::int32_t PercentWater, HeightRange range,
                                    const RunContext& context, const HeightCounts* counts) {
  if (range.MaxZ < range.MinZ) {
    const Classification found = ClassifyWorldMapLiteral(raster, PercentWater, range);
    PackIndexMap(raster, context.ThreadCount);
    return found;
  }
  return Classify(raster, PercentWater, range, context, Output::kIndexMap, counts);
}

Classification ClassifyWorldMapLiteral(Raster& raster, std::int32_t PercentWater,
                                       HeightRange range) {
  const std::int32_t MinZ = range.MinZ, MaxZ = range.MaxZ;
  std::int32_t* const WorldMapArray = raster.WorldMapArray;
  const std::int64_t cells = raster.CellCount();
  Classification found;
  const std::int64_t W = PercentOfCells(PercentWater, cells);
  if (MaxZ < MinZ) {
    // No cell is counted or rewritten; the class and sea level are still the
    // search's and the formula's, over the empty histogram.
    found.SeaLevelClass = SeaLevelClass(found.Histogram, W);
    found.Threshold = SeaLevel(found.SeaLevelClass, MinZ, MaxZ);
    return found;
  }
  // A height outside the range would index past the histogram; the height field
  // never leaves one, but the clamp keeps a stray cell from writing out of bounds.
  const auto height = [&](std::int64_t i) { return std::clamp(WorldMapArray[i], MinZ, MaxZ); };

  for (std::int64_t i = 0; i < cells; ++i) ++found.Histogram[HeightClass(height(i), MinZ, MaxZ)];
  found.SeaLevelClass = SeaLevelClass(found.Histogram, W);
  found.Threshold = SeaLevel(found.SeaLevelClass, MinZ, MaxZ);
  for (std::int64_t i = 0; i < cells; ++i) {
    WorldMapArray[i] = ColourIndex(height(i), found.Threshold, MinZ, MaxZ);
    found.WaterCells += WorldMapArray[i] < kFirstLand;
  }
  return found;
}

}  // namespace faultmap
