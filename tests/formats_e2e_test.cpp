// PNG maps, heightmaps and views through the real binary, each file read back by a
// decoder that is not ours (giflib, Pillow, netpbm) and compared with the GIF or
// with heights computed here by the literal stages.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/options.h"
#include "gif/test_gif.h"
#include "png/test_png.h"
#include "terrain/heightfield.h"
#include "terrain/heightmap.h"
#include "terrain/random.h"
#include "terrain/smooth.h"
#include "terrain/test_raster.h"
#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::RunBinary;
using faultmap::testing::RunResult;
using Dir = faultmap::testing::ScratchDir;

// The six numbers that fix a map. Args gives them as separate arguments for the run, Remake as the
// one line the files carry in their text; both must keep the same options in the same order, since
// the tests compare Remake with that text character for character.
struct Planet {
  int width, height;
  unsigned seed;
  int faults, water, ice;
  std::vector<std::string> Args() const {
    return {"-x", std::to_string(width),  "-y", std::to_string(height), "-s", std::to_string(seed),
            "-f", std::to_string(faults), "-w", std::to_string(water),  "-i", std::to_string(ice)};
  }
  std::string Remake() const {
    return "-x " + std::to_string(width) + " -y " + std::to_string(height) + " -s " +
           std::to_string(seed) + " -f " + std::to_string(faults) + " -w " + std::to_string(water) +
           " -i " + std::to_string(ice);
  }
};

// The options in `more` go after the planet's own, so a case can give -x and -y again and rely on
// the later values, as the file size case below does. `in_child` is handed on to RunBinary and may
// stay empty.
RunResult RunPlanet(const Planet& p, std::vector<std::string> more,
                    const std::filesystem::path& cwd, std::function<void()> in_child = nullptr) {
  faultmap::testing::RunOptions o;
  o.args = p.Args();
  o.args.insert(o.args.end(), more.begin(), more.end());
  o.cwd = cwd;
  o.in_child = std::move(in_child);
  return RunBinary(o);
}

// The Bytes form of ReadFile, for comparing files; the one in faultmap::testing gives a
// std::string and serves for /proc and for the PNG signature.
Bytes Read(const std::filesystem::path& path) { return faultmap::ReadFile(path.string()); }

// The value of the first entry under `key`. A missing key gives a visible "(none)", so a failed
// comparison shows what was absent; a caller that turns the value into a number gets an exception
// from std::stoll instead.
std::string Text(const PillowImage& im, const std::string& key) {
  for (const auto& [k, v] : im.text) {
    if (k == key) return v;
  }
  return "(none)";
}

// The edge sizes first: a single cell, a single column, a single row, then odd sides, and last an
// ordinary even map. Width 1 matters most, because half of it is 0 in whole numbers and the
// literal field is then built with no faults.
const Planet kPlanets[] = {
    {1, 1, 1, 10, 50, 10},   {1, 37, 5, 100, 60, 10},     {53, 1, 5, 100, 60, 10},
    {37, 23, 9, 300, 55, 8}, {640, 320, 42, 500, 60, 10},
};

TEST(FormatsEndToEnd, APngMapHoldsTheGifsPixelsAndPalette) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)";
  for (const Planet& p : kPlanets) {
    SCOPED_TRACE(p.Remake());
    Dir dir;
    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "m.gif"}, dir.path()).status, 0);
    // The capitals check that the format is chosen from the extension without regard to case.
    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "m.PNG"}, dir.path()).status, 0);
    const DecodedGif gif = DecodeGif(Read(dir.path() / "m.gif"));
    ASSERT_EQ(gif.error, 0);
    faultmap::ScratchDir scratch;
    const PillowImage png = DecodeWithPillow(scratch, (dir.path() / "m.PNG").string());
    ASSERT_TRUE(png.ok) << png.mode;
    EXPECT_EQ(png.mode, "P");
    EXPECT_EQ(png.width, p.width);
    EXPECT_EQ(png.height, p.height);
    EXPECT_EQ(png.interlace, 0);
    EXPECT_TRUE(png.pixels == gif.pixels);
    // Pillow gives the palette as one flat list, three numbers to an entry, while the GIF's
    // colours are grouped: entry 2's green is palette[3 * 2 + 1], or palette[7], against
    // colours[2][1]. The size is asserted first so that the loop cannot read past the end.
    ASSERT_GE(png.palette.size(), 49u * 3);
    for (int i = 0; i < 49; ++i) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(png.palette[3 * i + c], gif.colours[i][c]) << "entry " << i;
      }
    }
    EXPECT_EQ(Text(png, "faultmap"), p.Remake());
    EXPECT_EQ(Text(png, "Software"), "faultmap " FAULTMAP_VERSION_TEXT);
    // Nothing that changes from run to run: no time stamp, and the same bytes again.
    const Bytes first = Read(dir.path() / "m.PNG");
    for (const std::string& type : ChunkTypes(first)) EXPECT_NE(type, "tIME");
    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "m.PNG"}, dir.path()).status, 0);
    EXPECT_TRUE(Read(dir.path() / "m.PNG") == first);
  }
}

// The heights of a planet as the literal stages make them, and its samples.
struct Heights {
  std::vector<std::int32_t> cells;  // column-major
  // Placeholders until LiteralHeights puts in the range that the field's construction returns.
  std::int32_t MinZ = -1, MaxZ = 1;
  std::vector<std::uint16_t> samples;  // row-major
};

// Builds the planet in this process, from a fresh zeroed map and a generator seeded as the run's
// is, so the expected samples come from the literal functions and not from the binary under test.
Heights LiteralHeights(const Planet& p) {
  TestMap map(p.width, p.height);
  Random random(p.seed);
  Heights h;
  // A map of width 1 gets no faults whatever the planet asks for: 1 / 2 is 0 in whole numbers.
  // Without this the expected heights would differ from the run's for the first two planets.
  const HeightRange range =
      BuildHeightFieldLiteral(map.raster, map.table, random, p.width / 2 == 0 ? 0 : p.faults);
  h.MinZ = range.MinZ;
  h.MaxZ = range.MaxZ;
  h.cells = map.cells();
  // The cells lie column by column but the files hold rows, so x runs fastest here and CellIndex
  // finds the cell; pushing in this order makes samples[y * width + x] the sample of (x, y).
  for (std::int64_t y = 0; y < p.height; ++y) {
    for (std::int64_t x = 0; x < p.width; ++x) {
      h.samples.push_back(
          HeightmapValueLiteral(h.cells[map.raster.CellIndex(x, y)], h.MinZ, h.MaxZ));
    }
  }
  return h;
}

// --smooth: the float heightmap holds the smooth field of the literal stages
// (bottom row first, as PFM orders rows), the 16-bit one its samples with the
// smoothing in its text, and the map is the map without it.
TEST(FormatsEndToEnd, SmoothHeightsGoIntoTheHeightmapAlone) {
  for (const Planet& p : kPlanets) {
    SCOPED_TRACE(p.Remake());
    Dir dir;
    // The field is built here again because the smoothing needs the raster itself, which
    // LiteralHeights does not hand back. The 3.5 degrees must stay the same as in the --smooth
    // options below.
    TestMap map(p.width, p.height);
    Random random(p.seed);
    BuildHeightFieldLiteral(map.raster, map.table, random, p.width / 2 == 0 ? 0 : p.faults);
    const SmoothField smooth = SmoothHeightsLiteral(map.raster, 3.5);

    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "plain.gif"}, dir.path()).status, 0);
    const RunResult r =
        RunPlanet(p, {"-o", "m.gif", "--heightmap=h.pfm", "--smooth=3.5"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = "Map created, saved as m.gif and h.pfm.\n";
    // Just the end of standard error is compared, since an odd width puts a note before it. The
    // min keeps the start from wrapping below zero when the output is shorter than the expected
    // line; the whole output is then compared and the check fails plainly.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), saved.size())), saved);
    EXPECT_TRUE(Read(dir.path() / "m.gif") == Read(dir.path() / "plain.gif"));
    const Bytes pfm = Read(dir.path() / "h.pfm");
    // In a PFM header the sign of the last number gives the byte order: negative means
    // little-endian floats, which is why the values can be copied straight into a float on a
    // little-endian machine.
    const std::string header =
        "Pf\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n-1.0\n";
    ASSERT_EQ(pfm.size(), header.size() + 4 * smooth.heights.size());
    ASSERT_EQ(std::string(pfm.begin(), pfm.begin() + static_cast<std::ptrdiff_t>(header.size())),
              header);
    for (std::int64_t y = 0; y < p.height; ++y) {
      for (std::int64_t x = 0; x < p.width; ++x) {
        float v = 0;
        // Row y stands height - 1 - y rows into the file: on the 37 x 23 planet, cell (0, 0) is
        // value 22 * 37 = 814, so 3256 bytes after the header. memcpy is used because the header's
        // length leaves the floats at no particular alignment.
        std::memcpy(&v, pfm.data() + header.size() + 4 * ((p.height - 1 - y) * p.width + x), 4);
        ASSERT_EQ(v, smooth.heights[static_cast<std::size_t>(y * p.width + x)]);
      }
    }

    ASSERT_EQ(
        RunPlanet(p, {"-q", "-o", "m.gif", "--heightmap=h.pgm", "--smooth=3.5"}, dir.path()).status,
        0);
    const Bytes pgm = Read(dir.path() / "h.pgm");
    // Whatever precedes the samples, which are the file's last two bytes per cell. Cutting them
    // off keeps the searches below from matching sample bytes.
    const std::string text(pgm.begin(),
                           pgm.end() - static_cast<std::ptrdiff_t>(2 * smooth.heights.size()));
    EXPECT_NE(text.find("# faultmap " + p.Remake() + " --smooth=3.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# Smooth 3.5\n"), std::string::npos) << text;
    std::vector<std::uint16_t> samples(smooth.heights.size());
    SmoothHeightmap(smooth.heights, smooth.min, smooth.max, samples);
    const std::size_t start = pgm.size() - 2 * samples.size();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // PGM stores 16-bit samples high byte first: 0x12 then 0x34 is 0x1234.
      ASSERT_EQ(pgm[start + 2 * i] << 8 | pgm[start + 2 * i + 1], samples[i]) << "sample " << i;
    }
  }
}

TEST(FormatsEndToEnd, HeightmapsInEveryFormatHoldTheFormulasSamples) {
  // Both outside decoders are optional. Without them the test still checks the raw and PGM files
  // byte by byte, so it is not skipped as a whole.
  const bool pillow = HavePillow();
  const bool netpbm = HaveProgram("/usr/bin/pamfile");
  for (const Planet& p : kPlanets) {
    SCOPED_TRACE(p.Remake());
    Dir dir;
    const Heights h = LiteralHeights(p);
    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "plain.gif"}, dir.path()).status, 0);
    const RunResult r = RunPlanet(p, {"-o", "m.gif", "--heightmap=h.r16"}, dir.path());
    ASSERT_EQ(r.status, 0);
    // Odd widths above 1 bring a note before the final line: 37 and 53 do, 1 and 640 do not. This
    // run leaves out -q so that the messages can be compared in full.
    const std::string note =
        p.width > 1 && p.width % 2 == 1 ? std::string(kOddWidthNote) + "\n" : "";
    EXPECT_EQ(r.err, note + "Map created, saved as m.gif and h.r16.\n");
    // A heightmap leaves the map as it is.
    EXPECT_TRUE(Read(dir.path() / "m.gif") == Read(dir.path() / "plain.gif"));

    const Bytes raw = Read(dir.path() / "h.r16");
    ASSERT_EQ(raw.size(), 2 * h.samples.size());
    for (std::size_t i = 0; i < h.samples.size(); ++i) {
      // The raw file has the low byte first, the opposite of the PGM below: 0x34 then 0x12 is
      // 0x1234.
      ASSERT_EQ(raw[2 * i] | raw[2 * i + 1] << 8, h.samples[i]) << "sample " << i;
    }

    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "m.gif", "--heightmap=h.PGM"}, dir.path()).status, 0);
    const Bytes pgm = Read(dir.path() / "h.PGM");
    // The expected header stops just before the sea level's digits, since LiteralHeights does not
    // work that number out.
    const std::string header = "P5\n# faultmap " + p.Remake() + "\n# Software faultmap " +
                               FAULTMAP_VERSION_TEXT + "\n# MinZ " + std::to_string(h.MinZ) +
                               "\n# MaxZ " + std::to_string(h.MaxZ) + "\n# SeaLevel ";
    ASSERT_GT(pgm.size(), header.size());
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + header.size()), header);
    ASSERT_GE(pgm.size(), 2 * h.samples.size());
    // Counted back from the end, because the header's full length depends on how many digits the
    // sea level has.
    const std::size_t start = pgm.size() - 2 * h.samples.size();
    for (std::size_t i = 0; i < h.samples.size(); ++i) {
      ASSERT_EQ(pgm[start + 2 * i] << 8 | pgm[start + 2 * i + 1], h.samples[i]) << "sample " << i;
    }
    if (netpbm) {
      const CommandOutput info =
          RunCommand("/usr/bin/pamfile '" + (dir.path() / "h.PGM").string() + "'");
      EXPECT_NE(info.out.find("maxval 65535"), std::string::npos) << info.out;
    }

    // The checks after this point need the PNG decoded, so without Pillow the loop goes on to the
    // next planet.
    if (!pillow) continue;
    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "m.gif", "--heightmap=h.png"}, dir.path()).status, 0);
    faultmap::ScratchDir scratch;
    const PillowImage png = DecodeWithPillow(scratch, (dir.path() / "h.png").string());
    ASSERT_TRUE(png.ok) << png.mode;
    // Pillow calls 16-bit grey "I" or "I;16" depending on its version, so just the first letter is
    // compared; rfind with position 0 looks nowhere but at the start.
    EXPECT_EQ(png.mode.rfind('I', 0), 0u) << png.mode;
    EXPECT_TRUE(png.samples == h.samples);
    EXPECT_EQ(Text(png, "faultmap"), p.Remake());
    EXPECT_EQ(Text(png, "MinZ"), std::to_string(h.MinZ));
    EXPECT_EQ(Text(png, "MaxZ"), std::to_string(h.MaxZ));
    // The sea level parts the map's water from its land (ice keeps which it covers).
    const std::int64_t sea_level = std::stoll(Text(png, "SeaLevel"));
    const DecodedGif gif = DecodeGif(Read(dir.path() / "m.gif"));
    for (std::int64_t y = 0; y < p.height; ++y) {
      for (std::int64_t x = 0; x < p.width; ++x) {
        const int index = gif.pixels[static_cast<std::size_t>(y * p.width + x)];
        // Indices 0 to 15 and index 32 count as water here, and the rest as land. Changing the
        // order of the map's palette means changing this line and the similar test in the shaded
        // map's check.
        const bool water = index < 16 || index == 32;
        // The two arrays are laid out differently: pixels by rows, cells by columns. On the 37 x
        // 23 planet, (2, 1) is pixel 1 * 37 + 2 = 39 but cell 2 * 23 + 1 = 47. A height equal to
        // the sea level is land.
        ASSERT_EQ(water, h.cells[static_cast<std::size_t>(x * p.height + y)] < sea_level)
            << x << "," << y;
      }
    }
  }
}

// Leaves a file holding "old", which the tests later look for to tell an untouched file from a
// replaced one. The ASSERT ends this helper alone, not the test that called it.
void PutOld(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("old", f);
  std::fclose(f);
}

TEST(FormatsEndToEnd, AFailureOfEitherFileReplacesNeither) {
  // 200 x 100 cells make 40000 bytes of 16-bit samples, twice the 20000-byte limit used below,
  // which is what makes the heightmap's case fail.
  const Planet p = {200, 100, 3, 300, 60, 10};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    rlim_t file_limit;  // 0 for none
    std::string message;
  };
  const Case cases[] = {
      {"the heightmap's directory is missing",
       {"-o", "m.png", "--heightmap=nodir/h.r16"},
       0,
       "I can't create nodir/h.r16: No such file or directory\n"},
      {"the map's directory is missing",
       {"-o", "nodir/m.png", "--heightmap=h.r16"},
       0,
       "I can't create nodir/m.png: No such file or directory\n"},
      // 40000 bytes of samples against a few thousand of map.
      {"the heightmap passes a file size limit",
       {"-o", "m.png", "--heightmap=h.r16"},
       20000,
       "error writing output file h.r16\n"},
      // A large truecolour view of a small map, whose heightmap is small.
      {"the map passes a file size limit",
       {"-x", "32", "-y", "16", "-o", "m.png", "--heightmap=h.r16", "--shade",
        "--view-size=900x900", "--projection=orthographic", "--grid=5"},
       20000,
       "error writing output file m.png\n"},
  };
  // Both targets exist beforehand in each case, so a run that put one file in place before finding
  // that the other failed would show up as a lost "old".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir dir;
    PutOld(dir.path() / "m.png");
    PutOld(dir.path() / "h.r16");
    const rlim_t limit = c.file_limit;
    // The limit is set through `in_child` so that it binds the run and not the test process.
    // Passing RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default; the expected status 1
    // and message therefore also require that the run outlives the signal and sees the write fail.
    const RunResult r = RunPlanet(p, c.args, dir.path(), [limit] {
      if (limit == 0) return;
      const struct rlimit l = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    // Nothing but the two old files may remain, so a temporary file left behind after the failure
    // fails the test too.
    EXPECT_EQ(dir.Listing(), "h.r16 m.png");
    EXPECT_TRUE(Read(dir.path() / "m.png") == Bytes({'o', 'l', 'd'}));
    EXPECT_TRUE(Read(dir.path() / "h.r16") == Bytes({'o', 'l', 'd'}));
  }
}

// The state of a process as /proc shows it ('R', 'S', 'Z', ...), or 0 once it is gone.
char ProcessState(int pid) {
  const std::string stat = faultmap::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself hold a bracket and a space, so
  // the last ") " is the one that closes it. In "12 (run) S 1" it is found at 7, and the state is
  // at 9.
  const std::size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// Two runs saving the same files could otherwise interleave their renames. A run
// renames its files into place only while it holds the advisory lock of every
// directory it saves into: while the test holds the heightmap's, the run waits
// in flock with neither file replaced, and once it is let go both come.
TEST(FormatsEndToEnd, TheFilesAreRenamedIntoPlaceUnderTheirDirectoriesLocks) {
  Dir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  PutOld(dir.path() / "m.png");
  PutOld(dir.path() / "sub" / "h.r16");
  // Close-on-exec: a copy in the run would hold the very lock it waits for.
  const int held = open((dir.path() / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // What the callback finds out: whether the run's system calls can be seen at all, whether it was
  // caught waiting in flock, and whether both old files were still there at that moment.
  bool readable = true, waited = false, untouched = false;
  faultmap::testing::RunOptions o;
  o.args = {"-q", "-x", "64", "-y", "32", "-o", "m.png", "--heightmap=sub/h.r16"};
  o.cwd = dir.path();
  // Watches the run while the test holds the lock, until it waits in flock, ends, cannot be
  // observed or a minute has passed. Each of these ways out reaches the close below, without which
  // the run could wait for the lock for ever.
  o.on_start = [&](int pid) {
    const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
    // /proc/<pid>/syscall begins with the number of the call in which the main thread is blocked.
    // The space after the number keeps a longer one from matching: on x86-64 flock is 73, and "73
    // " does not match 730. A wait on another thread would not show here.
    const std::string in_flock = std::to_string(SYS_flock) + " ";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      const char state = ProcessState(pid);
      // The run has ended without being seen to wait; a zombie has finished but has not been
      // collected yet.
      if (state == 0 || state == 'Z') break;
      const int fd = open(syscall.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        // ENOENT means that the process went away after its state was read, and the next turn of
        // the loop notices that. Other errors, such as a refused permission, mean that the calls
        // cannot be watched here.
        readable = errno == ENOENT;
        if (!readable) break;
        continue;
      }
      char text[32] = {};
      const ssize_t n = read(fd, text, sizeof text - 1);
      close(fd);
      // ESRCH is again a process that has just ended, not a lack of permission. The buffer is then
      // still empty, matches nothing, and the loop comes round to the state check.
      if (n < 0 && errno != ESRCH) {
        readable = false;
        break;
      }
      if (std::string(text).rfind(in_flock, 0) == 0) {
        waited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read before the lock is let go: once it is closed the run may rename its files at once, and
    // the old contents could be gone.
    untouched = Read(dir.path() / "m.png") == Bytes({'o', 'l', 'd'}) &&
                Read(dir.path() / "sub" / "h.r16") == Bytes({'o', 'l', 'd'});
    close(held);
  };
  const RunResult r = RunBinary(o);
  // Lack of access to /proc skips the test, but a run that could be watched and did not wait goes
  // on to fail at EXPECT_TRUE(waited).
  if (!readable && !waited) GTEST_SKIP() << "the run's system calls cannot be seen here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(waited);
  EXPECT_TRUE(untouched);
  EXPECT_EQ(faultmap::testing::ReadFile(dir.path() / "m.png").substr(1, 3), "PNG");
  // Two bytes for each of the 64 x 32 cells, 4096 in all: the new heightmap, complete, in place of
  // the three old bytes.
  EXPECT_EQ(Read(dir.path() / "sub" / "h.r16").size(), 2u * 64 * 32);
}

TEST(FormatsEndToEnd, AViewHoldsTheSamePixelsInAGifAndAPng) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)";
  const Planet p = {160, 80, 42, 400, 60, 10};
  struct View {
    std::vector<std::string> args;
    bool round;  // corners outside the outline
  };
  // Mercator is the one view here marked as filling its rectangle, so its corners hold map pixels
  // and are not checked for background.
  const View views[] = {
      {{"--projection=orthographic", "--center=30,45", "--grid=30"}, true},
      {{"--projection=mollweide", "--view-size=101x51"}, true},
      {{"--projection=azimuthal", "--center=0,90", "--grid=15"}, true},
      {{"--projection=mercator", "--center=-90,0", "--view-size=80x80"}, false},
  };
  for (const auto& [view, round] : views) {
    SCOPED_TRACE(view[0]);
    Dir dir;
    std::vector<std::string> gif_args = view;
    gif_args.insert(gif_args.end(), {"-q", "-o", "v.gif"});
    std::vector<std::string> png_args = view;
    png_args.insert(png_args.end(), {"-q", "-o", "v.png"});
    ASSERT_EQ(RunPlanet(p, gif_args, dir.path()).status, 0);
    ASSERT_EQ(RunPlanet(p, png_args, dir.path()).status, 0);
    const DecodedGif gif = DecodeGif(Read(dir.path() / "v.gif"));
    ASSERT_EQ(gif.error, 0);
    faultmap::ScratchDir scratch;
    const PillowImage png = DecodeWithPillow(scratch, (dir.path() / "v.png").string());
    ASSERT_TRUE(png.ok) << png.mode;
    EXPECT_EQ(png.width, gif.width);
    EXPECT_EQ(png.height, gif.height);
    EXPECT_TRUE(png.pixels == gif.pixels);
    // The outline's corners are background.
    if (round) {
      // The first and last pixels are the top left and bottom right corners, and index 0 is the
      // background.
      EXPECT_EQ(gif.pixels.front(), 0);
      EXPECT_EQ(gif.pixels.back(), 0);
    }
  }
}

TEST(FormatsEndToEnd, TheEquirectangularViewIsTheMapItselfOrTurnedByWholeColumns) {
  const Planet p = {90, 45, 7, 300, 60, 10};
  Dir dir;
  ASSERT_EQ(RunPlanet(p, {"-q", "-o", "map.gif"}, dir.path()).status, 0);
  // Centring on -180 degrees must give the very file of a run with no view options, so the plain
  // map's middle lies on that meridian, the same as 180.
  ASSERT_EQ(
      RunPlanet(p, {"-q", "-o", "same.gif", "--projection=equirectangular", "--center=-180,0"},
                dir.path())
          .status,
      0);
  EXPECT_TRUE(Read(dir.path() / "same.gif") == Read(dir.path() / "map.gif"));
  const DecodedGif map = DecodeGif(Read(dir.path() / "map.gif"));
  // Each of the 90 columns spans 4 degrees, so every n turns the map by whole columns and no pixel
  // has to be resampled. The centres run from 0 (n = -45) to 360 (n = 45), which are the same half
  // turn reached from either side.
  for (int n : {1, 7, -30, 45, -45}) {
    SCOPED_TRACE(n);
    // Centred on 180 + 360 n / 90 = 180 + 4 n degrees.
    const std::string center = "--center=" + std::to_string(180 + 4 * n) + ",0";
    ASSERT_EQ(RunPlanet(p, {"-q", "-o", "turned.gif", center}, dir.path()).status, 0);
    const DecodedGif turned = DecodeGif(Read(dir.path() / "turned.gif"));
    ASSERT_EQ(turned.pixels.size(), map.pixels.size());
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        // The remainder of a negative number is negative in C++, so the width is added and the
        // remainder taken again: for x = 3 and n = -30, -27 becomes 63.
        const int from = ((x + n) % p.width + p.width) % p.width;
        ASSERT_EQ(turned.pixels[y * p.width + x], map.pixels[y * p.width + from]) << x << "," << y;
      }
    }
  }
}

TEST(FormatsEndToEnd, AShadedMapIsTruecolourWithItsWaterUnshaded) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)";
  // The ice is set to 0, and the water test below looks just at indices under 16; index 32,
  // counted as water in the heightmap test, would fall among the land here.
  const Planet p = {120, 60, 11, 400, 60, 0};
  Dir dir;
  ASSERT_EQ(RunPlanet(p, {"-q", "-o", "flat.gif"}, dir.path()).status, 0);
  ASSERT_EQ(RunPlanet(p, {"-q", "-o", "shaded.png", "--shade"}, dir.path()).status, 0);
  const Bytes first = Read(dir.path() / "shaded.png");
  // The second run overwrites the same file, which is why the first one's bytes were read before
  // it started.
  ASSERT_EQ(RunPlanet(p, {"-q", "-o", "shaded.png", "--shade", "--threads=3"}, dir.path()).status,
            0);
  EXPECT_TRUE(Read(dir.path() / "shaded.png") == first);
  const DecodedGif flat = DecodeGif(Read(dir.path() / "flat.gif"));
  faultmap::ScratchDir scratch;
  const PillowImage png = DecodeWithPillow(scratch, (dir.path() / "shaded.png").string());
  ASSERT_TRUE(png.ok) << png.mode;
  EXPECT_EQ(png.mode, "RGB");
  ASSERT_EQ(png.pixels.size(), 3 * flat.pixels.size());
  std::size_t shaded_land = 0;
  for (std::size_t i = 0; i < flat.pixels.size(); ++i) {
    const int index = flat.pixels[i];
    const std::array<int, 3> colour = flat.colours[index];
    const bool same = png.pixels[3 * i] == colour[0] && png.pixels[3 * i + 1] == colour[1] &&
                      png.pixels[3 * i + 2] == colour[2];
    if (index < 16) {
      ASSERT_TRUE(same) << "water pixel " << i;
    } else {
      // Shading may leave some land at its flat colour, so unchanged land pixels are no error; it
      // is enough that at least one differs.
      shaded_land += same ? 0 : 1;
    }
  }
  EXPECT_GT(shaded_land, 0u);
}

// A heightmap written beside the GIF map, on a thread of its own while the map
// is (any thread count but 1), or before it (--threads=1): the same bytes of
// each format either way, and the very map of a run without it.
TEST(FormatsEndToEnd, HeightmapsBesideTheMapAreTheSameAtEveryThreadCount) {
  const Planet p = {900, 450, 11, 600, 60, 10};
  Dir dir;
  ASSERT_EQ(RunPlanet(p, {"-q", "-o", "alone.gif"}, dir.path()).status, 0);
  const Bytes alone = Read(dir.path() / "alone.gif");
  for (const char* extension : {"png", "pgm", "r16"}) {
    SCOPED_TRACE(extension);
    // 0 stands for leaving --threads out, so the run's own default is tried as well; no
    // --threads=0 is passed.
    for (const int threads : {1, 2, 3, 7, 0}) {
      const std::string tag = std::string(extension) + std::to_string(threads);
      std::vector<std::string> args = {"-q", "-o", tag + ".gif",
                                       "--heightmap=" + tag + "." + extension};
      if (threads > 0) args.push_back("--threads=" + std::to_string(threads));
      ASSERT_EQ(RunPlanet(p, args, dir.path()).status, 0) << threads;
      EXPECT_TRUE(Read(dir.path() / (tag + ".gif")) == alone) << threads;
    }
    // The single-threaded file, such as "png1.png", is the reference for the other counts.
    const std::string one = std::string(extension) + "1." + extension;
    const Bytes heights = Read(dir.path() / one);
    // Two empty files would compare equal, so the reference has to hold something first; the raw
    // one should have 2 * 900 * 450 = 810000 bytes.
    ASSERT_GT(heights.size(), 1000u);
    for (const char* threads : {"2", "3", "7", "0"}) {
      EXPECT_TRUE(Read(dir.path() / (std::string(extension) + threads + "." + extension)) ==
                  heights)
          << threads;
    }
  }
}

// --parallel-png: every PNG of the run (map, heightmap, shaded map) holds the
// pixels and text of the file written without it, passes pngcheck, and has the
// same bytes at every thread count; without it the bytes are libpng's, as before.
TEST(FormatsEndToEnd, ParallelPngFilesHoldTheSamePixelsAtEveryThreadCount) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)";
  const Planet p = {1500, 750, 3, 800, 60, 10};
  Dir dir;
  const std::vector<std::string> plain = {"-q", "-o", "m.png", "--heightmap=h.png"};
  const std::vector<std::string> shaded = {"-q", "-o", "s.png", "--shade"};
  ASSERT_EQ(RunPlanet(p, plain, dir.path()).status, 0);
  ASSERT_EQ(RunPlanet(p, shaded, dir.path()).status, 0);
  // Takes the arguments by value, so `plain` and `shaded` stay as they are, and gives each run
  // file names of its own: with name "3", m.png becomes 3-m.png and --heightmap=h.png becomes
  // --heightmap=3-h.png. Names are matched whole, so a new output file needs a line here, or the
  // runs overwrite it.
  const auto with = [](std::vector<std::string> args, const std::string& name, int threads) {
    for (std::string& a : args) {
      if (a == "m.png" || a == "s.png") a.insert(0, name + "-");
      if (a == "--heightmap=h.png") a = "--heightmap=" + name + "-h.png";
    }
    args.push_back("--parallel-png");
    if (threads > 0) args.push_back("--threads=" + std::to_string(threads));
    return args;
  };
  for (const int threads : {1, 2, 3, 7, 0}) {
    ASSERT_EQ(RunPlanet(p, with(plain, std::to_string(threads), threads), dir.path()).status, 0);
    ASSERT_EQ(RunPlanet(p, with(shaded, std::to_string(threads), threads), dir.path()).status, 0);
  }
  faultmap::ScratchDir scratch;
  for (const std::string file : {"m.png", "h.png", "s.png"}) {
    SCOPED_TRACE(file);
    const Bytes one = Read(dir.path() / ("1-" + file));
    for (const char* threads : {"2", "3", "7", "0"})
      EXPECT_TRUE(Read(dir.path() / (std::string(threads) + "-" + file)) == one) << threads;
    const Bytes libpng = Read(dir.path() / file);
    // The bytes must differ from the ordinary file's; if they were equal, the option might have
    // been ignored and the comparisons below would prove nothing.
    EXPECT_FALSE(one == libpng);
    const PillowImage a = DecodeWithPillow(scratch, (dir.path() / ("1-" + file)).string());
    const PillowImage b = DecodeWithPillow(scratch, (dir.path() / file).string());
    ASSERT_TRUE(a.ok && b.ok) << a.mode << " " << b.mode;
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.text, b.text);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_TRUE(a.samples == b.samples);
    if (HaveProgram("/usr/bin/pngcheck")) {
      // pngcheck's error output is joined to its standard output, so that a failure's message
      // appears in the test's report.
      const CommandOutput r =
          RunCommand("/usr/bin/pngcheck '" + (dir.path() / ("1-" + file)).string() + "' 2>&1");
      EXPECT_EQ(r.status, 0) << r.out;
    }
  }
  // The option does not reach the text that remakes the map.
  EXPECT_EQ(Text(DecodeWithPillow(scratch, (dir.path() / "1-m.png").string()), "faultmap"),
            p.Remake());
}

// Every other PNG layer of a run takes the option too: the flow, the biomes
// and the temperature, each the same at two thread counts and holding the
// pixels of the file written without it.
TEST(FormatsEndToEnd, ParallelPngReachesEveryLayer) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)";
  const Planet p = {600, 300, 5, 400, 60, 10};
  Dir dir;
  // Puts `tag` before each file name, so the three runs share one directory: "" gives f.png, "1"
  // gives 1f.png and "3" gives 3f.png. `more` adds the options that differ between them.
  const auto args = [](const std::string& tag, std::vector<std::string> more) {
    std::vector<std::string> a = {"-q",
                                  "-o",
                                  tag + "m.png",
                                  "--smooth=1",
                                  "--rivers",
                                  "--flow=" + tag + "f.png",
                                  "--biome-map=" + tag + "b.png",
                                  "--temperature-map=" + tag + "t.png"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ASSERT_EQ(RunPlanet(p, args("", {}), dir.path()).status, 0);
  ASSERT_EQ(RunPlanet(p, args("1", {"--parallel-png", "--threads=1"}), dir.path()).status, 0);
  ASSERT_EQ(RunPlanet(p, args("3", {"--parallel-png", "--threads=3"}), dir.path()).status, 0);
  faultmap::ScratchDir scratch;
  for (const std::string file : {"m.png", "f.png", "b.png", "t.png"}) {
    SCOPED_TRACE(file);
    const Bytes one = Read(dir.path() / ("1" + file));
    EXPECT_TRUE(Read(dir.path() / ("3" + file)) == one);
    // As above, a difference in bytes shows that the option reached this layer, while the decoded
    // text, pixels and samples have to agree.
    EXPECT_FALSE(Read(dir.path() / file) == one);
    const PillowImage a = DecodeWithPillow(scratch, (dir.path() / ("1" + file)).string());
    const PillowImage b = DecodeWithPillow(scratch, (dir.path() / file).string());
    ASSERT_TRUE(a.ok && b.ok) << a.mode << " " << b.mode;
    EXPECT_EQ(a.text, b.text);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_TRUE(a.samples == b.samples);
  }
}

}  // namespace
}  // namespace faultmap
