// The program's own pseudo-random source: a 32-bit linear congruential generator.
// Its recurrence is fixed so that one seed always gives the same planet; the C
// library's rand() follows another recurrence, hence the namespace.
#pragma once

#include <cstdint>

namespace faultmap {

/// Sets the generator state to all 32 bits of `seed`. Before any call the state is 1.
void srand(std::uint32_t seed);

/// Advances the state (state * 22695477 + 1 mod 2^32) and returns bits 16..30 of
/// the new state: a draw from 0 to 32767.
int rand();

}  // namespace faultmap
