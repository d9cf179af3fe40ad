/*
 * Obtains, hands on and gives back the block behind a map's cells. The constructor fills in the
 * fields after the mapping has succeeded, so each early return leaves the empty state of the
 * default initialisers. A move leaves empty values in the source, whose destructor then has no
 * block to give back.
 */
#include "core/raster.h"

#include "core/block.h"

#include <limits>
#include <utility>

namespace faultmap {

Raster::Raster(std::int32_t x_range, std::int32_t y_range) {
  if (x_range < 1 || y_range < 1) return;
  const std::int64_t cells = std::int64_t{x_range} * y_range;
  // Tested in cells, before the multiplication by 4 that could wrap. With a 64-bit size_t the
  // limit is just under 2^61 cells, so two sides of 2147483647, about 2^62 cells, are refused.
  if (static_cast<std::uint64_t>(cells) >
      std::numeric_limits<std::size_t>::max() / 2 / sizeof(std::int32_t))
    return;
  const std::size_t bytes = static_cast<std::size_t>(cells) * sizeof(std::int32_t);
  std::size_t length = 0;
  void* const aligned = MapZeroedBlock(bytes, length);
  if (aligned == nullptr) return;

  XRange = x_range;
  YRange = y_range;
  WorldMapArray = reinterpret_cast<std::int32_t*>(aligned);
  bytes_ = bytes;
  mapped_ = length;
}

void Raster::Release() {
  UnmapBlock(WorldMapArray, mapped_);
  XRange = YRange = 0;
  WorldMapArray = nullptr;
  IndexMap = nullptr;
  bytes_ = mapped_ = 0;
}

Raster::~Raster() { Release(); }

Raster::Raster(Raster&& other) noexcept
    : XRange(std::exchange(other.XRange, 0)),
      YRange(std::exchange(other.YRange, 0)),
      WorldMapArray(std::exchange(other.WorldMapArray, nullptr)),
      IndexMap(std::exchange(other.IndexMap, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Raster& Raster::operator=(Raster&& other) noexcept {
  if (this != &other) {
    Release();
    XRange = std::exchange(other.XRange, 0);
    YRange = std::exchange(other.YRange, 0);
    WorldMapArray = std::exchange(other.WorldMapArray, nullptr);
    IndexMap = std::exchange(other.IndexMap, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

}  // namespace faultmap
