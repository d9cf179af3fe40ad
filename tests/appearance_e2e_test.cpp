// The colours and the light through the real binary: the defaults keep every
// byte, a colour table's palette is what the file holds, a malformed table is a
// usage error naming its line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::ReadFile;
using faultmap::testing::RunBinary;
using faultmap::testing::RunResult;
using faultmap::testing::ScratchDir;

RunResult RunWithArgs(std::vector<std::string> args, const std::filesystem::path& cwd) {
  faultmap::testing::RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  return RunBinary(o);
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The PLTE chunk's data of a PNG, read straight from its bytes: the palette.
std::string PaletteOf(const std::string& png) {
  const std::size_t at = png.find("PLTE");
  if (at == std::string::npos || at < 4) return "";
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(std::uint8_t(png[i])); };
  const std::uint32_t length =
      byte(at - 4) << 24 | byte(at - 3) << 16 | byte(at - 2) << 8 | byte(at - 1);
  return png.substr(at + 4, length);
}

const std::vector<std::string> kSmall = {"-x", "64", "-y", "32", "-s", "7", "-f", "3000"};

std::vector<std::string> With(std::vector<std::string> more) {
  std::vector<std::string> args = kSmall;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// classic, and the light the shading always had, are the files of the runs
// without them, byte for byte (the light's remaking options aside).
TEST(AppearanceEndToEnd, TheDefaultsKeepEveryByte) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> plain, spelled;
  };
  const Case cases[] = {
      {{"-o", "a.gif"}, {"-o", "b.gif", "--colours=classic"}},
      {{"-o", "a.png"}, {"-o", "b.png", "--colours=classic"}},
      {{"-o", "a.png", "--shade"},
       {"-o", "b.png", "--shade", "--light=315,45", "--exaggeration=1"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunWithArgs(With(c.plain), dir.path()).status, 0);
    const RunResult r = RunWithArgs(With(c.spelled), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = ReadFile(dir.path() / c.plain[1]);
    const std::string b = ReadFile(dir.path() / c.spelled[1]);
    if (c.spelled.size() == 3) {
      EXPECT_TRUE(a == b) << c.spelled[2];
    } else {
      // The light spelled out is in the options that remake the map; the image is the same.
      EXPECT_EQ(PaletteOf(a), PaletteOf(b));
      const std::size_t idat_a = a.find("IDAT"), idat_b = b.find("IDAT");
      ASSERT_NE(idat_a, std::string::npos);
      EXPECT_TRUE(a.substr(idat_a) == b.substr(idat_b)) << c.spelled[2];
    }
  }
}

TEST(AppearanceEndToEnd, AColourTableIsThePalette) {
  ScratchDir dir;
  Write(dir.path() / "relief.txt",
        "70   white\n50   235:220:175\n50%   190 185 135\n14    240 250 150\n0      50  180  "
        "50\nnv     0   0   0   0\n");
  RunResult r = RunWithArgs(With({"-o", "t.png", "--colour-table=relief.txt"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Map created, saved as t.png.\n");
  const std::string png = ReadFile(dir.path() / "t.png");
  EXPECT_EQ(PaletteOf(png), std::string("\0\0\0\xbe\xb9\x87\x32\xb4\x32\xf0\xfa\x96\xeb\xdc\xaf"
                                        "\xff\xff\xff\0\0\0",
                                        21));
  EXPECT_NE(png.find("--colour-table=relief.txt"), std::string::npos);
  // Shaded, the colours interpolate: the same at every thread count.
  std::string first;
  for (const char* threads : {"1", "2", "3", "7"}) {
    r = RunWithArgs(With({"-o", "s.png", "--colour-table=relief.txt", "--shade", "--light=100,30",
                          "--exaggeration=3", "--shade-sea", std::string("--threads=") + threads}),
                    dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shaded = ReadFile(dir.path() / "s.png");
    if (first.empty()) first = shaded;
    EXPECT_TRUE(shaded == first) << threads;
  }
  // The schemes write their own palettes, the same indices.
  for (const char* scheme : {"atlas", "grey"}) {
    r = RunWithArgs(With({"-o", std::string(scheme) + ".gif", std::string("--colours=") + scheme}),
                    dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_NE(ReadFile(dir.path() / "atlas.gif"), ReadFile(dir.path() / "grey.gif"));
}

// A malformed table, or one with more colours than an indexed file holds, is a
// usage error that names the option, the file and the line; nothing is written.
TEST(AppearanceEndToEnd, AMalformedTableNamesItsLine) {
  ScratchDir dir;
  Write(dir.path() / "bad.txt", "# heights\n0 0 0 0\n100 12 34\n");
  std::string many;
  for (int i = 0; i < 256; ++i) many += std::to_string(i) + " 1 2 3\n";
  Write(dir.path() / "many.txt", many);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-o", "m.png", "--colour-table=bad.txt"},
       "faultmap: option '--colour-table': 'bad.txt': line 3: '12 34' has no blue\n"},
      {{"-o", "m.gif", "--colour-table=many.txt"},
       "faultmap: option '--colour-table': 'many.txt': line 256: more colours than an indexed "
       "file holds (256, black for the grid among them)\n"},
      {{"-o", "m.png", "--colour-table=missing.txt"},
       "faultmap: option '--colour-table': 'missing.txt': I can't read it: No such file or "
       "directory\n"},
      {{"-o", "m.png", "--colour-table=many.txt", "--colours=grey"},
       "faultmap: option '--colour-table': the table gives the colours; leave out --colours\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunWithArgs(With(c.args), dir.path());
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err + "Try 'faultmap --help'.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / c.args[1])) << c.err;
  }
  // Shaded, any number of stops.
  const RunResult r =
      RunWithArgs(With({"-o", "m.png", "--colour-table=many.txt", "--shade"}), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace faultmap
