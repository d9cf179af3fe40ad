#include "driver/signal_state.h"

namespace faultmap::signal_state {

// Constant-initialized, so that no handler can find one before its constructor
// has run, whenever a signal comes.
constinit RemoveSlot remove_slots[kRemoveSlots] = {};
constinit std::atomic<int> terminal_held{0};
constinit char stop_text[64] = {};
constinit volatile sig_atomic_t stop_text_length = 0;
constinit std::atomic<int> line_shown{0};
constinit std::atomic<int> restart_at_cursor{0};
constinit std::atomic<int> resized{0};

}  // namespace faultmap::signal_state
