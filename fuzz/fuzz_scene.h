// What the two harnesses of the whole program share: where their scratch
// directories go, what a directory holds, and the sanitizers' report descriptor.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

// Present when a sanitizer is linked in: its reports then go to the fuzzer's own
// standard error while the run's standard error is being captured. (A fault in
// the run still leaves its crash file; only libFuzzer's own line about it lands
// in the capture.)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizers' own name.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace faultmap::fuzz {

/// The mkdtemp pattern of the scratch directories, named after `what`. Every run
/// saves and syncs a file: memory-backed storage keeps that cheap. Each input
/// gets a directory of its own, removed once its checks pass: a failed check
/// leaves the evidence.
inline std::string ScratchPattern(const std::string& what) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = "/tmp";
  if (tmp != nullptr && *tmp != '\0') {
    base = tmp;
  } else if (access("/dev/shm", W_OK | X_OK) == 0) {
    base = "/dev/shm";
  }
  return base + "/" + what + "-XXXXXX";
}

/// Sends the sanitizers' reports to `fd`, where a sanitizer is linked in.
inline void ReportSanitizersTo(int fd) {
  if (__sanitizer_set_report_fd != nullptr) {
    // The sanitizers take the descriptor's number in a pointer's place.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  }
}

/// The names in a directory, but "." and "..".
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  FUZZ_CHECK(d != nullptr);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

/// Everything written to `fd` (a memory file the run's standard error went to).
inline std::string ReadCapture(int fd) {
  std::string text;
  char buffer[4096];
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

inline bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace faultmap::fuzz
