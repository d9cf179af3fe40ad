#include "classify/icecaps.h"

#include <algorithm>
#include <vector>

#include "classify/sealevel.h"
#include "terrain/heightfield.h"
#include "terrain/stage_progress.h"

namespace faultmap {

std::int64_t FilledPixels = 0;

namespace {

constexpr std::int32_t kIce = 32;  // this value and all above are ice
constexpr std::int32_t kFirstLand = 16;
constexpr std::int32_t kLandToIce = 17;

inline std::int32_t Frozen(std::int32_t v) { return v < kFirstLand ? kIce : v + kLandToIce; }

// The fill works on vertical runs, which lie contiguous in the column-major
// raster. A region may hold every cell of the map, so pending runs wait in an
// explicit list instead of nested calls; the list keeps its room between fills
// so that the many small fills of a sweep do not allocate.
struct Seed {
  std::int32_t x, y;
};
std::vector<Seed> WorkList;

// Queues the first row of every stretch of OldColor within rows top..bottom of
// column x: each stretch belongs to the region through its lateral neighbours.
void QueueStretches(std::int32_t x, std::int32_t top, std::int32_t bottom, std::int32_t OldColor) {
  const std::int32_t* column = WorldMapArray + std::int64_t{x} * YRange;
  bool inside = false;
  for (std::int32_t y = top; y <= bottom; ++y) {
    const bool match = column[y] == OldColor;
    if (match && !inside) WorkList.push_back({x, y});
    inside = match;
  }
}

// Visits the cells of row y from left to right as a sweep does. Returns true
// when the sweep must end: the budget is exceeded, or no cell is left to freeze,
// after which no fill could start and the count could not change.
bool VisitRow(std::int32_t y, std::int64_t Threshold, std::int64_t& open) {
  for (std::int32_t x = 0; x < XRange; ++x) {
    if (open == 0) return true;
    const std::int32_t c = WorldMapArray[CellIndex(x, y)];
    if (c < kIce) {
      const std::int64_t before = FilledPixels;
      FloodFill4(x, y, c);
      open -= FilledPixels - before;
    }
    if (FilledPixels > Threshold) return true;
  }
  return false;
}

}  // namespace

void FloodFill4(int x, int y, int OldColor) {
  if (OldColor >= kIce || x < 0 || x >= XRange || y < 0 || y >= YRange) return;
  WorkList.clear();
  WorkList.push_back({x, y});
  while (!WorkList.empty()) {
    const Seed s = WorkList.back();
    WorkList.pop_back();
    std::int32_t* column = WorldMapArray + std::int64_t{s.x} * YRange;
    if (column[s.y] != OldColor) continue;
    // Going up stops at row 1, since no move leads from row 1 into row 0; a run
    // holds row 0 only when it starts there, and then it may go on down.
    std::int32_t top = s.y, bottom = s.y;
    while (top >= 2 && column[top - 1] == OldColor) --top;
    while (bottom + 1 < YRange && column[bottom + 1] == OldColor) ++bottom;
    for (std::int32_t r = top; r <= bottom; ++r) column[r] = Frozen(column[r]);
    FilledPixels += bottom - top + 1;

    const std::int32_t left = s.x == 0 ? XRange - 1 : s.x - 1;
    const std::int32_t right = s.x == XRange - 1 ? 0 : s.x + 1;
    QueueStretches(left, top, bottom, OldColor);
    if (right != left) QueueStretches(right, top, bottom, OldColor);
  }
}

void AddIceCaps(std::int32_t PercentIce) {
  const std::int64_t Threshold = PercentOfCells(PercentIce);
  const std::int64_t cells = CellCount();
  if (Threshold <= 0 || cells < Threshold) return;

  std::int64_t open = 0;
  for (std::int64_t i = 0; i < cells; ++i) open += WorldMapArray[i] < kIce;

  // Progress: each cap's share of its budget, the top cap first, once a row.
  const auto report = [Threshold](std::int64_t before) {
    ReportProgress(Stage::kIce, before + std::min(FilledPixels, Threshold), 2 * Threshold);
  };
  FilledPixels = 0;
  for (std::int32_t y = 0; y < YRange; ++y) {
    if (VisitRow(y, Threshold, open)) break;
    report(0);
  }
  // Each cap is measured by itself, and this one never starts in row 0.
  FilledPixels = 0;
  for (std::int32_t y = YRange - 1; y >= 1; --y) {
    if (VisitRow(y, Threshold, open)) break;
    report(Threshold);
  }
  std::vector<Seed>().swap(WorkList);
}

}  // namespace faultmap
