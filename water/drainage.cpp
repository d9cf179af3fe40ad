#include "water/drainage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/parallel.h"

namespace faultmap {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kMaxSide = 65535;
// The queues hold cells as 32 bits: the largest map has fewer cells than that.
static_assert(std::int64_t{kMaxSide} * kMaxSide <= std::int64_t{UINT32_MAX});
using Cell = std::uint32_t;

// Directions beside 0-7 and kOutlet while the drainage is worked out: a land
// cell the flood has not reached yet, and one it has reached that has no
// direction yet (a cell of a flat or a depression after the D8 pass).
constexpr std::uint8_t kUnreached = 0xFF;
constexpr std::uint8_t kNoFlow = 0xFE;

// The marks of `lake` before the lakes are numbered: -1 a cell of a flat (dry,
// without a direction), -2 a flat's cell that its lower edge's search has
// reached, -3 a cell being gathered into a depression.
constexpr std::int32_t kFlat = -1;
constexpr std::int32_t kFlatReached = -2;
constexpr std::int32_t kGathering = -3;

// Rows per tile of the parts that split.
constexpr std::int64_t kBand = 16;

// The cell one step in direction d from (x, y) of a map X x Y, -1 where it
// leads nowhere (the header's seam and pole rules).
std::int64_t StepFrom(std::int64_t X, std::int64_t Y, std::int64_t x, std::int64_t y, int d) {
  std::int64_t nx = x + kDirectionDx[d], ny = y + kDirectionDy[d];
  if (ny < 0 || ny >= Y) {
    if (X % 2 != 0 && kDirectionDx[d] < 0) return -1;
    nx += X / 2;
    ny = y;
  }
  nx %= X;
  if (nx < 0) nx += X;
  const std::int64_t n = ny * X + nx;
  return n == y * X + x ? -1 : n;
}

// The map's shape: its neighbour steps and the inverse lengths of each step.
struct Grid {
  std::int32_t X = 0, Y = 0;
  std::int64_t N = 0;
  std::int64_t offset[8] = {};  // a step's change of index away from the seam and the poles
  // Per row: 1 / the length of an east-west step and of a diagonal one; a
  // north-south step is 1.
  std::vector<double> inverse_ew, inverse_diagonal;
  std::vector<double> area;  // per row: CellArea

  Grid(std::int32_t columns, std::int32_t rows)
      : X(columns), Y(rows), N(std::int64_t{columns} * rows) {
    for (int d = 0; d < 8; ++d) offset[d] = kDirectionDx[d] + std::int64_t{kDirectionDy[d]} * X;
    inverse_ew.resize(Y);
    inverse_diagonal.resize(Y);
    area.resize(Y);
    for (std::int32_t y = 0; y < Y; ++y) {
      area[y] = CellArea(y, X, Y);
      const double ew = 2.0 * Y * RowCos(y) / X;
      inverse_ew[y] = 1.0 / ew;
      inverse_diagonal[y] = 1.0 / std::sqrt(1.0 + ew * ew);
    }
  }

  // cos(latitude of row y's centre), as the sine of its colatitude taken from
  // the nearer pole, where it is small and exact.
  double RowCos(std::int32_t y) const {
    const double from_pole = std::min(y + 0.5, Y - y - 0.5);
    return std::sin(from_pole * kPi / Y);
  }

  // 1 / the length of a step in direction d from row y.
  double InverseLength(std::int32_t y, int d) const {
    if (d == 2 || d == 6) return 1.0;
    if (d == 0 || d == 4) return inverse_ew[y];
    return inverse_diagonal[y];
  }

  // True when every step from (x, y) is a plain change of index by offset[d].
  bool Interior(std::int64_t x, std::int64_t y) const {
    return x > 0 && x < X - 1 && y > 0 && y < Y - 1;
  }

  std::int64_t Step(std::int64_t x, std::int64_t y, int d) const { return StepFrom(X, Y, x, y, d); }

  // Calls f(n, d) for each cell n a step from cell c = (x, y), in the order of
  // the directions; a cell reached by two directions (on a narrow map) only
  // for the first, so that a neighbour is never counted twice.
  template <typename F>
  void ForNeighbours(std::int64_t c, std::int64_t x, std::int64_t y, F&& f) const {
    if (Interior(x, y)) {
      for (int d = 0; d < 8; ++d) f(c + offset[d], d);
      return;
    }
    std::int64_t seen[8];
    int count = 0;
    for (int d = 0; d < 8; ++d) {
      const std::int64_t n = Step(x, y, d);
      if (n < 0 || std::find(seen, seen + count, n) != seen + count) continue;
      seen[count++] = n;
      f(n, d);
    }
  }
  template <typename F>
  void ForNeighbours(std::int64_t c, F&& f) const {
    const std::int64_t y = RowOf(c);
    ForNeighbours(c, c - y * X, y, f);
  }

  // The row of cell c, by a 32-bit division, which every index allows and
  // which costs a fraction of a 64-bit one.
  std::int64_t RowOf(std::int64_t c) const {
    return static_cast<std::uint32_t>(c) / static_cast<std::uint32_t>(X);
  }

  // The cell that cell n drains into by direction d (0-7), -1 for none.
  std::int64_t Receiver(std::int64_t n, std::uint8_t d) const {
    if (d >= 8) return -1;
    const std::int64_t y = RowOf(n), x = n - y * X;
    if (Interior(x, y)) return n + offset[d];
    return Step(x, y, d);
  }

  // True when n, reached from c by direction d, drains into c by `direction`.
  bool DrainsInto(std::int64_t n, std::uint8_t direction, std::int64_t c, int d) const {
    if (direction >= 8) return false;
    const std::int64_t y = RowOf(n), x = n - y * X;
    // A step that lands off the seam and the poles was a plain one, so the
    // way back is the opposite direction.
    if (Interior(x, y)) return direction == ((d + 4) & 7);
    return Step(x, y, direction) == c;
  }

  // The direction from n to its neighbour c.
  int DirectionTo(std::int64_t n, std::int64_t c) const {
    const std::int64_t y = RowOf(n), x = n - y * X;
    for (int d = 0; d < 8; ++d) {
      if (Step(x, y, d) == c) return d;
    }
    throw std::logic_error("drainage: a neighbour that is not a neighbour both ways");
  }
};

// Splits the rows into bands for ParallelFor; work(y) for each row.
template <typename F>
void ForRows(const Grid& g, int threads, F&& work) {
  ParallelFor(threads, (g.Y + kBand - 1) / kBand, [&](std::int64_t band, int) {
    const std::int64_t end = std::min<std::int64_t>(g.Y, (band + 1) * kBand);
    for (std::int64_t y = band * kBand; y < end; ++y) work(y);
  });
}

// The cells c = (x, y) for which keep(c, x, y) holds, in the order of their
// index, looked for on up to `threads` threads; keep may only read.
template <typename F>
std::vector<Cell> Collect(const Grid& g, int threads, F&& keep) {
  const std::int64_t bands = (g.Y + kBand - 1) / kBand;
  std::vector<std::vector<Cell>> found(static_cast<std::size_t>(bands));
  ParallelFor(threads, bands, [&](std::int64_t band, int) {
    const std::int64_t end = std::min<std::int64_t>(g.Y, (band + 1) * kBand);
    for (std::int64_t y = band * kBand; y < end; ++y) {
      for (std::int64_t x = 0, c = y * g.X; x < g.X; ++x, ++c) {
        if (keep(c, x, y)) found[band].push_back(static_cast<Cell>(c));
      }
    }
  });
  std::size_t total = 0;
  for (const std::vector<Cell>& cells : found) total += cells.size();
  std::vector<Cell> all;
  all.reserve(total);
  for (std::vector<Cell>& cells : found) {
    all.insert(all.end(), cells.begin(), cells.end());
    cells = {};
  }
  return all;
}

void Check(const DrainageInput& input) {
  if (input.X < 1 || input.X > kMaxSide || input.Y < 1 || input.Y > kMaxSide) {
    throw std::invalid_argument("drainage: sides out of range");
  }
  const auto cells = static_cast<std::size_t>(std::int64_t{input.X} * input.Y);
  if (input.heights.size() != cells || input.outlet.size() != cells) {
    throw std::invalid_argument("drainage: heights or outlets not of the map's size");
  }
  for (const float h : input.heights) {
    if (!std::isfinite(h)) throw std::invalid_argument("drainage: a height that is not finite");
  }
  if (!input.weight.empty() && input.weight.size() != cells) {
    throw std::invalid_argument("drainage: weights not of the map's size");
  }
  for (const float w : input.weight) {
    if (!(std::isfinite(w) && w >= 0.0f)) {
      throw std::invalid_argument("drainage: a weight that is negative or not finite");
    }
  }
}

// The flood's open cells, lowest first, then by index: a total order, so the
// sequence of cells taken is fixed. A cell is a 64-bit key, its height's bits
// turned to an unsigned number in the order of the heights above its index.
// The flood only ever adds cells above the last it took, which lets a radix
// heap (Ahuja, Mehlhorn, Orlin and Tarjan 1990) keep them: bucket b holds the
// keys whose highest bit that differs from the last key taken is bit b - 1,
// and only when the last one is taken is the lowest bucket split.
class OpenCells {
 public:
  static std::uint64_t Key(float height, std::int64_t cell) {
    std::uint32_t bits;
    const float h = height == 0.0f ? 0.0f : height;  // -0 is 0
    std::memcpy(&bits, &h, sizeof bits);
    bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return std::uint64_t{bits} << 32 | static_cast<std::uint64_t>(cell);
  }
  static Cell CellOf(std::uint64_t key) { return static_cast<Cell>(key); }

  bool empty() const { return size_ == 0; }
  // A key above the last taken.
  void push(std::uint64_t key) {
    buckets_[BucketOf(key)].push_back(key);
    ++size_;
  }
  std::uint64_t pop() {
    if (buckets_[0].empty()) {
      int b = 1;
      while (buckets_[b].empty()) ++b;
      std::vector<std::uint64_t>& split = buckets_[b];
      last_ = *std::min_element(split.begin(), split.end());
      for (const std::uint64_t key : split) buckets_[BucketOf(key)].push_back(key);
      split.clear();
    }
    const std::uint64_t key = buckets_[0].back();
    buckets_[0].pop_back();
    --size_;
    return key;
  }

 private:
  int BucketOf(std::uint64_t key) const {
    return key == last_ ? 0 : 64 - std::countl_zero(key ^ last_);
  }
  std::vector<std::uint64_t> buckets_[65];
  std::uint64_t last_ = 0;
  std::size_t size_ = 0;
};

// The improved priority flood (Barnes, Lehman and Mulla 2014): from the land
// beside the water, each cell's neighbours not yet reached are raised to its
// level at least; those it raises (or that are level with it) are a pit, taken
// from a plain queue before the open cells, since nothing below their level
// remains. `filled` comes in as the heights; `direction` as kOutlet for the
// water and kUnreached for the land, and goes out kNoFlow for every land cell.
void Flood(const Grid& g, const std::uint8_t* outlet, std::int64_t sink, std::vector<float>& filled,
           std::vector<std::uint8_t>& direction, int threads) {
  const auto is_water = [&](std::int64_t n) { return outlet[n] != 0 || n == sink; };
  OpenCells open;
  for (const Cell c : Collect(g, threads, [&](std::int64_t c, std::int64_t x, std::int64_t y) {
         if (is_water(c)) return false;
         bool coast = false;
         g.ForNeighbours(c, x, y, [&](std::int64_t n, int) { coast = coast || is_water(n); });
         return coast;
       })) {
    direction[c] = kNoFlow;
    open.push(OpenCells::Key(filled[c], c));
  }
  std::vector<Cell> pit;
  std::size_t taken = 0;
  for (;;) {
    std::int64_t c;
    if (taken < pit.size()) {
      c = pit[taken++];
    } else {
      pit.clear();
      taken = 0;
      if (open.empty()) break;
      c = OpenCells::CellOf(open.pop());
    }
    const float level = filled[c];
    g.ForNeighbours(c, [&](std::int64_t n, int) {
      if (direction[n] != kUnreached) return;
      direction[n] = kNoFlow;
      if (filled[n] <= level) {
        filled[n] = level;
        pit.push_back(static_cast<Cell>(n));
      } else {
        open.push(OpenCells::Key(filled[n], n));
      }
    });
  }
}

// D8 on the filled heights: a cell beside the water drains into it (the water
// cell it falls to most steeply, by the heights themselves); any other into its
// steepest lower neighbour; one with none is left kNoFlow.
void SteepestDescent(const Grid& g, const DrainageInput& input, std::int64_t sink,
                     const std::vector<float>& filled, std::vector<std::uint8_t>& direction,
                     int threads) {
  const std::uint8_t* outlet = input.outlet.data();
  const float* heights = input.heights.data();
  ForRows(g, threads, [&](std::int64_t y) {
    for (std::int64_t x = 0, c = y * g.X; x < g.X; ++x, ++c) {
      if (outlet[c] != 0 || c == sink) continue;
      const double here = filled[c];
      int best = -1;
      double steepest = 0.0;
      bool coast = false;
      g.ForNeighbours(c, x, y, [&](std::int64_t n, int d) {
        if (outlet[n] == 0 && n != sink) return;
        const double slope = (heights[c] - static_cast<double>(heights[n])) *
                             g.InverseLength(static_cast<std::int32_t>(y), d);
        if (!coast || slope > steepest) best = d, steepest = slope;
        coast = true;
      });
      if (!coast) {
        g.ForNeighbours(c, x, y, [&](std::int64_t n, int d) {
          if (filled[n] >= filled[c]) return;
          const double slope =
              (here - filled[n]) * g.InverseLength(static_cast<std::int32_t>(y), d);
          if (best < 0 || slope > steepest) best = d, steepest = slope;
        });
      }
      direction[c] = best < 0 ? kNoFlow : static_cast<std::uint8_t>(best);
    }
  });
}

// The lakes. Every cell left without a direction lies on a flat at its filled
// level. Those that reach a cell with a direction (the flat's lower edge)
// through cells that were not raised are dry flats (kFlat); of the others each
// connected set holds raised cells, and is a lake if its area is more than
// lake_min, else a flat too. A lake's cells are given directions breadth first
// from its outlet, so that they all lead there.
std::vector<Lake> FindLakes(const Grid& g, const DrainageInput& input, double lake_min,
                            const std::vector<float>& filled, std::vector<std::uint8_t>& direction,
                            std::vector<std::int32_t>& lake, int threads) {
  const float* heights = input.heights.data();
  const auto dry = [&](std::int64_t c) { return filled[c] == heights[c]; };
  // The cells of the dry flats, breadth first from those beside the lower edge.
  std::vector<Cell> queue =
      Collect(g, threads, [&](std::int64_t c, std::int64_t x, std::int64_t y) {
        if (direction[c] != kNoFlow || !dry(c)) return false;
        bool edge = false;
        g.ForNeighbours(c, x, y, [&](std::int64_t n, int) {
          edge = edge || (direction[n] < 8 && filled[n] == filled[c]);
        });
        return edge;
      });
  for (const Cell c : queue) lake[c] = kFlat;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::int64_t c = queue[i];
    g.ForNeighbours(c, [&](std::int64_t n, int) {
      if (direction[n] == kNoFlow && lake[n] == 0 && filled[n] == filled[c] && dry(n)) {
        lake[n] = kFlat;
        queue.push_back(static_cast<Cell>(n));
      }
    });
  }
  queue = {};

  std::vector<Lake> lakes;
  std::vector<Cell> cells;
  for (std::int64_t start = 0; start < g.N; ++start) {
    if (direction[start] != kNoFlow || lake[start] != 0) continue;
    // The depression: its cells, breadth first, and its area in that order.
    cells.assign(1, static_cast<Cell>(start));
    lake[start] = kGathering;
    const float level = filled[start];
    double area = 0.0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::int64_t c = cells[i];
      area += g.area[g.RowOf(c)];
      g.ForNeighbours(c, [&](std::int64_t n, int) {
        if (direction[n] == kNoFlow && lake[n] == 0 && filled[n] == level) {
          lake[n] = kGathering;
          cells.push_back(static_cast<Cell>(n));
        }
      });
    }
    if (!(area > lake_min)) {
      for (const Cell c : cells) lake[c] = kFlat;
      continue;
    }
    const auto id = static_cast<std::int32_t>(lakes.size() + 1);
    for (const Cell c : cells) lake[c] = id;
    // The outlet: the lowest-numbered cell beside the rest of its level, which
    // is dry flat or the flat's lower edge.
    std::sort(cells.begin(), cells.end());
    std::int64_t out = -1;
    int out_direction = -1;
    for (const Cell c : cells) {
      g.ForNeighbours(c, [&](std::int64_t n, int d) {
        if (out_direction >= 0 || lake[n] > 0 || filled[n] != level) return;
        if (lake[n] == kFlat || direction[n] < 8) out_direction = d;
      });
      if (out_direction >= 0) {
        out = c;
        break;
      }
    }
    if (out < 0) throw std::logic_error("drainage: a lake without an outlet");
    lakes.push_back({level, static_cast<std::int64_t>(cells.size()), area, out});
    direction[out] = static_cast<std::uint8_t>(out_direction);
    cells.assign(1, static_cast<Cell>(out));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::int64_t c = cells[i];
      g.ForNeighbours(c, [&](std::int64_t n, int) {
        if (lake[n] == id && direction[n] == kNoFlow) {
          direction[n] = static_cast<std::uint8_t>(g.DirectionTo(n, c));
          cells.push_back(static_cast<Cell>(n));
        }
      });
    }
  }

  // Numbered in the order of their outlets.
  std::vector<std::int32_t> order(lakes.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::int32_t a, std::int32_t b) { return lakes[a].outlet < lakes[b].outlet; });
  std::vector<std::int32_t> number(lakes.size());
  std::vector<Lake> sorted(lakes.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    number[order[k]] = static_cast<std::int32_t>(k + 1);
    sorted[k] = lakes[order[k]];
  }
  ForRows(g, threads, [&](std::int64_t y) {
    for (std::int64_t c = y * g.X, end = c + g.X; c < end; ++c) {
      if (lake[c] > 0) lake[c] = number[lake[c] - 1];
    }
  });
  return sorted;
}

// Directions over the flats (Barnes, Lehman and Mulla 2014, "An efficient
// assignment of drainage direction over flat surfaces"): each flat cell's
// distance in steps from the flat's higher edge (hd, 0 on a flat without one)
// and from its lower edge (ld), combined as 2 ld - hd, fall strictly from
// every cell to one of its neighbours, so D8 on them leads toward lower ground
// and away from higher. (Their FlatHeight - hd differs from -hd by a constant
// of each flat, which no slope inside the flat sees.) `mask` holds the values
// as whole numbers, exact in a double.
void DrainFlats(const Grid& g, const std::vector<float>& filled,
                std::vector<std::uint8_t>& direction, std::vector<std::int32_t>& lake,
                std::vector<double>& mask, int threads) {
  const auto level_with = [&](std::int64_t n, std::int64_t c) { return filled[n] == filled[c]; };
  // Breadth first, a ring of cells at a time, so that each ring's distance is known.
  std::vector<Cell> next;
  std::vector<Cell> ring = Collect(g, threads, [&](std::int64_t c, std::int64_t x, std::int64_t y) {
    if (lake[c] != kFlat) return false;
    bool higher = false;
    g.ForNeighbours(c, x, y,
                    [&](std::int64_t n, int) { higher = higher || filled[n] > filled[c]; });
    return higher;
  });
  for (const Cell c : ring) mask[c] = 1.0;
  for (double distance = 2.0; !ring.empty(); distance += 1.0) {
    next.clear();
    for (const Cell c : ring) {
      g.ForNeighbours(c, [&](std::int64_t n, int) {
        if (lake[n] == kFlat && mask[n] == 0.0 && level_with(n, c)) {
          mask[n] = distance;
          next.push_back(static_cast<Cell>(n));
        }
      });
    }
    ring.swap(next);
  }

  ring = Collect(g, threads, [&](std::int64_t c, std::int64_t x, std::int64_t y) {
    if (lake[c] != kFlat) return false;
    bool lower = false;
    g.ForNeighbours(c, x, y, [&](std::int64_t n, int) {
      lower = lower || (lake[n] == 0 && direction[n] < 8 && level_with(n, c));
    });
    return lower;
  });
  for (const Cell c : ring) {
    mask[c] = 2.0 - mask[c];
    lake[c] = kFlatReached;
  }
  for (double distance = 2.0; !ring.empty(); distance += 1.0) {
    next.clear();
    for (const Cell c : ring) {
      g.ForNeighbours(c, [&](std::int64_t n, int) {
        if (lake[n] == kFlat && level_with(n, c)) {
          mask[n] = 2.0 * distance - mask[n];
          lake[n] = kFlatReached;
          next.push_back(static_cast<Cell>(n));
        }
      });
    }
    ring.swap(next);
  }
  ring = {};
  next = {};

  // A cell beside the lower edge drains onto its nearest cell there; any other
  // down the steepest fall of the combined distances. Only `lake` says which
  // neighbour is which here, so the rows split.
  ForRows(g, threads, [&](std::int64_t y) {
    for (std::int64_t x = 0, c = y * g.X; x < g.X; ++x, ++c) {
      if (lake[c] == kFlat) throw std::logic_error("drainage: a flat without a lower edge");
      if (lake[c] != kFlatReached) continue;
      int edge = -1, best = -1;
      double nearest = 0.0, steepest = 0.0;
      g.ForNeighbours(c, x, y, [&](std::int64_t n, int d) {
        if (!level_with(n, c)) return;
        const double inverse = g.InverseLength(static_cast<std::int32_t>(y), d);
        if (lake[n] == 0 && direction[n] < 8) {
          if (edge < 0 || inverse > nearest) edge = d, nearest = inverse;
        } else if (lake[n] == kFlatReached && mask[n] < mask[c]) {
          const double slope = (mask[c] - mask[n]) * inverse;
          if (best < 0 || slope > steepest) best = d, steepest = slope;
        }
      });
      if (edge < 0 && best < 0) throw std::logic_error("drainage: a flat cell with no way down");
      direction[c] = static_cast<std::uint8_t>(edge >= 0 ? edge : best);
    }
  });
  ForRows(g, threads, [&](std::int64_t y) {
    for (std::int64_t c = y * g.X, end = c + g.X; c < end; ++c) {
      if (lake[c] < 0) lake[c] = 0;
    }
  });
}

// The flow: each cell's area plus its upstream neighbours' flows, added in the
// order of their directions from it, so that the sum is the same whichever
// order the cells are finished in. The cells are finished along the chains
// down from every cell with nothing upstream, each stopping where a cell still
// waits for another upstream neighbour; `waiting` counts them.
void Accumulate(const Grid& g, const std::vector<std::uint8_t>& direction,
                std::span<const float> weight, std::vector<double>& flow, int threads) {
  constexpr std::uint8_t kDone = 0xFF;
  std::vector<std::uint8_t> waiting(static_cast<std::size_t>(g.N));
  // Two cells in from the seam and the poles every neighbour's steps are
  // plain, so a neighbour drains into a cell when it points straight back.
  const auto deep = [&](std::int64_t x, std::int64_t y) {
    return x >= 2 && x < g.X - 2 && y >= 2 && y < g.Y - 2;
  };
  ForRows(g, threads, [&](std::int64_t y) {
    for (std::int64_t x = 0, c = y * g.X; x < g.X; ++x, ++c) {
      int count = 0;
      if (deep(x, y)) {
        for (int d = 0; d < 8; ++d) count += direction[c + g.offset[d]] == ((d + 4) & 7) ? 1 : 0;
      } else {
        g.ForNeighbours(c, x, y, [&](std::int64_t n, int d) {
          count += g.DrainsInto(n, direction[n], c, d) ? 1 : 0;
        });
      }
      waiting[c] = static_cast<std::uint8_t>(count);
    }
  });
  for (std::int64_t start = 0; start < g.N; ++start) {
    if (waiting[start] != 0) continue;
    for (std::int64_t c = start;;) {
      const std::int64_t y = g.RowOf(c), x = c - y * g.X;
      double sum = weight.empty() ? g.area[y] : g.area[y] * static_cast<double>(weight[c]);
      if (deep(x, y)) {
        for (int d = 0; d < 8; ++d) {
          const std::int64_t n = c + g.offset[d];
          if (direction[n] == ((d + 4) & 7)) sum += flow[n];
        }
      } else {
        g.ForNeighbours(c, x, y, [&](std::int64_t n, int d) {
          if (g.DrainsInto(n, direction[n], c, d)) sum += flow[n];
        });
      }
      flow[c] = sum;
      waiting[c] = kDone;
      c = g.Receiver(c, direction[c]);
      if (c < 0 || --waiting[c] != 0) break;
    }
  }
  for (std::int64_t c = 0; c < g.N; ++c) {
    if (waiting[c] != kDone) throw std::logic_error("drainage: directions that go round");
  }
}

}  // namespace

double CellArea(std::int32_t y, std::int32_t X, std::int32_t Y) {
  const double from_pole = std::min(y + 0.5, Y - y - 0.5);
  return std::sin(from_pole * kPi / Y) * std::sin(kPi / (2.0 * Y)) / X;
}

std::int64_t NeighbourCell(std::int32_t X, std::int32_t Y, std::int64_t cell, int d) {
  const std::int64_t y = cell / X;
  return StepFrom(X, Y, cell - y * X, y, d);
}

std::int64_t Downstream(const Drainage& drainage, std::int64_t cell) {
  const std::uint8_t d = drainage.direction[cell];
  return d < 8 ? NeighbourCell(drainage.X, drainage.Y, cell, d) : -1;
}

Drainage Drain(const DrainageInput& input, const DrainageOptions& options) {
  Check(input);
  const Grid g(input.X, input.Y);
  const int threads = std::max(1, options.threads);
  const double lake_min = std::max(0.0, options.lake_min);
  const std::uint8_t* outlet = input.outlet.data();

  Drainage out;
  out.X = input.X;
  out.Y = input.Y;
  out.direction.resize(static_cast<std::size_t>(g.N));
  std::vector<float> filled(input.heights.begin(), input.heights.end());
  bool water = false;
  ForRows(g, threads, [&](std::int64_t y) {
    for (std::int64_t c = y * g.X, end = c + g.X; c < end; ++c) {
      out.direction[c] = outlet[c] != 0 ? kOutlet : kUnreached;
    }
  });
  for (std::int64_t c = 0; c < g.N && !water; ++c) water = outlet[c] != 0;
  // Without water the land drains to its lowest cell, which stands for the sea.
  std::int64_t sink = -1;
  if (!water) {
    sink = 0;
    for (std::int64_t c = 1; c < g.N; ++c) {
      if (filled[c] < filled[sink]) sink = c;
    }
    out.direction[sink] = kOutlet;
  }

  Flood(g, outlet, sink, filled, out.direction, threads);
  SteepestDescent(g, input, sink, filled, out.direction, threads);
  out.lake.resize(static_cast<std::size_t>(g.N));
  out.lakes = FindLakes(g, input, lake_min, filled, out.direction, out.lake, threads);
  out.flow.resize(static_cast<std::size_t>(g.N));
  DrainFlats(g, filled, out.direction, out.lake, out.flow, threads);
  filled = {};
  Accumulate(g, out.direction, input.weight, out.flow, threads);
  return out;
}

}  // namespace faultmap
