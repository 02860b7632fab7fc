#include "TestSupport.hpp"
#include "basic_allocator_group.hpp"
#include "basic_allocator_recycler.hpp"
#include "basic_thread.hpp"

#include <vector>

using basic::allocator_group;
using basic::allocator_recycler;

namespace {

// Fills the global allocator with empty blocks: a thread allocates a few MB
// of small elements and frees them, handing surplus blocks back.
void fill_global_allocator() {
    std::thread([] {
        allocator_group::global()->acquire_allocator();
        std::vector<void*> held;
        for (int i = 0; i < 3000; ++i)
            held.push_back(basic_malloc(2000));
        for (void* p : held)
            basic_free(p);
        allocator_group::global()->release_allocator();
    }).join();
}

} // namespace

TEST(AllocatorRecycler, RecyclingOnRequestKeepsTheReserve) {
    basic::allocator* global = allocator_group::global()->global_allocator();
    fill_global_allocator();
    const size_t before = global->capacity();
    ASSERT_GT(before / 7 * 5, 748980u + 65536u);
    allocator_recycler::global()->recycle_minimum_capacity(0.5); // resets the minimum
    allocator_recycler::global()->recycle_capacity(1.0);
    EXPECT_LT(global->capacity(), before);
    EXPECT_GE(global->bytes_in_use() + 748980 + 65536 / 7 * 5, global->capacity() / 7 * 5) << "stopped near the reserve";
    EXPECT_FALSE(allocator_recycler::global()->started()) << "nothing starts the thread but release";
}

// The thread keeps the period it started with (at least 1 s) and returns
// blocks that stayed unused for a whole period.
TEST(AllocatorRecycler, ThreadRecyclesPeriodically) {
    allocator_recycler* r = allocator_recycler::global();
    r->release(0.2);
    EXPECT_TRUE(r->started());
    EXPECT_EQ(r->period(), 1.0);
    EXPECT_EQ(r->running_period(), 1.0);
    r->release(30.0);
    EXPECT_EQ(r->period(), 30.0);
    EXPECT_EQ(r->running_period(), 1.0);

    basic::allocator* global = allocator_group::global()->global_allocator();
    fill_global_allocator();
    const size_t before = global->capacity();
    // Within two periods on an idle machine; the bound leaves room for a loaded
    // one (a sanitizer build beside other work took more than 5 s).
    ASSERT_TRUE(trevik_test::eventually([&] { return global->capacity() < before; }, 30.0));
}

using AllocatorRecyclerDeathTest = trevik_test::DeathTest;

// Leaving the process while the recycler and pooled threads run stops and
// joins them in order and exits normally.
TEST_F(AllocatorRecyclerDeathTest, ProcessExitStopsTheRecyclerAndThePool) {
    EXPECT_EXIT(
        {
            allocator_recycler::global()->release(1.0);
            struct Nop : basic::thread_function {
                void operator()() override {}
            } nop;
            basic::thread t;
            t.schedule(nop);
            t.release();
            t.acquire();
            std::exit(basic::detail::thread_element_group::global()->size() == 1 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}
