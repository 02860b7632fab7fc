#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "dravel/tests/Gate.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "pellor/CPUProgressCallback.h"
#include "qel_core/Exceptions.h"
#include "PremultiplyTestNode.h"

using namespace lumetra_test;
using namespace QEL;
using dravel_test::Gate;
using namespace std::chrono_literals;

namespace {

// source -> premultiply -> sink, run by controller C; returns the result pixels.
template <class C>
std::vector<float> runPremultiply(unsigned width, unsigned height, PremultiplyNode* node = nullptr) {
    C controller;
    ImageCPUInput source;
    PremultiplyNode localNode;
    PremultiplyNode& premultiply = node ? *node : localNode;
    ImageCPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&premultiply);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), &premultiply.in());
    Dravel::Connect(&premultiply.out(), sink.imageInput(0u));
    auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, width, height, float2(1, 1), 0, 0, 0, 0);
    fillPattern(*image);
    source.setImageCPUWithRegularOwnership(image);
    Bedding bed(controller);
    bed.plantMasterTree(sink);
    bed.computeRegions(BoundingRegion(0, 0, float(width), float(height)));
    source.emit();
    bed.process();
    const ImageCPU* out = sink.getImageCPU();
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    const float* p = static_cast<const float*>(out->pixels());
    return std::vector<float>(p, p + std::size_t(width) * height * 4);
}

class CountingCallback : public CPUProgressCallback {
public:
    explicit CountingCallback(bool answer)
        : answer_(answer) {}
    bool progress(const ThreadID&, std::int32_t* scratch) override {
        if (*scratch != 0) ++dirtyScratch; // the controller hands a zeroed value
        if (workDone && workDone()) ++callsAfterTheWork;
        const int n = ++calls;
        if (n == openAfter) called.open();
        return answer_;
    }
    void reset() override {}
    std::atomic<int> calls{0};
    std::atomic<int> dirtyScratch{0};
    std::atomic<int> callsAfterTheWork{0}; // made when workDone said so
    std::function<bool()> workDone;
    int openAfter = 1;
    Gate called; // opens on call number openAfter

private:
    bool answer_;
};

struct CallbackScope {
    explicit CallbackScope(CPUProgressCallback* c) { CPUProgressCallback::setCPUProgressCallback(c); }
    ~CallbackScope() { CPUProgressCallback::setCPUProgressCallback(nullptr); }
};

} // namespace

TEST(ThreadPoolControllerCPU, BitIdenticalToSingleThreadForEverySplit) {
    struct Case {
        unsigned threads, width, height;
    };
    const Case cases[] = {
        {8, 16, 3}, // fewer rows than threads
        {4, 33, 1}, // one row
        {3, 7, 200}, // many rows, uneven split
        {8, 64, 64}, // even split
        {1, 10, 10}, // a single worker
    };
    for (const Case& c : cases) {
        Dravel::ThreadPoolController::setNumberOfThreads(c.threads);
        const std::vector<float> single = runPremultiply<ControllerCPU>(c.width, c.height);
        const std::vector<float> pooled = runPremultiply<ThreadPoolControllerCPU>(c.width, c.height);
        ASSERT_EQ(single.size(), pooled.size());
        EXPECT_EQ(0, std::memcmp(single.data(), pooled.data(), single.size() * sizeof(float)))
            << c.threads << " threads, " << c.width << "x" << c.height;
    }
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolControllerCPU, ExceptionOnAWorkerReachesTheCallerOfProcess) {
    Dravel::ThreadPoolController::setNumberOfThreads(4);
    PremultiplyNode node;
    node.failingRow = 99; // last slice: runs on a pool worker
    EXPECT_THROW(runPremultiply<ThreadPoolControllerCPU>(8, 100, &node), std::runtime_error);
    EXPECT_NO_THROW(runPremultiply<ThreadPoolControllerCPU>(8, 100));
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolControllerCPU, CallersOwnSliceThrowingStillWaitsForTheWorkers) {
    Dravel::ThreadPoolController::setNumberOfThreads(4);
    PremultiplyNode node;
    node.failingRow = 0; // the caller's own slice
    std::atomic<int> workerSlices{0};
    node.workerHook = [&] {
        ++workerSlices;
        std::this_thread::sleep_for(50ms);
    };
    EXPECT_THROW(runPremultiply<ThreadPoolControllerCPU>(8, 100, &node), std::runtime_error);
    // Every slice has run and none still writes into the node's output once
    // process() is left.
    EXPECT_EQ(workerSlices, 3);
    EXPECT_EQ(node.inFlight, 0);
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolControllerCPU, TwoGraphsOnTwoThreadsWaitOnlyForTheirOwnSlices) {
    Dravel::ThreadPoolController::setNumberOfThreads(4);
    Gate release;
    std::atomic<bool> slowDone{false};
    PremultiplyNode slow;
    slow.workerHook = [&] { release.waitFor(); };
    slow.failingRow = 99; // a worker's slice, once released
    std::thread slowGraph([&] {
        EXPECT_THROW(runPremultiply<ThreadPoolControllerCPU>(8, 100, &slow), std::runtime_error);
        slowDone = true;
    });
    std::this_thread::sleep_for(50ms); // its slices take workers first
    const std::vector<float> single = runPremultiply<ControllerCPU>(8, 100);
    EXPECT_EQ(runPremultiply<ThreadPoolControllerCPU>(8, 100), single);
    EXPECT_FALSE(slowDone);
    release.open();
    slowGraph.join();
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolControllerCPU, AGPUNodeRefusedByACPUControllerIsNotKept) {
    struct PlainGPUNode : ImageFilterGPU {
        bool willRunInHardware() const override { return true; }
    } node;
    ThreadPoolControllerCPU cpu;
    EXPECT_THROW(cpu.addNode(&node), InternalException);
    EXPECT_EQ(cpu.numberOfNodes(), 0u);
    EXPECT_EQ(node.controller(), nullptr);
    EXPECT_NO_THROW(cpu.process());
}

TEST(ThreadPoolControllerCPU, WaitOutsideARunReturnsAtOnceWithoutCallback) {
    CountingCallback cb(true);
    CallbackScope scope(&cb);
    ThreadPoolControllerCPU c;
    const auto start = std::chrono::steady_clock::now();
    c.wait();
    // One step of the wait would take 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(cb.calls, 0);
}

// These two share the process-wide progress flag: a false answer silences the
// callback for good, so the "true" case must run first in the process (ctest
// runs each in a process of its own).
TEST(ThreadPoolControllerCPU, ProgressCallbackIsCalledOncePerElapsed100msStep) {
    Dravel::ThreadPoolController::setNumberOfThreads(2);
    CountingCallback cb(true);
    cb.openAfter = 3;
    CallbackScope scope(&cb);
    // The worker's slice holds on until the wait has reported three steps.
    PremultiplyNode node;
    node.workerHook = [&] { cb.called.waitFor(std::chrono::seconds(10)); };
    cb.workDone = [&] { return node.allSlicesEnded(); };
    const auto start = std::chrono::steady_clock::now();
    runPremultiply<ThreadPoolControllerCPU>(8, 100, &node);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(cb.calls, 3);
    // None once the slices have ended, but for a step already under way.
    // (How many steps the slices take after the third call depends on how
    // busy the machine is.)
    EXPECT_LE(cb.callsAfterTheWork, 1);
    EXPECT_GE(elapsed, 300ms); // each call marks a whole 100 ms step
    EXPECT_EQ(cb.dirtyScratch, 0);
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolControllerCPU, ZFalseAnswerSilencesTheCallbackForGood) {
    Dravel::ThreadPoolController::setNumberOfThreads(2);
    CountingCallback no(false);
    {
        CallbackScope scope(&no);
        PremultiplyNode node;
        // Held on well past the first answer: without the flag, the two or
        // more further steps would each call again.
        node.workerHook = [&] {
            no.called.waitFor(std::chrono::seconds(10));
            std::this_thread::sleep_for(350ms);
        };
        runPremultiply<ThreadPoolControllerCPU>(8, 100, &node);
        EXPECT_EQ(no.calls, 1);
    }
    CountingCallback yes(true);
    CallbackScope scope(&yes);
    PremultiplyNode other; // another controller, later: silenced as well
    other.workerHook = [] { std::this_thread::sleep_for(350ms); };
    runPremultiply<ThreadPoolControllerCPU>(8, 100, &other);
    EXPECT_EQ(yes.calls, 0);
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}
