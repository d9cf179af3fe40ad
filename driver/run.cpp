#include "driver/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "driver/dialogue.h"
#include "driver/progress.h"
#include "driver/savefile.h"
#include "gif/gif_writer.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"

namespace faultmap {

namespace {

// A GIF stores each side in 16 bits.
constexpr std::int32_t kMaxSide = 65535;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Owns one of the shared arrays and clears its global pointer on release, so that
// nothing can read a block after it has gone back to the heap.
template <typename T>
class SharedBlock {
 public:
  SharedBlock(T*& global, std::int64_t count) : global_(global) {
    block_.reset(static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T))));
    global_ = block_.get();
  }
  ~SharedBlock() { global_ = nullptr; }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  explicit operator bool() const { return block_ != nullptr; }

 private:
  T*& global_;
  std::unique_ptr<T, FreeDeleter> block_;
};

// Where the cursor stands on the terminal's line after our own text, so that a
// progress line can be fitted behind the last prompt.
int column = 0;

void Say(const char* text) {
  std::fputs(text, stderr);
  for (const char* c = text; *c != '\0'; ++c) column = *c == '\n' ? 0 : column + 1;
}

// Every message after the work has begun goes out once the progress line is gone.
int Fail(const std::string& message) {
  StopProgress();
  Say(message.c_str());
  return 1;
}

std::string CannotCreate(const std::string& name) {
  return "I can't create " + name + ": " + std::strerror(errno) + "\n";
}

}  // namespace

int RunFaultmap(std::FILE* in, const RunLimits& limits) {
  AnswerReader answers(in);
  std::int32_t NumberOfFaults = 0;
  std::int32_t MaxZ = 1;
  std::int32_t MinZ = -1;
  std::uint32_t Seed = 0;
  XRange = 320;
  YRange = 160;
  column = 0;

  Say("X size: ");
  answers.ReadInt(XRange);
  Say("Y size: ");
  answers.ReadInt(YRange);
  const std::int32_t max_side = limits.max_side < kMaxSide ? limits.max_side : kMaxSide;
  if (XRange < 1 || XRange > max_side || YRange < 1 || YRange > max_side) {
    Say("The map must be from 1 to 65535 pixels wide and high!\n");
    return 1;
  }

  SharedBlock<std::int32_t> raster(WorldMapArray, CellCount());
  if (!raster) {
    Say("I can't allocate enough memory!\n");
    return 1;
  }
  SharedBlock<float> sines(SinIterPhi, 2 * std::int64_t{XRange});
  if (!sines) {
    Say("I can't allocate enough memory!\n");
    return 1;
  }
  FillSineTable();

  // A failed percentage read leaves no value of its own to keep: it counts as 0.
  std::int32_t PercentWater = 0;
  std::int32_t PercentIce = 0;
  std::string SaveName;
  Say("Seed: ");
  answers.ReadBits(Seed);
  Say("Number of faults: ");
  answers.ReadInt(NumberOfFaults);
  Say("Percent water: ");
  answers.ReadInt(PercentWater);
  Say("Percent ice: ");
  answers.ReadInt(PercentIce);
  Say("Save as (.GIF will be appended): ");
  if (!answers.ReadName(SaveName)) {
    Say("No file name given, no map saved.\n");
    return 1;
  }

  // As "%s.GIF" would compose it: the name ends at a NUL byte typed into it.
  std::string SaveFile = std::string(SaveName.c_str()) + ".GIF";
  if (limits.flatten_name) {
    for (char& c : SaveFile) c = c == '/' ? '_' : c;
  }
  const std::string SavePath =
      limits.save_dir != nullptr ? std::string(limits.save_dir) + "/" + SaveFile : SaveFile;
  // A target that cannot be saved is found before any of the work is done.
  PendingFile Save;
  if (!Save.Create(SavePath)) return Fail(CannotCreate(SaveFile));

  // Answers typed at the terminal may have been echoed before the prompts or
  // after them: where the cursor stands is not known.
  StartProgress(isatty(0) ? kColumnUnknown : column);
  srand(Seed);
  // A map narrower than two columns has no column a fault could change, and
  // nothing draws from the random source afterwards: its faults can be skipped,
  // which keeps an absurd number of them from taking hours to change nothing.
  if (XRange / 2 == 0) NumberOfFaults = 0;
  if (NumberOfFaults > limits.max_faults) NumberOfFaults = limits.max_faults;
  BuildHeightField(NumberOfFaults, MinZ, MaxZ);
  ClassifyWorldMap(PercentWater, MinZ, MaxZ);
  AddIceCaps(PercentIce);

  const GifResult written = GIFEncode(Save.TakeStream(), XRange, YRange, 1, 0, 8, Red, Green, Blue);
  if (written != GifResult::kWritten) {
    Save.Discard();
    // The coder has already said so, without a line end, when it found the error.
    return Fail(written == GifResult::kWriteErrorReported ? "\n" : "error writing output file\n");
  }
  if (!Save.SyncToDisk()) return Fail("error writing output file\n");
  if (!Save.Commit()) return Fail(CannotCreate(SaveFile));
  StopProgress();
  std::fprintf(stderr, "Map created, saved as %s.\n", SaveFile.c_str());
  return 0;
}

}  // namespace faultmap
