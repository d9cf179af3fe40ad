// The AVX2 fault kernel: the filter of fault_filter.h on four columns at once.
// Only the functions marked with the AVX2 target use its instructions, so this
// file builds with the project's flags and the program still runs on a
// processor without AVX2; callers ask CpuHasAvx2 first.
#include <immintrin.h>

#include <cstdint>

#include "terrain/fault_filter.h"
#include "terrain/fault_kernel.h"
#include "terrain/heightfield.h"

namespace faultmap::fault_kernel {

namespace {

using fault_filter::FilterScales;
using fault_filter::kAtanCoefficients;
using fault_filter::kHalfPi;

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

// FilterRowOffset for four slopes s * T, by the same operations in the same
// order (its nearest-integer test is the scalar one in another form), so it
// doubts exactly the same cases. Returns the truncated offsets; bit l of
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

// The second phase: the fault's step into the cells the filter found.
inline void AddSteps(TileCounts& tile, std::int32_t ncols, std::int32_t sign) {
  std::int16_t* cells = tile.cells.data();
  const std::int32_t* targets = tile.targets.data();
  for (std::int32_t c = 0; c < ncols; ++c) AddStep(cells[targets[c]], sign);
}

}  // namespace

__attribute__((target("avx2"))) void AccumulateTileAvx2(const ColumnSines& sines,
                                                        const FaultBatch& batch, TileCounts& tile,
                                                        std::int32_t c0, std::int32_t ncols,
                                                        const FilterScales& k) {
  const Avx2Constants c = MakeAvx2Constants(k);
  const auto stride = static_cast<std::int32_t>(tile.stride);
  const std::int32_t equator_row = k.equator_row;
  // Element of the equator row in each of four neighbouring columns, and the
  // distance from one group of four to the next.
  const __m128i lane_base = _mm_setr_epi32(equator_row, stride + equator_row,
                                           2 * stride + equator_row, 3 * stride + equator_row);
  const __m128i group_step = _mm_set1_epi32(4 * stride);
  const std::int32_t groups = (ncols + 3) / 4;
  std::int32_t* targets = tile.targets.data();
  for (std::int64_t f = 0; f < batch.count; ++f) {
    const double* s = sines.sine.data() + batch.first[f] + c0;
    const double* inv_s = sines.inv_sine.data() + batch.first[f] + c0;
    const __m256d T = _mm256_set1_pd(batch.tan[f]);
    const __m256d inv_T = _mm256_set1_pd(batch.inv_tan[f]);
    __m128i base = lane_base;
    // The last group of a tile may be short: its missing lanes read the sines'
    // padding and write targets that the second phase does not use.
    for (std::int32_t g = 0; g < groups; ++g, base = _mm_add_epi32(base, group_step)) {
      int doubtful;
      const __m128i offsets =
          FilterRowOffsets4(_mm256_loadu_pd(s + std::ptrdiff_t{4} * g),
                            _mm256_loadu_pd(inv_s + std::ptrdiff_t{4} * g), T, inv_T, c, doubtful);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(targets + std::ptrdiff_t{4} * g),
                       _mm_add_epi32(offsets, base));
      while (doubtful != 0) {
        const int l = __builtin_ctz(static_cast<unsigned>(doubtful));
        doubtful &= doubtful - 1;
        const std::int32_t col = 4 * g + l;
        targets[col] = col * stride + equator_row +
                       RowOffset(static_cast<float>(s[4 * g + l]), batch.tan[f], k.YRangeDivPI);
      }
    }
    AddSteps(tile, ncols, batch.sign[f]);
  }
}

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
      offsets[i + l] = RowOffset(sines[i + l], tans[i + l], k.YRangeDivPI);
    }
  }
  return i;
}

// The processor's features are read once, at start-up, by the compiler's
// runtime; asking is a load and a test, cheap enough for once a build.
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

}  // namespace faultmap::fault_kernel
