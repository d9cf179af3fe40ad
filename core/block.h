// Large zeroed blocks straight from the system, for the layers and images that
// grow with the map. The kernel zeroes a page when it is first touched, so a
// block costs nothing until its producer writes it, and producers that write it
// on every core also share the zeroing. A std::vector of the same size would
// zero every page first, on one thread: at 8192 x 4096 that serial pass cost
// 20 to 30 ms per layer, as much as the stage that then fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace faultmap {

/// Maps `bytes` (at least 1) of zeroed memory aligned to 2 MiB and offered for
/// transparent huge pages. Returns null when the size passes the address space
/// or the memory cannot be had; `mapped` is then 0, else the length to unmap.
void* MapZeroedBlock(std::size_t bytes, std::size_t& mapped);
/// Returns a block from MapZeroedBlock (null is allowed).
void UnmapBlock(void* block, std::size_t mapped);

/// A move-only array of `n` zero elements in such a block. Elements must be
/// trivial, so that zero bytes are zero values and nothing needs destroying.
template <typename T>
class Block {
  static_assert(std::is_trivial_v<T>);

 public:
  Block() = default;
  /// n zero elements, or an empty block (check with bool) when they cannot be had.
  explicit Block(std::size_t n) {
    if (n == 0 || n > SIZE_MAX / 2 / sizeof(T)) return;
    data_ = static_cast<T*>(MapZeroedBlock(n * sizeof(T), mapped_));
    if (data_ != nullptr) size_ = n;
  }
  ~Block() { UnmapBlock(data_, mapped_); }
  Block(Block&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  Block& operator=(Block&& other) noexcept {
    if (this != &other) {
      UnmapBlock(data_, mapped_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  operator std::span<T>() { return {data_, size_}; }
  operator std::span<const T>() const { return {data_, size_}; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace faultmap
