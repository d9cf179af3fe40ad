// Arbitrary command lines through the options mode, in this process: the bytes
// are the arguments, one a line. Checked after every input: the exit status is
// 0, 1 or 2 with the one message that explains it, and nothing is left in the
// scratch directory but the files a success names (never a temporary file).
//
// As for the dialogue's harness: sides above 64 are usage errors, faults are cut
// to 200 and threads to 4, and names are flattened and saved in a scratch
// directory of the input's own, so that no other directory is reached. Standard
// output (help, version, "-o -") goes to /dev/null.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/options.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scene.h"
#include "fuzz/fuzzer_signals.h"

namespace {

struct Scene {
  std::string pattern;
  std::string dir;
  int real_stderr = -1;
  int real_stdout = -1;
  int capture = -1;
  int null = -1;
};

Scene& SetUp() {
  static Scene scene = [] {
    Scene s;
    s.pattern = faultmap::fuzz::ScratchPattern("faultmap-fuzz-options");
    s.real_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    s.real_stdout = fcntl(1, F_DUPFD_CLOEXEC, 3);
    s.capture = memfd_create("faultmap-fuzz-stderr", MFD_CLOEXEC);
    s.null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(s.real_stderr >= 0 && s.real_stdout >= 0 && s.capture >= 0 && s.null >= 0);
    faultmap::fuzz::ReportSanitizersTo(s.real_stderr);
    return s;
  }();
  return scene;
}

using faultmap::fuzz::EndsWith;
using faultmap::fuzz::Entries;

int Run(Scene& scene, std::vector<std::string>& args, std::string& err) {
  FUZZ_CHECK(ftruncate(scene.capture, 0) == 0 && lseek(scene.capture, 0, SEEK_SET) == 0);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The run installs its own handlers for the stop signals; the fuzzer's come back.
  faultmap::RunLimits limits;
  limits.max_side = 64;
  limits.max_faults = 200;
  limits.flatten_name = true;
  limits.save_dir = scene.dir.c_str();
  limits.max_threads = 4;
  limits.threads = 2;
  int status = 0;
  {
    const faultmap::fuzz::FuzzerSignals fuzzer_signals;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(scene.capture, 2);
    dup2(scene.null, 1);
    status = faultmap::RunOptions(static_cast<int>(args.size()), argv.data(), limits);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(scene.real_stderr, 2);
    dup2(scene.real_stdout, 1);
  }

  err = faultmap::fuzz::ReadCapture(scene.capture);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scene& scene = SetUp();
  // One argument a line, at most 24 of them.
  std::vector<std::string> args = {"faultmap"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < 25; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      args.push_back(current);
      current.clear();
    } else if (c != '\0') {
      current.push_back(c);
    }
  }
  if (!current.empty() && args.size() < 25) args.push_back(current);

  scene.dir = scene.pattern;
  FUZZ_CHECK(mkdtemp(scene.dir.data()) != nullptr);
  std::string err;
  const int status = Run(scene, args, err);
  FUZZ_CHECK_MSG(status == 0 || status == 1 || status == 2, err.c_str());

  const std::size_t lines = static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n'));
  if (status == 2) {
    FUZZ_CHECK_MSG(err.rfind("faultmap: ", 0) == 0 && lines == 2 &&
                       EndsWith(err, "\nTry 'faultmap --help'.\n"),
                   err.c_str());
  } else if (status == 0) {
    // A map of an odd width is noted first, on a line of its own.
    const std::string note = std::string(faultmap::kOddWidthNote) + "\n";
    const bool noted = err.rfind(note, 0) == 0;
    const std::string closing = noted ? err.substr(note.size()) : err;
    FUZZ_CHECK_MSG(closing.empty() || (closing.rfind("Map created, ", 0) == 0 &&
                                       lines == (noted ? 2u : 1u) && EndsWith(closing, ".\n")),
                   err.c_str());
    FUZZ_CHECK_MSG(!noted || !closing.empty(), err.c_str());
  } else {
    FUZZ_CHECK_MSG(lines == 1 && EndsWith(err, "\n"), err.c_str());
  }

  // Only finished files, and only after a success; never a temporary one.
  for (const std::string& name : Entries(scene.dir)) {
    FUZZ_CHECK_MSG(status == 0, name.c_str());
    // A temporary file is ".fm" and six characters; every output has an extension.
    FUZZ_CHECK_MSG(name.rfind(".fm", 0) != 0 || name.find('.', 1) != std::string::npos,
                   name.c_str());
    FUZZ_CHECK(unlink((scene.dir + "/" + name).c_str()) == 0);
  }
  FUZZ_CHECK(rmdir(scene.dir.c_str()) == 0);
  return 0;
}
