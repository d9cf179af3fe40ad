// The binary under signals, memory limits and answers out of range.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/run_binary.h"
#include "tests/sanitizers.h"

namespace faultmap::testing {
namespace {

bool HasTemporaryFile(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".fm", 0) == 0) return true;
  }
  return false;
}

TEST(LimitsEndToEnd, AStopWhileWritingLeavesTheOldMapAndNoLitter) {
  struct Case {
    int sig;
    int status;
  };
  for (Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.sig);
    ScratchDir dir;
    { std::ofstream(dir.path() / "world.GIF") << "the old world"; }
    RunOptions options;
    // A flat map is ready at once and takes long to write: the signal lands mid-file.
    options.input = "20000 10000 1 0 50 0 world\n";
    options.cwd = dir.path();
    bool saw_temporary = false;
    options.on_start = [&](int pid) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      saw_temporary = HasTemporaryFile(dir.path());
      kill(pid, c.sig);
    };
    const RunResult r = RunBinary(options);
    ASSERT_TRUE(saw_temporary);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, kPrompts);
    EXPECT_EQ(dir.Listing(), "world.GIF");
    EXPECT_EQ(ReadFile(dir.path() / "world.GIF"), "the old world");
  }
}

TEST(LimitsEndToEnd, TooLittleMemoryIsReported) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  for (const char* size : {"30000 30000", "65535 65535"}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    RunOptions options;
    options.input = std::string(size) + " 1 10 50 10 huge\n";
    options.cwd = dir.path();
    options.in_child = [] {
      struct rlimit limit = {512u << 20, 512u << 20};
      setrlimit(RLIMIT_AS, &limit);
    };
    const RunResult r = RunBinary(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "X size: Y size: I can't allocate enough memory!\n");
    EXPECT_EQ(dir.Listing(), "");
  }
}

// Each numeric answer beyond the 32-bit range, against the answer it stands for.
TEST(LimitsEndToEnd, NumbersBeyondThirtyTwoBits) {
  struct Case {
    std::string huge, same_as;
  };
  const Case cases[] = {
      // Seeds keep their low 32 bits: 2^31 differs from 0 only in bit 31, which no
      // draw ever shows.
      {"64 32 2147483648 200 60 10", "64 32 0 200 60 10"},
      {"64 32 99999999999999999999 200 60 10", "64 32 1661992959 200 60 10"},
      // More faults than fit are 2147483647; a map one pixel wide has no column
      // a fault can change, so it stays flat however many there are.
      {"1 20 5 2147483648 60 10", "1 20 5 0 60 10"},
      {"1 20 5 99999999999999999999 60 10", "1 20 5 0 60 10"},
      // Water beyond the whole map floods it, as 100 per cent does.
      {"64 32 5 200 2147483648 10", "64 32 5 200 100 10"},
      {"64 32 5 200 99999999999999999999 10", "64 32 5 200 100 10"},
      // An ice budget beyond the whole map gives no ice.
      {"64 32 5 200 60 2147483648", "64 32 5 200 60 0"},
      {"64 32 5 200 60 99999999999999999999", "64 32 5 200 60 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.huge);
    ScratchDir dir;
    const RunResult huge = RunBinary(c.huge + " huge\n", dir.path());
    const RunResult same = RunBinary(c.same_as + " same\n", dir.path());
    ASSERT_EQ(huge.status, 0) << huge.err;
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(ReadFile(dir.path() / "huge.GIF"), ReadFile(dir.path() / "same.GIF"));
  }
  for (const char* size :
       {"2147483648 10", "10 2147483648", "99999999999999999999 10", "10 99999999999999999999"}) {
    ScratchDir dir;
    const RunResult r = RunBinary(std::string(size) + " 1 1 1 1 x\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "X size: Y size: The map must be from 1 to 65535 pixels wide and high!\n");
  }
}

}  // namespace
}  // namespace faultmap::testing
