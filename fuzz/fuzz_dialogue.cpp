// Arbitrary bytes as the answers to the dialogue, through the whole run in this
// process: the answer reader, every stage and the safe save, in a scratch
// directory of its own. Checked after every input: the exit status and the one
// message that explains it, the saved map as giflib decodes it, and that nothing
// but the map is ever left in the directory (no temporary file, no stray name).
//
// Sides above 64 are refused and faults cut to 200 so that every input runs in
// well under a millisecond; names are flattened and saved in the scratch
// directory, so that no other directory is reached. The working directory stays
// as it is: the fuzzer's corpus and crash files are named relative to it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "classify/palette.h"
#include "driver/dialogue.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scene.h"
#include "fuzz/fuzzer_signals.h"
#include "gif/test_gif.h"

namespace {

using faultmap::Bytes;
using faultmap::DecodedGif;
using faultmap::fuzz::EndsWith;
using faultmap::fuzz::Entries;

using faultmap::kPrompts;
const std::string kSaved = "Map created, saved as ";

struct Scene {
  std::string pattern;   // of the scratch directories, for mkdtemp
  std::string dir;       // the current input's scratch directory
  int real_stderr = -1;  // where the fuzzer and the checks report
  int capture = -1;      // what the run writes to standard error
};

Scene& SetUp() {
  static Scene scene = [] {
    Scene s;
    s.pattern = faultmap::fuzz::ScratchPattern("faultmap-fuzz");
    s.real_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    s.capture = memfd_create("faultmap-fuzz-stderr", MFD_CLOEXEC);
    FUZZ_CHECK(s.real_stderr >= 0 && s.capture >= 0);
    faultmap::fuzz::ReportSanitizersTo(s.real_stderr);
    return s;
  }();
  return scene;
}

constexpr std::int32_t kMaxSide = 64;
constexpr std::int32_t kMaxFaults = 200;

// Runs the program on `input` with its standard error captured.
int Run(Scene& scene, std::vector<char>& input, std::string& err) {
  FUZZ_CHECK(ftruncate(scene.capture, 0) == 0 && lseek(scene.capture, 0, SEEK_SET) == 0);
  std::FILE* in = fmemopen(input.data(), input.size() - 1, "r");
  FUZZ_CHECK(in != nullptr);
  // The run installs its own handlers for the stop signals; the fuzzer's come
  // back afterwards, so that Ctrl-C between runs ends a session with its summary.
  int status = 0;
  {
    const faultmap::fuzz::FuzzerSignals fuzzer_signals;
    std::fflush(stderr);
    dup2(scene.capture, 2);
    faultmap::RunLimits limits{kMaxSide, kMaxFaults, true, scene.dir.c_str()};
    limits.threads = 2;
    status = faultmap::RunDialogue(in, limits);
    std::fflush(stderr);
    dup2(scene.real_stderr, 2);
  }
  std::fclose(in);

  err = faultmap::fuzz::ReadCapture(scene.capture);
  return status;
}

// The saved file as an independent decoder sees it: one interlaced image of the
// raster's size, the fixed palette, and only the colour indices a map can hold.
void CheckMap(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK_MSG(f != nullptr, path.c_str());
  Bytes file;
  for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);

  const DecodedGif gif = faultmap::DecodeGif(file);
  FUZZ_CHECK(gif.error == 0);
  FUZZ_CHECK(gif.image_count == 1);
  FUZZ_CHECK(gif.screen_width == gif.width && gif.screen_height == gif.height);
  FUZZ_CHECK(gif.width >= 1 && gif.width <= kMaxSide);
  FUZZ_CHECK(gif.height >= 1 && gif.height <= kMaxSide);
  FUZZ_CHECK(gif.interlaced);
  FUZZ_CHECK(gif.colours.size() == 256);
  for (std::size_t i = 0; i < gif.colours.size(); ++i) {
    const std::array<int, 3> expected =
        i < faultmap::kPaletteSize
            ? std::array<int, 3>{faultmap::kPalette.Red[i], faultmap::kPalette.Green[i],
                                 faultmap::kPalette.Blue[i]}
            : std::array<int, 3>{0, 0, 0};
    FUZZ_CHECK(gif.colours[i] == expected);
  }
  FUZZ_CHECK(gif.pixels.size() == static_cast<std::size_t>(gif.width) * gif.height);
  for (std::uint8_t p : gif.pixels) FUZZ_CHECK(p >= 1 && p <= 48);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scene& scene = SetUp();
  // One spare byte: fmemopen wants a buffer even for an empty input.
  std::vector<char> input(data, data + size);
  input.push_back('\0');

  scene.dir = scene.pattern;
  FUZZ_CHECK(mkdtemp(scene.dir.data()) != nullptr);
  std::string err;
  const int status = Run(scene, input, err);
  FUZZ_CHECK(status == 0 || status == 1);

  // The prompts come back to back, as far as the run got, then one message.
  std::size_t at = 0;
  int asked = 0;
  for (const char* prompt : kPrompts) {
    const std::string p = prompt;
    if (err.compare(at, p.size(), p) != 0) break;
    at += p.size();
    ++asked;
  }
  const std::string message = err.substr(at);
  FUZZ_CHECK_MSG(!message.empty() && message.find('\n') == message.size() - 1, err.c_str());

  std::string saved;
  if (asked == 2) {
    FUZZ_CHECK_MSG(status == 1, err.c_str());
    FUZZ_CHECK_MSG(message == "The map must be from 1 to 65535 pixels wide and high!\n" ||
                       message == "I can't allocate enough memory!\n",
                   err.c_str());
  } else {
    FUZZ_CHECK_MSG(asked == 7, err.c_str());
    if (status == 0) {
      FUZZ_CHECK_MSG(message.compare(0, kSaved.size(), kSaved) == 0 && EndsWith(message, ".\n"),
                     err.c_str());
      saved = message.substr(kSaved.size(), message.size() - kSaved.size() - 2);
      FUZZ_CHECK_MSG(EndsWith(saved, ".GIF") && saved.find('/') == std::string::npos, err.c_str());
    } else {
      FUZZ_CHECK_MSG(message == "No file name given, no map saved.\n" ||
                         message == "error writing output file\n" ||
                         message.compare(0, 15, "I can't create ") == 0,
                     err.c_str());
    }
  }

  // Only the map, and only after a success: a temporary file never outlives a run.
  const std::vector<std::string> left = Entries(scene.dir);
  if (status == 0) {
    FUZZ_CHECK_MSG(left.size() == 1 && left[0] == saved, saved.c_str());
    const std::string path = scene.dir + "/" + saved;
    CheckMap(path);
    FUZZ_CHECK(unlink(path.c_str()) == 0);
  } else {
    FUZZ_CHECK_MSG(left.empty(), left[0].c_str());
  }
  FUZZ_CHECK(rmdir(scene.dir.c_str()) == 0);
  return 0;
}
