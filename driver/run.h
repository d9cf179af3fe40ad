// The run sequence: the seven questions, the two allocations and every stage from
// the height field to the saved map.
#pragma once

#include <cstdio>

namespace faultmap {

/// Asks the seven questions on standard error, reads the answers from `in`, makes
/// the map and saves it. Returns the process's exit status: 0 when the map was
/// saved, 1 after a message on standard error otherwise.
int RunFaultmap(std::FILE* in);

}  // namespace faultmap
