// What the start-up builds beside the recycler instance.
#pragma once

#include "basic_thread_base.hpp"

#include <atomic>

namespace basic::detail {

// The recycler's thread (a 64 KiB stack), whether it was started, and the
// once-flag of its start.
extern thread_base* recycler_thread;
extern std::atomic<bool> recycler_started;
extern volatile unsigned recycler_once;

} // namespace basic::detail
