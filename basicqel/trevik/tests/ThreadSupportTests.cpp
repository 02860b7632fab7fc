/*
 * Holds the ids, processor counts, affinity masks and timed yields of thread_support against what
 * the Linux kernel itself reports. os_mask asks the kernel for the caller's affinity directly, and
 * the expected counts and masks are worked out from it. The tests that narrow an affinity do it in
 * a short-lived thread or in a child process, so the main test thread keeps its mask for the tests
 * that follow.
 */
#include "TestSupport.hpp"
#include "basic_thread_support.hpp"
#include "basic_time.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

using basic::thread_support;

namespace {
// Affinity of the calling thread (pid 0 means the caller), with bit i standing for processor i.
// Processors 0, 2 and 3 allowed give 1 + 4 + 8 = 13; processors from 64 up have no bit and are
// dropped.
uint64_t os_mask() {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set))
            m |= uint64_t(1) << i;
    return m;
}
} // namespace

TEST(ThreadSupport, IdentifiersAreTheSystemThreadIds) {
    const unsigned long mine = thread_support::thread_identifier();
    EXPECT_EQ(mine, static_cast<unsigned long>(syscall(SYS_gettid)));
    unsigned long other = 0;
    // The join orders the write to other before the reads below, so a plain variable is enough.
    std::thread([&] { other = thread_support::thread_identifier(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_FALSE(thread_support::thread_identifier_equal(mine, other));
    EXPECT_TRUE(thread_support::thread_identifier_equal(mine, mine));
}

TEST(ThreadSupport, ProcessorCounts) {
    EXPECT_GE(thread_support::processors(), thread_support::available_processors());
    EXPECT_GE(thread_support::available_processors(), 1u);
    EXPECT_EQ(thread_support::available_processors(), unsigned(__builtin_popcountll(os_mask())));
    EXPECT_EQ(thread_support::process_affinity(), os_mask() & thread_support::system_affinity());
    // The number of trailing zeros is the index of the lowest set bit: a mask of 0b1100 gives
    // processor 2.
    EXPECT_EQ(thread_support::first_available_processor(), unsigned(__builtin_ctzll(os_mask())));
}

// A mask with no allowed processor is refused with false and changes nothing.
TEST(ThreadSupport, BadAffinityMaskIsRefused) {
    const uint64_t before = thread_support::thread_affinity();
    // With 64 or more processors no bit is left outside the system mask, so the second case falls
    // back to 0 as well. With a system mask of 0xF it is every bit from 4 up.
    const uint64_t outside = thread_support::processors() >= 64 ? 0 : ~thread_support::system_affinity();
    for (uint64_t bad : {uint64_t(0), outside}) {
        EXPECT_FALSE(thread_support::thread_affinity(bad));
        EXPECT_FALSE(thread_support::process_affinity(bad));
    }
    EXPECT_EQ(thread_support::thread_affinity(), before);
}

TEST(ThreadSupport, ThreadAffinityCanBeNarrowedAndRestored) {
    std::thread([] {
        const uint64_t all = thread_support::thread_affinity();
        const uint64_t first = uint64_t(1) << thread_support::first_available_processor();
        // A failed ASSERT inside the lambda leaves only the lambda, which ends this thread and its
        // narrowed mask with it.
        ASSERT_TRUE(thread_support::thread_affinity(first));
        EXPECT_EQ(thread_support::thread_affinity(), first);
        EXPECT_EQ(unsigned(sched_getcpu()), thread_support::first_available_processor());
        ASSERT_TRUE(thread_support::thread_affinity(all));
        EXPECT_EQ(thread_support::thread_affinity(), all);
    }).join();
}

using ThreadSupportDeathTest = trevik_test::DeathTest;

// Restricting the process (in a child, so the test process keeps its mask)
// changes the available count but not the processor count.
TEST_F(ThreadSupportDeathTest, ProcessRestrictedToTwoProcessors) {
    if (thread_support::available_processors() < 2)
        GTEST_SKIP() << "needs two processors";
    // Only the exit code comes back from the child, so every condition is folded into ok.
    EXPECT_EXIT(
        {
            const unsigned total = thread_support::processors();
            uint64_t m = thread_support::process_affinity();
            uint64_t two = 0;
            for (int k = 0; k < 2; ++k) {
                // m & -m keeps the lowest set bit. From m = 0b1100 the first pass takes 0b0100 and
                // leaves 0b1000, the second takes that, and two ends as 0b1100.
                const uint64_t low = m & (~m + 1);
                two |= low;
                m &= ~low;
            }
            const bool ok = thread_support::process_affinity(two) && thread_support::available_processors() == 2 &&
                            thread_support::processors() == total && thread_support::process_affinity() == two;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadSupport, TimedYieldWaitsUntilTheDeadline) {
    const basic::time past = basic::time::then(-1.0);
    const auto s0 = std::chrono::steady_clock::now();
    thread_support::timed_yield(past);
    // A passed deadline must not wait at all; the 50 ms are slack for the scheduler.
    EXPECT_LT(std::chrono::steady_clock::now() - s0, std::chrono::milliseconds(50));
    const basic::time deadline = basic::time::then(0.03);
    thread_support::timed_yield(deadline);
    EXPECT_GE(basic::time::now(), deadline);
}
