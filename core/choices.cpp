/*
 * Looks up rows in the tables of formats and projections, by enum value, file name or row name,
 * and turns a table into a phrase listing its choices. Lookups by value return a reference to a
 * row, while those by text return a pointer into the table, null when no row matches. The file
 * name lookups go through ByExtension and the lists through Phrase, so the tables stay the single
 * source of both.
 */
#include <cctype>
#include <string>
#include <string_view>

#include "faultmap/climate.h"
#include "faultmap/types.h"

namespace faultmap {

namespace {

// Keeps the dot and cuts at the last one, so "a.b.Pgm" gives ".pgm" and "h." gives ".". A slash is
// not special: "dir.gif/x" gives ".gif/x".
std::string LowerExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  // The inner cast is needed because std::tolower is undefined for negative values other than EOF,
  // and a plain char may be negative.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

template <class Row>
const Row* ByExtension(std::span<const Row> table, std::string_view file_name) {
  const std::string ext = LowerExtension(file_name);
  for (const Row& row : table) {
    if (ext == row.extension) return &row;
  }
  return nullptr;
}

template <class Row>
std::string Phrase(std::span<const Row> table, const char* Row::*field) {
  std::string phrase;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // With three rows, i = 1 adds ", " and i = 2 adds " or "; a single row stands alone and an
    // empty table gives an empty phrase.
    if (i > 0) phrase += i + 1 == table.size() ? " or " : ", ";
    phrase += table[i].*field;
  }
  return phrase;
}

}  // namespace

// Each table lists its values in the enum's order, so a value's row is found
// by its position; the switches make a new value without a row fail to build.
const MapFormatInfo& InfoOf(MapFormat format) {
  switch (format) {
    case MapFormat::kGif: return kMapFormats[0];
    case MapFormat::kPng: return kMapFormats[1];
    case MapFormat::kTiff: return kMapFormats[2];
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer. A default
  // label instead would silence the compiler's warning about a missing case.
  return kMapFormats[0];
}

const HeightmapFormatInfo& InfoOf(HeightmapFormat format) {
  switch (format) {
    case HeightmapFormat::kPng: return kHeightmapFormats[0];
    case HeightmapFormat::kPgm: return kHeightmapFormats[1];
    case HeightmapFormat::kRaw16: return kHeightmapFormats[2];
    case HeightmapFormat::kPfm: return kHeightmapFormats[3];
    case HeightmapFormat::kTiff: return kHeightmapFormats[4];
  }
  return kHeightmapFormats[0];
}

const ProjectionInfo& InfoOf(Projection projection) {
  switch (projection) {
    case Projection::kEquirectangular: return kProjections[0];
    case Projection::kOrthographic: return kProjections[1];
    case Projection::kMollweide: return kProjections[2];
    case Projection::kMercator: return kProjections[3];
    case Projection::kAzimuthal: return kProjections[4];
  }
  return kProjections[0];
}

const MapFormatInfo* MapFormatOfName(std::string_view file_name) {
  return ByExtension<MapFormatInfo>(kMapFormats, file_name);
}

const HeightmapFormatInfo* HeightmapFormatOfName(std::string_view file_name) {
  return ByExtension<HeightmapFormatInfo>(kHeightmapFormats, file_name);
}

// Matches the exact spelling, unlike the lookup by extension: "PNG" finds nothing.
const MapFormatInfo* MapFormatNamed(std::string_view name) {
  for (const MapFormatInfo& row : kMapFormats) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const ProjectionInfo* ProjectionNamed(std::string_view name) {
  for (const ProjectionInfo& row : kProjections) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

void DefaultViewSize(Projection projection, std::int32_t X, std::int32_t Y, std::int32_t& width,
                     std::int32_t& height) {
  // For X = 8192 and Y = 4096, a square projection gets 4096 x 4096 and any other 8192 x 4096.
  width = InfoOf(projection).square ? Y : X;
  height = Y;
}

std::string ExtensionList(std::span<const MapFormatInfo> table) {
  return Phrase(table, &MapFormatInfo::extension);
}

std::string ExtensionList(std::span<const HeightmapFormatInfo> table) {
  return Phrase(table, &HeightmapFormatInfo::extension);
}

std::string ProjectionList() {
  // The span is spelled out because Row cannot be deduced from the table itself.
  return Phrase(std::span<const ProjectionInfo>(kProjections), &ProjectionInfo::name);
}

// The climate layers' formats (faultmap/climate.h).
const LayerFormatInfo* LayerFormatOfName(std::string_view file_name) {
  return ByExtension<LayerFormatInfo>(kLayerFormats, file_name);
}

std::string ExtensionList(std::span<const LayerFormatInfo> table) {
  return Phrase(table, &LayerFormatInfo::extension);
}

}  // namespace faultmap
