#include "driver/dialogue.h"

#include <unistd.h>

#include <limits>
#include <utility>

#include "driver/progress.h"
#include "faultmap/faultmap.h"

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

std::string AllPrompts() {
  std::string all;
  for (const char* prompt : kPrompts) all += prompt;
  return all;
}

namespace {

// Our own text on standard error, and where the cursor stands on the terminal's
// line after it, so that a progress line can be fitted behind the last prompt.
struct Screen {
  int column = 0;
  void Say(const char* text) {
    std::fputs(text, stderr);
    for (const char* c = text; *c != '\0'; ++c) column = *c == '\n' ? 0 : column + 1;
  }
};

}  // namespace

int RunDialogue(std::FILE* in, const RunLimits& limits) {
  AnswerReader answers(in);
  RunRequest request;
  std::int32_t XRange = 320;
  std::int32_t YRange = 160;
  Screen screen;

  screen.Say(kPrompts[0]);
  answers.ReadInt(XRange);
  screen.Say(kPrompts[1]);
  answers.ReadInt(YRange);
  const std::int32_t max_side = limits.max_side < kMaxSide ? limits.max_side : kMaxSide;
  if (XRange < 1 || XRange > max_side || YRange < 1 || YRange > max_side) {
    screen.Say("The map must be from 1 to 65535 pixels wide and high!\n");
    return 1;
  }
  request.width = XRange;
  request.height = YRange;
  request.threads = limits.threads;

  // The memory is taken before the other questions, so that a shortage is told at once.
  Planet planet;
  if (!planet.Allocate(XRange, YRange)) {
    std::fputs("I can't allocate enough memory!\n", stderr);
    return 1;
  }

  // A failed percentage read leaves no value of its own to keep: it counts as 0.
  std::string SaveName;
  screen.Say(kPrompts[2]);
  answers.ReadBits(request.seed);
  screen.Say(kPrompts[3]);
  answers.ReadInt(request.faults);
  screen.Say(kPrompts[4]);
  answers.ReadInt(request.percent_water);
  screen.Say(kPrompts[5]);
  answers.ReadInt(request.percent_ice);
  screen.Say(kPrompts[6]);
  if (!answers.ReadName(SaveName)) {
    screen.Say("No file name given, no map saved.\n");
    return 1;
  }
  if (request.faults > limits.max_faults) request.faults = limits.max_faults;

  // As "%s.GIF" would compose it: the name ends at a NUL byte typed into it.
  request.map_name = LimitedName(std::string(SaveName.c_str()) + ".GIF", limits);
  request.map_path = SavePath(request.map_name, limits);
  // Answers typed at the terminal may have been echoed before the prompts or
  // after them: where the cursor stands is not known.
  return MakeMap(request, planet, isatty(0) ? kColumnUnknown : screen.column,
                 limits.progress_delay_ns);
}

}  // namespace faultmap
