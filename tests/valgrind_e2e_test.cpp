// The real binary under valgrind's memcheck: no invalid read or write, no use of
// an uninitialised value, no leak, on a whole run from the first question to the
// saved map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "gif/test_gif.h"
#include "tests/run_binary.h"
#include "tests/sanitizers.h"

namespace faultmap::testing {
namespace {

// The program's full path, found as the shell would find it, or "" when it is not there.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TEST(ValgrindEndToEnd, ASmallMapRunsCleanUnderMemcheck) {
  if (kSanitized) {
    GTEST_SKIP() << "valgrind cannot run a binary built with a sanitizer; "
                    "the plain build runs this test";
  }
  const std::string valgrind = FindOnPath("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed (apt-get install valgrind)";

  ScratchDir dir, logs;
  const std::string log = (logs.path() / "memcheck.log").string();
  RunOptions options;
  options.input = "64 32 42 50 60 10 x\n";
  options.cwd = dir.path();
  options.launcher = {valgrind,
                      "--tool=memcheck",
                      "--leak-check=full",
                      "--show-leak-kinds=definite,indirect,possible",
                      "--errors-for-leak-kinds=definite,indirect,possible",
                      "--error-exitcode=1",
                      "--log-file=" + log};
  const RunResult r = RunBinary(options);
  EXPECT_EQ(r.status, 0) << ReadFile(log);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kPrompts + "Map created, saved as x.GIF.\n");
  EXPECT_EQ(dir.Listing(), "x.GIF");
  // Only that the file is whole, not its bytes: valgrind carries out x87
  // extended arithmetic in double precision, which may move a fault's row.
  const std::string file = ReadFile(dir.path() / "x.GIF");
  const DecodedGif gif = DecodeGif(Bytes(file.begin(), file.end()));
  EXPECT_EQ(gif.error, 0);
  EXPECT_EQ(gif.width, 64);
  EXPECT_EQ(gif.height, 32);
}

}  // namespace
}  // namespace faultmap::testing
