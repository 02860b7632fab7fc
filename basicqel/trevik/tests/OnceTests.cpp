#include "TestSupport.hpp"
#include "basic_thread_support.hpp"

#include <stdexcept>
#include <vector>

namespace {

std::atomic<int> runs{0};
std::atomic<bool> inside{false};
volatile unsigned shared_flag = 0;

void slow_once() {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runs.fetch_add(1);
    inside = false;
}

// Flag a's function waits for flag b's call, run by another thread: if
// different flags shared a lock this would never finish.
volatile unsigned flag_a = 0, flag_b = 0;
std::atomic<bool> b_done{false};
void wait_for_b() {
    std::thread t([] {
        basic::call_once([] { b_done = true; }, flag_b);
    });
    t.join();
}

volatile unsigned nested_flag = 0;
void nested() {
    basic::call_once(nested, nested_flag);
}

volatile unsigned throwing_flag = 0;
void throwing() {
    throw std::runtime_error("no");
}

} // namespace

TEST(CallOnce, RunsOnceAndEveryCallerSeesItDone) {
    std::vector<std::thread> threads;
    std::atomic<int> saw_inside{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            basic::call_once(slow_once, shared_flag);
            if (inside || runs != 1)
                saw_inside.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(saw_inside, 0);
    EXPECT_EQ(shared_flag, 1u);
    // A set flag returns at once without calling.
    basic::call_once(slow_once, shared_flag);
    EXPECT_EQ(runs, 1);
}

TEST(CallOnce, DifferentFlagsDoNotWaitForEachOther) {
    basic::call_once(wait_for_b, flag_a);
    EXPECT_TRUE(b_done);
    EXPECT_EQ(flag_a, 1u);
    EXPECT_EQ(flag_b, 1u);
}

using CallOnceDeathTest = trevik_test::DeathTest;

// A nested call for the same flag would wait for itself: it is refused.
TEST_F(CallOnceDeathTest, NestedCallOnTheSameFlagIsRefused) {
    EXPECT_DEATH(basic::call_once(nested, nested_flag), "basic::assure_failed\\(call_once: nested call");
}

TEST_F(CallOnceDeathTest, ThrowingFunctionEndsTheProcess) {
    EXPECT_DEATH(basic::call_once(throwing, throwing_flag), "basic::assure_failed\\(\\(\"unexpected exception\", 0\\), .*basic_once.cpp, [0-9]+\\)");
}

TEST_F(CallOnceDeathTest, AssureFailedFormat) {
    EXPECT_DEATH(basic::assure_failed("x != 0", "file.cpp", 42), "^basic::assure_failed\\(x != 0, file.cpp, 42\\)\n");
}
