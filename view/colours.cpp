/*
 * Turns a colour scheme or a typed colour table into palettes and cell colours. A scheme is a
 * plain lookup of constant channel arrays. A table passes through stages: its text is split into
 * fields and parsed into stops, ResolveTable turns percentages into heights and sorts, and the
 * sorted stops then serve both the palette of an indexed file and the colour of each cell. The
 * lookups depend on that ascending order, and the indices depend on black holding place 0. Parsing
 * and reading report failure through a Result and leave the caller's table empty.
 */
#include "view/colours.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "classify/palette.h"
#include "climate/biome.h"
#include "core/parallel.h"

namespace faultmap {

// The reference is to the row of the constant table itself, so it stays valid. A value with no row
// falls back to the first.
const ColourSchemeInfo& InfoOf(ColourScheme scheme) {
  for (const ColourSchemeInfo& row : kColourSchemes) {
    if (row.scheme == scheme) return row;
  }
  return kColourSchemes[0];
}

// The match is exact and case matters: "Classic" finds nothing and gives null.
const ColourSchemeInfo* ColourSchemeNamed(std::string_view name) {
  for (const ColourSchemeInfo& row : kColourSchemes) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string ColourSchemeList() {
  std::string phrase;
  const std::size_t n = std::size(kColourSchemes);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) phrase += i + 1 == n ? " or " : ", ";
    phrase += kColourSchemes[i].name;
  }
  return phrase;
}

namespace {

// Each scheme's channels in index order, one line per band: 0 black; 1-15
// water, deep to shallow; 16-31 land, coast to peaks; 32 ice over water; 33-48
// ice over land 16-31; 49 lakes; 50 rivers.
struct SchemeChannels {
  std::int32_t red[kSchemeIndices], green[kSchemeIndices], blue[kSchemeIndices];
};

// Atlas: navy deepening from pale blue shallows; the lands green at the coast
// through tan and brown to pale peaks; the ice white with a cold tint.
// clang-format off
constexpr SchemeChannels kAtlas = {
  {
    0,
    8, 18, 28, 38, 49, 59, 69, 79, 89, 99, 109, 120, 130, 140, 150,
    60, 80, 100, 120, 150, 180, 210, 203, 197, 190, 173, 157, 140, 170, 200, 245,
    220, 250, 248, 245, 243, 241, 238, 236, 234, 231, 229, 227, 224, 222, 220, 217, 215,
    90, 40,
  },
  {
    0,
    24, 37, 49, 62, 74, 87, 99, 112, 125, 137, 150, 162, 175, 187, 200,
    130, 143, 157, 170, 180, 190, 200, 183, 167, 150, 133, 117, 100, 145, 190, 245,
    235, 250, 248, 247, 245, 243, 242, 240, 238, 237, 235, 233, 232, 230, 228, 227, 225,
    150, 100,
  },
  {
    0,
    72, 84, 95, 107, 119, 130, 142, 154, 165, 177, 188, 200, 212, 223, 235,
    70, 77, 83, 90, 103, 117, 130, 117, 103, 90, 83, 77, 70, 125, 180, 245,
    245, 255, 254, 252, 251, 250, 248, 247, 246, 244, 243, 242, 240, 239, 238, 236, 235,
    210, 190,
  },
};
// clang-format on

// Grey: water 24 + 5 (i - 1), land 112 + 8 (i - 16), ice over water 250, ice over
// land 255 - (i - 33), lakes 80 and rivers 64; one level for all three channels.
// clang-format off
constexpr std::int32_t kGrey[kSchemeIndices] = {
    0,
    24, 29, 34, 39, 44, 49, 54, 59, 64, 69, 74, 79, 84, 89, 94,
    112, 120, 128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232,
    250, 255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240,
    80, 64,
};
// clang-format on

ViewPalette Channels(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                     std::int32_t n) {
  ViewPalette p;
  p.red.assign(red, red + n);
  p.green.assign(green, green + n);
  p.blue.assign(blue, blue + n);
  return p;
}

}  // namespace

// Each palette is a fresh copy. Lengths differ: atlas and grey have kSchemeIndices entries,
// classic and biome kPaletteSize.
ViewPalette SchemePalette(ColourScheme scheme) {
  switch (scheme) {
    case ColourScheme::kClassic:
      return Channels(kPalette.Red, kPalette.Green, kPalette.Blue, kPaletteSize);
    case ColourScheme::kAtlas:
      return Channels(kAtlas.red, kAtlas.green, kAtlas.blue, kSchemeIndices);
    case ColourScheme::kGrey: return Channels(kGrey, kGrey, kGrey, kSchemeIndices);
    // Drawn from the biome layer, not the classes: each pixel a Biome value.
    case ColourScheme::kBiome:
      return Channels(kBiomePalette.Red, kBiomePalette.Green, kBiomePalette.Blue, kPaletteSize);
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return Channels(kPalette.Red, kPalette.Green, kPalette.Blue, kPaletteSize);
}

namespace {

// The names a table may give a colour instead of its channels.
struct NamedColour {
  const char* name;
  std::uint8_t red, green, blue;
};
constexpr NamedColour kNamedColours[] = {
    {"white", 255, 255, 255}, {"black", 0, 0, 0},    {"red", 255, 0, 0},
    {"green", 0, 255, 0},     {"blue", 0, 0, 255},   {"yellow", 255, 255, 0},
    {"magenta", 255, 0, 255}, {"cyan", 0, 255, 255},
};

// The carriage return is a separator so that CRLF line ends leave nothing on the last field.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ':' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fields are views into the line and own nothing, so the text must outlive them. A run of
// separators counts as one and no field is empty, which ParseColourTable relies on when it reads a
// field's first character.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSeparator(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A decimal number as typed: a sign, digits and at most one point, at least one
// digit; no exponent, no hexadecimal, no infinity. Finite, or false.
bool ParseNumber(std::string_view text, double& value) {
  // The scan runs before strtod because strtod alone would also take "1e3" or "inf", and would
  // stop quietly at trailing characters.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digit = false, point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  // The library never sets a locale, so the point is the C locale's.
  value = std::strtod(std::string(text).c_str(), nullptr);
  // Hundreds of digits can pass the scan and overflow to infinity.
  return std::isfinite(value);
}

// A channel: decimal digits for 0 to 255.
bool ParseChannel(std::string_view text, std::uint8_t& value) {
  // At most three digits keep v within 999. Leading zeros count towards the length: "007" is 7,
  // but "0255" is refused.
  if (text.empty() || text.size() > 3) return false;
  int v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  value = static_cast<std::uint8_t>(v);
  return true;
}

// Puts single blanks between the fields whatever was typed, so the colour of "10 1:2" is quoted as
// '1 2'.
std::string Joined(const std::vector<std::string_view>& fields, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < fields.size(); ++i) {
    if (i > from) text += ' ';
    text += fields[i];
  }
  return text;
}

// 'text', quoted as messages quote what was typed.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

Result Malformed(std::int32_t line, const std::string& problem) {
  Result r;
  r.code = ResultCode::kInvalidArgument;
  r.error_number = EINVAL;
  r.message = "line " + std::to_string(line) + ": " + problem;
  return r;
}

// One entry's line: its value and colour into `stop`, or the line's problem.
Result ParseEntry(const std::vector<std::string_view>& fields, std::int32_t line, bool& no_data,
                  ColourStop& stop) {
  stop.line = line;
  const std::string_view value = fields[0];
  no_data = value == "nv";
  // The percent sign settles the kind before the number is read: "50%" stores 50 with percent set,
  // and ResolveTable makes a height of it later. A bare "%" leaves an empty number and is refused.
  if (!no_data && !value.empty() && value.back() == '%') {
    stop.percent = true;
    if (!ParseNumber(value.substr(0, value.size() - 1), stop.value)) {
      return Malformed(line, Quoted(value) + " is not a percentage");
    }
  } else if (!no_data && !ParseNumber(value, stop.value)) {
    return Malformed(line, Quoted(value) + " is not a height, a percentage or nv");
  }
  const std::string colour = Joined(fields, 1);
  if (fields.size() == 1) return Malformed(line, Quoted(value) + " has no colour");
  // A single field after the value can only be a name, so "10 5" is refused as a colour, not for
  // missing channels.
  if (fields.size() == 2) {
    for (const NamedColour& named : kNamedColours) {
      if (fields[1] != named.name) continue;
      stop.red = named.red, stop.green = named.green, stop.blue = named.blue;
      return {};
    }
    return Malformed(line, Quoted(colour) + " is not a colour (R G B, R G B A or a name)");
  }
  // A value and four channels make five fields; this bound also keeps channels[i - 1] below within
  // its four pointers.
  if (fields.size() > 5) {
    return Malformed(line, Quoted(colour) + " is not a colour (R G B, R G B A or a name)");
  }
  // In typed order, so with three channels the last pointer goes unused and alpha keeps its
  // default.
  std::uint8_t* channels[] = {&stop.red, &stop.green, &stop.blue, &stop.alpha};
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (!ParseChannel(fields[i], *channels[i - 1])) {
      return Malformed(line, Quoted(fields[i]) + " is not a channel (0 to 255)");
    }
  }
  // Checked after the channels, so "10 1 x" reports the bad 'x' and "10 1 2" the absent blue.
  if (fields.size() == 3) return Malformed(line, Quoted(colour) + " has no blue");
  return {};
}

}  // namespace

// Stops at the first bad line. Entries gather in a local table that is moved out only at the end,
// so a failure never hands back half a table or the caller's former content.
Result ParseColourTable(std::string_view text, ColourTable& table) {
  table = ColourTable();
  ColourTable read;
  std::int32_t line = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view content = text.substr(at, end - at);
    at = end + 1;
    // Blank and comment lines count too, so the numbers in messages match the lines of the text.
    ++line;
    const std::vector<std::string_view> fields = Fields(content);
    if (fields.empty() || fields[0][0] == '#') continue;
    // Tested before ParseEntry so that no message quotes a field holding a NUL, which would cut
    // the message short as a C string. Comment lines are already skipped and may hold one.
    if (content.find('\0') != std::string_view::npos) {
      return Malformed(line, "the line holds a NUL byte");
    }
    bool no_data = false;
    ColourStop stop;
    if (Result r = ParseEntry(fields, line, no_data, stop); !r) return r;
    if (no_data && read.has_no_data) {
      return Malformed(
          line, "a second nv line (the first is line " + std::to_string(read.no_data.line) + ")");
    }
    // The nv colour has no height, so it stays out of the stops that are sorted and interpolated.
    if (no_data) {
      read.has_no_data = true;
      read.no_data = stop;
    } else {
      read.stops.push_back(stop);
    }
  }
  // An nv line alone is not enough, as NearestStop and TableColour need at least one stop.
  if (read.stops.empty()) {
    return {ResultCode::kInvalidArgument, EINVAL, "the colour table has no height and colour"};
  }
  table = std::move(read);
  return {};
}

Result ReadColourTable(const std::string& path, ColourTable& table) {
  table = ColourTable();
  // A table of every possible height would still be far smaller than this;
  // a larger file is not a colour table.
  constexpr std::size_t kMaxTableBytes = std::size_t{16} << 20;
  // Only a regular file is read: a FIFO or a terminal named by mistake would
  // wait for ever, a device never end.
  std::FILE* file = nullptr;
  // The error number is passed by value, so fclose can't change it before strerror uses it. Until
  // fdopen succeeds, file is null and the descriptor must be closed by hand; afterwards fclose
  // closes both.
  const auto failed = [&](int e) {
    if (file != nullptr) std::fclose(file);
    return Result{ResultCode::kInvalidArgument, e,
                  std::string("I can't read it: ") + std::strerror(e)};
  };
  // O_NONBLOCK keeps open itself from waiting on a FIFO with no writer, before its type can be
  // checked.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the name
  // is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return failed(e);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return {ResultCode::kInvalidArgument, EINVAL, "it is not a regular file"};
  }
  file = fdopen(fd, "rb");
  if (file == nullptr) {
    const int e = errno;
    close(fd);
    return failed(e);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, n);
    // Tested after each block, so the text goes at most one buffer past the limit even if the file
    // grows while it is read.
    if (text.size() > kMaxTableBytes) {
      std::fclose(file);
      return {ResultCode::kInvalidArgument, EFBIG, "it is larger than 16 MiB"};
    }
    // A short count means the end or an error, and ferror below tells which. A file of exactly
    // 65536 bytes takes a second read that returns 0.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file) != 0) return failed(errno != 0 ? errno : EIO);
  std::fclose(file);
  return ParseColourTable(text, table);
}

std::string IndexedColoursProblem(const ColourTable& table) {
  if (table.IndexedColours() <= kMaxIndexedColours) return "";
  // The entry, in the table's order, that the colours before it leave no room for.
  std::vector<std::int32_t> lines;
  for (const ColourStop& stop : table.stops) lines.push_back(stop.line);
  if (table.has_no_data) lines.push_back(table.no_data.line);
  // The nv line was appended last but may stand anywhere in the table, so sorting restores the
  // typed order.
  std::sort(lines.begin(), lines.end());
  // Black takes one of the 256 places, so the entries at positions 0 to 254 fit and position 255
  // is the first left out.
  const std::int32_t line = lines[kMaxIndexedColours - 1];
  return "line " + std::to_string(line) + ": more colours than an indexed file holds (" +
         std::to_string(kMaxIndexedColours) + ", black for the grid among them)";
}

ResolvedTable ResolveTable(const ColourTable& table, double low, double high) {
  struct Entry {
    double value;
    std::array<std::uint8_t, 3> colour;
  };
  std::vector<Entry> entries;
  entries.reserve(table.stops.size());
  for (const ColourStop& s : table.stops) {
    // From low -1000 to high 3000, 50% becomes -1000 + 50 * 4000 / 100 = 1000. Percentages are not
    // limited to 0 to 100, so a stop may lie outside the range.
    const double v = s.percent ? low + s.value * (high - low) / 100.0 : s.value;
    entries.push_back({v, {s.red, s.green, s.blue}});
  }
  // Sorting waits until percentages are heights. It must be stable: among stops at one height, the
  // table's order decides which colour ends below the step and which starts above it.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.value < b.value; });
  ResolvedTable resolved;
  for (const Entry& e : entries) {
    resolved.values.push_back(e.value);
    resolved.colours.push_back(e.colour);
  }
  resolved.has_no_data = table.has_no_data;
  if (table.has_no_data) {
    resolved.no_data = {table.no_data.red, table.no_data.green, table.no_data.blue};
    // The stops take 1 to entries.size(), so five stops put nv at 6, where TablePalette adds it.
    resolved.no_data_index = 1 + static_cast<std::int32_t>(entries.size());
  }
  return resolved;
}

ViewPalette TablePalette(const ResolvedTable& table) {
  ViewPalette p;
  const auto add = [&p](const std::array<std::uint8_t, 3>& c) {
    // Colours past the limit are dropped silently; IndexedColoursProblem is what reports such a
    // table.
    if (p.size() >= kMaxIndexedColours) return;
    p.red.push_back(c[0]);
    p.green.push_back(c[1]);
    p.blue.push_back(c[2]);
  };
  add({0, 0, 0});
  for (const auto& c : table.colours) add(c);
  if (table.has_no_data) add(table.no_data);
  return p;
}

namespace {

// The first stop above v: values[upper - 1] <= v < values[upper] between the ends.
std::size_t Upper(const ResolvedTable& table, double v) {
  // upper_bound passes over equal values, so at a height shared by several stops the one just
  // below the result is the last of them.
  return static_cast<std::size_t>(std::upper_bound(table.values.begin(), table.values.end(), v) -
                                  table.values.begin());
}

}  // namespace

std::int32_t NearestStop(const ResolvedTable& table, double v) {
  // Palette indices are one more than positions in values, so upper is the index of the stop below
  // v and upper + 1 that of the stop above.
  const std::size_t upper = Upper(table, v);
  if (upper == 0) return 1;
  if (upper == table.values.size()) return static_cast<std::int32_t>(upper);
  const double below = v - table.values[upper - 1], above = table.values[upper] - v;
  // The strict comparison gives a tie to the lower stop: between stops at 0 and 700, the lowest
  // two, 350 yields 1 and 351 yields 2.
  return static_cast<std::int32_t>(above < below ? upper + 1 : upper);
}

std::array<std::uint8_t, 3> TableColour(const ResolvedTable& table, double v) {
  const std::size_t upper = Upper(table, v);
  if (upper == 0) return table.colours.front();
  if (upper == table.values.size()) return table.colours.back();
  const double v0 = table.values[upper - 1], v1 = table.values[upper];
  // Here v0 <= v < v1, so the divisor is above zero even where stops share a height, and t stays
  // below 1 but for rounding.
  const double t = (v - v0) / (v1 - v0);
  const std::array<std::uint8_t, 3>& c0 = table.colours[upper - 1];
  const std::array<std::uint8_t, 3>& c1 = table.colours[upper];
  std::array<std::uint8_t, 3> c{};
  for (int i = 0; i < 3; ++i) {
    // The bytes promote to int, so a falling channel gives a negative difference, not a wrapped
    // one. Halfway between red 190 and red 235 is 212.5, which becomes 213.
    c[i] = static_cast<std::uint8_t>(std::lround(c0[i] + (c1[i] - c0[i]) * t));
  }
  return c;
}

void ColourCells(const ResolvedTable& table, const std::int32_t* heights, std::int64_t sea_level,
                 std::int32_t X, std::int32_t Y, std::uint8_t* index, std::uint8_t* rgb,
                 int ThreadCount) {
  const std::int64_t width = X, height = Y;
  // Each task is one row and writes only that row's cells, so the threads need no locking.
  ParallelFor(ThreadCount, height, [&](std::int64_t y, int) {
    for (std::int64_t k = y * width; k < (y + 1) * width; ++k) {
      // Exact in a double: both lie within 2^40 or so of each other.
      const auto v = static_cast<double>(heights[k] - sea_level);
      // The index fits its byte as long as the table has at most 255 stops.
      if (index != nullptr) index[k] = static_cast<std::uint8_t>(NearestStop(table, v));
      if (rgb != nullptr) {
        const std::array<std::uint8_t, 3> c = TableColour(table, v);
        rgb[3 * k] = c[0], rgb[3 * k + 1] = c[1], rgb[3 * k + 2] = c[2];
      }
    }
  });
}

}  // namespace faultmap
