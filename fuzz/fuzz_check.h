// What the fuzz targets share: the libFuzzer entry point, and a check that names
// the condition that failed and aborts, which the fuzzer records as a crash and
// the replay main as a failed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

/// Runs one input through the target; aborts on any broken invariant. Any size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace faultmap::fuzz {

/// Prints "fuzz check failed: WHAT (DETAIL)" on standard error and aborts.
[[noreturn]] inline void Fail(const char* what, const char* file, int line,
                              const char* detail = "") {
  std::fprintf(stderr, "fuzz check failed: %s at %s:%d %s\n", what, file, line, detail);
  std::abort();
}

}  // namespace faultmap::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::faultmap::fuzz::Fail(#cond, __FILE__, __LINE__))
#define FUZZ_CHECK_MSG(cond, detail) \
  ((cond) ? static_cast<void>(0) : ::faultmap::fuzz::Fail(#cond, __FILE__, __LINE__, (detail)))
