// The fault kernels (private to terrain/): every fault of a batch into the step
// counts of one tile of left-half columns. The portable kernel lives in
// fastfield.cpp, the AVX2 one in fault_kernel_avx2.cpp; both give the same counts.
//
// The AVX2 kernel works in two phases per fault: first the filter finds the
// cell of every column of the tile (a short array of indices), then a plain loop
// adds the fault's step to those cells. The arithmetic and the adds are those of
// one fused loop, but the vector filter no longer waits for its lanes to be
// moved one by one into general registers: 5 to 10 % faster here. The portable
// kernel stays fused, which is a little faster for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "terrain/fault_filter.h"
#include "terrain/heightfield.h"

namespace faultmap::fault_kernel {

// The column sines, reversed so that consecutive columns read consecutive
// entries: column Phi of a fault with crossing column Xsi reads
// SinIterPhi[Xsi - Phi + XRange] = sine[XRange - 1 - Xsi + Phi]. Shared, read
// only, by every thread.
struct ColumnSines {
  std::vector<double> sine, inv_sine;
};

// Zero entries past the last one a column can read, so that the last group of
// four columns of a tile can always be loaded whole.
inline constexpr std::int64_t kSinePad = 4;

// The faults of one batch, structure of arrays. Shared, read only, by every thread.
struct FaultBatch {
  explicit FaultBatch(std::int32_t x_range) : XRange(x_range) {}
  std::int32_t XRange;              // the map's width, which the faults were made for
  std::vector<std::int32_t> first;  // XRange - 1 - Xsi: entry of column 0
  std::vector<float> tan;           // TanB
  std::vector<double> inv_tan;      // 1 / TanB
  std::vector<std::int8_t> sign;    // +1 or -1
  std::int64_t count = 0;
  // Net step of the faults too flat to leave the equator row in any column.
  std::int32_t equator = 0;

  void Reserve(std::int64_t n) {
    first.resize(static_cast<std::size_t>(n));
    tan.resize(static_cast<std::size_t>(n));
    inv_tan.resize(static_cast<std::size_t>(n));
    sign.resize(static_cast<std::size_t>(n));
  }
  void Clear() {
    count = 0;
    equator = 0;
  }
  void Add(const Fault& f, double Yd) {
    const double T = f.TanB;
    // |atan(s T)| <= |T| for every |s| <= 1, and glibc's atan and the extended
    // product add far less than the margin here: the row offset is 0 in every
    // column, so the fault adds its sign to the equator row of each.
    if (std::fabs(T) * Yd < 1.0 - 0x1p-20) {
      equator += f.Sign();
      return;
    }
    first[count] = XRange - 1 - f.Xsi;
    tan[count] = f.TanB;
    inv_tan[count] = 1.0 / T;
    sign[count] = static_cast<std::int8_t>(f.Sign());
    ++count;
  }
};

// A buffer of one thread's own, kept a cache line clear of every other
// allocation at both ends: a line holding data of two threads would move
// between their caches at every write (the AVX2 kernel's few targets, shared
// that way, made two threads no faster than one). It may be followed by address
// space that is never touched, and so takes no memory (see MakeTileCounts).
template <class T>
class ThreadBuffer {
 public:
  /// n elements of T{}, then `gap` elements' worth of untouched address space;
  /// throws std::bad_alloc if the allocation fails.
  void Assign(std::size_t n, std::size_t gap = 0) {
    storage_.reset(new T[n + 2 * kPad + gap]);
    std::fill(storage_.get(), storage_.get() + n + 2 * kPad, T{});
  }
  T* data() { return storage_.get() + kPad; }
  const T* data() const { return storage_.get() + kPad; }

 private:
  static constexpr std::size_t kPad = 64 / sizeof(T);
  std::unique_ptr<T[]> storage_;
};

// One thread's step counts of a tile of columns for one batch, and the cells of
// the current fault in them. 16 bits suffice: a batch has at most 32767 faults,
// and each adds at most one step to a column. The tile stays in the second-level
// cache while every fault of the batch lands in it. Its columns lie an odd
// number of cache lines apart: faults hit neighbouring columns at nearby rows,
// and with a power-of-two height those cells would all compete for the same few
// cache sets.
struct TileCounts {
  ThreadBuffer<std::int16_t> cells;
  ThreadBuffer<std::int32_t> targets;  // cells of one fault, one per column (AVX2 kernel)
  std::int64_t stride = 0;             // elements from one column to the next
  std::int32_t columns = 0;            // columns per tile, a multiple of 4
};

inline void AddStep(std::int16_t& cell, std::int32_t sign) {
  cell = static_cast<std::int16_t>(cell + sign);
}

/// Every fault of `batch` into the counts of columns c0 .. c0 + ncols - 1
/// (1 <= ncols <= tile.columns, c0 + ncols <= XRange / 2), portable code.
void AccumulateTilePortable(const ColumnSines& sines, const FaultBatch& batch, TileCounts& tile,
                            std::int32_t c0, std::int32_t ncols,
                            const fault_filter::FilterScales& k);

/// The same with the AVX2 filter; only for a processor with AVX2 (CpuHasAvx2).
void AccumulateTileAvx2(const ColumnSines& sines, const FaultBatch& batch, TileCounts& tile,
                        std::int32_t c0, std::int32_t ncols, const fault_filter::FilterScales& k);

/// The AVX2 filter for RowOffsets over whole groups of four pairs (the exact
/// fallback included); returns how many pairs it did, a multiple of 4 <= count.
/// Only for a processor with AVX2.
std::int64_t RowOffsetsAvx2(const float* sines, const float* tans, std::int64_t count,
                            std::int32_t* offsets, const fault_filter::FilterScales& k);

/// True when this processor runs AVX2 instructions.
bool CpuHasAvx2();

}  // namespace faultmap::fault_kernel
