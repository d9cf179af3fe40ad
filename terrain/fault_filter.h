// The row-offset filter shared by the fault kernels (private to terrain/): an
// approximation of the scaled arc tangent with a proven error bound, which
// decides a row offset without the arc tangent itself unless the bound cannot.
#pragma once

#include <cmath>
#include <cstdint>

#include "terrain/heightfield.h"

namespace faultmap::fault_filter {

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
inline constexpr double kAtanCoefficients[8] = {
    0.99999988199649315,  -0.33331812655627829,  0.19966961829591542,  -0.14003290184652306,
    0.098688654581325627, -0.058829753143066654, 0.023780518597166764, -0.0045597919861306985,
};
inline constexpr double kAtanPolyError = 1.19e-7;
inline constexpr double kUnit = 0x1p-53;
// The double nearest to pi/2 (not the program's 3.141593: this is the true
// arc tangent's limit).
inline constexpr double kHalfPi = 1.5707963267948966;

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
  double Yd;                 // YRangeDivPI as a double
  double K1, K0;             // the bound b = x * K1 + K0
  float YRangeDivPI;         // for the exact fallback
  std::int32_t equator_row;  // YRange / 2
};

inline FilterScales MakeFilterScales(const ScaleValues& scale, std::int32_t YRange) {
  FilterScales k;
  k.YRangeDivPI = scale.YRangeDivPI;
  k.equator_row = YRange / 2;
  k.Yd = static_cast<double>(scale.YRangeDivPI);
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

}  // namespace faultmap::fault_filter
