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

 private:
  std::uint32_t state_;
};

}  // namespace faultmap
