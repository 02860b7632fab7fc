// Kernel nodes on the CPU controllers: interface, dependents, regions,
// slices on the worker pool, emitters and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "RegionCheck.h"
#include "TestKernels.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"

using namespace nodetest;
using namespace QEL;

namespace {

// Runs kernel nodes under the single-thread and the thread-pool controllers and checks their
// pixels, formats and regions against a known input pattern. Most tests compile a kernel, put the
// node into a small test graph, request a world region and inspect the image that comes back. A
// few attach an emitter to a controller by hand, which means setting its compute region themselves
// before emitting. The thread-pool tests also change a process-wide thread count, so they hold it
// in a scoped object that sets it back to 0.
const IntegerRect kDomain(0, 0, 37, 23);
// The same area as kDomain in world units at pixel size 1. IntegerRect takes x, y, width and
// height, while BoundingRegion takes the edges; the two look alike here only because the origin is
// 0.
const BoundingRegion kWorld(0.0f, 0.0f, 37.0f, 23.0f);

using SwappableCPU = OpenKernelNode<NimbraFilterCPU>;

// A node with a name but no kernel yet, the one state in which setKernel() is accepted.
class EmptyCPU : public OpenKernelNode<NimbraFilterCPU> {
public:
    EmptyCPU()
        : OpenKernelNode("EmptyCPU") {}
};

// Sets the pool's thread count for the length of a scope. The destructor sets 0, not the earlier
// count, so nested scopes would not return to the outer one's value.
struct PoolSize {
    explicit PoolSize(unsigned n) { Dravel::ThreadPoolController::setNumberOfThreads(n); }
    ~PoolSize() { Dravel::ThreadPoolController::setNumberOfThreads(0); }
};

} // namespace

// Parameters and inputs are ordered by name, so index 0 is alpha. Code that addresses inputs by
// number depends on this.
TEST(KernelNodeCPU, ConnectorsAndParametersFollowTheKernelInNameOrder) {
    NimbraFilterCPU node(compileKernel(kInterfaceKernel));
    EXPECT_EQ(node.name(), "Interfaced");
    ASSERT_EQ(node.numberOfImageInputs(), 2u);
    EXPECT_EQ(node.imageInput(0u)->name(), "alpha");
    EXPECT_EQ(node.imageInput(1u)->name(), "zeta");
    ASSERT_NE(node.imageOutput(), nullptr);
    EXPECT_EQ(node.imageOutput()->name(), "result");

    // ascending names after the image node's own parameters
    std::vector<std::string> names;
    for (const auto& p : node.parameterSet()) names.push_back(p->name());
    EXPECT_EQ(names, (std::vector<std::string>{"active", "count", "gain", "tint"}));
    const auto& registered = node.parameters();
    // Has to stop the test on failure: with fewer than four entries the unsigned subtraction below
    // would wrap around.
    ASSERT_GE(registered.size(), 4u);
    // Compares the last four registered parameters with the sorted names. With 7 registered,
    // indices 3 to 6 are checked and the first three are the image node's own.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(registered[registered.size() - 4 + i]->name(), names[i]);

    // ranged parameters are interval parameters with the kernel's range and default
    auto* gain = dynamic_cast<Dravel::IntervalParameter<float>*>(node.parameter("gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->value(), 1.0f);
    EXPECT_EQ(gain->maximum(), 4.0f);
    auto* count = dynamic_cast<Dravel::IntervalParameter<int>*>(node.parameter("count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->value(), 3);
    EXPECT_NE(dynamic_cast<Dravel::Parameter<float3>*>(node.parameter("tint")), nullptr);
    // A parameter without a range must stay a plain one, otherwise a host would see limits the
    // kernel never declared.
    EXPECT_EQ(dynamic_cast<Dravel::IntervalParameter<float3>*>(node.parameter("tint")), nullptr);
    EXPECT_EQ(param<bool>(node, "active").value(), true);
}

TEST(KernelNodeCPU, ParametersReachTheKernel) {
    NimbraFilterCPU node(compileKernel(kInterfaceKernel));
    // Gain and the tint channels get different values, so a mixed-up parameter or channel shows in
    // the output.
    param<float>(node, "gain").setValue(0.5f);
    param<float3>(node, "tint").setValue(float3(0.25f, 0.0f, 0.125f));
    CPUGraph<ControllerCPU> graph(node, kDomain);
    const RegionImage out = graph.run(kWorld);
    ASSERT_EQ(out.rect, kDomain);
    // Takes the first, a middle and the last row and column of the 37 x 23 image, so errors at the
    // edges show too.
    for (int y : {0, 11, 22})
        for (int x : {0, 17, 36}) {
            // alpha is input 0 (seed 1), zeta input 1 (seed 2)
            EXPECT_NEAR(out.at(x, y, 0), pattern(x, y, 0, 1) * 0.5f + 0.25f, 1e-6f);
            EXPECT_NEAR(out.at(x, y, 2), pattern(x, y, 2, 1) * 0.5f + 0.125f, 1e-6f);
            // Channel 3 comes from the second input and ignores gain and tint, which proves that
            // the two inputs are not swapped.
            EXPECT_NEAR(out.at(x, y, 3), pattern(x, y, 3, 2), 1e-6f);
        }
}

TEST(KernelNodeCPU, DependentsFollowParametersAndPixelSizes) {
    NimbraFilterCPU node(compileKernel(kDependentKernel));
    CPUGraph<ControllerCPU> graph(node, kDomain);
    RegionImage out = graph.run(kWorld);
    // Channel 0 carries the sum of a and b, here 3 from their defaults. Channel 1 carries the
    // input's pixel size, here 1.
    EXPECT_EQ(out.at(3, 4, 0), 3.0f);
    EXPECT_EQ(out.at(3, 4, 1), 1.0f);

    // two changes before one run: both parameters clean afterwards, both count
    param<float>(node, "a").setValue(4.0f);
    param<float>(node, "b").setValue(5.0f);
    // Asking for the generated region brings the dependents up to date and clears both dirty
    // flags. The following run finds nothing dirty, yet it has to give 4 + 5 = 9; handling only
    // one of the two changes would give another sum.
    node.generated();
    EXPECT_FALSE(node.parameter("a")->isDirtyNimbra());
    EXPECT_FALSE(node.parameter("b")->isDirtyNimbra());
    out = graph.run(kWorld);
    EXPECT_EQ(out.at(3, 4, 0), 9.0f);

    // the planning changes the input's pixel size without touching a parameter
    graph.source(0).setPixelSize(float2(2.0f, 2.0f));
    // At pixel size 2 the 37 x 23 pixels cover 74 x 46 world units, so the requested region
    // doubles with it. No parameter is dirty here, so the dependents have to react to the pixel
    // size alone.
    out = graph.run(BoundingRegion(0.0f, 0.0f, 74.0f, 46.0f));
    EXPECT_EQ(out.at(3, 4, 1), 2.0f) << "dependents kept the old pixel size";
}

TEST(KernelNodeCPU, RegionFunctionsMoveRegionsBothWaysAndDrivePlanning) {
    NimbraFilterCPU node(compileKernel(kShiftKernel));
    const BoundingRegion r(10.0f, 10.0f, 20.0f, 20.0f);
    // The kernel reads 3 to the left and 2 further along y, so the needed region is the request
    // moved by (-3, +2): 10 becomes 7 and 12, 20 becomes 17 and 22.
    EXPECT_EQ(node.needed(r, "src", {}).boundingRect(), BoundingRect(7.0f, 12.0f, 17.0f, 22.0f));
    // The opposite direction: a change in the input shows up in the output moved by (+3, -2).
    EXPECT_EQ(node.changed(r, "src", {}).boundingRect(), BoundingRect(13.0f, 8.0f, 23.0f, 18.0f));

    // the node reads its input moved: the output equals the pattern shifted
    CPUGraph<ControllerCPU> graph(node, IntegerRect(0, 0, 40, 40));
    const RegionImage out = graph.run(r);
    EXPECT_EQ(out.rect, IntegerRect(10, 10, 10, 10));
    // Output pixel (12, 15) comes from input pixel (12 - 3, 15 + 2) = (9, 17).
    EXPECT_EQ(out.at(12, 15, 1), pattern(9, 17, 1, 1));
    EXPECT_TRUE(regionsAgree([&](const BoundingRegion& roi) { return graph.run(roi); },
                             BoundingRegion(0.0f, 0.0f, 40.0f, 40.0f), r));
}

// The argument given to blurKernel is the margin its needed function adds. The good kernel asks
// for its radius, the bad one for nothing although it reads neighbouring pixels.
TEST(KernelNodeCPU, RegionCheckCatchesANeededThatIsTooSmall) {
    NimbraFilterCPU good(compileKernel(blurKernel("float(radius)")));
    NimbraFilterCPU bad(compileKernel(blurKernel("0.0")));
    // Lies well inside the image, so pixels beyond its border do exist. Missing them changes the
    // blur at the region's edge, which would not show if the region ended where the image does.
    const BoundingRegion roi(8.0f, 4.0f, 20.0f, 15.0f);
    CPUGraph<ControllerCPU> goodGraph(good, kDomain), badGraph(bad, kDomain);
    EXPECT_TRUE(regionsAgree([&](const BoundingRegion& r) { return goodGraph.run(r); }, kWorld, roi));
    EXPECT_FALSE(regionsAgree([&](const BoundingRegion& r) { return badGraph.run(r); }, kWorld, roi));
}

TEST(KernelNodeCPU, ThreadPoolGivesTheBytesOfOneThread) {
    // A blur is used because its pixels read rows that belong to neighbouring slices, so a wrong
    // slice border changes the result.
    NimbraFilterCPU single(compileKernel(blurKernel("float(radius)")));
    CPUGraph<ControllerCPU> reference(single, IntegerRect(0, 0, 61, 47));
    const RegionImage expected = reference.run(BoundingRegion(0.0f, 0.0f, 61.0f, 47.0f));
    // more slices than workers, fewer rows than threads, uneven splits
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        // Declared inside the loop, so the count is set anew for each round and goes back to 0 at
        // its end.
        PoolSize pool(threads);
        // 47 rows over 3 threads leave a remainder of 2, and 3 rows or 1 row are fewer than 8
        // threads. The second rectangle also starts away from the origin, at x 5 and y 10.
        for (const IntegerRect& rows : {IntegerRect(0, 0, 61, 47), IntegerRect(5, 10, 20, 3), IntegerRect(0, 0, 61, 1)}) {
            NimbraFilterCPU node(compileKernel(blurKernel("float(radius)")));
            CPUGraph<ThreadPoolControllerCPU> graph(node, IntegerRect(0, 0, 61, 47));
            // Turns origin and size into edges: the rectangle (5, 10, 20, 3) becomes the region
            // from (5, 10) to (25, 13).
            const RegionImage got = graph.run(BoundingRegion(float(rows.x()), float(rows.y()), float(rows.endX()), float(rows.endY())));
            ASSERT_EQ(got.rect, rows);
            for (int y = rows.y(); y < int(rows.endY()); ++y)
                for (int x = rows.x(); x < int(rows.endX()); ++x)
                    for (unsigned c = 0; c < 4; ++c)
                        ASSERT_EQ(got.at(x, y, c), expected.at(x, y, c)) << threads << " threads, pixel " << x << "," << y;
        }
    }
}

TEST(KernelNodeCPU, OutputKeepsTheInputPrecisionByDefault) {
    // One expectation: input format and precision hint go in, and the output format follows from
    // them together with the channels the kernel writes.
    struct Case {
        ImageCPU::tePixelFormat input;
        int hint;
        const char* kernel;
        ImageCPU::tePixelFormat output;
    };
    // With hint 4 the output keeps the input's component type and channel order. The kernel
    // decides whether there is an alpha channel: an RGBA32F input gives RGB32F through the RGB
    // kernel, and a BGR8 input gives BGRA8 through the scale kernel. Hints 0, 1 and 3 override the
    // input's precision.
    const Case cases[] = {
        {ImageCPU::PIXEL_FORMAT_RGBA32F, 4, kScaleKernel, ImageCPU::PIXEL_FORMAT_RGBA32F},
        {ImageCPU::PIXEL_FORMAT_RGBA16F, 4, kScaleKernel, ImageCPU::PIXEL_FORMAT_RGBA16F},
        {ImageCPU::PIXEL_FORMAT_RGBA16, 4, kScaleKernel, ImageCPU::PIXEL_FORMAT_RGBA16},
        {ImageCPU::PIXEL_FORMAT_RGBA8, 4, kScaleKernel, ImageCPU::PIXEL_FORMAT_RGBA8},
        {ImageCPU::PIXEL_FORMAT_BGRA8, 4, kScaleKernel, ImageCPU::PIXEL_FORMAT_BGRA8},
        {ImageCPU::PIXEL_FORMAT_RGBA32F, 4, kRGBKernel, ImageCPU::PIXEL_FORMAT_RGB32F},
        {ImageCPU::PIXEL_FORMAT_RGBA32F, 0, kScaleKernel, ImageCPU::PIXEL_FORMAT_RGBA8},
        {ImageCPU::PIXEL_FORMAT_RGBA8, 1, kScaleKernel, ImageCPU::PIXEL_FORMAT_RGBA16},
        {ImageCPU::PIXEL_FORMAT_RGBA8, 3, kRGBKernel, ImageCPU::PIXEL_FORMAT_RGB32F},
        {ImageCPU::PIXEL_FORMAT_BGR8, 2, kScaleKernel, ImageCPU::PIXEL_FORMAT_BGRA8},
    };
    for (const Case& c : cases) {
        NimbraFilterCPU node(compileKernel(c.kernel));
        node.outputPrecisionHintParameter().setValue(ImageFilter::teOutputPrecisionHint(c.hint));
        CPUGraph<ControllerCPU> graph(node, IntegerRect(0, 0, 4, 4), c.input);
        graph.run(BoundingRegion(0.0f, 0.0f, 4.0f, 4.0f));
        ASSERT_NE(graph.result(), nullptr);
        EXPECT_EQ(graph.result()->pixelFormat(), c.output) << "input " << c.input << ", hint " << c.hint;
    }
    // the values survive in half precision: 8 bits would round 0.3 * 2 to 153/255
    NimbraFilterCPU node(compileKernel(kScaleKernel));
    CPUGraph<ControllerCPU> graph(node, IntegerRect(0, 0, 2, 2), ImageCPU::PIXEL_FORMAT_RGBA16F);
    graph.run(BoundingRegion(0.0f, 0.0f, 2.0f, 2.0f));
    // The input pattern was itself stored in half precision, so the expected value is rounded
    // through half before it is doubled.
    EXPECT_NEAR(channelAt(*graph.result(), 1, 1, 0), float(half(pattern(1, 1, 0))) * 2.0f, 2e-3f);
}

TEST(KernelNodeCPU, ResetKernelRunsTheNewKernelAndItsDependents) {
    SwappableCPU node(compileKernel(kScaleKernel));
    // With the default left alone a mix-up might not show; at 3 the old kernel gives a factor of 3
    // and the new one 3 * 3 = 9.
    param<float>(node, "k").setValue(3.0f);
    CPUGraph<ControllerCPU> graph(node, IntegerRect(0, 0, 5, 5));
    RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 5.0f, 5.0f));
    EXPECT_NEAR(out.at(2, 2, 0), pattern(2, 2, 0) * 3.0f, 1e-6f);

    node.resetKernel(compileKernel(kScaleKernelSquared));
    // No parameter changed between the runs, so the swap itself has to make the node compute the
    // new kernel's dependents.
    out = graph.run(BoundingRegion(0.0f, 0.0f, 5.0f, 5.0f));
    EXPECT_NEAR(out.at(2, 2, 0), pattern(2, 2, 0) * 9.0f, 1e-5f) << "the old kernel ran";
    // connectors and parameter values stayed
    EXPECT_EQ(param<float>(node, "k").value(), 3.0f);
    EXPECT_EQ(node.numberOfImageInputs(), 1u);
}

TEST(KernelNodeCPU, KernelSwapsAreRefusedWhereTheyDoNotFit) {
    SwappableCPU node(compileKernel(kScaleKernel));
    // The two calls complement each other: setKernel() is only for a node without a kernel,
    // resetKernel() only for one that has it.
    EXPECT_EQ(messageOf<ParameterException>([&] { node.setKernel(compileKernel(kScaleKernel)); }),
              "Trying to set new kernel on valid NimbraFilterCPU");
    EmptyCPU empty;
    EXPECT_EQ(empty.name(), "EmptyCPU");
    EXPECT_EQ(messageOf<ParameterException>([&] { empty.resetKernel(compileKernel(kScaleKernel)); }),
              "Trying to reset kernel on invalid NimbraFilterCPU");
    empty.setKernel(compileKernel(kScaleKernel));
    // Taking its first kernel, the node also takes over the kernel's name and gets its connectors.
    EXPECT_EQ(empty.name(), "Scale");
    EXPECT_EQ(empty.numberOfImageInputs(), 1u);
}

TEST(KernelNodeCPU, EmitterRunsInsideEmitOnly) {
    // A controller whose wait (called by the node's run) looks at the node.
    struct Watching : ControllerCPU {
        // Set after the node is built, because the controller has to exist first. A null pointer
        // only skips the check in wait().
        const NimbraFilterCPUEmitter* node = nullptr;
        int readyInside = 0, waits = 0;
        // The node calls this in the middle of its run, which makes it a place to see the ready
        // state from inside emit().
        void wait() override {
            ++waits;
            if (node && node->isReady()) ++readyInside;
        }
    } controller;
    NimbraFilterCPUEmitter node(compileKernel(kGeneratorKernel));
    controller.node = &node;
    controller.addNode(&node);
    EXPECT_EQ(node.numberOfImageInputs(), 0u);
    EXPECT_FALSE(node.isReady());
    // No graph plans this node, so its compute region has to be set by hand. Here it is everything
    // the kernel generates, 40 x 30.
    node.computeRegionParameter().setValue(node.generated());
    node.emit();
    EXPECT_FALSE(node.isReady());
    EXPECT_GT(controller.waits, 0);
    // Each wait has to find the node ready, while it is not ready before and after emit(). The
    // check before this one rules out a pass with no waits at all.
    EXPECT_EQ(controller.readyInside, controller.waits);
    auto* out = dynamic_cast<Dravel::ConstOutput<ImageCPU>*>(node.imageOutput());
    ASSERT_TRUE(out && out->data());
    const ImageCPU& image = *out->data();
    EXPECT_EQ(image.domainOfDefinition(), IntegerRect(0, 0, 40, 30));
    // no input: base format 4, so the default output is 8-bit RGBA
    EXPECT_EQ(image.pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA8);
    // The kernel is sampled at pixel centres: pixel 20 has its centre at 20.5, which gives 0.205.
    // The tolerance is half an 8-bit step, the most that rounding can add.
    EXPECT_NEAR(channelAt(image, 20, 10, 0), 0.205f, 0.5f / 255.0f + 1e-6f);
    controller.removeNode(&node);
}

TEST(KernelNodeCPU, EmitterInAGraphAndAnEmptyRegion) {
    NimbraFilterCPUEmitter node(compileKernel(kGeneratorKernel));
    CPUGraph<ThreadPoolControllerCPU> graph(node, kDomain);
    RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 10.0f, 10.0f));
    EXPECT_EQ(out.rect, IntegerRect(0, 0, 10, 10));
    // outside what the kernel generates: an empty image, handed on
    out = graph.run(BoundingRegion(100.0f, 100.0f, 110.0f, 110.0f));
    ASSERT_NE(graph.result(), nullptr);
    EXPECT_TRUE(out.rect.isEmpty());
    EXPECT_TRUE(out.pixels.empty());
}

TEST(KernelNodeCPU, InfiniteComputeRegionIsRefused) {
    ControllerCPU controller;
    NimbraFilterCPUEmitter node(compileKernel(kGeneratorKernel));
    controller.addNode(&node);
    // An endless region has no pixel count, so no output image could be allocated for it.
    node.computeRegionParameter().setValue(BoundingRegion::everywhere());
    EXPECT_EQ(messageOf<InternalException>([&] { node.emit(); }), "outRect != BoundingRect::infinitePlane()");
    // The ready state must be withdrawn on the failing path as well, not only after a successful
    // emit().
    EXPECT_FALSE(node.isReady());
    controller.removeNode(&node);
}

namespace {

// Slices that throw or dawdle on demand; counts the slices that finished.
class FaultySlices : public NimbraFilterCPU {
public:
    using NimbraFilterCPU::NimbraFilterCPU;
    // Atomic because reProcess() runs on several threads at once.
    std::atomic<int> started{0}, finished{0};
    int throwInCall = -1; // 0: the controller's own slice
    std::chrono::milliseconds workerDelay{0};

    void reProcess() override {
        // The increment gives each slice its own number even when slices start together. Number 0
        // is treated as the controller's slice, so the counter has to be 0 when a run begins.
        const int call = started++;
        const bool onWorker = call > 0;
        // Only the workers are delayed, so the controller's own slice can end, or throw, while
        // they are still busy.
        if (onWorker && workerDelay.count()) std::this_thread::sleep_for(workerDelay);
        NimbraFilterCPU::reProcess();
        // Counted before the throw below, so a slice that fails on purpose still appears in
        // finished, with its pixels already written.
        ++finished;
        if (call == throwInCall) throw std::runtime_error("slice failure");
    }
};

} // namespace

TEST(KernelNodeCPU, WorkerSliceExceptionReachesTheCaller) {
    PoolSize pool(4);
    FaultySlices node(compileKernel(kScaleKernel));
    // Four threads give four slices, numbered 0 to 3.
    node.throwInCall = 3; // the last slice, on a worker
    CPUGraph<ThreadPoolControllerCPU> graph(node, IntegerRect(0, 0, 16, 40));
    EXPECT_THROW(graph.run(BoundingRegion(0.0f, 0.0f, 16.0f, 40.0f)), std::runtime_error);
    // the next run is clean
    node.throwInCall = -1;
    // The slice numbers come from this counter, so it has to start from 0 again for the second
    // run.
    node.started = 0;
    node.finished = 0;
    EXPECT_NO_THROW(graph.run(BoundingRegion(0.0f, 0.0f, 16.0f, 40.0f)));
}

TEST(KernelNodeCPU, OwnSliceExceptionStillWaitsForTheWorkers) {
    PoolSize pool(4);
    FaultySlices node(compileKernel(kScaleKernel));
    node.throwInCall = 0;
    // Long enough for the workers to be still asleep when the first slice throws. If the run did
    // not wait, finished would be read too early.
    node.workerDelay = std::chrono::milliseconds(60);
    CPUGraph<ThreadPoolControllerCPU> graph(node, IntegerRect(0, 0, 16, 40));
    EXPECT_THROW(graph.run(BoundingRegion(0.0f, 0.0f, 16.0f, 40.0f)), std::runtime_error);
    // every slice had finished writing before the run gave up the image
    EXPECT_EQ(node.finished.load(), 4);
    EXPECT_EQ(node.started.load(), 4);
}

TEST(KernelNodeCPU, OutputPixelsAreCountedInTheOutputPixelSize) {
    // A generator asked for pixels twice as large covers the same world area
    // with a quarter of the pixels.
    ControllerCPU controller;
    NimbraFilterCPUEmitter node(compileKernel(kGeneratorKernel));
    controller.addNode(&node);
    node.setOutputPixelSize(float2(2.0f, 2.0f));
    // Without a graph to plan the node, the new output pixel size has to be worked into the node
    // by this call before emitting.
    node.computePixelSizes();
    // The compute region stays in world units. At pixel size 2 its 40 x 30 units become 20 x 15
    // pixels, 300 instead of 1,200.
    node.computeRegionParameter().setValue(BoundingRegion(0.0f, 0.0f, 40.0f, 30.0f));
    node.emit();
    auto* out = dynamic_cast<Dravel::ConstOutput<ImageCPU>*>(node.imageOutput());
    ASSERT_TRUE(out && out->data());
    EXPECT_EQ(out->data()->domainOfDefinition(), IntegerRect(0, 0, 20, 15));
    EXPECT_EQ(out->data()->pixelSize(), float2(2.0f, 2.0f));
    // pixel (10, 5) has its centre at (21, 11)
    EXPECT_NEAR(channelAt(*out->data(), 10, 5, 0), 0.21f, 0.5f / 255.0f + 1e-6f);
    controller.removeNode(&node);
}
