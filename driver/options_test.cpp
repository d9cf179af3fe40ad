/*
 * Feeds command lines to ParseOptions inside the test process and compares the outcome, the run
 * request and the exact wording of errors with what is expected. The helper Parse turns a list of
 * strings into the argc and argv that a program's main would get, and most tests loop over a local
 * table of such lists. The text that would repeat the map, remake_options, is compared whole, so
 * it pins which options count as part of the map and in what order they are written. Some tests
 * pass the request on to MakeOptionsFor to see what the making of the map receives. No map is made
 * here, and the tests share no variables of their own.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace faultmap {
namespace {

// Parses the arguments given after the program's name.
ParsedOptions Parse(std::vector<std::string> args) {
  // The parser reads from argv[1], so a program name has to fill argv[0]. It goes in before any
  // pointer is taken, because inserting moves the strings and may reallocate the vector.
  args.insert(args.begin(), "faultmap");
  // These pointers point into args, which this function owns as a copy: the parser may reorder
  // them without disturbing the caller's table.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The reference matters: with a copy of each string, the pointers would dangle after their turn
  // of the loop. The non-const data() gives the char* that argv needs.
  for (std::string& a : args) argv.push_back(a.data());
  // As for main, argv[argc] is null, and argc does not count it: {"-o", "a.gif"} becomes argc 3
  // and four pointers.
  argv.push_back(nullptr);
  // The argument strings die when this returns, so the result has to own every text it keeps and
  // must not point into argv.
  return ParseOptions(static_cast<int>(args.size()), argv.data());
}

// The expected values are written as plain numbers and not taken from OptionDefaults, so a change
// to a default fails here until the test is changed with it.
TEST(Options, DefaultsMakeThePlanetOfTheSampleMap) {
  const ParsedOptions p = Parse({"-o", "earth.gif"});
  // The later checks mean something only for a kRun result, so a failed parse ends the test here
  // and prints the parser's own message.
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
  const RunRequest& r = p.request;
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 320);
  EXPECT_EQ(r.seed, 42u);
  EXPECT_EQ(r.faults, 500);
  EXPECT_EQ(r.percent_water, 60);
  EXPECT_EQ(r.percent_ice, 10);
  EXPECT_EQ(r.map_name, "earth.gif");
  EXPECT_EQ(r.map_format, MapFormat::kGif);
  EXPECT_FALSE(r.quiet);
  // The map itself is held in map_name and map_format; files lists only the additional outputs,
  // such as a heightmap.
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(r.view.projection, Projection::kEquirectangular);
  // Zero is the parser's mark for "not given". An explicit --threads=0 is a usage error, so the
  // two can't be confused.
  EXPECT_EQ(p.threads, 0);
  // All six numbers are spelled out even though none was given, so the text makes the same map
  // even if a default changes later. The output's name and the default projection are left out.
  EXPECT_EQ(r.remake_options, "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10");
}

// Each row is another spelling of the same request, so the width and the quiet flag must come out
// the same however the options are joined or split.
TEST(Options, EveryFormGetoptKnows) {
  struct Case {
    std::vector<std::string> args;
    std::int32_t width;
    bool quiet;
  };
  // In -qx7, q takes no value, so reading goes on to x, which takes the rest of the argument, 7.
  // In -qx 7 nothing is left after x, so the next argument is its value.
  const Case cases[] = {
      {{"-x", "7", "-o", "a.gif"}, 7, false},
      {{"-x7", "-oa.gif"}, 7, false},
      {{"--width=7", "--output=a.gif"}, 7, false},
      {{"--width", "7", "--output", "a.gif"}, 7, false},
      {{"-qx", "7", "-o", "a.gif"}, 7, true},
      {{"-qx7", "-o", "a.gif"}, 7, true},
      {{"--wid=7", "--quiet", "-o", "a.gif"}, 7, true},   // a unique abbreviation
      {{"-o", "a.gif", "-x", "9", "-x", "7"}, 7, false},  // the last one counts
  };
  for (const Case& c : cases) {
    // getopt_long keeps its place in global variables, so repeated calls in one process work only
    // if ParseOptions starts it afresh each time. This loop, like the others here, depends on
    // that.
    const ParsedOptions p = Parse(c.args);
    // The first argument identifies the row in a failure message; an ASSERT inside the loop ends
    // the whole test, so later rows are then not tried.
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << c.args[0] << ": " << p.error;
    EXPECT_EQ(p.request.width, c.width) << c.args[0];
    EXPECT_EQ(p.request.quiet, c.quiet) << c.args[0];
    EXPECT_EQ(p.request.map_name, "a.gif");
  }
}

// Both ends of each accepted range, plus the number forms that are allowed: a leading plus sign
// and leading zeros. The values just outside are in the table of usage errors.
TEST(Options, TheExtremesOfEveryValue) {
  struct Case {
    const char* option;
    const char* value;
    // 64 bits wide because the column has to hold both INT32_MIN and 4294967295, which no 32-bit
    // type can.
    std::int64_t expected;
  };
  // A seed may be written as a signed or an unsigned 32-bit number, and both end up as the same
  // unsigned bits: -1 becomes 4294967296 - 1 = 0xFFFFFFFF, equal to the row for 4294967295, and
  // -2147483648 becomes 0x80000000.
  const Case cases[] = {
      {"-x", "1", 1},
      {"-x", "65535", 65535},
      {"-y", "+1", 1},
      {"-y", "65535", 65535},
      {"-s", "-2147483648", 0x80000000},
      {"-s", "-1", 0xFFFFFFFF},
      {"-s", "4294967295", 0xFFFFFFFF},
      {"-s", "0", 0},
      {"-f", "0", 0},
      {"-f", "2147483647", 2147483647},
      {"-w", "-2147483648", INT32_MIN},
      {"-w", "2147483647", INT32_MAX},
      {"-i", "-2147483648", INT32_MIN},
      {"-i", "0002147483647", INT32_MAX},
  };
  for (const Case& c : cases) {
    // The value is an argument of its own, so this also shows that one starting with a minus, as
    // in -s -1, is taken as the value and not as another option.
    const ParsedOptions p = Parse({c.option, c.value, "-o", "a.gif"});
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << c.option << " " << c.value << ": " << p.error;
    const RunRequest& r = p.request;
    // The letter after the dash picks the field to compare, with -i as the last resort. Widening
    // the seed makes the whole expression 64-bit; otherwise its unsigned type would spread to the
    // other branches and turn a water level of -2147483648 into 2147483648.
    const std::int64_t got = c.option[1] == 'x'   ? r.width
                             : c.option[1] == 'y' ? r.height
                             : c.option[1] == 's' ? std::int64_t{r.seed}
                             : c.option[1] == 'f' ? r.faults
                             : c.option[1] == 'w' ? r.percent_water
                                                  : r.percent_ice;
    EXPECT_EQ(got, c.expected) << c.option << " " << c.value;
  }
}

// The format comes from the end of the file name, whatever its case, for the map and the heightmap
// independently.
TEST(Options, FormatsFollowTheExtensionInAnyCase) {
  struct Case {
    const char* output;
    const char* heightmap;
    MapFormat map;
    HeightmapFormat height;
  };
  // In dir.x/A.GIF the dot in the directory plays no part. The name "-" has no extension and
  // stands for standard output, which carries a GIF unless told otherwise.
  const Case cases[] = {
      {"a.gif", nullptr, MapFormat::kGif, HeightmapFormat::kPng},
      {"dir.x/A.GIF", nullptr, MapFormat::kGif, HeightmapFormat::kPng},
      {"b.Png", "h.PNG", MapFormat::kPng, HeightmapFormat::kPng},
      {"c.gif", "h.pgm", MapFormat::kGif, HeightmapFormat::kPgm},
      {"c.gif", "d/h.R16", MapFormat::kGif, HeightmapFormat::kRaw16},
      {"-", "h.r16", MapFormat::kGif, HeightmapFormat::kRaw16},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", c.output};
    // A null heightmap means that the option is not given at all, which differs from giving it an
    // empty name.
    if (c.heightmap != nullptr) args.push_back(std::string("--heightmap=") + c.heightmap);
    const ParsedOptions p = Parse(args);
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << c.output << ": " << p.error;
    EXPECT_EQ(p.request.map_format, c.map) << c.output;
    // Without a heightmap its format means nothing, and no name says there is none.
    const OutputFile* heightmap = p.request.Find(FileKind::kHeightmap);
    // The pointer is checked with ASSERT before it is followed, so a missing entry fails the test
    // instead of crashing it.
    if (c.heightmap != nullptr) {
      ASSERT_NE(heightmap, nullptr) << c.output;
      // OutputFile keeps its format as a plain int whose meaning depends on the kind of file: a
      // HeightmapFormat here, a LayerFormat for the climate maps. Hence the cast.
      EXPECT_EQ(heightmap->format, static_cast<int>(c.height)) << c.output;
    }
    // This compares both ways: an option that was given must leave an entry, and one that was not
    // given must leave none.
    EXPECT_EQ(heightmap == nullptr, c.heightmap == nullptr) << c.output;
    EXPECT_EQ(p.request.map_to_stdout, std::string(c.output) == "-");
  }
}

TEST(Options, ViewsAndThreads) {
  // The comma pair starts with a minus, which is no trouble because the value is attached with an
  // equals sign.
  const ParsedOptions p = Parse({"-o", "g.png", "--projection", "orthographic", "--center=-20.5,45",
                                 "--grid=30", "--view-size=300x200", "--shade", "--threads=3"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
  const RunRequest& r = p.request;
  EXPECT_EQ(r.view.projection, Projection::kOrthographic);
  EXPECT_DOUBLE_EQ(r.view.centre_lon, -20.5);
  EXPECT_DOUBLE_EQ(r.view.centre_lat, 45.0);
  EXPECT_DOUBLE_EQ(r.view.grid, 30.0);
  EXPECT_EQ(r.view.width, 300);
  EXPECT_EQ(r.view.height, 200);
  EXPECT_TRUE(r.view.shade);
  EXPECT_EQ(p.threads, 3);
  // The order is fixed and not that of the command line: --grid was given before --view-size but
  // is written after it. Values appear as typed, 45 and not 45.0, and --threads is left out.
  EXPECT_EQ(r.remake_options,
            "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10 --projection=orthographic "
            "--center=-20.5,45 --view-size=300x200 --grid=30 --shade");
  // Mercator accepts any longitude in range as its centre as long as the latitude is 0; the table
  // of usage errors has the refusal of 0,-1.
  EXPECT_EQ(Parse({"-o", "m.gif", "--projection=mercator", "--center=90,0"}).outcome,
            ParseOutcome::kRun);
}

// Covers the colour scheme and the shading options: how they reach the request, the remake text
// and MakeOptions, then which combinations and values are refused.
TEST(Options, ColoursAndLight) {
  const ParsedOptions p = Parse({"-o", "g.png", "--shade", "--colours=atlas", "--light=100.5,30",
                                 "--exaggeration=2.5", "--shade-sea"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
  const RunRequest& r = p.request;
  EXPECT_EQ(r.view.colours, ColourScheme::kAtlas);
  EXPECT_TRUE(r.view.shade_sea);
  // Exact comparison is fine for these values: 100.5, 30 and 2.5 have exact binary forms, so
  // correct parsing yields exactly them.
  EXPECT_EQ(r.light.azimuth, 100.5);
  EXPECT_EQ(r.light.altitude, 30.0);
  EXPECT_EQ(r.light.exaggeration, 2.5);
  // Again the order is fixed: --shade comes first, and the options that depend on it, --light,
  // --exaggeration and --shade-sea, follow later.
  EXPECT_EQ(r.remake_options,
            "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10 --shade --colours=atlas --light=100.5,30 "
            "--exaggeration=2.5 --shade-sea");
  // The light has to survive the step from the request to the options of the making, where it
  // would take effect.
  const MakeOptions make = MakeOptionsFor(r);
  EXPECT_EQ(make.light.azimuth, 100.5);
  EXPECT_FALSE(make.keep.heights);
  // Classic, the default, adds nothing to the options that remake the map, and
  // without --light the light is the shading's own.
  const ParsedOptions plain = Parse({"-o", "g.png", "--colours=classic", "--shade"});
  ASSERT_EQ(plain.outcome, ParseOutcome::kRun) << plain.error;
  EXPECT_EQ(plain.request.remake_options, "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10 --shade");
  EXPECT_EQ(plain.request.view.colours, ColourScheme::kClassic);
  // With --shade but no --light or --exaggeration, these three numbers are what the shading gets,
  // so they are defaults that users see.
  const Light light = MakeOptionsFor(plain.request).light;
  EXPECT_EQ(light.azimuth, 315.0);
  EXPECT_EQ(light.altitude, 45.0);
  EXPECT_EQ(light.exaggeration, 1.0);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Scheme names must match in case, unlike file extensions, so Atlas is unknown. An exaggeration
  // is a plain decimal number: 1e3 is refused as malformed although 1000 would be in range, while
  // 1000.5 is well formed and fails on its range. The row for --colour-table needs a path that
  // does not exist, and its message ends with the system's own text for that error.
  const Case cases[] = {
      {{"-o", "a.gif", "--colours=Atlas"},
       "option '--colours': unknown colour scheme 'Atlas' (classic, atlas, grey or biome)"},
      {{"-o", "a.gif", "--colours="},
       "option '--colours': unknown colour scheme '' (classic, atlas, grey or biome)"},
      {{"-o", "a.png", "--light=315,45"},
       "option '--light' needs --shade: it changes only the shading"},
      {{"-o", "a.png", "--exaggeration=2"},
       "option '--exaggeration' needs --shade: it changes only the shading"},
      {{"-o", "a.png", "--shade-sea"},
       "option '--shade-sea' needs --shade: it changes only the shading"},
      {{"-o", "a.png", "--shade-sea=yes"}, "option '--shade-sea' takes no value"},
      {{"-o", "a.png", "--shade", "--light=315"},
       "option '--light': '315' is not AZIMUTH,ALTITUDE in degrees"},
      {{"-o", "a.png", "--shade", "--light=a,b"},
       "option '--light': 'a,b' is not AZIMUTH,ALTITUDE in degrees"},
      {{"-o", "a.png", "--shade", "--light=361,45"},
       "option '--light': '361,45' is out of range (AZIMUTH 0 to 360, ALTITUDE more than 0, at "
       "most 90)"},
      {{"-o", "a.png", "--shade", "--light=0,0"},
       "option '--light': '0,0' is out of range (AZIMUTH 0 to 360, ALTITUDE more than 0, at "
       "most 90)"},
      {{"-o", "a.png", "--shade", "--light=0,90.5"},
       "option '--light': '0,90.5' is out of range (AZIMUTH 0 to 360, ALTITUDE more than 0, at "
       "most 90)"},
      {{"-o", "a.png", "--shade", "--exaggeration=0"},
       "option '--exaggeration': 0 is out of range (more than 0, at most 1000)"},
      {{"-o", "a.png", "--shade", "--exaggeration=1000.5"},
       "option '--exaggeration': 1000.5 is out of range (more than 0, at most 1000)"},
      {{"-o", "a.png", "--shade", "--exaggeration=1e3"},
       "option '--exaggeration': '1e3' is not a number"},
      {{"-o", "a.gif", "--frames=4", "--colours=atlas", "--cube-faces=c"},
       "option '--cube-faces' draws in classic colours: it takes no --colours"},
      {{"-o", "a.png", "--shade", "--shade-sea", "--cube-faces=c"},
       "option '--cube-faces' draws in classic colours: it takes no --shade-sea"},
      {{"-o", "a.png", "--colour-table=/nonexistent/table.txt"},
       "option '--colour-table': '/nonexistent/table.txt': I can't read it: No such file or "
       "directory"},
  };
  // A row is labelled by its expected message, and both checks let the loop go on, so one run
  // shows every row that differs.
  for (const Case& c : cases) {
    const ParsedOptions bad = Parse(c.args);
    EXPECT_EQ(bad.outcome, ParseOutcome::kUsageError) << c.error;
    EXPECT_EQ(bad.error, c.error);
  }
}

// --parallel-png affects how a PNG is written, so it sets its own flag in the request and must
// leave the remake text untouched.
TEST(Options, ParallelPngChoosesTheCoderAndNotTheMap) {
  EXPECT_FALSE(Parse({"-o", "m.png"}).request.parallel_png);
  // The inner vectors name their type because nested braces alone give the loop no element type to
  // deduce. The last row has no PNG output at all: the flag is still accepted and recorded.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "m.png", "--parallel-png"},
        std::vector<std::string>{"--parallel-png", "-o", "m.gif", "--heightmap=h.png"},
        std::vector<std::string>{"-o", "m.gif", "--parallel-png"}}) {
    const ParsedOptions p = Parse(args);
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    EXPECT_TRUE(p.request.parallel_png);
    // The same text as for a plain run, also in the row with --heightmap: an additional file
    // doesn't change the map and so is left out.
    EXPECT_EQ(p.request.remake_options, "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10");
  }
  // A flag refuses an attached value, even one that agrees with it.
  const ParsedOptions given = Parse({"-o", "m.png", "--parallel-png=yes"});
  EXPECT_EQ(given.outcome, ParseOutcome::kUsageError);
  EXPECT_EQ(given.error, "option '--parallel-png' takes no value");
}

// Parsing stops at the first help or version option, so errors that would come later are not
// reported.
TEST(Options, HelpAndVersionWinOverWhatFollows) {
  EXPECT_EQ(Parse({"--help"}).outcome, ParseOutcome::kHelp);
  // --bogus alone would be an unknown option, but -h is met first.
  EXPECT_EQ(Parse({"-h", "--bogus"}).outcome, ParseOutcome::kHelp);
  // There is no -o here, which is an error for a run; the check for an output must therefore not
  // be reached when the version is asked for.
  EXPECT_EQ(Parse({"-x", "5", "-V"}).outcome, ParseOutcome::kVersion);
  EXPECT_EQ(Parse({"--version"}).outcome, ParseOutcome::kVersion);
  // rfind with position 0 can match only at the very start, so this tests the prefix and not just
  // that the word occurs.
  EXPECT_EQ(VersionText().rfind("faultmap ", 0), 0u);
}

// Messages are part of the interface, so they are compared letter for letter. A change of wording,
// of a range or of the order of the checks shows up here.
TEST(Options, UsageErrorsNameTheOptionAndTheProblem) {
  struct Case {
    std::vector<std::string> args;
    // The message as ParsedOptions holds it, without the "faultmap: " prefix.
    std::string error;
  };
  // An option typed by its letter is reported by its long name with the letter after it. A
  // malformed value is quoted; a single number out of range is shown bare, even one too long for
  // 64 bits, such as the 23 digits given to --ice. A view size of 0x5 is read as width 0 by height
  // 5, not as hexadecimal, so it fails on its range. After "--" everything is a plain argument, so
  // -x is then unexpected.
  const Case cases[] = {
      {{"--bogus", "-o", "a.gif"}, "unknown option '--bogus'"},
      {{"--bogus=3", "-o", "a.gif"}, "unknown option '--bogus'"},
      {{"-z", "-o", "a.gif"}, "unknown option '-z'"},
      // An abbreviation of several options names them all, in the table's order.
      {{"--hei=50", "-o", "a.gif"},
       "option '--hei' is ambiguous; possibilities: '--height' '--heightmap'"},
      {{"--v", "-o", "a.gif"},
       "option '--v' is ambiguous; possibilities: '--version' '--view-size'"},
      {{"-o", "a.gif", "--h"},
       "option '--h' is ambiguous; possibilities: '--height' '--help' '--heightmap'"},
      {{"--x=5", "-o", "a.gif"}, "unknown option '--x'"},
      {{"-o", "a.gif", "-x"}, "option '--width' (-x) needs a value"},
      {{"-o", "a.gif", "--seed"}, "option '--seed' (-s) needs a value"},
      {{"-o", "a.gif", "--grid"}, "option '--grid' needs a value"},
      {{"--quiet=1", "-o", "a.gif"}, "option '--quiet' (-q) takes no value"},
      {{"--shade=yes", "-o", "a.png"}, "option '--shade' takes no value"},
      {{"-x", "abc", "-o", "a.gif"}, "option '--width' (-x): 'abc' is not a whole number"},
      {{"-x", "12abc", "-o", "a.gif"}, "option '--width' (-x): '12abc' is not a whole number"},
      {{"-x", "3.5", "-o", "a.gif"}, "option '--width' (-x): '3.5' is not a whole number"},
      {{"-x", " 7", "-o", "a.gif"}, "option '--width' (-x): ' 7' is not a whole number"},
      {{"-x", "", "-o", "a.gif"}, "option '--width' (-x): '' is not a whole number"},
      {{"-x", "0", "-o", "a.gif"}, "option '--width' (-x): 0 is out of range (1 to 65535)"},
      {{"-y", "65536", "-o", "a.gif"},
       "option '--height' (-y): 65536 is out of range (1 to 65535)"},
      {{"-s", "4294967296", "-o", "a.gif"},
       "option '--seed' (-s): 4294967296 is out of range (-2147483648 to 4294967295)"},
      {{"-s", "-2147483649", "-o", "a.gif"},
       "option '--seed' (-s): -2147483649 is out of range (-2147483648 to 4294967295)"},
      {{"-f", "-1", "-o", "a.gif"}, "option '--faults' (-f): -1 is out of range (0 to 2147483647)"},
      {{"-w", "2147483648", "-o", "a.gif"},
       "option '--water' (-w): 2147483648 is out of range (-2147483648 to 2147483647)"},
      {{"-i", "99999999999999999999999", "-o", "a.gif"},
       "option '--ice' (-i): 99999999999999999999999 is out of range (-2147483648 to "
       "2147483647)"},
      {{"-x", "5"}, "no output file: name one with -o FILE (.gif, .png or .tif)"},
      {{"-o", "a.jpg"},
       "option '--output' (-o): 'a.jpg' has no known extension (.gif, .png or .tif)"},
      {{"-o", "a"}, "option '--output' (-o): 'a' has no known extension (.gif, .png or .tif)"},
      {{"-o", "x.gif/a"},
       "option '--output' (-o): 'x.gif/a' has no known extension (.gif, .png or .tif)"},
      {{"-o", "a.gif", "stray"}, "unexpected argument 'stray'"},
      {{"-o", "a.gif", "--", "-x"}, "unexpected argument '-x'"},
      {{"-o", "a.gif", "--heightmap=h.tiff"},
       "option '--heightmap': 'h.tiff' has no known extension (.png, .pgm, .r16, .pfm or .tif)"},
      {{"-o", "a.png", "--heightmap=a.png"}, "option '--heightmap': 'a.png' is the map's own file"},
      {{"-o", "a.gif", "--projection=globe"},
       "option '--projection': unknown projection 'globe' (equirectangular, orthographic, "
       "mollweide, mercator or azimuthal)"},
      {{"-o", "a.gif", "--center=10"}, "option '--center': '10' is not LON,LAT in degrees"},
      {{"-o", "a.gif", "--center=1e2,0"}, "option '--center': '1e2,0' is not LON,LAT in degrees"},
      {{"-o", "a.gif", "--center=x,0"}, "option '--center': 'x,0' is not LON,LAT in degrees"},
      {{"-o", "a.gif", "--projection=orthographic", "--center=361,0"},
       "option '--center': '361,0' is out of range (LON -360 to 360, LAT -90 to 90)"},
      {{"-o", "a.gif", "--projection=orthographic", "--center=0,-90.5"},
       "option '--center': '0,-90.5' is out of range (LON -360 to 360, LAT -90 to 90)"},
      {{"-o", "a.gif", "--center=0,10"},
       "option '--center': the equirectangular view takes a latitude of 0 only"},
      {{"-o", "a.gif", "--projection=mercator", "--center=0,-1"},
       "option '--center': the mercator view takes a latitude of 0 only"},
      {{"-o", "a.gif", "--grid=0"}, "option '--grid': 0 is out of range (0.01 to 90)"},
      {{"-o", "a.gif", "--grid=90.5"}, "option '--grid': 90.5 is out of range (0.01 to 90)"},
      {{"-o", "a.gif", "--grid=-5"}, "option '--grid': -5 is out of range (0.01 to 90)"},
      {{"-o", "a.gif", "--grid=ten"}, "option '--grid': 'ten' is not a number of degrees"},
      {{"-o", "a.gif", "--view-size=0x5"},
       "option '--view-size': '0x5' is out of range (each side 1 to 65535)"},
      {{"-o", "a.gif", "--view-size=5x65536"},
       "option '--view-size': '5x65536' is out of range (each side 1 to 65535)"},
      {{"-o", "a.gif", "--view-size=5"}, "option '--view-size': '5' is not WIDTHxHEIGHT in pixels"},
      {{"-o", "a.gif", "--view-size=5x"},
       "option '--view-size': '5x' is not WIDTHxHEIGHT in pixels"},
      {{"-o", "a.gif", "--shade"},
       "option '--shade' needs a .png map (a GIF holds only the 49 map colours)"},
      {{"-o", "-", "--shade"},
       "option '--shade' needs a .png map (a GIF holds only the 49 map colours)"},
      {{"-o", "a.gif", "--threads=0"}, "option '--threads': 0 is out of range (1 to 1024)"},
      {{"-o", "a.gif", "--threads=x"}, "option '--threads': 'x' is not a whole number"},
      {{"-o", "a.gif", "--heightmap=h.pfm", "--smooth=0"},
       "option '--smooth': 0 is out of range (more than 0, at most 90)"},
      {{"-o", "a.gif", "--heightmap=h.pfm", "--smooth=-1"},
       "option '--smooth': -1 is out of range (more than 0, at most 90)"},
      {{"-o", "a.gif", "--heightmap=h.pfm", "--smooth=91"},
       "option '--smooth': 91 is out of range (more than 0, at most 90)"},
      {{"-o", "a.gif", "--heightmap=h.pfm", "--smooth=x"},
       "option '--smooth': 'x' is not a number of degrees"},
      {{"-o", "a.gif", "--smooth=2"},
       "option '--smooth' needs --heightmap=FILE, --shade, --normal-map=FILE, "
       "--classes-from-smooth "
       "or the water (--rivers, --flow, --rivers-geojson): the smooth heights go only there"},
      {{"-o", "a.gif", "--rivers=0"},
       "option '--rivers': 0 is out of range (more than 0, less than 1)"},
      {{"-o", "a.gif", "--rivers=1"},
       "option '--rivers': 1 is out of range (more than 0, less than 1)"},
      {{"-o", "a.gif", "--rivers=0x1p-4"},
       "option '--rivers': '0x1p-4' is not a share of the surface (a number such as 0.00002 or "
       "2e-5)"},
      {{"-o", "a.gif", "--rivers=inf"},
       "option '--rivers': 'inf' is not a share of the surface (a number such as 0.00002 or "
       "2e-5)"},
      {{"-o", "a.gif", "--rivers", "--lake-min=-1e-9"},
       "option '--lake-min': -1e-9 is out of range (at least 0, less than 1)"},
      {{"-o", "a.gif", "--lake-min=0"},
       "option '--lake-min' needs the water: --rivers, --flow=FILE or --rivers-geojson=FILE"},
      {{"-o", "a.gif", "--flow=f.jpg"},
       "option '--flow': 'f.jpg' has no known extension (.png, .pgm, .r16, .pfm or .tif)"},
      {{"-o", "a.png", "--flow=a.png"}, "option '--flow': 'a.png' is the map's own file"},
      {{"-o", "a.gif", "--rivers-geojson=a.gif"},
       "option '--rivers-geojson': 'a.gif' is the map's own file"},
      {{"-o", "a.gif", "--rivers", "--classes-from-smooth"},
       "option '--classes-from-smooth' needs --smooth=DEG"},
      {{"-o", "a.gif", "--classes-from-smooth=1"}, "option '--classes-from-smooth' takes no value"},
      // Georeferencing and metadata.
      {{"-o", "-", "--format=jpg"}, "option '--format': unknown format 'jpg' (gif, png or tif)"},
      {{"-o", "a.gif", "--format=png"},
       "option '--format': 'png' is not the format of 'a.gif' (gif); --format chooses the "
       "format of standard output (-o -)"},
      {{"-o", "-", "--info=-"},
       "option '--info': standard output already takes the map; name a .json file"},
      {{"-o", "a.gif", "--info=a.txt"},
       "option '--info': 'a.txt' has no known extension (.json, or '-' for standard output)"},
      {{"-o", "a.gif", "--info=.json"},
       "option '--info': '.json' has no known extension (.json, or '-' for standard output)"},
      {{"-o", "a.gif", "--info=a.gif"},
       "option '--info': 'a.gif' has no known extension (.json, or '-' for standard output)"},
      {{"-o", "a.json.gif", "--info=a.json.gif"},
       "option '--info': 'a.json.gif' has no known extension (.json, or '-' for standard "
       "output)"},
      {{"-o", "a.gif", "--world-file", "--projection=orthographic"},
       "option '--world-file': the orthographic view has no box of longitude and latitude (only "
       "equirectangular views do)"},
      {{"-o", "-", "--world-file"},
       "option '--world-file' needs a map file or --heightmap=FILE to go beside"},
      {{"-o", "a.gif", "--world-file=yes"}, "option '--world-file' takes no value"},
      {{"-o", "a.gif", "--radius=0"},
       "option '--radius': 0 is out of range (more than 0, at most 1000000)"},
      {{"-o", "a.gif", "--radius=1000000.5"},
       "option '--radius': 1000000.5 is out of range (more than 0, at most 1000000)"},
      {{"-o", "a.gif", "--radius=1e3"}, "option '--radius': '1e3' is not a number of kilometres"},
      {{"-o", "a.gif", "--heightmap=a.pgm", "--world-file", "--info=a.prj"},
       "option '--info': 'a.prj' has no known extension (.json, or '-' for standard output)"},
  };
  // Where a row breaks more than one rule, the message shows which check comes first: --info=a.gif
  // beside -o a.gif is refused for its extension, not for being the map's own file.
  for (const Case& c : cases) {
    const ParsedOptions p = Parse(c.args);
    // The arguments are not printed on failure; the expected message serves to find the row.
    EXPECT_EQ(p.outcome, ParseOutcome::kUsageError) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
}

// Separates three things: whether the water is worked out (water.enabled), whether it is drawn on
// the map (view.rivers), and which files are written from it.
TEST(Options, TheWaterAndItsFiles) {
  struct Case {
    std::vector<std::string> args;
    // True only in the rows with --rivers; --flow and --rivers-geojson need the water computed but
    // leave the map's picture alone.
    bool drawn;
    double rivers, lake_min;
    // How many files are written besides the map.
    std::size_t files;
    const char* remake;
  };
  const std::string base = "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10";
  // Without a value of their own, the river share is 2e-5 and the smallest lake 1e-4. The remake
  // text keeps the settings as typed, so 2E-6 stays in capitals, and leaves out the files: --flow
  // alone adds nothing, while --rivers-geojson with --lake-min adds only the latter.
  const Case cases[] = {
      {{"--rivers"}, true, 2e-5, 1e-4, 0, " --rivers"},
      {{"--rivers=0.0001", "--lake-min=0"}, true, 1e-4, 0.0, 0, " --rivers=0.0001 --lake-min=0"},
      {{"--flow=f.pfm"}, false, 2e-5, 1e-4, 1, ""},
      {{"--rivers-geojson=r.json", "--lake-min=3e-4"}, false, 2e-5, 3e-4, 1, " --lake-min=3e-4"},
      {{"--smooth=1", "--classes-from-smooth", "--rivers=2E-6", "--flow=f.png"},
       true,
       2e-6,
       1e-4,
       1,
       " --smooth=1 --classes-from-smooth --rivers=2E-6"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "a.gif"};
    // The row's options go after a valid -o, so each row holds just what it is about.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParsedOptions p = Parse(args);
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    const RunRequest& r = p.request;
    EXPECT_TRUE(r.water.enabled);
    EXPECT_EQ(r.view.rivers, c.drawn);
    EXPECT_DOUBLE_EQ(r.water.rivers, c.rivers);
    EXPECT_DOUBLE_EQ(r.water.lake_min, c.lake_min);
    EXPECT_EQ(r.files.size(), c.files);
    EXPECT_EQ(r.remake_options, base + c.remake);
  }
  const ParsedOptions flow = Parse({"-o", "a.gif", "--flow=d/F.R16"});
  // Checked before the next line follows the pointer. The name d/F.R16 also shows that the
  // extension of a flow file is read in any case, like a heightmap's.
  ASSERT_NE(flow.request.Find(FileKind::kFlow), nullptr);
  EXPECT_EQ(flow.request.Find(FileKind::kFlow)->format, static_cast<int>(HeightmapFormat::kRaw16));
}

// Looks for option names and defaults in the help text, then holds its lines to a terminal's
// width. The defaults are plain numbers, so the help must agree with what the first test expects
// of the parser.
TEST(Options, TheHelpNamesEveryOptionAndItsDefault) {
  const std::string help = UsageText();
  for (const char* name : {"--width",
                           "--height",
                           "--seed",
                           "--faults",
                           "--water",
                           "--ice",
                           "--output",
                           "--quiet",
                           "--help",
                           "--version",
                           "--heightmap",
                           "--projection",
                           "--center",
                           "--view-size",
                           "--grid",
                           "--shade",
                           "--threads",
                           "--colours",
                           "--colour-table",
                           "--light",
                           "--exaggeration",
                           "--shade-sea",
                           "--format",
                           "--world-file",
                           "--radius",
                           "--info",
                           "--rivers",
                           "--lake-min",
                           "--flow",
                           "--rivers-geojson",
                           "--classes-from-smooth",
                           "--parallel-png",
                           "(default 640)",
                           "(default 320)",
                           "(default 42)",
                           "(default 500)",
                           "(default 60)",
                           "(default 10)"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  // Walks the text line by line: end is set in the body before the step uses it, and the next line
  // starts just after the newline. This relies on the text ending in a newline, so that each
  // search finds one.
  for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
    end = help.find('\n', start);
    // The newline is not counted: a line from 0 whose newline is at 80 has 80 characters and still
    // passes. A longer line is printed whole.
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

// The climate is computed for either of two reasons, the climate ice model or a climate map among
// the outputs, and its settings are refused when neither is present.
TEST(Options, TheClimate) {
  // With neither reason present, the ice is the classic kind and the climate stays switched off in
  // the options of the making.
  const ParsedOptions none = Parse({"-o", "a.gif"});
  EXPECT_EQ(none.request.climate.ice, IceModel::kClassic);
  EXPECT_FALSE(MakeOptionsFor(none.request).climate.enabled);

  const ParsedOptions p =
      Parse({"-o", "a.png", "--ice-model=climate", "--temperature=30.5,-40", "--relief=8",
             "--temperature-map=t.PFM", "--precipitation-map=p.png", "--biome-map=b.png"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
  EXPECT_EQ(p.request.climate.ice, IceModel::kClimate);
  EXPECT_EQ(p.request.climate.equator, 30.5);
  EXPECT_EQ(p.request.climate.pole, -40.0);
  EXPECT_EQ(p.request.climate.relief_km, 8.0);
  // The count is asserted first because the next lines index into the list.
  ASSERT_EQ(p.request.files.size(), 3u);
  EXPECT_EQ(p.request.files[0].kind, FileKind::kTemperatureMap);
  // For a climate map the int is a LayerFormat, not a HeightmapFormat; the capitals of t.PFM don't
  // matter.
  EXPECT_EQ(p.request.files[0].format, static_cast<int>(LayerFormat::kPfm));
  EXPECT_EQ(p.request.files[2].kind, FileKind::kBiomeMap);
  // The model, the temperatures and the relief are part of the map and are repeated as typed; the
  // three file options are not.
  EXPECT_EQ(p.request.remake_options,
            "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10 --ice-model=climate "
            "--temperature=30.5,-40 --relief=8");
  const MakeOptions make = MakeOptionsFor(p.request);
  EXPECT_TRUE(make.climate.enabled);
  EXPECT_EQ(make.climate.relief_km, 8.0);
  // A climate map alone asks for the layers, with the classic ice.
  const ParsedOptions map = Parse({"-o", "a.gif", "--biome-map=b.png"});
  // The request's ice model stays classic here, so the switch must come from the file being asked
  // for.
  EXPECT_TRUE(MakeOptionsFor(map.request).climate.enabled);
  EXPECT_EQ(MakeOptionsFor(map.request).climate.ice, IceModel::kClassic);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The relief and temperature rows without --ice-model fail even though their values are valid,
  // because nothing would use them. Temperatures are checked as a pair, so 101,0 is refused for
  // its first half and quoted whole. The kinds of map differ in what they accept: a biome map
  // takes only .png, a temperature map .png or .pfm.
  const Case cases[] = {
      {{"-o", "a.gif", "--ice-model=cold"},
       "option '--ice-model': unknown ice model 'cold' (classic or climate)"},
      {{"-o", "a.gif", "--ice-model=climate", "--temperature=20"},
       "option '--temperature': '20' is not EQUATOR,POLE in degrees Celsius"},
      {{"-o", "a.gif", "--ice-model=climate", "--temperature=101,0"},
       "option '--temperature': '101,0' is out of range (each -100 to 100)"},
      {{"-o", "a.gif", "--ice-model=climate", "--relief=0"},
       "option '--relief': 0 is out of range (more than 0, at most 100)"},
      {{"-o", "a.gif", "--ice-model=climate", "--relief=1e3"},
       "option '--relief': '1e3' is not a number of kilometres"},
      {{"-o", "a.gif", "--relief=5"},
       "option '--relief' needs --ice-model=climate or a climate map: the climate goes only "
       "there"},
      {{"-o", "a.gif", "--temperature=30,0"},
       "option '--temperature' needs --ice-model=climate or a climate map: the climate goes "
       "only there"},
      {{"-o", "a.gif", "--biome-map=b.pfm"},
       "option '--biome-map': 'b.pfm' has no known extension (.png)"},
      {{"-o", "a.gif", "--temperature-map=t.gif"},
       "option '--temperature-map': 't.gif' has no known extension (.png or .pfm)"},
      {{"-o", "a.png", "--precipitation-map=a.png"},
       "option '--precipitation-map': 'a.png' is the map's own file"},
  };
  // As in the other error tables, the expected message labels the row, and a mismatch doesn't stop
  // the rest.
  for (const Case& c : cases) {
    const ParsedOptions e = Parse(c.args);
    EXPECT_EQ(e.outcome, ParseOutcome::kUsageError) << c.error;
    EXPECT_EQ(e.error, c.error);
  }
}

}  // namespace
}  // namespace faultmap
