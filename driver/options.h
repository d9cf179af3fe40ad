// The command-line front end: every answer of the dialogue as an option, and the
// options that only this mode has (formats, views, threads). It produces the same
// value that describes a run as the dialogue does.
#pragma once

#include <string>

#include "driver/run.h"

namespace faultmap {

/// What the command line asks for.
enum class ParseOutcome { kRun, kHelp, kVersion, kUsageError };

/// A parsed command line.
struct ParsedOptions {
  ParseOutcome outcome = ParseOutcome::kRun;
  /// The run, complete and checked, when outcome is kRun.
  RunRequest request;
  /// Threads for the stages, at least 1; 0 when not given (every core).
  int threads = 0;
  /// For kUsageError: what is wrong, naming the option, without the "faultmap: ".
  std::string error;
};

/// The defaults of the options mode: a planet-like map (the README's sample).
struct OptionDefaults {
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 320;
  static constexpr unsigned kSeed = 42;
  static constexpr int kFaults = 500;
  static constexpr int kWater = 60;
  static constexpr int kIce = 10;
};

/// The line a run of an odd width above 1 writes before its closing message.
inline constexpr char kOddWidthNote[] =
    "faultmap: note: an odd width leaves the last column flat; an even width gives a whole "
    "planet";

/// Parses argv[1..argc-1] with getopt_long (which may reorder argv). Checks every
/// value, the output's extension and the combinations, but nothing of the file
/// system. Any argc and argv.
ParsedOptions ParseOptions(int argc, char** argv);

/// The text of --help: the two forms of the command, every option with its default.
std::string UsageText();

/// The whole options mode: parses, prints help, version or a usage error (status
/// 2), or makes and saves the map (status 0 or 1, as the dialogue's run; unless
/// quiet, a saved map of an odd width above 1 is first noted, kOddWidthNote). Help
/// or the version that cannot be written is status 1. Under
/// `limits` (a harness's), sides and view sides above max_side are usage errors,
/// faults are cut to max_faults, threads to max_threads, and names are flattened
/// and saved below save_dir as the dialogue's are.
int RunOptions(int argc, char** argv, const RunLimits& limits = RunLimits{});

}  // namespace faultmap
