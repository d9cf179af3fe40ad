// Classification and ice caps on arbitrary small rasters of arbitrary heights and
// percentages, the whole 32-bit range of each included.
//
// Checked after ClassifyWorldMap, against a sea level found here afresh from its
// definition: every index is 1-31, water exactly below the sea level, the shares
// of water the percentage promises, and shades that never fall as heights rise;
// the class, sea level and water count it returns are those found here. The
// table stage must also equal ClassifyWorldMapLiteral, cell for cell and in all
// it returns, and ClassifyIntoIndexMap must find the same and pack the same
// cells row by row. The ice caps of the form that runs (on that byte map) must
// equal AddIceCapsLiteral's on the same raster, cells and both caps' counts,
// and every cell must keep its index or take the ice index it must take.
//
// Input (missing bytes read as 0):
//   byte 0, 1   width 1 + b % 32, height 1 + b % 32
//   byte 2      bits 0-1: heights as int8, int16 or int32, or int8 * scale + offset
//               (both int32, wrapping; they come before the heights);
//               bit 2: PercentWater as an int32, else an int8;
//               bit 3: PercentIce as an int32, else an int8;
//               bits 4-5: the ice fill's list limit, 32768, 1, 2 or 5 spans
//               bits 6-7: the caps grown as chosen, by regions, by spans, or by
//               regions without room for their tables
//   then        PercentWater, PercentIce, [scale, offset], the heights column by column
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "classify/test_maps.h"
#include "core/progress.h"
#include "fuzz/fuzz_check.h"
#include "terrain/heightfield.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t Int8() { return static_cast<std::int8_t>(Byte()); }
  std::int32_t Int16() { return static_cast<std::int16_t>(Byte() | Byte() << 8); }
  std::int32_t Int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
    return static_cast<std::int32_t>(v);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string Where(std::int64_t i, std::int32_t H) {
  return "cell x " + std::to_string(i / H) + " y " + std::to_string(i % H);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::int32_t W = 1 + in.Byte() % 32;
  const std::int32_t H = 1 + in.Byte() % 32;
  const int flags = in.Byte();
  const std::int32_t PercentWater = flags & 4 ? in.Int32() : in.Int8();
  const std::int32_t PercentIce = flags & 8 ? in.Int32() : in.Int8();
  const int encoding = flags & 3;
  std::int64_t scale = 1, offset = 0;
  if (encoding == 3) {
    scale = in.Int32();
    offset = in.Int32();
  }

  const std::int64_t cells = std::int64_t{W} * H;
  std::vector<std::int32_t> heights(static_cast<std::size_t>(cells));
  for (std::int32_t& h : heights) {
    switch (encoding) {
      case 0: h = in.Int8(); break;
      case 1: h = in.Int16(); break;
      case 2: h = in.Int32(); break;
      default:
        // Modulo 2^32, as the conversion to a 32-bit integer defines it.
        h = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(in.Int8() * scale + offset)));
    }
  }

  // The height range as the height field leaves it: always at least -1 to 1.
  const std::int32_t MinZ = std::min(-1, *std::min_element(heights.begin(), heights.end()));
  const std::int32_t MaxZ = std::max(1, *std::max_element(heights.begin(), heights.end()));

  // The sea level from its definition: the upper edge of the first height class
  // at which the running count of cells exceeds the water budget.
  const std::int64_t span = std::int64_t{MaxZ} - MinZ + 1;
  std::int64_t classes[32] = {};
  for (std::int32_t h : heights) ++classes[30 * (std::int64_t{h} - MinZ + 1) / span + 1];
  const std::int64_t water_budget = std::int64_t{PercentWater} * W * H / 100;
  std::int64_t j = 0;
  for (std::int64_t count = 0; j < 256; ++j) {
    count += j < 32 ? classes[j] : 0;
    if (count > water_budget) break;
  }
  const std::int64_t sea_level = MinZ + span * j / 30;

  faultmap::TestRaster raster(W, H, heights);
  const faultmap::HeightRange range{MinZ, MaxZ};
  const faultmap::Classification reference =
      faultmap::ClassifyWorldMapLiteral(raster, PercentWater, range);
  const std::vector<std::int32_t> literal_classes = raster.cells();
  std::copy(heights.begin(), heights.end(), raster.WorldMapArray);
  const faultmap::Classification found =
      faultmap::ClassifyWorldMap(raster, PercentWater, range, faultmap::RunContext{});
  const std::vector<std::int32_t> classified = raster.cells();
  FUZZ_CHECK(classified == literal_classes);
  FUZZ_CHECK(found == reference);
  FUZZ_CHECK(found.SeaLevelClass == j);
  FUZZ_CHECK(found.Threshold == sea_level);

  std::int64_t water = 0;
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::int32_t h = heights[static_cast<std::size_t>(i)];
    const std::int32_t c = classified[static_cast<std::size_t>(i)];
    const std::string where = Where(i, H);
    FUZZ_CHECK_MSG(c >= 1 && c <= 31, where.c_str());
    FUZZ_CHECK_MSG((c <= 15) == (h < sea_level), where.c_str());
    water += c <= 15;
    // The lowest water is the first shade; the highest land the last, unless the
    // land band has no width and holds only the coast.
    if (h == MinZ && h < sea_level) FUZZ_CHECK_MSG(c == 1, where.c_str());
    if (h == MaxZ && h >= sea_level)
      FUZZ_CHECK_MSG(c == (sea_level == MaxZ ? 16 : 31), where.c_str());
  }
  FUZZ_CHECK(found.WaterCells == water);
  if (water_budget < 0) FUZZ_CHECK(water == 0);
  if (water_budget >= cells) FUZZ_CHECK(water == cells);
  if (water_budget >= 0 && water_budget < cells) FUZZ_CHECK(water > water_budget);

  std::vector<std::size_t> order(static_cast<std::size_t>(cells));
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return heights[a] < heights[b]; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    FUZZ_CHECK(classified[order[k - 1]] <= classified[order[k]]);
  }

  // The caps of the reference on the classified raster.
  const faultmap::IceCaps expected_caps = faultmap::AddIceCapsLiteral(raster, PercentIce);
  const std::vector<std::int32_t> expected = raster.cells();

  // The caps of the form that runs, on the same cells packed into the byte map.
  constexpr std::int64_t kLimits[] = {faultmap::IceTuning{}.FillSpanLimit, 1, 2, 5};
  // The way the caps grow: as chosen, by regions, by spans, or by regions
  // without room for their tables.
  constexpr faultmap::IceMethod kMethods[] = {
      faultmap::IceMethod::kChoose, faultmap::IceMethod::kRegions, faultmap::IceMethod::kSpans,
      faultmap::IceMethod::kRegions};
  faultmap::IceTuning tuning;
  tuning.FillSpanLimit = kLimits[(flags >> 4) & 3];
  tuning.Method = kMethods[(flags >> 6) & 3];
  if (((flags >> 6) & 3) == 3) tuning.RegionRunLimit = 0;
  // The cells packed as the program packs them: classified straight into the
  // byte map, which must hold the classified cells row by row.
  std::copy(heights.begin(), heights.end(), raster.WorldMapArray);
  const faultmap::Classification packed =
      faultmap::ClassifyIntoIndexMap(raster, PercentWater, range, faultmap::RunContext{});
  FUZZ_CHECK(packed == reference);
  const std::uint8_t* const IndexMap = raster.IndexMap;
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::string where = Where(i, H);
    FUZZ_CHECK_MSG(IndexMap[(i % H) * W + i / H] == classified[static_cast<std::size_t>(i)],
                   where.c_str());
  }
  const faultmap::IceCaps caps =
      faultmap::AddIceCaps(raster, PercentIce, faultmap::RunContext{}, tuning);
  FUZZ_CHECK(caps == expected_caps);

  for (std::int64_t i = 0; i < cells; ++i) {
    const std::int32_t before = classified[static_cast<std::size_t>(i)];
    const std::int32_t literal = expected[static_cast<std::size_t>(i)];
    const std::int32_t after = IndexMap[(i % H) * W + i / H];
    const std::string where = Where(i, H);
    // Ice keeps a trace of what lies beneath it; everything else keeps its index.
    FUZZ_CHECK_MSG(literal == before || literal == faultmap::Frozen(before), where.c_str());
    FUZZ_CHECK_MSG(after == literal, where.c_str());
  }
  return 0;
}
