#include "core/block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>

namespace faultmap {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* MapZeroedBlock(std::size_t bytes, std::size_t& mapped) {
  mapped = 0;
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  // The request, rounded up to whole pages, plus the room to slide its start to
  // a 2 MiB boundary, must fit the address space.
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / 2;
  if (bytes == 0 || bytes > kMost) return nullptr;
  const std::size_t length = (bytes + page - 1) / page * page;
  const std::size_t reserve = length + kHugePage;
  void* const base =
      mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;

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
  mapped = length;
  return aligned;
}

void UnmapBlock(void* block, std::size_t mapped) {
  if (block != nullptr) munmap(block, mapped);
}

}  // namespace faultmap
