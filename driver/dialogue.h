// The console dialogue: seven questions on standard error, the answers read from
// one stream with the rules of the C conversions "%d" and "%255s" (without their
// undefined behaviour on numbers out of range), then the run they describe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/run.h"

namespace faultmap {

/// The seven prompts, in the order they are asked.
constexpr const char* kPrompts[7] = {"X size: ",
                                     "Y size: ",
                                     "Seed: ",
                                     "Number of faults: ",
                                     "Percent water: ",
                                     "Percent ice: ",
                                     "Save as (.GIF will be appended): "};

/// The seven prompts back to back, as a scripted run shows them.
std::string AllPrompts();

/// Asks the seven questions on standard error, reads the answers from `in`,
/// allocates the arrays between the second and the third question, and makes
/// and saves the map (MakeMap). Returns the process's exit status: 0 when the
/// map was saved, 1 after a message on standard error otherwise.
int RunDialogue(std::FILE* in, const RunLimits& limits = RunLimits{});

/// Longest name a single answer can give; the rest of a longer word stays unread.
constexpr std::size_t kMaxNameLength = 255;

/// A number as typed, before it is fitted to its destination.
struct TypedNumber {
  /// The number modulo 2^32, as two's complement (-1 gives 0xFFFFFFFF).
  std::uint32_t low_bits = 0;
  /// The number, or the nearest signed 32-bit value when it lies outside that range.
  std::int32_t clamped = 0;
};

/// Reads answers from a stream, one character of push-back at a time.
class AnswerReader {
 public:
  explicit AnswerReader(std::FILE* in) : in_(in) {}

  /// Skips white space, then reads an optional sign and decimal digits. Returns
  /// false, consuming nothing but the white space and the sign, when no digit
  /// comes or the input has ended; the character that ends the number stays.
  bool ReadNumber(TypedNumber& out);
  /// ReadNumber into a signed 32-bit value, clamped; `out` is unchanged on failure.
  bool ReadInt(std::int32_t& out);
  /// ReadNumber into the 32-bit pattern of the number typed; unchanged on failure.
  bool ReadBits(std::uint32_t& out);
  /// Skips white space, then reads at most 255 characters up to the next white
  /// space, which stays in the input. Returns false at the end of the input.
  bool ReadName(std::string& out);

 private:
  int SkipSpace();
  std::FILE* in_;
};

}  // namespace faultmap
