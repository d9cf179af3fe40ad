#include "terrain/fastfield.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "terrain/random.h"
#include "terrain/stage_progress.h"

namespace faultmap {

namespace {

// ---------------------------------------------------------------------------
// The row-offset filter.
//
// The literal row offset is L' = trunc(L), L = RN64(A * Yd), where A is glibc's
// atan(v) of the exact double slope v = sine * TanB and Yd = YRangeDivPI. The
// filter computes an approximation q of atan(v) * Yd in double, a bound b on
// |q - L|, and takes trunc(q) unless a nonzero integer lies within b of q; then
// RowOffset decides. That is exact: trunc is constant on (-1, 1) and on every
// [m, m+1) and (-m-1, -m] for m >= 1, so it can only differ between q and L if
// a nonzero integer lies between them. With b < 1/2 the only candidate is the
// nearest integer n to q, and for n != 0, |q| >= 1/2 and q - n is exact
// (Sterbenz), so the test itself does not round.
//
// The approximation, u = 2^-53, all steps in double without fused operations:
//  1. a = |v| is exact. If a <= 1, x = a. Otherwise x = RN(|RN(1/s) * RN(1/T)|),
//     within 3.01u of 1/a relatively, so atan(x) is within 3.01u * x of
//     atan(1/a) (atan' <= 1), and atan(|v|) = pi/2 - atan(1/a).
//  2. atan(x) = x * f(x^2) with f(y) = atan(sqrt y) / sqrt y = Int_0^1 dt / (1 + y t^2).
//     P, the degree-7 Chebyshev interpolant of f on [0, 1] (coefficients rounded
//     to double below), has |P(y) - f(y)| <= kAtanPolyError on [0, 1 + 2^-20]:
//     the test AtanPolynomialBound evaluates it in long double on a grid of
//     step h = 2^-20, and between grid points the error can grow by at most
//     M2 * h^2 / 8 with M2 = |P''| + |f''| <= sum k(k-1)|c_k| + 2/5 < 5, i.e.
//     by < 1e-12. So |x P(x^2) - atan x| <= kAtanPolyError * x.
//  3. Rounding: y = RN(x^2) moves P by at most 0.34u (|P'| < 0.34). In
//     Estrin's scheme (AtanRatio) each term c_k y^k passes through at most 9
//     roundings (y^2 and y^4 count as 1 and 3), so the computed P is within
//     9.01u * sum|c_k| < 17u of P(y) (sum|c_k| < 1.86); the product x * P adds
//     at most u * x. So r, the computed atan(x), is within
//     x * (kAtanPolyError + 19u) of it, and with step 1 within
//     x * (kAtanPolyError + 23u) of atan(|v|) or of atan(1/a).
//  4. For a > 1, pi/2 as a double is within u of pi/2 and RN(pi/2 - r) adds at
//     most u (the result is below 2): 2u absolute. The sign is copied exactly.
//  5. q = RN(r * Yd) adds u * |q| <= 1.6u * Yd.
//  6. glibc's atan is documented within 1 ulp; we allow 4 ulps: at most 8u * x
//     for a <= 1 (|atan v| <= a = x) and 8u for a > 1 (|atan v| < 2). L adds
//     2^-64 * |A * Yd| < 0.001u * Yd.
// Together |q - L| <= Yd * (x * (kAtanPolyError + 31u) + 11.7u). The filter uses
// twice that, which also covers the roundings of computing the bound itself:
// b = x * K1 + K0 with K1 = 2 Yd (kAtanPolyError + 64u), K0 = 32u Yd.
//
// The bound shrinks with x, which matters at both ends of the slope range:
// tiny slopes give q near 0, which is no truncation boundary, and huge slopes
// give q close to the largest row offset, but still more than b away from the
// next integer, since 3.141593 exceeds pi by 1.1e-7 relatively and the float
// rounding of Yd is at most 6e-8 relatively, while b there is about 1e-13 * Yd.
// ---------------------------------------------------------------------------

// P(y) = sum c_k y^k, the Chebyshev interpolant of atan(sqrt y) / sqrt y.
constexpr double kAtanCoefficients[8] = {
    0.99999988199649315,  -0.33331812655627829,  0.19966961829591542,  -0.14003290184652306,
    0.098688654581325627, -0.058829753143066654, 0.023780518597166764, -0.0045597919861306985,
};
constexpr double kAtanPolyError = 1.19e-7;
constexpr double kUnit = 0x1p-53;
// The double nearest to pi/2 (not the program's 3.141593: this is the true
// arc tangent's limit).
constexpr double kHalfPi = 1.5707963267948966;

// P(y) by Estrin's scheme: pairs, then pairs of pairs, so that the dependency
// chain is three multiply-adds long instead of seven.
inline double AtanRatio(double y) {
  const double* c = kAtanCoefficients;
  const double y2 = y * y;
  const double y4 = y2 * y2;
  const double p01 = c[1] * y + c[0];
  const double p23 = c[3] * y + c[2];
  const double p45 = c[5] * y + c[4];
  const double p67 = c[7] * y + c[6];
  const double p03 = p23 * y2 + p01;
  const double p47 = p67 * y2 + p45;
  return p47 * y4 + p03;
}

struct FilterScales {
  double Yd;      // YRangeDivPI as a double
  double K1, K0;  // the bound b = x * K1 + K0
};

FilterScales MakeFilterScales() {
  FilterScales k;
  k.Yd = static_cast<double>(YRangeDivPI);
  k.K1 = 2.0 * k.Yd * (kAtanPolyError + 64.0 * kUnit);
  k.K0 = 32.0 * kUnit * k.Yd;
  return k;
}

// One slope s * T through the filter; s and T are float values, inv_s and
// inv_T their reciprocals rounded to double. Returns false when the bound
// cannot decide; otherwise stores the row offset. The vector kernel below forms
// q and the bound by the same operations in the same order and doubts exactly
// the same cases (its nearest-integer test is this one in another form).
inline bool FilterRowOffset(double s, double inv_s, double T, double inv_T, const FilterScales& k,
                            std::int32_t& offset) {
  const double v = s * T;
  const double a = std::fabs(v);
  const bool big = a > 1.0;
  const double x = big ? std::fabs(inv_s * inv_T) : a;
  const double r = x * AtanRatio(x * x);
  const double q = std::copysign(big ? kHalfPi - r : r, v) * k.Yd;
  const double bound = x * k.K1 + k.K0;
  // The nearest integer to q is trunc(q) or the next one away from zero.
  const auto t = static_cast<std::int32_t>(q);
  const double frac = std::fabs(q) - std::fabs(static_cast<double>(t));
  if ((t != 0 && frac <= bound) || 1.0 - frac <= bound) return false;
  offset = t;
  return true;
}

// ---------------------------------------------------------------------------
// Scratch of the fast field.

// The column sines, reversed so that consecutive columns read consecutive
// entries: column Phi of a fault with crossing column Xsi reads
// SinIterPhi[Xsi - Phi + XRange] = sine[XRange - 1 - Xsi + Phi].
struct ColumnSines {
  std::vector<double> sine, inv_sine;
};

// Zero entries past the last one a column can read, so that the last group of
// four columns of a tile can always be loaded whole.
constexpr std::int64_t kSinePad = 4;

ColumnSines ReversedSines(std::int32_t half) {
  ColumnSines t;
  const std::int64_t used = half > 0 ? std::int64_t{XRange} + half - 1 : 0;
  t.sine.assign(static_cast<std::size_t>(used + kSinePad), 0.0);
  t.inv_sine.assign(t.sine.size(), 0.0);
  for (std::int64_t j = 0; j < used; ++j) {
    const double s = SinIterPhi[2 * std::int64_t{XRange} - 1 - j];
    t.sine[j] = s;
    // A zero sine gives slope 0, which never takes the reciprocal branch.
    t.inv_sine[j] = s != 0.0 ? 1.0 / s : 0.0;
  }
  return t;
}

// The faults of one batch, structure of arrays.
struct FaultBatch {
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

// Step counts of one tile of columns for one batch. 16 bits suffice: a batch has
// at most kMaxBatchFaults faults, and each adds at most one step to a column.
// The tile stays in the second-level cache while every fault of the batch lands
// in it. Its columns lie an odd number of cache lines apart: faults hit
// neighbouring columns at nearby rows, and with a power-of-two height those
// cells would all compete for the same few cache sets.
constexpr std::int64_t kMaxBatchFaults = 32767;
constexpr std::int64_t kTileBytes = std::int64_t{1} << 17;

struct TileCounts {
  std::vector<std::int16_t> cells;
  std::int64_t stride = 0;   // elements from one column to the next
  std::int32_t columns = 0;  // columns per tile, a multiple of 4
};

TileCounts MakeTileCounts(std::int32_t half) {
  TileCounts t;
  constexpr std::int64_t kLine = 64 / sizeof(std::int16_t);
  std::int64_t lines = (std::int64_t{YRange} + kLine - 1) / kLine;
  if (lines % 2 == 0) ++lines;
  t.stride = lines * kLine;
  const std::int64_t fit = kTileBytes / (t.stride * std::int64_t{sizeof(std::int16_t)}) / 4 * 4;
  const std::int64_t needed = (std::int64_t{half} + 3) / 4 * 4;
  t.columns = static_cast<std::int32_t>(std::max<std::int64_t>(4, std::min(fit, needed)));
  t.cells.assign(static_cast<std::size_t>(t.columns * t.stride), 0);
  return t;
}

inline void AddStep(std::int16_t& cell, std::int32_t sign) {
  cell = static_cast<std::int16_t>(cell + sign);
}

// ---------------------------------------------------------------------------
// Kernels: every fault of the batch into the counts of columns c0 .. c0 + ncols - 1.

void AccumulateTilePortable(const ColumnSines& t, const FaultBatch& b, TileCounts& tile,
                            std::int32_t c0, std::int32_t ncols, const FilterScales& k) {
  const std::int32_t equator_row = YRange / 2;
  for (std::int64_t f = 0; f < b.count; ++f) {
    const double* s = t.sine.data() + b.first[f] + c0;
    const double* inv_s = t.inv_sine.data() + b.first[f] + c0;
    const double T = b.tan[f];
    const double inv_T = b.inv_tan[f];
    const std::int32_t sign = b.sign[f];
    std::int16_t* column = tile.cells.data();
    for (std::int32_t c = 0; c < ncols; ++c, column += tile.stride) {
      std::int32_t offset;
      if (!FilterRowOffset(s[c], inv_s[c], T, inv_T, k, offset)) {
        offset = RowOffset(static_cast<float>(s[c]), b.tan[f]);
      }
      AddStep(column[equator_row + offset], sign);
    }
  }
}

struct Avx2Constants {
  __m256d one, magnitude, sign_bit, half_pi, Yd, K1, K0, zero;
  __m256d c[8];
};

__attribute__((target("avx2"))) Avx2Constants MakeAvx2Constants(const FilterScales& k) {
  Avx2Constants v;
  v.one = _mm256_set1_pd(1.0);
  v.magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  v.sign_bit =
      _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
  v.half_pi = _mm256_set1_pd(kHalfPi);
  v.Yd = _mm256_set1_pd(k.Yd);
  v.K1 = _mm256_set1_pd(k.K1);
  v.K0 = _mm256_set1_pd(k.K0);
  v.zero = _mm256_setzero_pd();
  for (int i = 0; i < 8; ++i) v.c[i] = _mm256_set1_pd(kAtanCoefficients[i]);
  return v;
}

// FilterRowOffset for four slopes s * T. Returns the truncated offsets; bit l of
// `doubtful` is set where lane l must be decided by RowOffset.
__attribute__((target("avx2"))) inline __m128i FilterRowOffsets4(__m256d s, __m256d inv_s,
                                                                 __m256d T, __m256d inv_T,
                                                                 const Avx2Constants& c,
                                                                 int& doubtful) {
  const __m256d v = _mm256_mul_pd(s, T);
  const __m256d a = _mm256_and_pd(v, c.magnitude);
  const __m256d big = _mm256_cmp_pd(a, c.one, _CMP_GT_OQ);
  const __m256d w = _mm256_and_pd(_mm256_mul_pd(inv_s, inv_T), c.magnitude);
  const __m256d x = _mm256_blendv_pd(a, w, big);
  const __m256d y = _mm256_mul_pd(x, x);
  const __m256d y2 = _mm256_mul_pd(y, y);
  const __m256d y4 = _mm256_mul_pd(y2, y2);
  const __m256d p01 = _mm256_add_pd(_mm256_mul_pd(c.c[1], y), c.c[0]);
  const __m256d p23 = _mm256_add_pd(_mm256_mul_pd(c.c[3], y), c.c[2]);
  const __m256d p45 = _mm256_add_pd(_mm256_mul_pd(c.c[5], y), c.c[4]);
  const __m256d p67 = _mm256_add_pd(_mm256_mul_pd(c.c[7], y), c.c[6]);
  const __m256d p03 = _mm256_add_pd(_mm256_mul_pd(p23, y2), p01);
  const __m256d p47 = _mm256_add_pd(_mm256_mul_pd(p67, y2), p45);
  const __m256d p = _mm256_add_pd(_mm256_mul_pd(p47, y4), p03);
  __m256d r = _mm256_mul_pd(x, p);
  r = _mm256_blendv_pd(r, _mm256_sub_pd(c.half_pi, r), big);
  r = _mm256_or_pd(r, _mm256_and_pd(v, c.sign_bit));
  const __m256d q = _mm256_mul_pd(r, c.Yd);
  const __m256d n = _mm256_round_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d dist = _mm256_and_pd(_mm256_sub_pd(q, n), c.magnitude);
  const __m256d bound = _mm256_add_pd(_mm256_mul_pd(x, c.K1), c.K0);
  const __m256d doubt =
      _mm256_and_pd(_mm256_cmp_pd(dist, bound, _CMP_LE_OQ), _mm256_cmp_pd(n, c.zero, _CMP_NEQ_OQ));
  doubtful = _mm256_movemask_pd(doubt);
  return _mm256_cvttpd_epi32(q);
}

__attribute__((target("avx2"))) void AccumulateTileAvx2(const ColumnSines& t, const FaultBatch& b,
                                                        TileCounts& tile, std::int32_t c0,
                                                        std::int32_t ncols, const FilterScales& k) {
  const Avx2Constants c = MakeAvx2Constants(k);
  const auto stride = static_cast<std::int32_t>(tile.stride);
  const std::int32_t equator_row = YRange / 2;
  // Element of the equator row in each of four neighbouring columns.
  const __m128i lane_base = _mm_setr_epi32(equator_row, stride + equator_row,
                                           2 * stride + equator_row, 3 * stride + equator_row);
  const std::int32_t groups = (ncols + 3) / 4;
  const std::int32_t last_lanes = ncols - 4 * (groups - 1);
  for (std::int64_t f = 0; f < b.count; ++f) {
    const double* s = t.sine.data() + b.first[f] + c0;
    const double* inv_s = t.inv_sine.data() + b.first[f] + c0;
    const __m256d T = _mm256_set1_pd(b.tan[f]);
    const __m256d inv_T = _mm256_set1_pd(b.inv_tan[f]);
    const std::int32_t sign = b.sign[f];
    std::int16_t* group_cells = tile.cells.data();
    for (std::int32_t g = 0; g < groups; ++g, s += 4, inv_s += 4, group_cells += 4 * tile.stride) {
      int doubtful;
      const __m128i offsets =
          FilterRowOffsets4(_mm256_loadu_pd(s), _mm256_loadu_pd(inv_s), T, inv_T, c, doubtful);
      // Into general registers directly: a vector store reloaded piecewise would
      // stall on store forwarding, so the four cells never go through memory.
      const __m128i cells = _mm_add_epi32(offsets, lane_base);
      const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(cells));
      const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(cells, 1));
      std::int32_t cell0 = static_cast<std::int32_t>(low);
      std::int32_t cell1 = static_cast<std::int32_t>(low >> 32);
      std::int32_t cell2 = static_cast<std::int32_t>(high);
      std::int32_t cell3 = static_cast<std::int32_t>(high >> 32);
      if (doubtful != 0) {
        const auto exact = [&](int l) {
          return l * stride + equator_row + RowOffset(static_cast<float>(s[l]), b.tan[f]);
        };
        if (doubtful & 1) cell0 = exact(0);
        if (doubtful & 2) cell1 = exact(1);
        if (doubtful & 4) cell2 = exact(2);
        if (doubtful & 8) cell3 = exact(3);
      }
      // The last group of a tile may be short; its missing lanes read padding.
      AddStep(group_cells[cell0], sign);
      if (g + 1 < groups || last_lanes > 1) AddStep(group_cells[cell1], sign);
      if (g + 1 < groups || last_lanes > 2) AddStep(group_cells[cell2], sign);
      if (g + 1 < groups || last_lanes > 3) AddStep(group_cells[cell3], sign);
    }
  }
}

bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool UseAvx2(FaultKernel kernel) { return kernel == FaultKernel::kBest && CpuHasAvx2(); }

// ---------------------------------------------------------------------------
// Mirror, integration and height range of left-half column j and its partner
// half a turn away, from the step counts step(0) .. step(YRange - 1).
//
// With H the left column's running sum, the mirrored column's height at row y
// >= 1 is the sum of the left steps on rows YRange - y .. YRange - 1, that is
// H[YRange - 1] - H[YRange - 1 - y], and its row 0 is 0. So its range is the
// left total minus the range of H over rows 0 .. YRange - 2, and it needs no
// scan of its own. Sums wrap like the 32-bit cells instead of overflowing; a
// column's steps number at most one per fault, so no real sum wraps.
template <class StepAt>
void FinishColumn(std::int64_t j, StepAt step, std::int32_t& lo, std::int32_t& hi) {
  const std::int64_t Y = YRange;
  std::int32_t* left = WorldMapArray + j * Y;
  std::int32_t* right = WorldMapArray + (j + XRange / 2) * Y;
  auto Color = static_cast<std::uint32_t>(step(0));
  auto h = static_cast<std::int32_t>(Color);
  left[0] = h;
  std::int32_t col_lo = h, col_hi = h;  // over rows 0 .. Y - 2
  for (std::int64_t y = 1; y < Y; ++y) {
    col_lo = std::min(col_lo, h);
    col_hi = std::max(col_hi, h);
    Color += static_cast<std::uint32_t>(step(y));
    h = static_cast<std::int32_t>(Color);
    left[y] = h;
  }
  const std::int32_t total = h;
  const auto utotal = static_cast<std::uint32_t>(total);
  lo = std::min(lo, total);
  hi = std::max(hi, total);
  if (Y > 1) {
    lo = std::min(
        {lo, col_lo, static_cast<std::int32_t>(utotal - static_cast<std::uint32_t>(col_hi))});
    hi = std::max(
        {hi, col_hi, static_cast<std::int32_t>(utotal - static_cast<std::uint32_t>(col_lo))});
  }
  right[0] = 0;
  for (std::int64_t y = 1; y < Y; ++y) {
    right[y] = static_cast<std::int32_t>(utotal - static_cast<std::uint32_t>(left[Y - 1 - y]));
  }
}

// The tile's counts, added to those that earlier batches left in the raster when
// `earlier` is set: finished into heights, or stored as counts for the next batch.
void FinishTile(const TileCounts& tile, std::int32_t c0, std::int32_t ncols, bool earlier,
                std::int32_t& MinZ, std::int32_t& MaxZ) {
  for (std::int32_t c = 0; c < ncols; ++c) {
    const std::int16_t* counts = tile.cells.data() + c * tile.stride;
    const std::int32_t* raster = WorldMapArray + (std::int64_t{c0} + c) * YRange;
    if (earlier) {
      FinishColumn(
          c0 + c, [&](std::int64_t y) { return raster[y] + counts[y]; }, MinZ, MaxZ);
    } else {
      FinishColumn(
          c0 + c, [&](std::int64_t y) { return std::int32_t{counts[y]}; }, MinZ, MaxZ);
    }
  }
}

void StoreTile(const TileCounts& tile, std::int32_t c0, std::int32_t ncols, bool earlier) {
  for (std::int32_t c = 0; c < ncols; ++c) {
    const std::int16_t* counts = tile.cells.data() + c * tile.stride;
    std::int32_t* raster = WorldMapArray + (std::int64_t{c0} + c) * YRange;
    for (std::int64_t y = 0; y < YRange; ++y) raster[y] = (earlier ? raster[y] : 0) + counts[y];
  }
}

// Columns without a left-half partner are never crossed: all their heights are 0.
void ZeroUnpairedColumns() {
  const std::int64_t from = 2 * std::int64_t{XRange / 2};
  std::fill(WorldMapArray + from * YRange, WorldMapArray + CellCount(), 0);
}

// ---------------------------------------------------------------------------
// The batched build: `count` faults from next(), in batches of at most
// kMaxBatchFaults. Between batches the left-half columns of the raster hold step
// counts; the last batch finishes each tile of columns while it is in cache.
template <class NextFault>
void BuildFast(std::int64_t count, NextFault next, bool finish, std::int32_t& MinZ,
               std::int32_t& MaxZ, const FastFieldTuning& tuning) {
  SetScaleValues();
  count = std::max<std::int64_t>(count, 0);
  const std::int32_t half = XRange / 2;
  const FilterScales k = MakeFilterScales();
  const std::int64_t batch_limit = std::clamp<std::int64_t>(
      tuning.MaxBatchFaults, 1, std::min(kMaxBatchFaults, std::max<std::int64_t>(count, 1)));
  const ColumnSines sines = ReversedSines(half);
  TileCounts tile = MakeTileCounts(half);
  FaultBatch batch;
  batch.Reserve(batch_limit);
  const bool avx2 = UseAvx2(tuning.Kernel);

  std::int64_t done = 0;
  bool first_batch = true;
  bool last_batch = false;
  while (!last_batch) {
    batch.Clear();
    const std::int64_t n = std::min(batch_limit, count - done);
    for (std::int64_t i = 0; i < n; ++i) batch.Add(next(), k.Yd);
    done += n;
    last_batch = done == count;
    for (std::int32_t c0 = 0; c0 < half; c0 += tile.columns) {
      const std::int32_t ncols = std::min(tile.columns, half - c0);
      std::fill(tile.cells.begin(), tile.cells.begin() + ncols * tile.stride, std::int16_t{0});
      if (avx2) {
        AccumulateTileAvx2(sines, batch, tile, c0, ncols, k);
      } else {
        AccumulateTilePortable(sines, batch, tile, c0, ncols, k);
      }
      if (batch.equator != 0) {
        for (std::int64_t c = 0; c < ncols; ++c) {
          AddStep(tile.cells[c * tile.stride + YRange / 2], batch.equator);
        }
      }
      if (last_batch && finish) {
        FinishTile(tile, c0, ncols, !first_batch, MinZ, MaxZ);
      } else {
        StoreTile(tile, c0, ncols, !first_batch);
      }
      // Fault-column pairs done, once per tile.
      ReportProgress(Stage::kFaults, (done - n) * half + n * (c0 + ncols), count * half);
    }
    first_batch = false;
  }
  if (finish) ZeroUnpairedColumns();
}

}  // namespace

void BuildHeightField(std::int32_t NumberOfFaults, std::int32_t& MinZ, std::int32_t& MaxZ,
                      const FastFieldTuning& tuning) {
  if (XRange / 2 == 0) {
    // No left-half column: the faults change nothing but the random source.
    SetScaleValues();
    for (std::int32_t n = 0; n < NumberOfFaults; ++n) {
      for (int d = 0; d < 4; ++d) rand();
    }
    ZeroUnpairedColumns();
    return;
  }
  BuildFast(NumberOfFaults, DrawFault, true, MinZ, MaxZ, tuning);
}

void BuildHeightFieldFromFaults(const Fault* faults, std::int64_t count, std::int32_t& MinZ,
                                std::int32_t& MaxZ, const FastFieldTuning& tuning) {
  std::int64_t i = 0;
  BuildFast(
      count, [&] { return faults[i++]; }, true, MinZ, MaxZ, tuning);
}

void AccumulateFaultsFast(std::int32_t NumberOfFaults, const FastFieldTuning& tuning) {
  std::int32_t MinZ = -1, MaxZ = 1;
  BuildFast(NumberOfFaults, DrawFault, false, MinZ, MaxZ, tuning);
}

void FinishHeightFieldFast(std::int32_t& MinZ, std::int32_t& MaxZ) {
  for (std::int64_t j = 0; j < XRange / 2; ++j) {
    const std::int32_t* column = WorldMapArray + j * YRange;
    FinishColumn(
        j, [&](std::int64_t y) { return column[y] == kEmptyMarker ? 0 : column[y]; }, MinZ, MaxZ);
  }
  ZeroUnpairedColumns();
}

namespace {
// The vector filter over whole groups of four pairs; returns how many it did.
__attribute__((target("avx2"))) std::int64_t RowOffsetsAvx2(const float* sines, const float* tans,
                                                            std::int64_t count,
                                                            std::int32_t* offsets,
                                                            const FilterScales& k) {
  const Avx2Constants c = MakeAvx2Constants(k);
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d s = _mm256_cvtps_pd(_mm_loadu_ps(sines + i));
    const __m256d T = _mm256_cvtps_pd(_mm_loadu_ps(tans + i));
    int doubtful;
    const __m128i r =
        FilterRowOffsets4(s, _mm256_div_pd(c.one, s), T, _mm256_div_pd(c.one, T), c, doubtful);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + i), r);
    while (doubtful != 0) {
      const int l = __builtin_ctz(static_cast<unsigned>(doubtful));
      doubtful &= doubtful - 1;
      offsets[i + l] = RowOffset(sines[i + l], tans[i + l]);
    }
  }
  return i;
}
}  // namespace

void RowOffsetsFast(const float* sines, const float* tans, std::int64_t count,
                    std::int32_t* offsets, FaultKernel kernel) {
  const FilterScales k = MakeFilterScales();
  std::int64_t i = UseAvx2(kernel) ? RowOffsetsAvx2(sines, tans, count, offsets, k) : 0;
  for (; i < count; ++i) {
    const double s = sines[i], T = tans[i];
    if (!FilterRowOffset(s, 1.0 / s, T, 1.0 / T, k, offsets[i])) {
      offsets[i] = RowOffset(sines[i], tans[i]);
    }
  }
}

AtanPolynomial FilterAtanPolynomial() {
  return {kAtanCoefficients, static_cast<int>(std::size(kAtanCoefficients)), kAtanPolyError};
}

bool FastKernelUsesAvx2() { return UseAvx2(FaultKernel::kBest); }

}  // namespace faultmap
