#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "pellor/CPUProgressCallback.h"
#include "PremultiplyTestNode.h"

using namespace lumetra_test;
using namespace QEL;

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
    explicit CountingCallback(bool answer) : answer_(answer) {}
    bool progress(const ThreadID&, std::int32_t*) override {
        ++calls;
        return answer_;
    }
    void reset() override {}
    std::atomic<int> calls{0};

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
        {8, 16, 3},   // fewer rows than threads
        {4, 33, 1},   // one row
        {3, 7, 200},  // many rows, uneven split
        {8, 64, 64},  // even split
        {1, 10, 10},  // a single worker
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

TEST(ThreadPoolControllerCPU, IdleWaitReturnsAtOnceWithoutCallback) {
    CountingCallback cb(true);
    CallbackScope scope(&cb);
    ThreadPoolControllerCPU c;
    const auto start = std::chrono::steady_clock::now();
    c.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(cb.calls, 0);
}

// These two share the process-wide progress flag: a false answer silences the
// callback for good, so the "true" case must run first in the process.
TEST(ThreadPoolControllerCPU, ProgressCallbackIsCalledOncePerElapsed100ms) {
    Dravel::ThreadPoolController::setNumberOfThreads(2);
    CountingCallback cb(true);
    CallbackScope scope(&cb);
    // A worker busy for 450 ms: the wait sees four 100 ms steps elapse.
    Dravel::ThreadPoolController::getPool().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(450)); });
    ThreadPoolControllerCPU c;
    c.wait();
    EXPECT_GE(cb.calls, 3);
    EXPECT_LE(cb.calls, 5);
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolControllerCPU, ZFalseAnswerSilencesTheCallbackForGood) {
    CountingCallback no(false);
    {
        CallbackScope scope(&no);
        Dravel::ThreadPoolController::getPool().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(350)); });
        ThreadPoolControllerCPU c;
        c.wait();
        EXPECT_EQ(no.calls, 1);
    }
    CountingCallback yes(true);
    CallbackScope scope(&yes);
    Dravel::ThreadPoolController::getPool().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
    ThreadPoolControllerCPU other;
    other.wait();
    EXPECT_EQ(yes.calls, 0);
}
