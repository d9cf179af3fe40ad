/*
 * Defines the two progress hooks, both null until a listener is set.
 */
#include "terrain/stage_progress.h"

namespace faultmap {

ProgressHook progress_hook = nullptr;
void (*progress_clear_hook)() = nullptr;

}  // namespace faultmap
