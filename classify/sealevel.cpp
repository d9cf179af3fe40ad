#include "classify/sealevel.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include "terrain/heightfield.h"
#include "terrain/stage_progress.h"

// Arithmetic widths. Heights are 32-bit but their span MaxZ - MinZ + 1 can reach
// 2^32, so every difference and product below is formed in 64 bits:
// 30 (h - MinZ + 1) and 15 (h - MinZ) stay below 2^37, the sea level's product
// (MaxZ - MinZ + 1) j below 2^40, and the sea level itself may lie far above
// MaxZ (j = 256). Every quotient is of two non-negative numbers, so the
// truncating division is the floor that the class and colour formulas want.

namespace faultmap {

std::int64_t Histogram[256];

namespace {
constexpr std::int32_t kClasses = 30;
constexpr std::int32_t kShades = 15;
constexpr std::int32_t kFirstLand = 16;

// The fast stage's table holds one byte per height of MinZ..MaxZ, first the
// class and then the colour index. Its memory budget; beyond it, or where the
// range has more heights than the raster has cells, the table would cost more
// than it saves, and the cells are computed one by one.
constexpr std::int64_t kTableBudgetBytes = std::int64_t{8} << 20;

// Counts the cells of each class into Histogram. Neighbouring cells mostly share
// a class, and an increment of a counter in memory waits for the one before it:
// spread over 16 interleaved sets of counters, the increments of a run of equal
// classes overlap (four sets measured three times slower on a real map).
constexpr int kCounterSets = 16;

void CountClasses(const std::uint8_t* table, std::int32_t MinZ, std::int32_t MaxZ,
                  std::int64_t cells) {
  std::int64_t partial[kCounterSets][kClasses + 2] = {};
  const auto entry = [&](std::int64_t i) {
    return table[std::int64_t{std::clamp(WorldMapArray[i], MinZ, MaxZ)} - MinZ];
  };
  std::int64_t i = 0;
  for (; i + kCounterSets <= cells; i += kCounterSets) {
    for (int k = 0; k < kCounterSets; ++k) ++partial[k][entry(i + k)];
  }
  for (; i < cells; ++i) ++partial[0][entry(i)];
  for (int j = 0; j <= kClasses + 1; ++j) {
    for (int k = 0; k < kCounterSets; ++k) Histogram[j] += partial[k][j];
  }
}
}  // namespace

std::int64_t PercentOfCells(std::int32_t Percent) {
  // A 32-bit percentage times two 32-bit sides stays below 2^94. For a GIF's
  // sides (up to 65535) the budget fits 64 bits; the clamp only matters for
  // larger sides, where the nearest 64-bit value still compares with every cell
  // count as the true budget would.
  __extension__ typedef __int128 Wide;
  const Wide budget = Wide{Percent} * CellCount() / 100;
  return static_cast<std::int64_t>(std::clamp<Wide>(
      budget, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

std::int32_t HeightClass(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ) {
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  return static_cast<std::int32_t>(kClasses * (std::int64_t{h} - MinZ + 1) / span) + 1;
}

std::int32_t SeaLevelClass(std::int64_t W) {
  std::int64_t Count = 0;
  std::int32_t j = 0;
  for (; j < static_cast<std::int32_t>(std::size(Histogram)); ++j) {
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

void ClassifyWorldMap(std::int32_t PercentWater, std::int32_t MinZ, std::int32_t MaxZ) {
  if (MaxZ < MinZ) {
    ClassifyWorldMapLiteral(PercentWater, MinZ, MaxZ);
    return;
  }
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  const std::int64_t cells = CellCount();
  std::unique_ptr<std::uint8_t[]> table;
  if (span <= kTableBudgetBytes && span <= cells)
    table.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(span)]);
  if (table == nullptr) {
    ClassifyWorldMapLiteral(PercentWater, MinZ, MaxZ);
    return;
  }

  // Both tables take their entries from the literal formulas: only the number of
  // times each is evaluated changes.
  for (std::int64_t k = 0; k < span; ++k) {
    table[k] =
        static_cast<std::uint8_t>(HeightClass(static_cast<std::int32_t>(MinZ + k), MinZ, MaxZ));
  }
  std::fill(std::begin(Histogram), std::end(Histogram), 0);
  CountClasses(table.get(), MinZ, MaxZ, cells);
  const std::int64_t Threshold = SeaLevel(SeaLevelClass(PercentOfCells(PercentWater)), MinZ, MaxZ);
  for (std::int64_t k = 0; k < span; ++k) {
    table[k] = static_cast<std::uint8_t>(
        ColourIndex(static_cast<std::int32_t>(MinZ + k), Threshold, MinZ, MaxZ));
  }
  ReportProgress(Stage::kSeaLevel, cells, 2 * cells);
  // In bands of cells, so the progress line can follow a large map.
  constexpr std::int64_t kBand = std::int64_t{1} << 22;
  for (std::int64_t band = 0; band < cells; band += kBand) {
    const std::int64_t end = std::min(cells, band + kBand);
    for (std::int64_t i = band; i < end; ++i) {
      WorldMapArray[i] = table[std::int64_t{std::clamp(WorldMapArray[i], MinZ, MaxZ)} - MinZ];
    }
    ReportProgress(Stage::kSeaLevel, cells + end, 2 * cells);
  }
}

void ClassifyWorldMapLiteral(std::int32_t PercentWater, std::int32_t MinZ, std::int32_t MaxZ) {
  std::fill(std::begin(Histogram), std::end(Histogram), 0);
  if (MaxZ < MinZ) return;
  const std::int64_t cells = CellCount();
  // A height outside the range would index past the histogram; the height field
  // never leaves one, but the clamp keeps a stray cell from writing out of bounds.
  const auto height = [&](std::int64_t i) { return std::clamp(WorldMapArray[i], MinZ, MaxZ); };

  for (std::int64_t i = 0; i < cells; ++i) ++Histogram[HeightClass(height(i), MinZ, MaxZ)];
  const std::int64_t Threshold = SeaLevel(SeaLevelClass(PercentOfCells(PercentWater)), MinZ, MaxZ);
  for (std::int64_t i = 0; i < cells; ++i) {
    WorldMapArray[i] = ColourIndex(height(i), Threshold, MinZ, MaxZ);
  }
}

}  // namespace faultmap
