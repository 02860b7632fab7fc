// The library's process-wide objects, built when it is loaded and torn down,
// in reverse, when it is unloaded.
#include "basic_allocator_recycler.hpp"
#include "basic_recycler_thread.hpp"
#include "basic_semaphore.hpp"
#include "basic_thread.hpp"

#include <new>

namespace basic {

extern volatile unsigned time_server_once;

namespace detail {
thread_base* recycler_thread = nullptr;
std::atomic<bool> recycler_started{false};
volatile unsigned recycler_once = 0;
} // namespace detail

namespace {

struct recycler_instance : allocator_recycler {};

alignas(recycler_instance) unsigned char recycler_storage[sizeof(recycler_instance)];
alignas(thread_base) unsigned char recycler_thread_storage[sizeof(thread_base)];
alignas(detail::thread_element_group) unsigned char pool_storage[sizeof(detail::thread_element_group)];

} // namespace

struct library_startup {
    library_startup() {
        allocator_recycler::_global = new (recycler_storage) recycler_instance;
        detail::recycler_thread = new (recycler_thread_storage) thread_base(0x10000);
        detail::thread_element_group::_global = new (pool_storage) detail::thread_element_group;
        // Set only now, so that the locks built above never poll.
        set_default_spin(estimate_default_spin());
        time_server_once = 0;
    }
    ~library_startup() {
        // The recycler thread first, then the idle pooled threads (threads
        // lent out at this moment are not touched), then the recycler.
        allocator_recycler::_global->_acquire();
        detail::thread_element_group::_global->~thread_element_group();
        allocator_recycler::_global->~allocator_recycler();
    }
};

namespace {
library_startup startup;
} // namespace

} // namespace basic
