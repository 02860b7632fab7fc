// The library's process-wide objects, built when it is loaded and torn down,
// in reverse, when it is unloaded.
#include "basic_semaphore.hpp"
#include "basic_thread.hpp"

#include <new>

namespace basic {

extern volatile unsigned time_server_once;

namespace {

alignas(detail::thread_element_group) unsigned char pool_storage[sizeof(detail::thread_element_group)];

struct library_startup {
    library_startup() {
        detail::thread_element_group::_global = new (pool_storage) detail::thread_element_group;
        // Set only now, so that the locks built above never poll.
        set_default_spin(estimate_default_spin());
        time_server_once = 0;
    }
    ~library_startup() {
        // Idle pooled threads are told to end and joined; threads lent out
        // at this moment are not touched.
        detail::thread_element_group::_global->~thread_element_group();
    }
};

library_startup startup;

} // namespace

} // namespace basic
