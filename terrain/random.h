// The program's own pseudo-random source: a 32-bit linear congruential generator.
// Its recurrence is fixed so that one seed always gives the same planet. Each
// planet draws from a source of its own; srand and rand are members, so they can
// never be mistaken for the C library's, whose recurrence is another.
#pragma once

#include <cstdint>

namespace faultmap {

class Random {
 public:
  /// A source whose state is `seed`; 1 when none is given.
  explicit Random(std::uint32_t seed = 1) : state_(seed) {}

  /// Sets the generator state to all 32 bits of `seed`.
  void srand(std::uint32_t seed) { state_ = seed; }

  /// Advances the state (state * 22695477 + 1 mod 2^32) and returns bits 16..30 of
  /// the new state: a draw from 0 to 32767.
  int rand() {
    // Unsigned arithmetic wraps modulo 2^32, which is exactly the recurrence.
    state_ = state_ * 22695477u + 1u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

  /// Advances the state as `n` calls of rand would (any n, 0 included), in
  /// O(log n) steps, so that threads can each start where a sequential draw
  /// would have reached.
  void discard(std::uint64_t n) {
    // n steps of s -> a s + c are one affine map; the maps of 2^k steps are
    // found by squaring, and composed for the bits of n (all modulo 2^32).
    std::uint32_t mul = 1u, add = 0u;
    std::uint32_t step_mul = 22695477u, step_add = 1u;
    for (; n != 0; n >>= 1) {
      if ((n & 1u) != 0) {
        mul *= step_mul;
        add = add * step_mul + step_add;
      }
      step_add = step_add * step_mul + step_add;
      step_mul *= step_mul;
    }
    state_ = mul * state_ + add;
  }

 private:
  std::uint32_t state_;
};

}  // namespace faultmap
