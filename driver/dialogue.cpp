#include "driver/dialogue.h"

#include <limits>
#include <utility>

namespace faultmap {

namespace {
// The C locale's white space, which is what the conversions skip.
bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

int AnswerReader::SkipSpace() {
  int c;
  do {
    c = std::getc(in_);
  } while (c != EOF && IsSpace(c));
  return c;
}

bool AnswerReader::ReadNumber(TypedNumber& out) {
  int c = SkipSpace();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(in_);
  }
  if (!IsDigit(c)) {
    if (c != EOF) std::ungetc(c, in_);
    return false;
  }
  // The low 32 bits wrap as the digits come; the magnitude saturates just past
  // the largest value that can still be clamped back, so no digit string overflows.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 32;
  std::uint32_t low = 0;
  std::uint64_t magnitude = 0;
  do {
    const unsigned digit = static_cast<unsigned>(c - '0');
    low = low * 10u + digit;
    magnitude = magnitude * 10u + digit;
    if (magnitude > kSaturated) magnitude = kSaturated;
    c = std::getc(in_);
  } while (IsDigit(c));
  if (c != EOF) std::ungetc(c, in_);

  out.low_bits = negative ? 0u - low : low;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < kMin) value = kMin;
  if (value > kMax) value = kMax;
  out.clamped = static_cast<std::int32_t>(value);
  return true;
}

bool AnswerReader::ReadInt(std::int32_t& out) {
  TypedNumber n;
  if (!ReadNumber(n)) return false;
  out = n.clamped;
  return true;
}

bool AnswerReader::ReadBits(std::uint32_t& out) {
  TypedNumber n;
  if (!ReadNumber(n)) return false;
  out = n.low_bits;
  return true;
}

bool AnswerReader::ReadName(std::string& out) {
  int c = SkipSpace();
  if (c == EOF) return false;
  std::string name;
  while (true) {
    name.push_back(static_cast<char>(c));
    // Stop at the limit without reading on: the rest of the word stays unread.
    if (name.size() == kMaxNameLength) break;
    c = std::getc(in_);
    if (c == EOF) break;
    if (IsSpace(c)) {
      std::ungetc(c, in_);
      break;
    }
  }
  out = std::move(name);
  return true;
}

}  // namespace faultmap
