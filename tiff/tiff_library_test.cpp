#include "tiff/tiff_library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tiff/tiff_writer.h"

namespace faultmap {
namespace {

// Whether a shared object whose file name starts with `stem` is mapped into
// this process.
bool Mapped(const std::string& stem) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, stem.size(), stem) == 0) return true;
  }
  return false;
}

// Each test runs in a process of its own, so this one sees the libraries come
// in: not at start, and with the first TIFF.
TEST(TiffLibraryTest, LoadedOnlyWhenTheFirstTiffIsWritten) {
  ASSERT_FALSE(Mapped("libtiff.so")) << "libtiff came with the program";
  ASSERT_FALSE(Mapped("libgeotiff.so"));
  const std::vector<std::uint8_t> pixels(16, 3);
  const std::int32_t red[] = {0, 10, 20, 30}, green[] = {0, 1, 2, 3}, blue[] = {9, 9, 9, 9};
  TiffImage image;
  image.width = image.height = 4;
  image.red = red;
  image.green = green;
  image.blue = blue;
  std::FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(
      WriteTiff(fp, image, [&](std::int32_t y) { return pixels.data() + std::ptrdiff_t{4} * y; }),
      ResultCode::kOk);
  EXPECT_TRUE(Mapped("libtiff.so"));
  EXPECT_TRUE(Mapped("libgeotiff.so"));
}

TEST(TiffLibraryTest, ThreadsShareOneLoad) {
  std::vector<const TiffLibrary*> seen(8, nullptr);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (auto& s : seen) threads.emplace_back([&s] { s = LoadTiffLibrary(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const TiffLibrary* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(seen[0]->TIFFSetField, nullptr);
  EXPECT_NE(seen[0]->GTIFKeySet, nullptr);
}

}  // namespace
}  // namespace faultmap
