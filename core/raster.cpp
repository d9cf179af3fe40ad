#include "core/raster.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <utility>

namespace faultmap {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

Raster::Raster(std::int32_t x_range, std::int32_t y_range) {
  if (x_range < 1 || y_range < 1) return;
  const std::int64_t cells = std::int64_t{x_range} * y_range;
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  // The request, rounded up to whole pages, plus the room to slide its start to
  // a 2 MiB boundary, must fit the address space.
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / 2;
  if (static_cast<std::uint64_t>(cells) > kMost / sizeof(std::int32_t)) return;
  const std::size_t bytes = static_cast<std::size_t>(cells) * sizeof(std::int32_t);
  const std::size_t length = (bytes + page - 1) / page * page;
  const std::size_t reserve = length + kHugePage;
  void* const base =
      mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;

  // Only the aligned middle is kept: the pieces before and after it were never
  // touched, so returning them costs nothing resident.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t head = (kHugePage - start % kHugePage) % kHugePage;
  const std::size_t tail = reserve - head - length;
  char* const aligned = static_cast<char*>(base) + head;
  if (head > 0) munmap(base, head);
  if (tail > 0) munmap(aligned + length, tail);
  // Advice only: without huge pages the block works the same, only slower.
  madvise(aligned, length, MADV_HUGEPAGE);

  XRange = x_range;
  YRange = y_range;
  WorldMapArray = reinterpret_cast<std::int32_t*>(aligned);
  bytes_ = bytes;
  mapped_ = length;
}

void Raster::Release() {
  if (WorldMapArray != nullptr) munmap(WorldMapArray, mapped_);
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
