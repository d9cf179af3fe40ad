/*
 * Turns a command line into one checked run request and carries it out. ParseOptions hands what
 * getopt_long reports to a Parser, which checks one value at a time and keeps the typed text
 * beside the parsed value. Once the last option is read, Parser::Check judges the combinations,
 * adds the files that go beside the images and builds the options that remake the map. RunOptions
 * then applies the caller's limits, refuses two outputs in one place and passes the request to
 * MakeMap. The first error ends the parse. The scan lives in getopt's global variables, so two
 * parses must not run at the same time.
 */
#include "driver/options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "driver/savefile.h"
#include "faultmap/faultmap.h"

namespace faultmap {

namespace {

// Long-only options get codes above any character.
enum LongOnly : int {
  // The first code past a byte is also a boundary for OptionName, which prints a short letter for
  // a code below 256. The ':' and '?' that getopt_long returns for errors stay distinct from these
  // codes for the same reason.
  kHeightmap = 256,
  kProjection,
  kCenter,
  kViewSize,
  kGrid,
  kShade,
  kThreads,
  kSmooth,
  kRivers,
  kLakeMin,
  kFlow,
  kRiversGeoJson,
  kClassesFromSmooth,
  // Engine textures, regions and the spinning globe.
  kNormalMap,
  kNormalMapConvention,
  kNormalStrength,
  kCubeFaces,
  kRegion,
  kFrames,
  kFrameDelay,
  kColours,
  kColourTable,
  kLight,
  kExaggeration,
  kShadeSea,
  // The climate.
  kTemperature,
  kRelief,
  kIceModel,
  kTemperatureMap,
  kPrecipitationMap,
  kBiomeMap,
  // Georeferencing and metadata.
  kFormat,
  kWorldFile,
  kInfo,
  kRadius,
  // The PNG coder.
  kParallelPng,
};

// The leading ':' makes getopt return ':' for a missing value, where it would otherwise return
// '?', so ParseOptions can word the two errors differently. A letter followed by ':' takes a
// value; q, h and V take none.
constexpr char kShortOptions[] = ":x:y:s:f:w:i:o:qhV";

// The one list of long names: getopt_long scans it, and OptionName, TakesNoValue and
// UnknownLongOption walk it up to the row with a null name, which must stay last. An option with a
// short form carries its letter as the code, so both spellings reach the same case. A new row also
// needs a case in Parser::Option, or it ends as "unknown option".
constexpr option kLongOptions[] = {
    {"width", required_argument, nullptr, 'x'},
    {"height", required_argument, nullptr, 'y'},
    {"seed", required_argument, nullptr, 's'},
    {"faults", required_argument, nullptr, 'f'},
    {"water", required_argument, nullptr, 'w'},
    {"ice", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"heightmap", required_argument, nullptr, kHeightmap},
    {"projection", required_argument, nullptr, kProjection},
    {"center", required_argument, nullptr, kCenter},
    {"view-size", required_argument, nullptr, kViewSize},
    {"grid", required_argument, nullptr, kGrid},
    {"shade", no_argument, nullptr, kShade},
    {"threads", required_argument, nullptr, kThreads},
    {"smooth", required_argument, nullptr, kSmooth},
    {"rivers", optional_argument, nullptr, kRivers},
    {"lake-min", required_argument, nullptr, kLakeMin},
    {"flow", required_argument, nullptr, kFlow},
    {"rivers-geojson", required_argument, nullptr, kRiversGeoJson},
    {"classes-from-smooth", no_argument, nullptr, kClassesFromSmooth},
    {"normal-map", required_argument, nullptr, kNormalMap},
    {"normal-map-convention", required_argument, nullptr, kNormalMapConvention},
    {"normal-strength", required_argument, nullptr, kNormalStrength},
    {"cube-faces", required_argument, nullptr, kCubeFaces},
    {"region", required_argument, nullptr, kRegion},
    {"frames", required_argument, nullptr, kFrames},
    {"frame-delay", required_argument, nullptr, kFrameDelay},
    {"colours", required_argument, nullptr, kColours},
    {"colour-table", required_argument, nullptr, kColourTable},
    {"light", required_argument, nullptr, kLight},
    {"exaggeration", required_argument, nullptr, kExaggeration},
    {"shade-sea", no_argument, nullptr, kShadeSea},
    {"temperature", required_argument, nullptr, kTemperature},
    {"relief", required_argument, nullptr, kRelief},
    {"ice-model", required_argument, nullptr, kIceModel},
    {"temperature-map", required_argument, nullptr, kTemperatureMap},
    {"precipitation-map", required_argument, nullptr, kPrecipitationMap},
    {"biome-map", required_argument, nullptr, kBiomeMap},
    {"format", required_argument, nullptr, kFormat},
    {"world-file", no_argument, nullptr, kWorldFile},
    {"info", required_argument, nullptr, kInfo},
    {"radius", required_argument, nullptr, kRadius},
    {"parallel-png", no_argument, nullptr, kParallelPng},
    {nullptr, 0, nullptr, 0},
};

// The most threads a run may be told to use; more would only cost memory.
constexpr std::int64_t kMaxThreads = 1024;

// How an option is named in a message: "'--width' (-x)", or "'--grid'".
std::string OptionName(int code) {
  // The first row with the code gives the name, so the message shows the full long name even when
  // the user typed the short letter or an abbreviation.
  for (const option& o : kLongOptions) {
    if (o.name == nullptr) break;
    if (o.val != code) continue;
    std::string name = "'--" + std::string(o.name) + "'";
    // The cast is meaningful only for codes that are characters: 'x' gives "'--width' (-x)", while
    // kGrid stops at "'--grid'".
    if (code < 256) name += std::string(" (-") + static_cast<char>(code) + ")";
    return name;
  }
  // Reached only for a code with no row in the table, so it is shown as a bare short option.
  return std::string("'-") + static_cast<char>(code) + "'";
}

// An option that takes no value (--quiet, --shade, --parallel-png, ...).
bool TakesNoValue(int code) {
  for (const option& o : kLongOptions) {
    if (o.name == nullptr) break;
    if (o.val == code) return o.has_arg == no_argument;
  }
  // A code outside the table, such as an unknown letter or the 0 left for an unknown long option,
  // gives false, which sends ParseOptions on to its "unknown option" messages.
  return false;
}

// Unlike std::isdigit, this does not depend on the locale and accepts a negative char without
// undefined behaviour.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A long option getopt_long did not take: either no option begins with what was
// typed, or several do (getopt reports both alike when it prints nothing itself),
// and then they are listed as getopt's own message lists them.
std::string UnknownLongOption(const std::string& typed) {
  std::string possibilities;
  int matches = 0;
  // A bare "--", left when "--=5" is cut at its '=', has an empty prefix that would match the
  // whole table. The size test keeps it out of the listing and reports it as unknown.
  if (typed.size() > 2 && typed.rfind("--", 0) == 0) {
    const std::string prefix = typed.substr(2);
    for (const option& o : kLongOptions) {
      if (o.name == nullptr) break;
      if (std::string(o.name).rfind(prefix, 0) != 0) continue;
      ++matches;
      possibilities += " '--" + std::string(o.name) + "'";
    }
  }
  // A name such as "--wa" with a single match was already accepted by getopt as an abbreviation,
  // so only two or more matches mean ambiguity. "--sm" is taken as --smooth, while "--sha" lists
  // --shade and --shade-sea.
  if (matches > 1) return "option '" + typed + "' is ambiguous; possibilities:" + possibilities;
  return "unknown option '" + typed + "'";
}

// A whole number as typed: an optional sign and decimal digits, nothing else.
// Its value saturates far outside every range checked, so no string overflows.
bool ParseWhole(const char* text, std::int64_t& value) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  // At least one digit must follow the sign, so "", "-" and "+" are refused here, as is a leading
  // space.
  if (!IsDigit(*p)) return false;
  std::int64_t magnitude = 0;
  // 2^40 is 1099511627776, above the largest bound any caller passes (4294967295), so a clamped
  // number still fails its range check. One more step from the clamp is about 1.1e13, far inside
  // 64 bits, so the multiplication cannot overflow.
  constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kSaturated) magnitude = kSaturated;
  }
  // `value` is written only after the whole text has been accepted; "12px" stops at 'p' and leaves
  // the caller's variable alone.
  if (*p != '\0') return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

// A decimal number as typed: a sign, digits and at most one point, at least one
// digit; no exponent, no hexadecimal, no infinity.
bool ParseDecimal(const std::string& text, double& value) {
  // The text is vetted by hand before strtod sees it, because strtod itself would also take "1e3",
  // "0x10", "inf", "nan" and leading spaces. "5." and ".5" pass; "." and "1.2.3" do not.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digit = false;
  bool point = false;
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
  // The program never sets a locale, so the point is the C locale's.
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

// A share of the sphere's surface as typed: a decimal number with an optional
// exponent ("0.00002", "2e-5"); no hexadecimal, no infinity, nothing after it.
bool ParseShare(const std::string& text, double& value) {
  // The character filter keeps out hexadecimal, "inf", "nan" and spaces, but lets through badly
  // ordered text such as "1-2" or "e5". Those are caught below by comparing where strtod stopped
  // with the end of the text.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // An exponent too large for a double, such as "1e999", comes back as infinity with the whole
  // text consumed, so the end test alone would accept it.
  return end == text.c_str() + text.size() && std::isfinite(value);
}

// %g drops trailing zeros, so 0.01 prints as "0.01" and 1000.0 as "1000" in the range messages,
// where std::to_string would print six decimals.
std::string FormatDegrees(double degrees) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", degrees);
  return text;
}

// Collects one command line. Each option method checks a single value, stores it in `result` and
// returns true, or returns false through Error; it must not judge other options, since those may
// still come later. Check does that afterwards. Most values are also kept as typed, so that the
// text that remakes the map repeats the user's digits and an empty string can stand for "not
// given".
struct Parser {
  ParsedOptions result;
  bool have_output = false;
  // Doubles as the mark for "no other centre chosen": Check and CheckGlobe compare against this
  // same literal, so all three must change together.
  std::string center_text = "180,0";
  std::string grid_text;
  std::string smooth_text;
  std::string projection_name = "equirectangular";
  std::string rivers_text, lake_min_text;
  // Kept apart from the value so that Check can tell a typed --lake-min from the request's default
  // and refuse it when nothing uses the water.
  bool lake_min_given = false;
  // What the globe's options were given as, for the combinations and the remake.
  std::string normal_convention_text, normal_strength_text, cube_prefix, region_text;
  std::string frames_text, frame_delay_text;
  // The stored scheme cannot show this: a typed --colours=classic equals the default, yet still
  // conflicts with a colour table in CheckAppearance.
  bool have_colours = false;
  std::string colour_table_name;
  std::string light_text, exaggeration_text;
  // Georeferencing and metadata.
  std::string format_name;
  std::string radius_text;
  bool world_file = false;
  std::string info_name;

  // The climate's options as typed, for the text that remakes the map.
  std::string temperature_text;
  std::string relief_text;

  // Returns false so that a failing check can be written as `return Error(...)`. The outcome it
  // sets is what RunOptions reads, so a method must not return false without coming through here,
  // or the run would go on with a half-checked request.
  bool Error(std::string message) {
    result.outcome = ParseOutcome::kUsageError;
    result.error = std::move(message);
    return false;
  }

  // Both bounds are inclusive. The message shows the text as typed rather than the parsed value,
  // which may have been clamped by ParseWhole.
  bool Whole(int code, const char* text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    if (!ParseWhole(text, value)) {
      return Error("option " + OptionName(code) + ": '" + text + "' is not a whole number");
    }
    if (value < low || value > high) {
      return Error("option " + OptionName(code) + ": " + text + " is out of range (" +
                   std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return true;
  }

  // The narrowing cast is lossless only because callers pass bounds that fit 32 bits; `out` keeps
  // its old value when the check fails.
  bool Int32(int code, const char* text, std::int64_t low, std::int64_t high, std::int32_t& out) {
    std::int64_t value = 0;
    if (!Whole(code, text, low, high, value)) return false;
    out = static_cast<std::int32_t>(value);
    return true;
  }

  bool Output(const char* text) {
    RunRequest& r = result.request;
    const std::string name = text;
    have_output = true;
    // Standard output has no extension to choose a format by, so GIF is set as the default and
    // CheckGeo replaces it when --format was given. The name and path are cleared because an
    // earlier -o may have filled them.
    if (name == "-") {
      r.map_to_stdout = true;
      r.map_format = MapFormat::kGif;
      r.map_name.clear();
      r.map_path.clear();
      return true;
    }
    const MapFormatInfo* format = MapFormatOfName(name);
    if (format == nullptr) {
      return Error("option " + OptionName('o') + ": '" + name + "' has no known extension (" +
                   ExtensionList(kMapFormats) + ")");
    }
    r.map_format = format->format;
    // Undoes an earlier "-o -", so that the last -o wins whichever kind it was.
    r.map_to_stdout = false;
    r.map_name = name;
    r.map_path = name;
    return true;
  }

  bool Heightmap(const char* text) {
    RunRequest& r = result.request;
    const std::string name = text;
    const HeightmapFormatInfo* format = HeightmapFormatOfName(name);
    if (format == nullptr) {
      return Error("option " + OptionName(kHeightmap) + ": '" + name +
                   "' has no known extension (" + ExtensionList(kHeightmapFormats) + ")");
    }
    OutputFile file;
    file.kind = FileKind::kHeightmap;
    file.option = OptionName(kHeightmap);
    file.what = "heightmap";
    file.name = file.path = name;
    // OutputFile holds its format as a plain int, since its meaning depends on `kind`: here a
    // heightmap format, elsewhere a map format's sibling such as a layer format, a normal
    // convention or a cube face. Whoever reads it must look at `kind` first.
    file.format = static_cast<int>(format->format);
    // A second --heightmap replaces the first, as a second -o does.
    std::erase_if(r.files, [](const OutputFile& f) { return f.kind == FileKind::kHeightmap; });
    r.files.push_back(file);
    return true;
  }

  // A file of the water's beside the map, named with an extension its kind knows.
  bool WaterFile(int code, FileKind kind, const char* what, const char* text) {
    RunRequest& r = result.request;
    const std::string name = text;
    OutputFile file;
    file.kind = kind;
    file.option = OptionName(code);
    file.what = what;
    file.name = file.path = name;
    // Only the flow is checked for an extension and given a format. The other kind passed here,
    // the GeoJSON, takes any name and leaves `format` at its default.
    if (kind == FileKind::kFlow) {
      const HeightmapFormatInfo* format = HeightmapFormatOfName(name);
      if (format == nullptr) {
        return Error("option " + OptionName(code) + ": '" + name + "' has no known extension (" +
                     ExtensionList(kHeightmapFormats) + ")");
      }
      file.format = static_cast<int>(format->format);
    }
    std::erase_if(r.files, [kind](const OutputFile& f) { return f.kind == kind; });
    r.files.push_back(file);
    // Asking for a file is enough to have the water computed. The map itself shows no rivers for
    // it: that is view.rivers, which only --rivers sets.
    r.water.enabled = true;
    return true;
  }

  // The share is a fraction and not a percentage, so the upper bound 1 is excluded. Zero passes
  // only for --lake-min: "0" is refused for --rivers, while "2e-5" passes for both and is stored
  // as 0.00002 with its typed form kept in `typed`.
  bool Share(int code, const char* text, bool zero_allowed, double& out, std::string& typed) {
    double share = 0.0;
    if (!ParseShare(text, share)) {
      return Error("option " + OptionName(code) + ": '" + text +
                   "' is not a share of the surface (a number such as 0.00002 or 2e-5)");
    }
    if (!((zero_allowed ? share >= 0.0 : share > 0.0) && share < 1.0)) {
      return Error("option " + OptionName(code) + ": " + text + " is out of range (" +
                   (zero_allowed ? "at least 0" : "more than 0") + ", less than 1)");
    }
    out = share;
    typed = text;
    return true;
  }

  bool ProjectionName(const char* text) {
    const ProjectionInfo* projection = ProjectionNamed(text);
    if (projection == nullptr) {
      return Error("option " + OptionName(kProjection) + ": unknown projection '" + text + "' (" +
                   ProjectionList() + ")");
    }
    result.request.view.projection = projection->projection;
    // The name comes from the table, not from the typed text, so messages and the remake options
    // use the table's spelling.
    projection_name = projection->name;
    return true;
  }

  // Splits at the first comma, and a second one is caught by ParseDecimal: "10,20,30" leaves
  // "20,30" as the latitude, which is no number. Whether the projection can take the latitude is
  // left to Check, because --projection may come later.
  bool Center(const char* text) {
    const std::string value = text;
    const std::size_t comma = value.find(',');
    double lon = 0.0;
    double lat = 0.0;
    if (comma == std::string::npos || !ParseDecimal(value.substr(0, comma), lon) ||
        !ParseDecimal(value.substr(comma + 1), lat)) {
      return Error("option " + OptionName(kCenter) + ": '" + value + "' is not LON,LAT in degrees");
    }
    if (lon < -360.0 || lon > 360.0 || lat < -90.0 || lat > 90.0) {
      return Error("option " + OptionName(kCenter) + ": '" + value +
                   "' is out of range (LON -360 to 360, LAT -90 to 90)");
    }
    result.request.view.centre_lon = lon;
    result.request.view.centre_lat = lat;
    center_text = value;
    return true;
  }

  // Splits at the first 'x': "800x400" gives 800 and 400, while "800x" and "x400" leave an empty
  // side that ParseWhole refuses. No size typed leaves the width at its default, and Check and
  // Describe read a width above 0 as "given".
  bool ViewSize(const char* text) {
    const std::string value = text;
    const std::size_t x = value.find('x');
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (x == std::string::npos || !ParseWhole(value.substr(0, x).c_str(), w) ||
        !ParseWhole(value.substr(x + 1).c_str(), h)) {
      return Error("option " + OptionName(kViewSize) + ": '" + value +
                   "' is not WIDTHxHEIGHT in pixels");
    }
    // Tested on the 64-bit values, before the casts below; a cast made first could wrap a huge
    // side into the accepted range.
    if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) {
      return Error("option " + OptionName(kViewSize) + ": '" + value +
                   "' is out of range (each side 1 to " + std::to_string(kMaxSide) + ")");
    }
    result.request.view.width = static_cast<std::int32_t>(w);
    result.request.view.height = static_cast<std::int32_t>(h);
    return true;
  }

  bool Smooth(const char* text) {
    double degrees = 0.0;
    if (!ParseDecimal(text, degrees)) {
      return Error("option " + OptionName(kSmooth) + ": '" + text + "' is not a number of degrees");
    }
    // Zero is refused because smooth_degrees == 0 means "no smoothing" to Check; accepting it
    // would make a typed --smooth look absent there.
    if (!(degrees > 0.0 && degrees <= 90.0)) {
      return Error("option " + OptionName(kSmooth) + ": " + text +
                   " is out of range (more than 0, at most 90)");
    }
    result.request.smooth_degrees = degrees;
    // Kept as typed, so that --smooth=0.1 is repeated exactly in the remake options rather than
    // through a rounded print of the double.
    smooth_text = text;
    return true;
  }

  bool Grid(const char* text) {
    double degrees = 0.0;
    if (!ParseDecimal(text, degrees)) {
      return Error("option " + OptionName(kGrid) + ": '" + text + "' is not a number of degrees");
    }
    // Finer than a hundredth of a degree would draw lines without end.
    if (!(degrees >= kFinestGrid && degrees <= 90.0)) {
      return Error("option " + OptionName(kGrid) + ": " + text + " is out of range (" +
                   FormatDegrees(kFinestGrid) + " to 90)");
    }
    result.request.view.grid = degrees;
    grid_text = text;
    return true;
  }

  // Engine textures, regions and the spinning globe.
  bool NormalMap(const char* text) {
    RunRequest& r = result.request;
    const std::string name = text;
    const MapFormatInfo* format = MapFormatOfName(name);
    // Knowing the extension is not enough: .gif is a known map format too, but only PNG is
    // accepted for this file.
    if (format == nullptr || format->format != MapFormat::kPng) {
      return Error("option " + OptionName(kNormalMap) + ": '" + name +
                   "' is not a .png file (a normal map is an RGB PNG)");
    }
    // OpenGL is only a starting value. CheckGlobe overwrites it when directx was asked for, which
    // makes the order of --normal-map and --normal-map-convention irrelevant.
    const int convention = static_cast<int>(NormalConvention::kOpenGl);
    std::erase_if(r.files, [](const OutputFile& f) { return f.kind == FileKind::kNormalMap; });
    r.files.push_back(
        {FileKind::kNormalMap, OptionName(kNormalMap), "normal map", name, name, convention});
    return true;
  }

  bool NormalMapConvention(const char* text) {
    const std::string value = text;
    if (value != "opengl" && value != "directx") {
      return Error("option " + OptionName(kNormalMapConvention) + ": unknown convention '" + value +
                   "' (opengl or directx)");
    }
    // Only the text is stored, since the normal map's entry may not exist yet; CheckGlobe applies
    // it and refuses it when there is no such entry.
    normal_convention_text = value;
    return true;
  }

  bool NormalStrength(const char* text) {
    double strength = 0.0;
    if (!ParseDecimal(text, strength)) {
      return Error("option " + OptionName(kNormalStrength) + ": '" + text + "' is not a number");
    }
    if (!(strength > 0.0 && strength <= 1000.0)) {
      return Error("option " + OptionName(kNormalStrength) + ": " + text +
                   " is out of range (more than 0, at most 1000)");
    }
    result.request.normal_strength = strength;
    normal_strength_text = text;
    return true;
  }

  bool CubeFaces(const char* text) {
    RunRequest& r = result.request;
    const std::string prefix = text;
    // An empty prefix would produce names such as "-px.png", which look like options to a shell
    // command.
    if (prefix.empty()) {
      return Error("option " + OptionName(kCubeFaces) +
                   ": the prefix of the faces' files is empty");
    }
    // Drops the whole earlier set, so a repeated --cube-faces writes only the last prefix's files.
    std::erase_if(r.files, [](const OutputFile& f) { return f.kind == FileKind::kCubeFace; });
    for (const CubeFaceInfo& face : kCubeFaceTable) {
      // The prefix may contain a directory: "out/sky" and the suffix "px" give "out/sky-px.png".
      // Each face becomes its own entry, so the later check for files in one place covers each of
      // them.
      const std::string name = prefix + "-" + face.suffix + ".png";
      r.files.push_back({FileKind::kCubeFace, OptionName(kCubeFaces),
                         std::string("cube face ") + face.suffix, name, name,
                         static_cast<int>(face.face)});
    }
    cube_prefix = prefix;
    return true;
  }

  // Walks the four fields with `at` as the start of the current one. For "-10,35,30,60" it starts
  // at 0, 4, 7 and 10, giving -10, 35, 30 and 60. The last field runs to the end of the text, so a
  // fifth value leaves a comma in it and ParseDecimal refuses it.
  bool RegionBox(const char* text) {
    const std::string value = text;
    double v[4] = {};
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
      const std::size_t comma = k < 3 ? value.find(',', at) : value.size();
      if (comma == std::string::npos || !ParseDecimal(value.substr(at, comma - at), v[k])) {
        return Error("option " + OptionName(kRegion) + ": '" + value +
                     "' is not LON0,LAT0,LON1,LAT1 in degrees");
      }
      at = comma + 1;
    }
    const Region region{v[0], v[1], v[2], v[3]};
    RegionExtent extent;
    // The box's own values are checked here; its cells once the map's size is known.
    if (const Result r = RegionExtentOf(region, 1, 1, extent); !r) {
      return Error("option " + OptionName(kRegion) + ": '" + value + "': " + r.message);
    }
    result.request.cropped = true;
    result.request.region = region;
    region_text = value;
    return true;
  }

  // Serves both animation options, told apart by `code`. The delay of a GIF frame is a 16-bit
  // count of hundredths of a second, so 65535 of them, or 655350 ms, is the longest that can be
  // stored.
  bool Frames(int code, const char* text) {
    std::int64_t value = 0;
    if (code == kFrames) {
      if (!Whole(code, text, 1, 3600, value)) return false;
      result.request.frames = static_cast<std::int32_t>(value);
      frames_text = text;
    } else {
      if (!Whole(code, text, 10, 655350, value)) return false;
      result.request.frame_delay_ms = static_cast<std::int32_t>(value);
      frame_delay_text = text;
    }
    return true;
  }

  // Their combinations, and their part of the options that remake the map.
  bool CheckGlobe() {
    // Check must have assigned remake_options before this runs, because the second half appends to
    // it. It also relies on CheckGeo having settled map_format, which for standard output depends
    // on --format.
    RunRequest& r = result.request;
    const bool normal_map = r.Find(FileKind::kNormalMap) != nullptr;
    if (!normal_convention_text.empty() && !normal_map)
      return Error("option " + OptionName(kNormalMapConvention) + " needs --normal-map=FILE");
    if (!normal_strength_text.empty() && !normal_map)
      return Error("option " + OptionName(kNormalStrength) + " needs --normal-map=FILE");
    // Applied now and not when the option was read, since NormalMap puts OpenGL back each time it
    // adds its entry.
    if (normal_convention_text == "directx") {
      for (OutputFile& f : r.files) {
        if (f.kind == FileKind::kNormalMap) f.format = static_cast<int>(NormalConvention::kDirectX);
      }
    }
    // The frame count 0 means "no animation"; Frames accepts nothing below 1, so a typed --frames
    // cannot be confused with it.
    if (!frame_delay_text.empty() && r.frames == 0)
      return Error("option " + OptionName(kFrameDelay) + " needs --frames=N");
    if (r.frames > 0 && r.map_format != MapFormat::kGif) {
      return Error("option " + OptionName(kFrames) +
                   " writes an animated GIF: name a .gif map or '-'");
    }
    if (r.cropped) {
      // Later tests overwrite earlier ones, so only one conflict is reported: with both --grid and
      // --frames present, the message names --frames.
      const char* other = nullptr;
      if (r.view.projection != Projection::kEquirectangular) other = "--projection";
      if (center_text != "180,0") other = "--center";
      if (r.view.width > 0) other = "--view-size";
      if (!grid_text.empty()) other = "--grid";
      if (r.frames > 0) other = "--frames";
      if (!cube_prefix.empty()) other = "--cube-faces";
      if (other != nullptr) {
        return Error("option " + OptionName(kRegion) + " cuts the map itself: it takes no " +
                     other);
      }
    }
    if (!normal_convention_text.empty())
      r.remake_options += " --normal-map-convention=" + normal_convention_text;
    if (!normal_strength_text.empty())
      r.remake_options += " --normal-strength=" + normal_strength_text;
    if (r.cropped) r.remake_options += " --region=" + region_text;
    if (r.frames > 0) r.remake_options += " --frames=" + frames_text;
    if (!frame_delay_text.empty()) r.remake_options += " --frame-delay=" + frame_delay_text;
    return true;
  }

  bool Colours(const char* text) {
    const ColourSchemeInfo* scheme = ColourSchemeNamed(text);
    if (scheme == nullptr) {
      return Error("option " + OptionName(kColours) + ": unknown colour scheme '" + text + "' (" +
                   ColourSchemeList() + ")");
    }
    // Nothing but the scheme is set here; its conflict with a colour table waits for
    // CheckAppearance, since either option may come first.
    result.request.view.colours = scheme->scheme;
    have_colours = true;
    return true;
  }

  // The table is read here, so that a malformed one is a usage error naming its line.
  bool ColourTableFile(const char* text) {
    ColourTable table;
    // Reads into a local table, so a failed read leaves the request's table as it was.
    if (const Result read = ReadColourTable(text, table); !read) {
      return Error("option " + OptionName(kColourTable) + ": '" + text + "': " + read.message);
    }
    result.request.view.colour_table = std::move(table);
    colour_table_name = text;
    return true;
  }

  bool LightOption(const char* text) {
    const std::string value = text;
    const std::size_t comma = value.find(',');
    Light& light = result.request.light;
    if (comma == std::string::npos || !ParseDecimal(value.substr(0, comma), light.azimuth) ||
        !ParseDecimal(value.substr(comma + 1), light.altitude)) {
      return Error("option " + OptionName(kLight) + ": '" + value +
                   "' is not AZIMUTH,ALTITUDE in degrees");
    }
    // The 1.0 stands in for the exaggeration, so that only the two angles are judged here. The
    // real factor has its own option and its own range check, and passing it would blame --light
    // for it.
    if (LightProblem({light.azimuth, light.altitude, 1.0}) != nullptr) {
      return Error("option " + OptionName(kLight) + ": '" + value +
                   "' is out of range (AZIMUTH 0 to 360, ALTITUDE more than 0, at most 90)");
    }
    light_text = value;
    return true;
  }

  bool Exaggeration(const char* text) {
    double factor = 0.0;
    if (!ParseDecimal(text, factor)) {
      return Error("option " + OptionName(kExaggeration) + ": '" + text + "' is not a number");
    }
    if (!(factor > 0.0 && factor <= kMaxExaggeration)) {
      return Error("option " + OptionName(kExaggeration) + ": " + text +
                   " is out of range (more than 0, at most " + FormatDegrees(kMaxExaggeration) +
                   ")");
    }
    result.request.light.exaggeration = factor;
    exaggeration_text = text;
    return true;
  }

  // The colours and the light, once every option is known.
  bool CheckAppearance() {
    // Reads settled values only, so it has to wait until the last option is in: shade, colours,
    // table and frames may come in any order.
    RunRequest& r = result.request;
    if (have_colours && !r.view.colour_table.empty()) {
      return Error("option " + OptionName(kColourTable) +
                   ": the table gives the colours; leave out --colours");
    }
    if (!r.view.colour_table.empty() && !r.view.shade) {
      // Without shading the map is indexed, so the table must fit a palette; with --shade the map
      // is truecolour and this limit does not apply. That is why the same table can be refused
      // alone and accepted with --shade.
      if (const std::string problem = IndexedColoursProblem(r.view.colour_table);
          !problem.empty()) {
        return Error("option " + OptionName(kColourTable) + ": '" + colour_table_name +
                     "': " + problem);
      }
    }
    // The animation takes a scheme's palette; the cube faces are drawn in classic
    // colours with flat water, and neither colours a cell by its height.
    if (!r.view.colour_table.empty() && (r.frames > 0 || !cube_prefix.empty())) {
      return Error("option " + OptionName(kColourTable) + " colours one image: it takes no " +
                   (r.frames > 0 ? "--frames" : "--cube-faces"));
    }
    if (!cube_prefix.empty() && (r.view.colours != ColourScheme::kClassic || r.view.shade_sea)) {
      return Error("option " + OptionName(kCubeFaces) + " draws in classic colours: it takes no " +
                   (r.view.shade_sea ? "--shade-sea" : "--colours"));
    }
    // Each pair says whether an option that only affects shading was given, and its code for the
    // message. A new option of that sort needs only a row here.
    const std::pair<bool, int> need_shade[] = {
        {!light_text.empty(), kLight},
        {!exaggeration_text.empty(), kExaggeration},
        {r.view.shade_sea, kShadeSea},
    };
    for (const auto& [given, code] : need_shade) {
      if (given && !r.view.shade) {
        return Error("option " + OptionName(code) + " needs --shade: it changes only the shading");
      }
    }
    return true;
  }

  // What the colours and the light add to the options that remake the map.
  std::string AppearanceRemakeOptions() const {
    const RunRequest& r = result.request;
    std::string text;
    // The default scheme is left out, so an ordinary map's remake options stay short. Options that
    // were not given add nothing below either.
    if (r.view.colours != ColourScheme::kClassic) {
      text += std::string(" --colours=") + InfoOf(r.view.colours).name;
    }
    if (!colour_table_name.empty()) text += " --colour-table=" + colour_table_name;
    if (!light_text.empty()) text += " --light=" + light_text;
    if (!exaggeration_text.empty()) text += " --exaggeration=" + exaggeration_text;
    if (r.view.shade_sea) text += " --shade-sea";
    return text;
  }

  // ---- The climate.
  bool Temperature(const char* text) {
    // Takes the pair in the order equator, pole, in degrees Celsius. Each value has its own range
    // but nothing ties them together, so a pole warmer than the equator is accepted.
    const std::string value = text;
    const std::size_t comma = value.find(',');
    double equator = 0.0;
    double pole = 0.0;
    if (comma == std::string::npos || !ParseDecimal(value.substr(0, comma), equator) ||
        !ParseDecimal(value.substr(comma + 1), pole)) {
      return Error("option " + OptionName(kTemperature) + ": '" + value +
                   "' is not EQUATOR,POLE in degrees Celsius");
    }
    if (equator < -100.0 || equator > 100.0 || pole < -100.0 || pole > 100.0) {
      return Error("option " + OptionName(kTemperature) + ": '" + value +
                   "' is out of range (each -100 to 100)");
    }
    result.request.climate.equator = equator;
    result.request.climate.pole = pole;
    temperature_text = value;
    return true;
  }

  bool Relief(const char* text) {
    double km = 0.0;
    if (!ParseDecimal(text, km)) {
      return Error("option " + OptionName(kRelief) + ": '" + text +
                   "' is not a number of kilometres");
    }
    // Zero is excluded along with negative values, so there is always some height between the
    // deepest and the highest point.
    if (!(km > 0.0 && km <= 100.0)) {
      return Error("option " + OptionName(kRelief) + ": " + text +
                   " is out of range (more than 0, at most 100)");
    }
    result.request.climate.relief_km = km;
    relief_text = text;
    return true;
  }

  bool IceModelName(const char* text) {
    const std::string name = text;
    if (name == "classic") {
      result.request.climate.ice = IceModel::kClassic;
    } else if (name == "climate") {
      result.request.climate.ice = IceModel::kClimate;
    } else {
      return Error("option " + OptionName(kIceModel) + ": unknown ice model '" + name +
                   "' (classic or climate)");
    }
    return true;
  }

  bool ClimateMap(int code, FileKind kind, const char* what, const char* text) {
    const std::string name = text;
    const LayerFormatInfo* format = LayerFormatOfName(name);
    // The biome map needs a format that can hold classes, so a layer extension that is fine for
    // temperature can still be refused here; the message then offers .png alone.
    if (format == nullptr || (kind == FileKind::kBiomeMap && !format->classes)) {
      return Error(
          "option " + OptionName(code) + ": '" + name + "' has no known extension (" +
          (kind == FileKind::kBiomeMap ? std::string(".png") : ExtensionList(kLayerFormats)) + ")");
    }
    OutputFile file;
    file.kind = kind;
    file.option = OptionName(code);
    file.what = what;
    file.name = file.path = name;
    file.format = static_cast<int>(format->format);
    RunRequest& r = result.request;
    std::erase_if(r.files, [kind](const OutputFile& f) { return f.kind == kind; });
    r.files.push_back(file);
    return true;
  }

  // Georeferencing and metadata: --format, --info, --radius, --world-file.
  bool Format(const char* text) {
    if (MapFormatNamed(text) == nullptr) {
      std::string names;
      for (std::size_t i = 0; i < std::size(kMapFormats); ++i) {
        // Builds a list such as "gif, png or tif": with three names, i = 1 adds ", " and i = 2,
        // the last, adds " or ".
        if (i > 0) names += i + 1 == std::size(kMapFormats) ? " or " : ", ";
        names += kMapFormats[i].name;
      }
      return Error("option " + OptionName(kFormat) + ": unknown format '" + text + "' (" + names +
                   ")");
    }
    // Not applied yet: whether it chooses a format or must agree with the map's extension depends
    // on -o, which may come later. CheckGeo decides.
    format_name = text;
    return true;
  }

  bool Info(const char* text) {
    RunRequest& r = result.request;
    const std::string name = text;
    // Done before the branch on "-", so a later "--info=-" also withdraws a file named earlier,
    // and the other way round.
    std::erase_if(r.files, [](const OutputFile& f) { return f.kind == FileKind::kInfo; });
    r.info_to_stdout = name == "-";
    info_name = name;
    if (r.info_to_stdout) return true;
    // Matches ".json" in any letter case. The length test comes first and guards the indexes; more
    // than 5 also means that at least one character stands before the dot, so a bare ".json" is
    // refused.
    const bool json = name.size() > 5 && name[name.size() - 5] == '.' &&
                      std::tolower(static_cast<unsigned char>(name[name.size() - 4])) == 'j' &&
                      std::tolower(static_cast<unsigned char>(name[name.size() - 3])) == 's' &&
                      std::tolower(static_cast<unsigned char>(name[name.size() - 2])) == 'o' &&
                      std::tolower(static_cast<unsigned char>(name[name.size() - 1])) == 'n';
    // Refuses a file name that is only an extension in a directory: in "out/.json" the character
    // six from the end is the '/'. The index is in bounds because !json is tested first.
    if (!json || name[name.size() - 6] == '/') {
      return Error("option " + OptionName(kInfo) + ": '" + name +
                   "' has no known extension (.json, or '-' for standard output)");
    }
    OutputFile file;
    file.kind = FileKind::kInfo;
    file.option = OptionName(kInfo);
    file.what = "metadata";
    file.name = file.path = name;
    r.files.push_back(file);
    return true;
  }

  // Check uses this to accept --temperature and --relief: the climate has somewhere to go when one
  // of these maps is written, even with the classic ice model.
  bool HasClimateMap() const {
    const RunRequest& r = result.request;
    return r.Find(FileKind::kTemperatureMap) != nullptr ||
           r.Find(FileKind::kPrecipitationMap) != nullptr || r.Find(FileKind::kBiomeMap) != nullptr;
  }
  // ----
  bool Radius(const char* text) {
    double km = 0.0;
    if (!ParseDecimal(text, km)) {
      return Error("option " + OptionName(kRadius) + ": '" + text +
                   "' is not a number of kilometres");
    }
    if (!(km > 0.0 && km <= 1000000.0)) {
      return Error("option " + OptionName(kRadius) + ": " + text +
                   " is out of range (more than 0, at most 1000000)");
    }
    // Always set in the request, while radius_text marks that it was typed; only then does Check
    // add --radius to the remake options.
    result.request.radius_km = km;
    radius_text = text;
    return true;
  }

  // The files --world-file adds beside each image that has a box on the sphere,
  // and the resolution of --format against the map's name.
  bool CheckGeo() {
    // Changes the request as well as checking it: it settles map_format for standard output and
    // appends files. Check therefore calls it before the tests that read map_format or walk the
    // files, and it must run only once, or the world files would be listed twice.
    RunRequest& r = result.request;
    if (!format_name.empty()) {
      // The pointer cannot be null, because Format stored the name only after the same lookup had
      // succeeded.
      const MapFormatInfo& named = *MapFormatNamed(format_name);
      if (r.map_to_stdout) {
        r.map_format = named.format;
      } else if (named.format != r.map_format) {
        return Error("option " + OptionName(kFormat) + ": '" + format_name +
                     "' is not the format of '" + r.map_name + "' (" + InfoOf(r.map_format).name +
                     "); --format chooses the format of standard output (-o -)");
      }
    }
    if (r.info_to_stdout && r.map_to_stdout) {
      return Error("option " + OptionName(kInfo) +
                   ": standard output already takes the map; name a .json file");
    }
    if (!world_file) return true;
    const OutputFile* heightmap = r.Find(FileKind::kHeightmap);
    GeoBox box;
    // Skipped for standard output, where no world file is written for the map; the heightmap's box
    // does not depend on the view's projection in this check.
    if (!r.map_to_stdout && !ViewBox(r.view, box)) {
      return Error("option " + OptionName(kWorldFile) + ": the " + projection_name +
                   " view has no box of longitude and latitude (only equirectangular views do)");
    }
    // A world file takes its name from its image, and a map sent to standard output has none. The
    // heightmap is then the only image left to go beside.
    if (r.map_to_stdout && heightmap == nullptr) {
      return Error("option " + OptionName(kWorldFile) +
                   " needs a map file or --heightmap=FILE to go beside");
    }
    // Adds the companion files of one image. The world file and the GDAL file are pushed before
    // the loop at the end, because that loop leaves the lambda early when the .prj is already
    // listed.
    const auto beside = [&](const std::string& image, GeoImage which) {
      OutputFile world;
      world.kind = FileKind::kWorldFile;
      world.option = OptionName(kWorldFile);
      world.what = "world file";
      world.name = world.path = WorldFileName(image);
      world.format = static_cast<int>(which);
      r.files.push_back(world);
      OutputFile prj = world;
      prj.kind = FileKind::kPrj;
      prj.what = "projection file";
      prj.name = prj.path = PrjFileName(image);
      // A GeoTIFF holds its sphere; GDAL finds that of the others in its own file.
      if (image.size() < 4 || !(MapFormatOfName(image) != nullptr &&
                                MapFormatOfName(image)->format == MapFormat::kTiff)) {
        OutputFile aux = world;
        aux.kind = FileKind::kAuxXml;
        aux.what = "GDAL metadata file";
        aux.name = aux.path = AuxXmlFileName(image);
        r.files.push_back(aux);
      }
      // An image and its heightmap of one stem share their .prj: it is the same text.
      for (const OutputFile& f : r.files) {
        if (f.kind == FileKind::kPrj && f.name == prj.name) return;
      }
      r.files.push_back(prj);
    };
    // Copied first: adding files moves the list.
    const std::string heightmap_name = heightmap != nullptr ? heightmap->name : "";
    if (!r.map_to_stdout) beside(r.map_name, GeoImage::kMap);
    if (!heightmap_name.empty()) beside(heightmap_name, GeoImage::kHeightmap);
    return true;
  }

  // The metadata's command line and options: every choice that decides the files.
  void Describe() {
    RunRequest& r = result.request;
    // Quotes a word for a POSIX shell. Words made only of harmless characters stay bare; others go
    // in single quotes, with each inner quote written as '\'' so that "it's" becomes 'it'\''s'. An
    // empty word becomes '', since it would otherwise vanish from the command.
    const auto quoted = [](const std::string& word) {
      if (!word.empty() &&
          word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789._-/+,=:") == std::string::npos) {
        return word;
      }
      std::string q = "'";
      for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    // Needs remake_options in its final form, so this method comes last in Check. The names are
    // those typed; RunOptions passes them through LimitedName only later.
    std::string command = "faultmap " + r.remake_options + " -o " +
                          (r.map_to_stdout ? std::string("-") : quoted(r.map_name));
    // GIF is what "-o -" means by default, so only another format has to be spelled out. A named
    // file needs no --format, its extension says it.
    if (r.map_to_stdout && r.map_format != MapFormat::kGif) {
      command += std::string(" --format=") + InfoOf(r.map_format).name;
    }
    const OutputFile* heightmap = r.Find(FileKind::kHeightmap);
    // The option and its value are quoted together, as one shell word.
    if (heightmap != nullptr) command += " " + quoted("--heightmap=" + heightmap->name);
    if (world_file) command += " --world-file";
    if (!info_name.empty()) command += " " + quoted("--info=" + info_name);
    r.info.command = command;
    using I = std::int64_t;
    std::vector<InfoOption>& o = r.info.options;
    // Everything numeric is widened to one 64-bit type, which holds the whole unsigned seed range:
    // a seed of 4294967295 stays positive in the metadata.
    o = {{"width", I{r.width}},
         {"height", I{r.height}},
         {"seed", I{r.seed}},
         {"faults", I{r.faults}},
         {"water", I{r.percent_water}},
         {"ice", I{r.percent_ice}},
         {"output", r.map_to_stdout ? std::string("-") : r.map_name},
         {"format", std::string(InfoOf(r.map_format).name)}};
    if (heightmap != nullptr) o.push_back({"heightmap", heightmap->name});
    std::int32_t w = r.view.width, h = r.view.height;
    // A view size that was not typed is still 0 here, so the size the projection will really use
    // is worked out for the metadata. The request keeps its 0, which goes on meaning "not given".
    if (w <= 0 || h <= 0) DefaultViewSize(r.view.projection, r.width, r.height, w, h);
    o.push_back({"projection", projection_name});
    o.push_back({"center_lon", r.view.centre_lon});
    o.push_back({"center_lat", r.view.centre_lat});
    o.push_back({"view_width", I{w}});
    o.push_back({"view_height", I{h}});
    o.push_back({"grid", r.view.grid});
    o.push_back({"smooth", r.smooth_degrees});
    o.push_back({"shade", r.view.shade});
    o.push_back({"radius", r.radius_km});
    o.push_back({"world_file", world_file});
    r.info.radius_km = r.radius_km;
  }

  // Hands one option to its method; false means that Error has set the outcome and parsing must
  // stop. `value` is null for options without an argument and for a plain --rivers, so only the
  // cases that cannot be null pass it on unchecked.
  bool Option(int code, const char* value) {
    RunRequest& r = result.request;
    std::int64_t whole = 0;
    switch (code) {
      case 'x': return Int32(code, value, 1, kMaxSide, r.width);
      case 'y': return Int32(code, value, 1, kMaxSide, r.height);
      case 's':
        // Accepts both the signed and the unsigned reading of 32 bits, so the range is wider than
        // either type. The cast works modulo 2^32: -1 and 4294967295 give the same seed, hence the
        // same planet.
        if (!Whole(code, value, INT32_MIN, UINT32_MAX, whole)) return false;
        r.seed = static_cast<std::uint32_t>(whole);
        return true;
      case 'f': return Int32(code, value, 0, INT32_MAX, r.faults);
      case 'w': return Int32(code, value, INT32_MIN, INT32_MAX, r.percent_water);
      case 'i': return Int32(code, value, INT32_MIN, INT32_MAX, r.percent_ice);
      case 'o': return Output(value);
      case 'q': r.quiet = true; return true;
      case kHeightmap: return Heightmap(value);
      case kProjection: return ProjectionName(value);
      case kCenter: return Center(value);
      case kViewSize: return ViewSize(value);
      case kGrid: return Grid(value);
      case kSmooth: return Smooth(value);
      case kShade: r.view.shade = true; return true;
      case kRivers:
        // Both flags are needed: `enabled` has the water computed and view.rivers has it drawn on
        // the map. --flow and --rivers-geojson set only the first.
        r.water.enabled = true;
        r.view.rivers = true;
        // The value is optional, so getopt takes it only when attached, as in --rivers=1e-4; in
        // "--rivers 1e-4" the number is left over and refused as an unexpected argument. Clearing
        // the text lets a plain --rivers override an earlier one with a share.
        if (value == nullptr) {
          rivers_text = "";
          r.water.rivers = kDefaultRiverShare;
          return true;
        }
        return Share(code, value, false, r.water.rivers, rivers_text);
      case kLakeMin:
        lake_min_given = true;
        return Share(code, value, true, r.water.lake_min, lake_min_text);
      case kFlow: return WaterFile(code, FileKind::kFlow, "flow", value);
      case kRiversGeoJson: return WaterFile(code, FileKind::kRiversGeoJson, "rivers", value);
      case kClassesFromSmooth: r.classes_from_smooth = true; return true;
      case kNormalMap: return NormalMap(value);
      case kNormalMapConvention: return NormalMapConvention(value);
      case kNormalStrength: return NormalStrength(value);
      case kCubeFaces: return CubeFaces(value);
      case kRegion: return RegionBox(value);
      case kFrames:
      case kFrameDelay: return Frames(code, value);
      case kColours: return Colours(value);
      case kColourTable: return ColourTableFile(value);
      case kLight: return LightOption(value);
      case kExaggeration: return Exaggeration(value);
      case kShadeSea: r.view.shade_sea = true; return true;
      case kTemperature: return Temperature(value);
      case kRelief: return Relief(value);
      case kIceModel: return IceModelName(value);
      case kTemperatureMap:
        return ClimateMap(code, FileKind::kTemperatureMap, "temperature map", value);
      case kPrecipitationMap:
        return ClimateMap(code, FileKind::kPrecipitationMap, "precipitation map", value);
      case kBiomeMap: return ClimateMap(code, FileKind::kBiomeMap, "biome map", value);
      case kFormat: return Format(value);
      case kWorldFile: world_file = true; return true;
      case kInfo: return Info(value);
      case kRadius: return Radius(value);
      // Not among the options that remake the map: the pixels are the same.
      case kParallelPng: r.parallel_png = true; return true;
      case kThreads:
        // Kept beside the request and not in it, because RunOptions still has to cap it by the
        // caller's limit or replace it when none was given.
        if (!Whole(code, value, 1, kMaxThreads, whole)) return false;
        result.threads = static_cast<int>(whole);
        return true;
      default: return Error("unknown option");
    }
  }

  // The combinations, once every option is known.
  bool Check() {
    // The order matters. CheckGeo comes first because it settles the format and adds files that
    // later tests read; remake_options is then assigned afresh before CheckGlobe appends to it;
    // Describe closes, since it copies the finished text.
    RunRequest& r = result.request;
    if (!have_output)
      return Error("no output file: name one with -o FILE (" + ExtensionList(kMapFormats) + ")");
    if (!CheckGeo()) return false;
    // Only the latitude is limited: a cylindrical view may still be turned to any longitude with
    // --center=LON,0.
    if (InfoOf(r.view.projection).cylindrical && r.view.centre_lat != 0.0) {
      return Error("option " + OptionName(kCenter) + ": the " + projection_name +
                   " view takes a latitude of 0 only");
    }
    // Smoothing does not change the map's classes by default, so without one of these consumers
    // the option would have no visible effect. It is refused rather than silently ignored.
    if (r.smooth_degrees > 0.0 && r.Find(FileKind::kHeightmap) == nullptr && !r.view.shade &&
        !r.water.enabled && !r.classes_from_smooth && r.Find(FileKind::kNormalMap) == nullptr) {
      return Error("option " + OptionName(kSmooth) +
                   " needs --heightmap=FILE, --shade, --normal-map=FILE, --classes-from-smooth or "
                   "the water (--rivers, --flow, --rivers-geojson): the smooth heights go only "
                   "there");
    }
    if (r.classes_from_smooth && r.smooth_degrees == 0.0) {
      return Error("option " + OptionName(kClassesFromSmooth) + " needs --smooth=DEG");
    }
    if (lake_min_given && !r.water.enabled) {
      return Error("option " + OptionName(kLakeMin) +
                   " needs the water: --rivers, --flow=FILE or --rivers-geojson=FILE");
    }
    // Shading gives each class many brightness levels, more colours than an indexed image of the
    // palette can hold, so the format must store full RGB. For standard output this is the format
    // CheckGeo has just settled.
    if (r.view.shade && !InfoOf(r.map_format).truecolour) {
      return Error("option " + OptionName(kShade) + " needs a .png map (a GIF holds only the " +
                   std::to_string(kPaletteSize) + " map colours)");
    }
    if (!CheckAppearance()) return false;
    // The climate counts as used when a climate map is written or when the ice comes from it;
    // either one justifies --temperature and --relief.
    const bool climate = HasClimateMap() || r.climate.ice == IceModel::kClimate;
    for (const int code : {int{kTemperature}, int{kRelief}}) {
      const bool given = !(code == kTemperature ? temperature_text : relief_text).empty();
      if (given && !climate) {
        return Error("option " + OptionName(code) +
                     " needs --ice-model=climate or a climate map: the climate goes only there");
      }
    }
    // Compares the spelling only, and names the option that caused the clash. Because CheckGeo has
    // run, the world files are covered too. RunOptions later compares the real places on disk, for
    // all pairs of files.
    for (const OutputFile& f : r.files) {
      if (!r.map_to_stdout && f.path == r.map_path) {
        return Error("option " + f.option + ": '" + f.name + "' is the map's own file");
      }
    }
    // The six basic options are written even at their defaults, so the text still remakes the same
    // map if a default changes. The seed appears in its unsigned form: -1 is written as
    // 4294967295, which option 's' accepts as the same pattern.
    r.remake_options = "-x " + std::to_string(r.width) + " -y " + std::to_string(r.height) +
                       " -s " + std::to_string(r.seed) + " -f " + std::to_string(r.faults) +
                       " -w " + std::to_string(r.percent_water) + " -i " +
                       std::to_string(r.percent_ice);
    if (r.view.projection != Projection::kEquirectangular) {
      r.remake_options += " --projection=" + projection_name;
    }
    if (center_text != "180,0") r.remake_options += " --center=" + center_text;
    if (r.view.width > 0) {
      r.remake_options +=
          " --view-size=" + std::to_string(r.view.width) + "x" + std::to_string(r.view.height);
    }
    if (!grid_text.empty()) r.remake_options += " --grid=" + grid_text;
    if (!smooth_text.empty()) r.remake_options += " --smooth=" + smooth_text;
    if (r.view.shade) r.remake_options += " --shade";
    if (r.classes_from_smooth) r.remake_options += " --classes-from-smooth";
    // An empty text means that --rivers came without a share, so it is repeated without one;
    // "--rivers=" would be refused by ParseShare.
    if (r.view.rivers)
      r.remake_options += rivers_text.empty() ? " --rivers" : " --rivers=" + rivers_text;
    if (lake_min_given) r.remake_options += " --lake-min=" + lake_min_text;
    r.remake_options += AppearanceRemakeOptions();
    if (r.climate.ice == IceModel::kClimate) r.remake_options += " --ice-model=climate";
    if (!temperature_text.empty()) r.remake_options += " --temperature=" + temperature_text;
    if (!relief_text.empty()) r.remake_options += " --relief=" + relief_text;
    if (!CheckGlobe()) return false;
    if (!radius_text.empty()) r.remake_options += " --radius=" + radius_text;
    Describe();
    return true;
  }
};

}  // namespace

ParsedOptions ParseOptions(int argc, char** argv) {
  // The defaults are filled in before the scan, so an option simply overwrites them and Check sees
  // a complete request. UsageText prints the same constants.
  Parser p;
  RunRequest& r = p.result.request;
  r.width = OptionDefaults::kWidth;
  r.height = OptionDefaults::kHeight;
  r.seed = OptionDefaults::kSeed;
  r.faults = OptionDefaults::kFaults;
  r.percent_water = OptionDefaults::kWater;
  r.percent_ice = OptionDefaults::kIce;

  // Our own messages, not getopt's; 0 restarts its scan for every call.
  opterr = 0;
  optind = 0;
  for (;;) {
    // Returns a letter or a LongOnly code, with the value in optarg, and accepts unambiguous
    // abbreviations of long names. GNU getopt moves plain arguments behind the options as it goes,
    // so "faultmap map.png -q" still reads -q.
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    // Takes effect where it stands: "--help -x 0" prints the help, while "-x 0 --help" stops at
    // the bad width first. The combinations are not checked, so no -o is needed.
    if (code == 'h' || code == 'V') {
      p.result.outcome = code == 'h' ? ParseOutcome::kHelp : ParseOutcome::kVersion;
      return p.result;
    }
    if (code == ':') {
      p.Error("option " + OptionName(optopt) + " needs a value");
      return p.result;
    }
    if (code == '?') {
      // getopt names a known option that was given a value it does not take, an
      // unknown short option by its letter, and an unknown long one not at all.
      if (TakesNoValue(optopt)) {
        p.Error("option " + OptionName(optopt) + " takes no value");
      } else if (optopt != 0) {
        p.Error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
      } else {
        // getopt has already stepped past the argument it refused, so that argument is the one
        // before optind. It is cut at '=' to show only the name: "--foo=3" is reported as "--foo".
        const std::string typed = argv[optind - 1];
        p.Error(UnknownLongOption(typed.substr(0, typed.find('='))));
      }
      return p.result;
    }
    if (!p.Option(code, optarg)) return p.result;
  }
  // After the scan, optind points at the first argument that is not an option. The program takes
  // none, and only the first is named.
  if (optind < argc) {
    p.Error(std::string("unexpected argument '") + argv[optind] + "'");
    return p.result;
  }
  // The returned bool can be dropped because a failed check has recorded its outcome in the
  // result. On success nothing sets an outcome, so ParsedOptions has to start as kRun.
  p.Check();
  return p.result;
}

namespace {

// `text` filled into lines of at most 80 columns, the first starting at
// column `first`, the others indented to `indent`.
std::string Wrapped(const std::string& text, std::size_t first, std::size_t indent) {
  // Breaks only at spaces, so a word longer than a line stays whole and overruns it. From column
  // 70 a 9-letter word ends at 80 and stays on the line; a 10-letter word would need 81 and moves
  // to the next.
  std::string out;
  std::size_t column = first;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!out.empty() && column + 1 + word.size() > 80) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (!out.empty()) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // Steps over the space; after the last word this goes past the end of the text, which ends the
    // loop.
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string UsageText() {
  using D = OptionDefaults;
  // The string constructor around the first literal is what makes the + signs join strings. Sizes,
  // planet defaults and name lists come from the constants and tables that the parser uses; other
  // numbers, such as the 1024 threads or the 0.01 degree grid, are typed in and must be changed by
  // hand with their checks. The columns passed to Wrapped are the widths of the text before it.
  return std::string(
             "Usage: faultmap                  (the seven-question dialogue)\n"
             "       faultmap -o FILE [OPTION]...\n"
             "Draws a fractal map of a whole imaginary planet and saves it.\n"
             "\n"
             "The planet:\n"
             "  -x, --width=N        width in pixels, 1 to ") +
         std::to_string(kMaxSide) + " (default " + std::to_string(D::kWidth) +
         ")\n"
         "  -y, --height=N       height in pixels, 1 to " +
         std::to_string(kMaxSide) + " (default " + std::to_string(D::kHeight) +
         ")\n"
         "  -s, --seed=N         random seed, -2147483648 to 4294967295, taken as its\n"
         "                       32-bit pattern (default " +
         std::to_string(D::kSeed) +
         ")\n"
         "  -f, --faults=N       number of faults, 0 to 2147483647 (default " +
         std::to_string(D::kFaults) +
         ")\n"
         "  -w, --water=P        percent of the map under water (default " +
         std::to_string(D::kWater) +
         ")\n"
         "  -i, --ice=P          ice budget of each polar cap, percent (default " +
         std::to_string(D::kIce) +
         ")\n"
         "\n"
         "Output:\n"
         "  -o, --output=FILE    the map; its extension chooses the format,\n"
         "                       " +
         ExtensionList(kMapFormats) +
         " (required; '-' for standard\n"
         "                       output)\n"
         "      --format=NAME    the format of standard output: gif, png or tif\n"
         "                       (default gif)\n"
         "      --heightmap=FILE the heights as " +
         ExtensionList(kHeightmapFormats) +
         "\n"
         "                       (16-bit samples, or floats in .pfm and .tif; default\n"
         "                       none)\n"
         "      --smooth=DEG     the heightmap, the shading and the water from heights\n"
         "                       smoothed over DEG degrees of arc, more than 0 to 90\n"
         "                       (default none)\n"
         "      --world-file     a world file and a .prj beside the map and the\n"
         "                       heightmap (.pgw, .gfw, .tfw; .wld for the others)\n"
         "      --radius=KM      the sphere of the GeoTIFF and .prj files, in km\n"
         "                       (default 6371)\n"
         "      --info=FILE      the run's metadata as JSON (.json, or '-' for standard\n"
         "                       output when the map does not go there)\n"
         "      --parallel-png   every PNG deflated in pieces on every thread: the same\n"
         "                       pixels, other bytes (default libpng's, on one thread)\n"
         "  -q, --quiet          no closing message\n"
         "\n"
         "Water (from the smooth heights with --smooth):\n"
         "      --rivers[=SHARE] draw lakes and rivers; a river drains more than SHARE\n"
         "                       of the planet's surface (default 2e-5)\n"
         "      --lake-min=SHARE a filled depression larger than SHARE of the surface\n"
         "                       is a lake (default 1e-4)\n"
         "      --flow=FILE      the area upstream of each cell, as a heightmap's\n"
         "                       formats (16-bit on a log scale, or floats)\n"
         "      --rivers-geojson=FILE  the rivers and lakes as GeoJSON\n"
         "      --classes-from-smooth  the map's colours from the smooth heights\n"
         "Engine textures and regions:\n"
         "      --normal-map=FILE  a tangent-space normal map of the heights, RGB .png\n"
         "                       (smooth heights with --smooth; default none)\n"
         "      --normal-map-convention=NAME  opengl (green up) or directx (green down)\n"
         "                       (default opengl)\n"
         "      --normal-strength=K  the normal map's relief, K times the shading's,\n"
         "                       more than 0 to 1000 (default 1)\n"
         "      --cube-faces=PREFIX  the six faces of a cube map, PREFIX-px.png ...\n"
         "                       PREFIX-nz.png, OpenGL's order (shaded with --shade)\n"
         "      --region=LON0,LAT0,LON1,LAT1  cut the map, heightmap and layers to the\n"
         "                       box, east from LON0 to LON1 (default the whole map)\n"
         "\n"
         "The view (default: the saved map itself):\n"
         "      --projection=NAME  " +
         Wrapped(ProjectionList() + " (default equirectangular)", 25, 23) +
         "\n"
         "      --center=LON,LAT the point at the image's centre, in degrees (default\n"
         "                       180,0; LAT must be 0 for equirectangular and mercator)\n"
         "      --view-size=WxH  the image size (default: the map's size; a square of\n"
         "                       the map's height for orthographic and azimuthal)\n"
         "      --grid=DEG       meridians and parallels every DEG degrees, 0.01 to 90\n"
         "                       (default none)\n"
         "      --shade          relief shading of the land (a truecolour .png or .tif\n"
         "                       map only)\n"
         "      --frames=N       a looping animated GIF: the view turning by 360/N\n"
         "                       degrees a frame, 1 to 3600 frames (default none)\n"
         "      --frame-delay=MS each frame's time, 10 to 655350 ms (default 100)\n"
         "\n"
         "Colours and light:\n"
         "      --colours=NAME   " +
         Wrapped(ColourSchemeList() + " (default classic)", 23, 23) +
         "\n"
         "      --colour-table=FILE  colours by height from a colour relief table: lines\n"
         "                       of VALUE R G B [A], VALUE in fault steps above sea level,\n"
         "                       a percentage (50%) or nv (outside the view); an indexed\n"
         "                       map holds 255 such lines, a shaded one any (default none)\n"
         "      --light=AZ,ALT   where the shading's light comes from, in degrees: AZ 0 to\n"
         "                       360 clockwise from north, ALT more than 0 to 90 (default\n"
         "                       315,45; needs --shade)\n"
         "      --exaggeration=F the shading's heights times F, more than 0 to 1000\n"
         "                       (default 1; needs --shade)\n"
         "      --shade-sea      shade the sea floor too (needs --shade)\n"
         "\n"
         "The climate:\n"
         "      --ice-model=NAME classic (regions flooded from the poles) or climate (the\n"
         "                       coldest cells of each hemisphere) (default classic)\n"
         "      --temperature=EQUATOR,POLE  sea-level temperatures in degrees Celsius,\n"
         "                       -100 to 100 each (default 27,-20)\n"
         "      --relief=KM      the highest point's height above the deepest, more than\n"
         "                       0 to 100 (default 10)\n"
         "      --temperature-map=FILE  mean annual temperature, degrees Celsius, as\n"
         "                       16-bit .png (scale in its text) or .pfm (default none)\n"
         "      --precipitation-map=FILE  precipitation in mm a year, likewise\n"
         "                       (default none)\n"
         "      --biome-map=FILE the biomes as an indexed .png (default none)\n"
         "\n"
         "Running:\n"
         "      --threads=N      threads to use, 1 to 1024 (default: every core)\n"
         "  -h, --help           this text\n"
         "  -V, --version        the version\n"
         "\n"
         "Exit status: 0 saved, 1 the run failed, 2 a usage error, 128+N stopped by\n"
         "signal N.\n";
}

namespace {

// Help and the version are all that such a run is for: when they do not reach
// standard output (a full disk, a closed descriptor), the run has failed.
int PrintOnStandardOutput(const std::string& text) {
  // Cleared first, so that a leftover from an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  std::fputs(text.c_str(), stdout);
  // stdout is buffered, so fputs can succeed while the disk is full; the flush brings the error
  // out, and ferror catches one that happened during fputs.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  // A stream can be marked as failed with errno still 0; EIO then gives the message a reason
  // instead of "Success".
  const int error = errno != 0 ? errno : EIO;
  // The error mark on a stream stays until it is cleared, so without this a second call in the
  // same process would fail even after a good write.
  std::clearerr(stdout);
  std::fprintf(stderr, "faultmap: error writing standard output: %s\n", std::strerror(error));
  return 1;
}

// Status 2 keeps a wrong command line apart from a failed run, which gives 1, as the help text
// promises.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "faultmap: %s\nTry 'faultmap --help'.\n", message.c_str());
  return 2;
}

// A harness's bounds, as usage errors where the program's own ranges would be.
std::string BeyondLimits(const RunRequest& r, const RunLimits& limits) {
  // Checks only the upper bound, since the parser has already refused sides below 1. A view side
  // that was not given is 0 and passes.
  const auto side = [&](std::int32_t value, const std::string& option) -> std::string {
    if (value <= limits.max_side) return "";
    return "option " + option + ": " + std::to_string(value) + " is out of range (1 to " +
           std::to_string(limits.max_side) + ")";
  };
  // The map's own sides come before the view's, and only the first error is returned; an empty
  // string means that all four fit.
  for (const std::string& error :
       {side(r.width, OptionName('x')), side(r.height, OptionName('y')),
        side(r.view.width, OptionName(kViewSize)), side(r.view.height, OptionName(kViewSize))}) {
    if (!error.empty()) return error;
  }
  return "";
}

// One file a run writes, for the check that no two are one.
struct Written {
  std::string what;    // as the message names it: "map", "heightmap"
  std::string option;  // as messages name options
  std::string name, path;
};

// Every file the run writes, in the order the options name them.
std::vector<Written> FilesWritten(const RunRequest& r) {
  std::vector<Written> files;
  // A map sent to standard output is no file and is left out, so it cannot clash with anything.
  if (!r.map_to_stdout) files.push_back({"map", OptionName('o'), r.map_name, r.map_path});
  for (const OutputFile& f : r.files) files.push_back({f.what, f.option, f.name, f.path});
  return files;
}

// Two of the run's files that are one place however they are spelled, refused
// as the same spelling is: the later would replace the earlier, and a run that
// reports both saved would have lost one. A directory that cannot be looked at
// is not compared; saving into it fails anyway.
std::string FileWrittenTwice(const RunRequest& r) {
  const std::vector<Written> files = FilesWritten(r);
  std::vector<SavePlace> places(files.size());
  std::vector<bool> known(files.size());
  // Each path is looked up once, before the pairs are compared. places[i] has meaning only where
  // known[i] is true, so the loop below tests that first.
  for (std::size_t i = 0; i < files.size(); ++i) known[i] = PlaceOf(files[i].path, places[i]);
  // `j` is the later file and `i` runs over those before it, so the message blames the option that
  // came second and calls the file by what the first one is.
  for (std::size_t j = 1; j < files.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (!known[i] || !known[j] || places[i] != places[j]) continue;
      return "option " + files[j].option + ": '" + files[j].name + "' is the " + files[i].what +
             "'s own file";
    }
  }
  return "";
}

}  // namespace

// Returns the exit status: 0 or 1 for help and version, 2 for a usage error, otherwise what
// MakeMap returns. The limits are applied only after parsing, so the text that remakes the map
// describes what was typed.
int RunOptions(int argc, char** argv, const RunLimits& limits) {
  ParsedOptions parsed = ParseOptions(argc, argv);
  switch (parsed.outcome) {
    case ParseOutcome::kHelp: return PrintOnStandardOutput(UsageText());
    case ParseOutcome::kVersion: return PrintOnStandardOutput(VersionText() + "\n");
    case ParseOutcome::kUsageError: return UsageError(parsed.error);
    case ParseOutcome::kRun: break;
  }
  // A reference, so the adjustments below change the parsed request in place; it must not outlive
  // `parsed`.
  RunRequest& request = parsed.request;
  if (const std::string error = BeyondLimits(request, limits); !error.empty()) {
    return UsageError(error);
  }
  // Binary image data would garble a terminal. The test is made here and not in the parser, since
  // it depends on the running process and not on the options.
  if (request.map_to_stdout && isatty(1)) {
    return UsageError(
        "option '--output' (-o): standard output is a terminal; redirect it or name a file");
  }
  // Lowered without a message, unlike an oversized side, which BeyondLimits has refused.
  if (request.faults > limits.max_faults) request.faults = limits.max_faults;
  request.map_name = LimitedName(request.map_name, limits);
  if (!request.map_to_stdout) request.map_path = SavePath(request.map_name, limits);
  // The same treatment as the map's name, and it has to come before FileWrittenTwice: the paths
  // compared there must be the ones the run will write to.
  for (OutputFile& file : request.files) {
    file.name = LimitedName(file.name, limits);
    file.path = SavePath(file.name, limits);
  }
  if (const std::string error = FileWrittenTwice(request); !error.empty()) {
    return UsageError(error);
  }
  // The height field leaves the last column of an odd width flat, so a meridian
  // of the map has one height from pole to pole (and, with ice, is white). The
  // bytes stay those of the dialogue; the note says it.
  if (!request.quiet && request.width > 1 && request.width % 2 == 1) {
    request.notes.push_back(kOddWidthNote);
  }
  // A thread count of 0 or less means that none was typed, and the caller's own number applies; a
  // typed one is capped without an error, so --threads=64 under a limit of 8 runs with 8.
  request.threads =
      parsed.threads > 0 ? std::min(parsed.threads, limits.max_threads) : limits.threads;
  // Lives in this frame for the whole of MakeMap, which receives it by name and whose status
  // becomes the program's exit status.
  Planet planet;
  return MakeMap(request, planet, 0, limits.progress_delay_ns);
}

}  // namespace faultmap
