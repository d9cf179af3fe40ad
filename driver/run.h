// The run sequence: the seven questions, the two allocations and every stage from
// the height field to the saved map.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

namespace faultmap {

/// Bounds a harness can put on one run, so that arbitrary answers stay fast and
/// stay inside a scratch directory. The program itself runs with the defaults.
struct RunLimits {
  /// Sides above this are refused as a side above 65535 is.
  std::int32_t max_side = 65535;
  /// More faults than this are cut to this many.
  std::int32_t max_faults = std::numeric_limits<std::int32_t>::max();
  /// When set, every '/' in the name becomes '_', so no directory is reached.
  bool flatten_name = false;
  /// When set, the map is saved in this directory instead of the working one;
  /// the messages still show the name as composed.
  const char* save_dir = nullptr;
};

/// Asks the seven questions on standard error, reads the answers from `in`, makes
/// the map and saves it. Returns the process's exit status: 0 when the map was
/// saved, 1 after a message on standard error otherwise.
int RunFaultmap(std::FILE* in, const RunLimits& limits = RunLimits{});

}  // namespace faultmap
