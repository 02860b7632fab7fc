// The calling thread's allocator, shared by the group and the entry points.
#pragma once

#include "basic_allocator.hpp"

namespace basic::detail {

// Null while the thread has no allocator of its own.
// constinit: no dynamic initialiser, so a read needs no per-thread init check.
extern __attribute__((tls_model("initial-exec"), visibility("hidden"))) constinit thread_local allocator* allocator_slot;

} // namespace basic::detail
