#include "classify/icecaps.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/palette.h"
#include "classify/sealevel.h"
#include "core/parallel.h"

namespace faultmap {

namespace {

// ---------------------------------------------------------------------------
// The reference: FloodFill4 over the 32-bit column-major raster.

// Visits the cells of row y from left to right as a sweep does. Returns true
// when the sweep must end: the budget is exceeded, or no cell is left to freeze,
// after which no fill could start and the count could not change.
bool VisitRowLiteral(IceSweep& sweep, const Raster& raster, std::int32_t y, std::int64_t Threshold,
                     std::int64_t& open) {
  for (std::int32_t x = 0; x < raster.XRange; ++x) {
    if (open == 0) return true;
    const std::int32_t c = raster.WorldMapArray[raster.CellIndex(x, y)];
    if (c < kFirstIce) {
      const std::int64_t before = sweep.FilledPixels;
      sweep.FloodFill4(x, y, c);
      open -= sweep.FilledPixels - before;
    }
    if (sweep.FilledPixels > Threshold) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The form that runs: a fill of horizontal spans over the byte map, whose rows
// lie contiguous.

// Cells x to x + length - 1 of row y, the columns wrapping past XRange - 1 to 0,
// and the span in the next row whose scan found it (from_y -1 when none did).
struct FillSpan {
  std::int32_t y, x, length;
  std::int32_t from_y = -1, from_x = 0, from_length = 0;
};

// A converted cell whose span could not wait in the full list carries this bit
// until a scan finds it; ice indices stay below it, so a marked cell still
// reads as ice and never as the colour being filled.
constexpr std::uint8_t kPending = 0x40;
static_assert(31 + kLandToIce < kPending, "ice indices must stay below the mark");

// Eight cells at once. A byte is below 32 (not yet ice) when its top three bits
// are clear; adding 0x7F to its low seven bits sets the top bit of every byte
// but a zero one, without a carry into the next byte, for any byte values.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kTops = 0x8080808080808080u;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kTopThree = 0xE0E0E0E0E0E0E0E0u;
static_assert(kFirstIce == 32, "the word scans test the top three bits of a byte");
static_assert(std::endian::native == std::endian::little,
              "the word scans number bytes from the low end");

// Top bit of every zero byte of t, exactly.
inline std::uint64_t ZeroBytes(std::uint64_t t) { return ~(((t & kLows) + kLows) | t | kLows); }

// Top bit of every byte of w that is below 32.
inline std::uint64_t OpenBytes(std::uint64_t w) { return ZeroBytes(w & kTopThree); }

inline std::uint64_t Word(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// First column from x on whose cell is not yet ice, or `width` when none is.
std::int32_t NextOpen(const std::uint8_t* row, std::int32_t x, std::int32_t width) {
  for (; x + 8 <= width; x += 8) {
    const std::uint64_t open = OpenBytes(Word(row + x));
    if (open != 0) return x + std::countr_zero(open) / 8;
  }
  while (x < width && row[x] >= kFirstIce) ++x;
  return x;
}

class SpanFill {
 public:
  SpanFill(std::uint8_t* map, std::int32_t width, std::int32_t height, std::int64_t FillSpanLimit)
      : map_(map),
        width_(width),
        height_(height),
        limit_(std::max<std::int64_t>(FillSpanLimit, 1)) {
    list_.resize(static_cast<std::size_t>(limit_));
  }

  // Converts the region of cell (x, y), which is not yet ice, and returns its size.
  std::int64_t Fill(std::int32_t x, std::int32_t y) {
    converted_ = 0;
    std::uint8_t* row = Row(y);
    old_ = row[x];
    ice_ = static_cast<std::uint8_t>(Frozen(old_));
    Take(Stretch(row, y, x));
    Drain();
    // Spans that found the list full are marked in the map; each scan takes up
    // those it finds, and the fill is over when a scan finds none.
    while (marked_) {
      marked_ = false;
      const std::int32_t first = marked_first_, last = marked_last_;
      marked_first_ = height_;
      marked_last_ = -1;
      for (std::int32_t my = first; my <= last; ++my) TakeMarked(my);
    }
    return converted_;
  }

 private:
  std::uint8_t* Row(std::int32_t y) const { return map_ + std::int64_t{y} * width_; }

  // The stretch of old_ through column x of row y, wrapping; never longer than the row.
  FillSpan Stretch(const std::uint8_t* row, std::int32_t y, std::int32_t x) const {
    const std::uint8_t old = old_;
    const std::uint64_t pattern = old * kOnes;
    // Eight cells a step while they all match: a zero byte of w ^ pattern is a
    // match, and the first other byte ends the stretch.
    std::int32_t right = x, left = x;
    for (;;) {
      if (right + 8 < width_) {
        const std::uint64_t differ = ~ZeroBytes(Word(row + right + 1) ^ pattern) & kTops;
        if (differ == 0) {
          right += 8;
          continue;
        }
        right += std::countr_zero(differ) / 8;
        break;
      }
      while (right + 1 < width_ && row[right + 1] == old) ++right;
      break;
    }
    for (;;) {
      if (left >= 8) {
        const std::uint64_t differ = ~ZeroBytes(Word(row + left - 8) ^ pattern) & kTops;
        if (differ == 0) {
          left -= 8;
          continue;
        }
        left -= std::countl_zero(differ) / 8;
        break;
      }
      while (left > 0 && row[left - 1] == old) --left;
      break;
    }
    // A stretch that reaches one edge goes on at the other; the cell beyond its
    // far end is not old (else the scan would not have stopped), which ends it.
    if (right == width_ - 1 && left > 0) {
      std::int32_t k = 0;
      while (row[k] == old) ++k;
      return {y, left, width_ - left + k};
    }
    if (left == 0 && right < width_ - 1) {
      std::int32_t k = width_ - 1;
      while (row[k] == old) --k;
      if (k == width_ - 1) return {y, 0, right + 1};
      return {y, k + 1, width_ - 1 - k + right + 1};
    }
    return {y, left, right - left + 1};
  }

  // Converts the span's cells and queues the span for its neighbours, or marks
  // it when the list is full.
  void Take(const FillSpan& s) {
    std::uint8_t value = ice_;
    if (pending_ < limit_) {
      list_[static_cast<std::size_t>(pending_++)] = s;
    } else {
      value |= kPending;
      marked_ = true;
      marked_first_ = std::min(marked_first_, s.y);
      marked_last_ = std::max(marked_last_, s.y);
    }
    std::uint8_t* row = Row(s.y);
    const std::int32_t first_part = std::min(s.length, width_ - s.x);
    std::memset(row + s.x, value, static_cast<std::size_t>(first_part));
    if (first_part < s.length)
      std::memset(row, value, static_cast<std::size_t>(s.length - first_part));
    converted_ += s.length;
  }

  void Drain() {
    while (pending_ > 0) {
      const FillSpan s = list_[static_cast<std::size_t>(--pending_)];
      // Up never leads from row 1 into row 0; down leads anywhere below.
      if (s.y >= 2) Neighbours(s.y - 1, s);
      if (s.y + 1 < height_) Neighbours(s.y + 1, s);
    }
  }

  // Takes every stretch of old_ in row y that touches the columns of span s.
  void Neighbours(std::int32_t y, const FillSpan& s) {
    const std::uint8_t* row = Row(y);
    const std::int32_t end = s.x + s.length;  // past the row when the span wraps
    const std::int32_t from_end = s.from_x + s.from_length;
    if (y == s.from_y && end <= width_ && from_end <= width_) {
      // Under the span that found this one lie only that span's own cells, all
      // converted already: only the columns beside it can hold old_.
      Scan(row, y, s.x, std::min(end, s.from_x), s);
      Scan(row, y, std::max(s.x, from_end), end, s);
      return;
    }
    Scan(row, y, s.x, std::min(end, width_), s);
    if (end > width_) Scan(row, y, 0, end - width_, s);
  }

  // Takes the stretches of old_ in row y that touch columns from..to-1, found
  // from span `by`.
  void Scan(const std::uint8_t* row, std::int32_t y, std::int32_t from, std::int32_t to,
            const FillSpan& by) {
    const std::uint8_t old = old_;
    const std::uint64_t pattern = old * kOnes;
    std::int32_t x = from;
    while (x < to) {
      // Passes eight cells a step while none matches.
      if (x + 8 <= to) {
        const std::uint64_t match = ZeroBytes(Word(row + x) ^ pattern);
        if (match == 0) {
          x += 8;
          continue;
        }
        x += std::countr_zero(match) / 8;
      } else if (row[x] != old) {
        ++x;
        continue;
      }
      FillSpan t = Stretch(row, y, x);
      t.from_y = by.y;
      t.from_x = by.x;
      t.from_length = by.length;
      Take(t);
      // The cells just converted no longer match; skip them where they follow x.
      x = t.x <= x && t.x + t.length <= width_ ? t.x + t.length : x + 1;
    }
  }

  void TakeMarked(std::int32_t y) {
    std::uint8_t* row = Row(y);
    for (std::int32_t x = 0; x < width_; ++x) {
      if ((row[x] & kPending) == 0) continue;
      std::int32_t end = x;
      while (end < width_ && (row[end] & kPending) != 0) {
        row[end] = static_cast<std::uint8_t>(row[end] & ~kPending);
        ++end;
      }
      list_[static_cast<std::size_t>(pending_++)] = FillSpan{y, x, end - x};
      Drain();
      x = end - 1;
    }
  }

  std::uint8_t* map_;
  std::int32_t width_, height_;
  std::uint8_t old_ = 0, ice_ = 0;
  // The pending spans, list_[0..pending_-1]; its room is fixed at the start.
  const std::int64_t limit_;
  std::vector<FillSpan> list_;
  std::int64_t pending_ = 0;
  bool marked_ = false;
  std::int32_t marked_first_ = 0, marked_last_ = -1;
  std::int64_t converted_ = 0;  // by the fill under way
};

// Cells of the byte map not yet ice, counted in bands over the cores.
std::int64_t OpenCells(const std::uint8_t* map, std::int64_t cells, int ThreadCount) {
  constexpr std::int64_t kBand = std::int64_t{1} << 20;
  const std::int64_t bands = (cells + kBand - 1) / kBand;
  std::vector<std::int64_t> counts(static_cast<std::size_t>(bands));
  ParallelFor(ThreadCount, bands, [&](std::int64_t band, int) {
    const std::int64_t begin = band * kBand, end = std::min(cells, begin + kBand);
    std::int64_t n = 0, i = begin;
    // The open bytes' top bits, moved to the low bits and summed by one product.
    for (; i + 8 <= end; i += 8)
      n += static_cast<std::int64_t>(((OpenBytes(Word(map + i)) >> 7) * kOnes) >> 56);
    for (; i < end; ++i) n += map[i] < kFirstIce;
    counts[static_cast<std::size_t>(band)] = n;
  });
  std::int64_t open = 0;
  for (const std::int64_t n : counts) open += n;
  return open;
}

// Freezes every cell of map[0..count-1] that is not yet ice, in bands over the cores.
void FreezeOpen(std::uint8_t* map, std::int64_t count, int ThreadCount) {
  constexpr std::int64_t kBand = std::int64_t{1} << 20;
  ParallelFor(ThreadCount, (count + kBand - 1) / kBand, [&](std::int64_t band, int) {
    const std::int64_t begin = band * kBand, end = std::min(count, begin + kBand);
    for (std::int64_t i = begin; i < end; ++i) {
      const std::uint8_t v = map[i];
      map[i] = v < kFirstIce ? static_cast<std::uint8_t>(Frozen(v)) : v;
    }
  });
}

// VisitRowLiteral on the byte map: the budget test after a cell without a fill
// repeats the one after the fill before it, so only fills need it, and the
// cells between fills are passed eight at a time.
bool VisitRow(SpanFill& fill, const std::uint8_t* row, std::int32_t y, std::int32_t XRange,
              std::int64_t Threshold, std::int64_t& open, std::int64_t& FilledPixels) {
  for (std::int32_t x = 0; x < XRange; ++x) {
    if (open == 0) return true;
    x = NextOpen(row, x, XRange);
    if (x == XRange) break;
    const std::int64_t filled = fill.Fill(x, y);
    FilledPixels += filled;
    open -= filled;
    if (FilledPixels > Threshold) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The caps by regions. Below row 0 every move can be undone, so the cells of
// rows 1 to YRange - 1 fall into regions: 4-connected cells of one index, the
// columns wrapping. A fill that starts below row 0 converts exactly its region;
// one that starts in row 0 converts its stretch of row 0 and every region of
// its index that touches the stretch from below. Each sweep is then a walk over
// the regions in the order in which it first meets them, and only the final
// freeze touches the cells, in bands over the cores.
//
// The regions are labelled over runs: the cells of a row between two changes
// of index, numbered row by row from row 1. A region's label is its first run,
// which is where the top sweep first meets it.

// Bits set in a word whose only bits are the tops of its bytes: each top moved
// to the bottom of its byte, and the bytes summed into the highest by one
// product (at most 8, so no sum carries). std::popcount gives the same, but
// without the processor's instruction in the baseline build it becomes a call.
constexpr int CountTops(std::uint64_t tops) {
  return static_cast<int>(((tops >> 7) * kOnes) >> 56);
}
// Every word of byte tops, against std::popcount.
constexpr bool CountTopsCountsEveryWord() {
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::uint64_t tops = 0;
    for (int byte = 0; byte < 8; ++byte) {
      if ((pattern >> byte) & 1u) tops |= std::uint64_t{0x80} << (8 * byte);
    }
    if (CountTops(tops) != std::popcount(tops)) return false;
  }
  return true;
}
static_assert(CountTopsCountsEveryWord(), "CountTops must count as std::popcount does");

// Runs of a row: one, and one more at each column whose cell differs from the
// cell to its left.
// Adds the row's cells not yet ice to `open`, in the same pass.
std::int64_t RunsOfRow(const std::uint8_t* row, std::int32_t width, std::int64_t& open) {
  std::int64_t n = 1, o = row[0] < kFirstIce;
  std::int32_t x = 1;
  for (; x + 8 <= width; x += 8) {
    const std::uint64_t w = Word(row + x);
    n += CountTops(~ZeroBytes(w ^ Word(row + x - 1)) & kTops);
    o += CountTops(OpenBytes(w));
  }
  for (; x < width; ++x) {
    n += row[x] != row[x - 1];
    o += row[x] < kFirstIce;
  }
  open += o;
  return n;
}

// Bit i set where row[i] differs from row[i - 1], for i from 0 to 63 (row[-1]
// must be readable): each word's tops of differing bytes gathered into a byte
// by one product (byte k's bit lands on bit 56 + k).
constexpr std::uint64_t kGather = 0x0102040810204080u;
// Every word of byte tops gathers into the byte of its pattern.
constexpr bool GatherTakesEveryWord() {
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::uint64_t tops = 0;
    for (int byte = 0; byte < 8; ++byte) {
      if ((pattern >> byte) & 1u) tops |= std::uint64_t{0x80} << (8 * byte);
    }
    if ((((tops >> 7) * kGather) >> 56) != pattern) return false;
  }
  return true;
}
static_assert(GatherTakesEveryWord(), "the product must gather the tops of a word into a byte");
inline std::uint64_t Changes64(const std::uint8_t* row) {
  std::uint64_t m = 0;
  for (std::ptrdiff_t k = 0; k < 8; ++k) {
    const std::uint64_t differ = ~ZeroBytes(Word(row + 8 * k) ^ Word(row + 8 * k - 1)) & kTops;
    m |= (((differ >> 7) * kGather) >> 56) << (8 * k);
  }
  return m;
}

// Room for the tables: the free bytes of the raster's block where they fit,
// else, for a small map, memory of its own, kOwnLimit bytes at most.
class Room {
 public:
  Room(std::uint8_t* begin, std::uint8_t* end) : next_(begin), end_(end) {}
  // `bytes` bytes aligned to 8, or null when neither the block nor, if `own`,
  // kOwnLimit has room for them.
  std::uint8_t* Take(std::int64_t bytes, bool own = true) {
    const std::int64_t pad =
        static_cast<std::int64_t>((8 - reinterpret_cast<std::uintptr_t>(next_) % 8) % 8);
    if (end_ - next_ >= pad && end_ - next_ - pad >= bytes) {
      std::uint8_t* const aligned = next_ + pad;
      next_ = aligned + bytes;
      return aligned;
    }
    if (!own || bytes > kOwnLimit - own_bytes_) return nullptr;
    own_bytes_ += bytes;
    own_.emplace_back(static_cast<std::size_t>((bytes + 7) / 8));
    return reinterpret_cast<std::uint8_t*>(own_.back().data());
  }

 private:
  static constexpr std::int64_t kOwnLimit = std::int64_t{2} << 20;
  std::uint8_t* next_;
  std::uint8_t* end_;
  std::int64_t own_bytes_ = 0;
  std::vector<std::vector<std::uint64_t>> own_;
};

// How the caps by regions end: without room for their tables (the map
// untouched), with at most the budget left open (the map untouched), or with
// the caps grown.
enum class ByRegions { kNoRoom, kFewOpen, kCaps };

class Regions {
  static constexpr std::uint32_t kNoRun = std::numeric_limits<std::uint32_t>::max();

 public:
  Regions(std::uint8_t* map, std::int32_t width, std::int32_t height, int ThreadCount,
          std::int64_t RegionRunLimit)
      : map_(map),
        width_(width),
        height_(height),
        threads_(ThreadCount),
        run_limit_(RegionRunLimit) {}

  // Labels the regions of rows 1 and on; kNoRoom, with nothing changed in the
  // map, when the tables find no room. While `open` is below 0 the count of
  // the runs also counts the map's cells not yet ice into it, `open_in_row_0`
  // of them in row 0, and when they come to at most Threshold the labelling
  // stops there (kFewOpen).
  ByRegions Label(Room& low, Room& high, std::int64_t& open, std::int64_t open_in_row_0,
                  std::int64_t Threshold) {
    const std::int32_t rows = height_ - 1;
    row_first_ = reinterpret_cast<std::int64_t*>(low.Take(8 * (std::int64_t{height_} + 1)));
    if (row_first_ == nullptr) return ByRegions::kNoRoom;
    bands_ = std::max<std::int64_t>(1, std::min<std::int64_t>(rows, 2 * std::int64_t{threads_}));
    row_first_[0] = row_first_[1] = 0;
    std::vector<std::int64_t> band_open(static_cast<std::size_t>(bands_));
    ParallelFor(threads_, bands_, [&](std::int64_t band, int) {
      std::int64_t& o = band_open[static_cast<std::size_t>(band)];
      for (std::int32_t y = BandRow(band); y < BandRow(band + 1); ++y)
        row_first_[y + 1] = RunsOfRow(Row(y), width_, o);
    });
    if (open < 0) {
      open = open_in_row_0;
      for (const std::int64_t o : band_open) open += o;
      if (open <= Threshold) return ByRegions::kFewOpen;
    }
    for (std::int32_t y = 1; y < height_; ++y) row_first_[y + 1] += row_first_[y];
    runs_ = row_first_[height_];
    if (runs_ > run_limit_) return ByRegions::kNoRoom;
    taken_ = low.Take(runs_);
    parent_ = reinterpret_cast<std::uint32_t*>(high.Take(4 * runs_));
    size_ = reinterpret_cast<std::uint32_t*>(high.Take(4 * runs_));
    std::uint8_t* ends = low.Take(4 * runs_, false);
    end_ = reinterpret_cast<std::uint32_t*>(ends != nullptr ? ends : high.Take(4 * runs_));
    if (taken_ == nullptr || parent_ == nullptr || size_ == nullptr || end_ == nullptr)
      return ByRegions::kNoRoom;
    // Each band sums the open cells of its labels by the chunks of kChunk
    // runs that it overlaps, in sums of its own, which are then added up.
    part_first_.assign(static_cast<std::size_t>(bands_ + 1), 0);
    for (std::int64_t band = 0; band < bands_; ++band) {
      const std::int64_t begin = row_first_[BandRow(band)], end = row_first_[BandRow(band + 1)];
      part_first_[static_cast<std::size_t>(band + 1)] =
          part_first_[static_cast<std::size_t>(band)] +
          (end > begin ? (end - 1) / kChunk - begin / kChunk + 1 : 0);
    }
    part_sum_.assign(static_cast<std::size_t>(part_first_.back()), 0);
    chunk_sum_.assign(static_cast<std::size_t>((runs_ + kChunk - 1) / kChunk), 0);

    ParallelFor(threads_, bands_, [&](std::int64_t band, int) { LabelBand(band); });
    for (std::int64_t band = 0; band < bands_; ++band) {
      const std::int64_t first = row_first_[BandRow(band)] / kChunk;
      for (std::int64_t i = part_first_[static_cast<std::size_t>(band)];
           i < part_first_[static_cast<std::size_t>(band + 1)]; ++i)
        chunk_sum_[static_cast<std::size_t>(first + i -
                                            part_first_[static_cast<std::size_t>(band)])] +=
            part_sum_[static_cast<std::size_t>(i)];
    }
    // Regions that cross from one band into the next.
    std::vector<std::uint32_t> joined;
    for (std::int64_t band = 1; band < bands_; ++band) {
      const std::int32_t y = BandRow(band);
      if (y == BandRow(band - 1)) continue;
      // As within a band, a pair shares a run with the pair before or none,
      // and then that run's root is the one the pair before left.
      std::uint32_t last_a = kNoRun, last_b = kNoRun, merged = 0;
      JoinRows(Row(y - 1), Row(y), row_first_[y - 1], row_first_[y],
               [&](std::uint32_t a, std::uint32_t b) {
                 const std::uint32_t ra = a == last_a ? merged : Find(a);
                 const std::uint32_t rb = b == last_b ? merged : Find(b);
                 last_a = a;
                 last_b = b;
                 merged = std::min(ra, rb);
                 if (ra == rb) return;
                 parent_[std::max(ra, rb)] = merged;
                 joined.push_back(std::max(ra, rb));
               });
    }
    // Each joined label now names its region's first run, and gives it its
    // size. A run's region is then its label's label: no pass over the runs
    // moves them all to it.
    for (const std::uint32_t q : joined) {
      std::uint32_t root = q;
      while (parent_[root] != root) root = parent_[root];
      parent_[q] = root;
      size_[root] += size_[q];
      chunk_sum_[ChunkOf(q)] -= size_[q];
      chunk_sum_[ChunkOf(root)] += size_[q];
    }
    return ByRegions::kCaps;
  }

  std::int64_t Runs() const { return runs_; }
  // The region (first run) of run r.
  std::uint32_t Of(std::int64_t r) const { return parent_[parent_[r]]; }
  std::int64_t Size(std::int64_t region) const { return size_[region]; }
  bool Taken(std::int64_t region) const { return region <= cut_ || taken_[region] != 0; }
  void Take(std::int64_t region) {
    taken_[region] = 1;
    if (!ordered_) chunk_sum_[ChunkOf(region)] -= size_[region];
  }
  std::int64_t RowFirst(std::int32_t y) const { return row_first_[y]; }

  // The top sweep below row 0: takes the regions not yet taken in the order of
  // their first runs while `count` is at most `Threshold`; returns the count.
  std::int64_t TakeInOrder(std::int64_t count, std::int64_t Threshold) {
    ordered_ = true;  // the chunks' sums are of no further use
    for (std::size_t chunk = 0; chunk < chunk_sum_.size(); ++chunk) {
      const std::int64_t begin = static_cast<std::int64_t>(chunk) * kChunk;
      const std::int64_t end = std::min(runs_, begin + kChunk);
      if (count + chunk_sum_[chunk] <= Threshold) {
        count += chunk_sum_[chunk];
        cut_ = end - 1;
        continue;
      }
      for (std::int64_t r = begin; r < end; ++r) {
        if (parent_[r] != r || taken_[r] != 0) continue;
        count += size_[r];
        if (count > Threshold) {
          cut_ = r;
          return count;
        }
      }
    }
    return count;
  }

  // Freezes every cell of rows 1 and on whose region is taken, in bands over the cores.
  void Freeze() {
    ParallelFor(threads_, bands_, [&](std::int64_t band, int) {
      for (std::int32_t y = BandRow(band); y < BandRow(band + 1); ++y) {
        std::uint8_t* row = Row(y);
        ForRuns(y, [&](std::int32_t x, std::int32_t end, std::int64_t r) {
          const std::uint8_t v = row[x];
          if (v < kFirstIce && Taken(Of(r)))
            std::memset(row + x, Frozen(v), static_cast<std::size_t>(end - x));
        });
      }
    });
  }

  // Calls visit(first, end, run) for each run of row y from the left, once
  // the row is labelled.
  template <class Visit>
  void ForRuns(std::int32_t y, Visit visit) const {
    std::int32_t x = 0;
    for (std::int64_t r = row_first_[y]; r < row_first_[y + 1]; ++r) {
      const auto end = static_cast<std::int32_t>(end_[r]);
      visit(x, end, r);
      x = end;
    }
  }

 private:
  std::uint8_t* Row(std::int32_t y) const { return map_ + std::int64_t{y} * width_; }

  // First row of a band; the bands share rows 1 to height_ - 1 evenly.
  std::int32_t BandRow(std::int64_t band) const {
    return static_cast<std::int32_t>(1 + (height_ - 1) * band / bands_);
  }

  // Root of run a, halving the path above a's own entry only: within a band's
  // labels an entry points at its band's label, and only labels move.
  std::uint32_t Find(std::uint32_t a) {
    std::uint32_t x = parent_[a];
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  // Labels the band's runs among themselves: each ends pointing at the first
  // run of its region within the band, which holds the region's size there.
  void LabelBand(std::int64_t band) {
    const std::int32_t first = BandRow(band), last = BandRow(band + 1);
    if (first == last) return;
    const auto root = [&](std::uint32_t a) {
      while (parent_[a] != a) {
        parent_[a] = parent_[parent_[a]];
        a = parent_[a];
      }
      return a;
    };
    const auto unite = [&](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t ra = root(a), rb = root(b);
      if (ra < rb) parent_[rb] = ra;
      if (rb < ra) parent_[ra] = rb;
    };
    for (std::int32_t y = first; y < last; ++y) {
      const std::uint8_t* row = Row(y);
      SplitRow(row, row_first_[y]);
      if (y > first) {
        // The walk meets a run's pairs one after another, so the pair before
        // shares a run with this one or none: a run of row y met for the
        // first time is still its own root, and a run met again has the
        // root that the pair before left (nothing else moves a root meanwhile).
        std::uint32_t last_a = kNoRun, last_b = kNoRun, merged = 0;
        JoinRows(Row(y - 1), row, row_first_[y - 1], row_first_[y],
                 [&](std::uint32_t a, std::uint32_t b) {
                   const std::uint32_t ra = a == last_a ? merged : root(a);
                   const std::uint32_t rb = b == last_b ? merged : b;
                   merged = std::min(ra, rb);
                   parent_[std::max(ra, rb)] = merged;
                   last_a = a;
                   last_b = b;
                 });
      }
      // The row's last run goes on in its first across the seam.
      const std::int64_t a = row_first_[y], b = row_first_[y + 1] - 1;
      if (b > a && row[0] == row[width_ - 1] && row[0] < kFirstIce)
        unite(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
    }
    // Every run points at its label, and each chunk of the band sums the
    // open cells of the labels that it holds.
    const std::int64_t begin = row_first_[first], end = row_first_[last];
    std::int64_t* const sums = part_sum_.data() + part_first_[static_cast<std::size_t>(band)];
    const std::int64_t first_chunk = begin / kChunk;
    for (std::int64_t r = begin; r < end; ++r) {
      std::uint32_t p = parent_[r];
      if (p != r) {
        p = parent_[p];
        parent_[r] = p;
        size_[p] += size_[r];
      }
      sums[p / kChunk - first_chunk] += size_[r];
    }
    std::memset(taken_ + begin, 0, static_cast<std::size_t>(end - begin));
  }

  // The chunk that holds run r.
  static std::size_t ChunkOf(std::int64_t r) { return static_cast<std::size_t>(r / kChunk); }

  // Writes the runs of `row`, numbered from r, each its own label: the changes
  // of index are found 64 columns at a time, so that a branch goes astray about
  // once a run rather than once a run and once a word.
  void SplitRow(const std::uint8_t* row, std::int64_t r) {
    std::int32_t start = 0;
    const auto emit = [&](std::int32_t end) {
      parent_[r] = static_cast<std::uint32_t>(r);
      size_[r] = row[start] < kFirstIce ? static_cast<std::uint32_t>(end - start) : 0;
      end_[r] = static_cast<std::uint32_t>(end);
      ++r;
      start = end;
    };
    std::int32_t x = 1;
    for (; x + 64 <= width_; x += 64) {
      for (std::uint64_t m = Changes64(row + x); m != 0; m &= m - 1) emit(x + std::countr_zero(m));
    }
    for (; x < width_; ++x)
      if (row[x] != row[x - 1]) emit(x);
    emit(width_);
  }

  // JoinRows of rows y - 1 and y: calls join(a, b) for every run a of `up`
  // (numbered from ra) and b of `row` (from rb) that share a column and an
  // index below kFirstIce. The walk steps without branches; only the join and
  // the row's end test are left to the predictor.
  template <class J>
  void JoinRows(const std::uint8_t* up, const std::uint8_t* row, std::int64_t ra, std::int64_t rb,
                J join) const {
    const auto width = static_cast<std::uint32_t>(width_);
    std::uint32_t ea = end_[ra], eb = end_[rb];
    std::uint8_t ca = up[0], cb = row[0];
    for (;;) {
      if (ca == cb && cb < kFirstIce)
        join(static_cast<std::uint32_t>(ra), static_cast<std::uint32_t>(rb));
      const std::uint32_t e = std::min(ea, eb);
      if (e == width) break;
      const bool step_a = ea == e, step_b = eb == e;
      ra += step_a;
      rb += step_b;
      const std::uint8_t na = up[e], nb = row[e];
      ca = step_a ? na : ca;
      cb = step_b ? nb : cb;
      ea = end_[ra];
      eb = end_[rb];
    }
  }

  std::uint8_t* map_;
  std::int32_t width_, height_;
  int threads_;
  std::int64_t run_limit_;
  std::int64_t bands_ = 1, runs_ = 0;
  std::int64_t* row_first_ = nullptr;  // row_first_[y]: the first run of row y, for y >= 1
  std::uint32_t* parent_ = nullptr;
  std::uint32_t* size_ = nullptr;
  std::uint8_t* taken_ = nullptr;
  std::uint32_t* end_ = nullptr;  // the column past each run's last cell
  // Every region whose first run is at most cut_ is taken, and those marked in taken_.
  std::int64_t cut_ = -1;
  // The open cells of the regions not yet taken whose first runs lie in each
  // chunk of kChunk runs, and each band's part of them (part_first_[band] on).
  static constexpr std::int64_t kChunk = std::int64_t{1} << 16;
  std::vector<std::int64_t> chunk_sum_;
  std::vector<std::int64_t> part_first_;
  std::vector<std::int64_t> part_sum_;
  bool ordered_ = false;
};

// The two sweeps by regions, from the first cell that the top sweep visits,
// with `open` cells not yet ice, more than Threshold; report(before, filled)
// tells the listener of a sweep's count. An `open` below 0 is counted here, in
// the labelling's first pass over the map, and then may come to at most
// Threshold (kFewOpen). kNoRoom, with the map untouched, when the tables find
// no room; then the span fill must run.
template <class Report>
ByRegions CapsByRegions(const Raster& raster, std::int64_t Threshold, std::int64_t& open,
                        int ThreadCount, std::int64_t RegionRunLimit, const Report& report,
                        IceCaps& caps) {
  std::uint8_t* const map = raster.IndexMap;
  const std::int32_t width = raster.XRange, height = raster.YRange;
  const std::int64_t cells = raster.CellCount();
  // The byte map sits in the second quarter of the raster's block after packing;
  // the other three quarters are free.
  auto* const block = reinterpret_cast<std::uint8_t*>(raster.WorldMapArray);
  const bool packed = block != nullptr && reinterpret_cast<std::uintptr_t>(map) ==
                                              reinterpret_cast<std::uintptr_t>(block) +
                                                  static_cast<std::uintptr_t>(cells);
  Room low = packed ? Room(block, block + cells) : Room(nullptr, nullptr);
  Room high = packed ? Room(block + 2 * cells, block + 4 * cells) : Room(nullptr, nullptr);
  Regions regions(map, width, height, ThreadCount, RegionRunLimit);
  if (height > 1) {
    const std::int64_t open_in_row_0 = open < 0 ? OpenCells(map, width, ThreadCount) : 0;
    const ByRegions labelled = regions.Label(low, high, open, open_in_row_0, Threshold);
    if (labelled != ByRegions::kCaps) return labelled;
  } else if (open < 0) {
    open = OpenCells(map, cells, ThreadCount);
    if (open <= Threshold) return ByRegions::kFewOpen;
  }

  // The top sweep in row 0: each stretch of one index takes the regions of
  // that index beneath it. The cells of row 0 left of the current one are ice
  // already, so a stretch goes on past its left end only from column 0.
  std::vector<std::uint32_t> below;  // the region of each cell of row 1
  if (height > 1) {
    below.resize(static_cast<std::size_t>(width));
    regions.ForRuns(1, [&](std::int32_t x, std::int32_t end, std::int64_t r) {
      std::fill(below.begin() + x, below.begin() + end, regions.Of(r));
    });
  }
  std::int64_t count = 0;
  bool over = false;
  for (std::int32_t x = 0; x < width && !over; ++x) {
    const std::uint8_t c = map[x];
    if (c >= kFirstIce) continue;
    std::int32_t end = x + 1, wrap = width;
    while (end < width && map[end] == c) ++end;
    if (x == 0)
      while (wrap > end && map[wrap - 1] == c) --wrap;
    const auto take = [&](std::int32_t from, std::int32_t to) {
      for (std::int32_t i = from; i < to; ++i) {
        map[i] = static_cast<std::uint8_t>(Frozen(c));
        ++count;
        if (height > 1 && map[width + i] == c) {
          const std::uint32_t g = below[static_cast<std::size_t>(i)];
          if (!regions.Taken(g)) {
            regions.Take(g);
            count += regions.Size(g);
          }
        }
      }
    };
    take(x, end);
    take(wrap, width);
    over = count > Threshold;
    x = end - 1;
  }
  if (!over && height > 1) count = regions.TakeInOrder(count, Threshold);
  caps.North = count;
  report(0, caps.North);

  // The bottom sweep, over what the top one left below row 0.
  const std::int64_t below_row_0 = open - count - OpenCells(map, width, ThreadCount);
  if (below_row_0 <= Threshold) {
    FreezeOpen(map + width, cells - width, ThreadCount);
    caps.South = below_row_0;
    report(Threshold, caps.South);
    return ByRegions::kCaps;
  }
  std::int64_t bottom = 0;
  for (std::int32_t y = height - 1; y >= 1 && bottom <= Threshold; --y) {
    regions.ForRuns(y, [&](std::int32_t, std::int32_t, std::int64_t r) {
      const std::uint32_t g = regions.Of(r);
      if (bottom > Threshold || regions.Taken(g)) return;
      regions.Take(g);
      bottom += regions.Size(g);
    });
  }
  regions.Freeze();
  caps.South = bottom;
  report(Threshold, caps.South);
  return ByRegions::kCaps;
}

// Labelling the regions and freezing their cells cost less than half a span
// fill over the whole map (at 8192 x 4096 on one core, 64-84 ms against 4.6-5
// ns a cell filled), shared by the cores; the span fill works alone on the
// cells that the sweeps convert: about the budget for the top sweep and,
// unless the rest then fits in the budget and is frozen in bands, as much
// again for the bottom one. The regions are chosen when they come out cheaper.
bool RegionsPay(IceMethod Method, std::int64_t Threshold, std::int64_t open, std::int64_t cells,
                std::int32_t YRange, int ThreadCount) {
  if (Method != IceMethod::kChoose) return Method == IceMethod::kRegions;
  const std::int64_t filled = Threshold + (open - Threshold > Threshold ? Threshold : 0);
  const std::int64_t workers = std::min(WorkersFor(ThreadCount, YRange - 1), 1 << 12);
  return 2 * filled * workers >= cells;
}

}  // namespace

// The fill works on vertical runs, which lie contiguous in the column-major
// raster. A region may hold every cell of the map, so pending runs wait in an
// explicit list instead of nested calls.
void IceSweep::QueueStretches(std::int32_t x, std::int32_t top, std::int32_t bottom,
                              std::int32_t OldColor) {
  const std::int32_t* column = raster_.WorldMapArray + raster_.CellIndex(x, 0);
  bool inside = false;
  for (std::int32_t y = top; y <= bottom; ++y) {
    const bool match = column[y] == OldColor;
    if (match && !inside) WorkList.push_back({x, y});
    inside = match;
  }
}

void IceSweep::FloodFill4(int x, int y, int OldColor) {
  const std::int32_t XRange = raster_.XRange, YRange = raster_.YRange;
  if (OldColor >= kFirstIce || x < 0 || x >= XRange || y < 0 || y >= YRange) return;
  WorkList.clear();
  WorkList.push_back({x, y});
  while (!WorkList.empty()) {
    const WorkItem s = WorkList.back();
    WorkList.pop_back();
    std::int32_t* column = raster_.WorldMapArray + raster_.CellIndex(s.x, 0);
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

IceCaps AddIceCapsLiteral(Raster& raster, std::int32_t PercentIce) {
  const std::int64_t cells = raster.CellCount();
  const std::int64_t Threshold = PercentOfCells(PercentIce, cells);
  if (Threshold <= 0 || cells < Threshold) return {};

  std::int64_t open = 0;
  for (std::int64_t i = 0; i < cells; ++i) open += raster.WorldMapArray[i] < kFirstIce;

  IceCaps caps;
  {
    IceSweep north(raster);
    for (std::int32_t y = 0; y < raster.YRange; ++y) {
      if (VisitRowLiteral(north, raster, y, Threshold, open)) break;
    }
    caps.North = north.FilledPixels;
  }
  // Each cap is measured by itself, and this one never starts in row 0.
  IceSweep south(raster);
  for (std::int32_t y = raster.YRange - 1; y >= 1; --y) {
    if (VisitRowLiteral(south, raster, y, Threshold, open)) break;
  }
  caps.South = south.FilledPixels;
  return caps;
}

IceCaps AddIceCaps(Raster& raster, std::int32_t PercentIce, const RunContext& context,
                   const IceTuning& tuning) {
  std::uint8_t* const IndexMap = raster.IndexMap;
  if (IndexMap == nullptr) return {};
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  const int ThreadCount = context.ThreadCount;
  const std::int64_t cells = raster.CellCount();
  const std::int64_t Threshold = PercentOfCells(PercentIce, cells);
  if (Threshold <= 0 || cells < Threshold) return {};

  // Progress: each cap's share of its budget, the top cap first, once a row.
  const auto report = [&](std::int64_t before, std::int64_t FilledPixels) {
    context.Report(Stage::kIce, before + std::min(FilledPixels, Threshold), 2 * Threshold);
  };
  IceCaps caps;
  const bool fits = cells <= std::numeric_limits<std::uint32_t>::max();
  // The cells not yet ice, counted by the regions' first pass over the map
  // when the regions pay whatever the count (it is at least the budget then),
  // unless the budget takes every cell, when no count can pass it.
  std::int64_t open = -1;
  const bool regions_whatever_open =
      fits && Threshold < cells &&
      RegionsPay(tuning.Method, Threshold, Threshold, cells, YRange, ThreadCount);
  if (regions_whatever_open &&
      CapsByRegions(raster, Threshold, open, ThreadCount, tuning.RegionRunLimit, report, caps) ==
          ByRegions::kCaps)
    return caps;
  if (open < 0) open = OpenCells(IndexMap, cells, ThreadCount);
  // A sweep that cannot exceed the budget, since fewer cells are left for it,
  // freezes every cell it visits, whatever the order: then the cells can be
  // frozen in bands over the cores. The top sweep visits all, the bottom sweep
  // all but row 0, which no fill from below can enter.
  if (open <= Threshold) {
    FreezeOpen(IndexMap, cells, ThreadCount);
    caps.North = open;
    report(0, caps.North);
    return caps;  // the bottom-up sweep finds nothing left
  }
  if (fits && !regions_whatever_open &&
      RegionsPay(tuning.Method, Threshold, open, cells, YRange, ThreadCount) &&
      CapsByRegions(raster, Threshold, open, ThreadCount, tuning.RegionRunLimit, report, caps) ==
          ByRegions::kCaps)
    return caps;
  SpanFill fill(IndexMap, XRange, YRange, tuning.FillSpanLimit);
  const auto row = [&](std::int32_t y) { return IndexMap + std::int64_t{y} * XRange; };
  std::int64_t FilledPixels = 0;
  for (std::int32_t y = 0; y < YRange; ++y) {
    if (VisitRow(fill, row(y), y, XRange, Threshold, open, FilledPixels)) break;
    report(0, FilledPixels);
  }
  caps.North = FilledPixels;
  FilledPixels = 0;
  const std::int64_t below_row_0 = open - OpenCells(IndexMap, XRange, ThreadCount);
  if (below_row_0 <= Threshold) {
    FreezeOpen(IndexMap + XRange, cells - XRange, ThreadCount);
    caps.South = below_row_0;
    report(Threshold, caps.South);
    return caps;
  }
  for (std::int32_t y = YRange - 1; y >= 1; --y) {
    if (VisitRow(fill, row(y), y, XRange, Threshold, open, FilledPixels)) break;
    report(Threshold, FilledPixels);
  }
  caps.South = FilledPixels;
  return caps;
}

}  // namespace faultmap
