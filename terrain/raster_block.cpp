#include "terrain/raster_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>

#include "terrain/heightfield.h"

namespace faultmap {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

RasterBlock::RasterBlock(std::int64_t cells) {
  WorldMapArray = nullptr;
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  // The request, rounded up to whole pages, plus the room to slide its start to
  // a 2 MiB boundary, must fit the address space.
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / 2;
  if (cells < 1 || static_cast<std::uint64_t>(cells) > kMost / sizeof(std::int32_t)) return;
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

  cells_ = reinterpret_cast<std::int32_t*>(aligned);
  bytes_ = bytes;
  mapped_ = length;
  WorldMapArray = cells_;
}

RasterBlock::~RasterBlock() {
  if (cells_ != nullptr) munmap(cells_, mapped_);
  WorldMapArray = nullptr;
  IndexMap = nullptr;
}

}  // namespace faultmap
