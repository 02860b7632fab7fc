// The kernel facade: one kernel run for a host on the CPU, thread-pool and
// GPU modes with every adapter side, the run cycle's state rules, the host
// controls, and the faults mended on the way (reset, failed emit, thread
// count, destruction under the facade's own context).
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "FacadeTestSupport.h"
#include "dravel/connectors/Connector.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "nimbra_filters/BuiltInKernels.h"
#include "nimbra_filters/facade/NimbraGFacade.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"

using namespace QEL;
using namespace facadetest;

namespace {

// Drives a facade built around a small kernel the way a host would and compares the frames it
// returns with values worked out by hand. The fixture supplies the shared path: build a facade,
// load the host image, run the domain pass, then the region pass, then the frame, and read the
// output back. That order is binding, because each step checks the state left by the one before.
// Images are handed over by pointer, so a host buffer has to live as long as frames are run from
// it. The later tests disturb one step at a time and check that the following frame is still
// right.
typedef NimbraGFacade F;

// The kernel treats its channels differently on purpose: the first is scaled by gain, the middle
// two pass through, the last is halved. A swapped or shifted channel therefore changes the result
// instead of going unnoticed.
const char* const kShade = R"(<languageVersion : 1.0;>
kernel Shade
<
    namespace : "QEL Test";
    vendor : "Morvane";
    version : 1;
>
{
    input image4 src;
    output pixel4 dst;

    parameter float gain
    <
        minValue : 0.0;
        maxValue : 4.0;
        defaultValue : 1.0;
    >;

    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
        dst = float4(s.r * gain, s.g, s.b, s.a * 0.5);
    }
}
)";

// What Shade gives the host: inside the graph the host's channels are
// shifted by one place, (a, r, g, b), so "r" is the host's alpha.
std::vector<float> shadeExpected(const HostImage& host, float gain) {
    // Traced through the shift: the kernel sees s = (a, r, g, b) and writes (a * gain, r, g, b *
    // 0.5). Shifted back, the host gets (r, g, b * 0.5, a * gain). With gain 2, a host pixel (0.1,
    // 0.2, 0.4, 0.3) comes back as (0.1, 0.2, 0.2, 0.6).
    std::vector<float> out(host.pixels.size());
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i + 0] = host.pixels[i + 0];
        out[i + 1] = host.pixels[i + 1];
        out[i + 2] = host.pixels[i + 2] * 0.5f;
        out[i + 3] = host.pixels[i + 3] * gain;
    }
    return out;
}

// One row of the mode test: how the graph runs, and on which side the host hands over and collects
// its images.
struct Modes {
    F::teGraphFacadeMode mode;
    F::teInputAdapterMode input;
    F::teOutputAdapterMode output;
};

// Builds the test name from the three settings. Names have to be unique within the suite, so a new
// row must differ from the others in at least one of them.
std::string modesName(const ::testing::TestParamInfo<Modes>& info) {
    std::ostringstream os;
    os << info.param.mode << "_" << (info.param.input ? "GPUIn" : "CPUIn") << "_" << (info.param.output ? "GPUOut" : "CPUOut");
    std::string s = os.str();
    // GoogleTest accepts only letters, digits and underscores in parameterised test names, so a
    // dash in the printed mode has to be replaced.
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

class KernelFacade : public FacadeLibraries {
protected:
    // Compiles afresh on each call, so two facades made in one test do not share a kernel object.
    boost::shared_ptr<Tansic::Kernel> shade() { return nodetest::compileKernel(kShade); }

    // Builds a facade around Shade, with CPU adapters unless told otherwise. State 0 means idle
    // with no construction error. The check is an EXPECT, so a failed build is reported but the
    // test carries on with the facade it got.
    std::unique_ptr<F> make(F::teGraphFacadeMode mode, F::teInputAdapterMode in = F::TN_CPU_INPUT_ADAPTER_MODE,
                            F::teOutputAdapterMode out = F::TN_CPU_OUTPUT_ADAPTER_MODE) {
        auto f = std::make_unique<F>(shade(), &context(), mode, in, out);
        EXPECT_EQ(f->getState(), 0);
        return f;
    }

    // One whole frame; the host's buffer must outlive the frame.
    std::vector<float> frame(F& f, const HostImage& host, bool gpuOut = false) {
        // With a pixel size of 1 x 1, world units and pixels coincide, which is why the region
        // pass below can use the image's width and height directly.
        f.input("src").load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
        // This pass comes first because propagateROIs() refuses to run without it. It is also the
        // step that carries the facade's parameter values to the nodes, so values set before
        // frame() take effect in this frame.
        f.propagateDODs();
        f.propagateROIs(BoundingRegion(0.0f, 0.0f, float(host.width), float(host.height)));
        f.processFrame();
        // The processing flag must be gone while both pass flags stay set, so that the host may
        // call processFrame() again without repeating the passes.
        EXPECT_EQ(int(f.getState()), F::STATE_DOD_DONE | F::STATE_ROI_DONE);
        if (gpuOut) return rgba(*f.output("dst").getImageGPU());
        return rgba(*f.output("dst").getImageCPU());
    }

    // The Shade node of the pipeline: upstream of the sink, the first node
    // that has a "gain" parameter.
    static Dravel::Parameter<float>* gainOf(F& f) {
        // Follows only the first input of each node, which is enough for a one-input kernel. The
        // walk ends with null when a node has no inputs or its first input is unconnected.
        Dravel::Node* node = f.pSink();
        while (node) {
            if (auto* p = dynamic_cast<Dravel::Parameter<float>*>(node->parameter("gain"))) return p;
            // The input count is tested first so that input 0 is not asked for on a node without
            // inputs.
            if (node->numberOfInputs() == 0 || !node->input(std::size_t(0))->connectedOutput()) return nullptr;
            node = node->input(std::size_t(0))->connectedOutput()->node();
        }
        return nullptr;
    }
};

class KernelFacadeModes : public KernelFacade, public ::testing::WithParamInterface<Modes> {};

TEST_P(KernelFacadeModes, RunsTheKernelForTheHost) {
    const Modes m = GetParam();
    auto f = make(m.mode, m.input, m.output);
    const HostImage host(9, 6);
    f->setParameter("gain", 2.0f);
    // The thread-pool mode falls back to CPU adapters even when GPU ones are asked for, so its
    // result is read through getImageCPU(). The tolerance of 4e-3 is just over one 8-bit step
    // (1/255, about 0.0039).
    expectNear(frame(*f, host, f->outputs().size() == 1 && m.output && m.mode != F::CPU_MODE_MULTITHREAD),
               shadeExpected(host, 2.0f), 4e-3f, "first frame");
    // A second frame straight after: the passes still hold.
    f->processFrame();
    // The host image is still in scope here, so the pointer loaded by frame() remains valid for
    // this second run.
    EXPECT_EQ(int(f->getState()), 12);
}

// The rows are chosen combinations, not the full product: GPU mode runs with both adapters on the
// CPU or both on the GPU, while CPU mode also runs with just one side on the GPU.
INSTANTIATE_TEST_SUITE_P(
    AllModes, KernelFacadeModes,
    ::testing::Values(Modes{F::CPU_MODE, F::TN_CPU_INPUT_ADAPTER_MODE, F::TN_CPU_OUTPUT_ADAPTER_MODE},
                      Modes{F::CPU_MODE_MULTITHREAD, F::TN_CPU_INPUT_ADAPTER_MODE, F::TN_CPU_OUTPUT_ADAPTER_MODE},
                      Modes{F::GPU_MODE, F::TN_CPU_INPUT_ADAPTER_MODE, F::TN_CPU_OUTPUT_ADAPTER_MODE},
                      Modes{F::GPU_MODE, F::TN_GPU_INPUT_ADAPTER_MODE, F::TN_GPU_OUTPUT_ADAPTER_MODE},
                      Modes{F::CPU_MODE, F::TN_GPU_INPUT_ADAPTER_MODE, F::TN_CPU_OUTPUT_ADAPTER_MODE},
                      Modes{F::CPU_MODE, F::TN_CPU_INPUT_ADAPTER_MODE, F::TN_GPU_OUTPUT_ADAPTER_MODE},
                      // GPU adapter sides fall back to CPU ones here.
                      Modes{F::CPU_MODE_MULTITHREAD, F::TN_GPU_INPUT_ADAPTER_MODE, F::TN_GPU_OUTPUT_ADAPTER_MODE}),
    modesName);

// The host addresses everything by the names written in the kernel. Asking for an unknown name
// throws, with a different exception type for channelCount() than for input() and output().
TEST_F(KernelFacade, NamesItsPartsAfterTheKernel) {
    auto f = make(F::CPU_MODE);
    EXPECT_EQ(f->inputs().size(), 1u);
    EXPECT_EQ(f->outputs().size(), 1u);
    EXPECT_NE(f->parameters().getParameter("gain"), nullptr);
    EXPECT_EQ(f->channelCount("dst"), 4);
    EXPECT_EQ(f->channelCount("src"), 4);
    EXPECT_EQ(nodetest::messageOf<ParameterException>([&] { f->channelCount("nope"); }),
              "imageName unknown in graph in NimbraGFacade::channelCount");
    EXPECT_EQ(f->orderedParameters(), std::vector<std::string>{"gain"});
    EXPECT_NE(f->pKernel(), nullptr);
    // The facade was built from a kernel directly, so there is no graph to return.
    EXPECT_EQ(f->pGraph(), nullptr);
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->input("other"); }), "input not found");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->output("other"); }), "output not found");

    // An invalid kernel makes the constructor throw. This differs from a valid kernel the card
    // cannot run, which leaves a facade in the construction error state.
    auto invalid = Tansic::KernelFrontEndCompiler("kernel Broken {", {}, Tansic::Definitions()).kernel();
    EXPECT_EQ(nodetest::messageOf<ParameterException>(
                  [&] { F(invalid, &context(), F::CPU_MODE, F::TN_CPU_INPUT_ADAPTER_MODE, F::TN_CPU_OUTPUT_ADAPTER_MODE); }),
              "kernel->isValid()");
}

// This graphics driver (the software rasteriser) ends a shader's loops
// after 65,535 rounds: a kernel counting 70,000 is refused on the GPU
// before its frame where the count follows from a parameter, and its frame
// fails saying how many pixels were cut where the count is known only as
// the loop runs; the CPU modes count all, and a count of 1,000 runs alike
// everywhere.
TEST_F(KernelFacade, LoopsPastTheDriversLimitAreRefusedOnTheGPU) {
    // Both refusals share this text; the one raised after the loops have run adds the pixel count.
    // All 54 pixels of the 9 x 6 image run the same loop, so all of them are cut.
    const std::string limit = "this graphics driver stops loops after 65,535 iterations: run it on the CPU";
    // The two loops count to the same n. In the for loop the number of rounds can be worked out
    // from the parameter alone; in the while loop it depends on c, which the body changes.
    struct Case {
        const char* name;
        const char* loop;
        std::string refusal; // on the GPU, for 70,000
    } cases[] = {
        {"a count the frame knows", "for (int i = 0; i < n; ++i) c += 1.0;", limit},
        {"a count known as it runs", "while (c < float(n)) c += 1.0;", limit + " (the loops of 54 pixels were cut)"},
    };
    for (const Case& k : cases)
        for (F::teGraphFacadeMode mode : {F::CPU_MODE, F::CPU_MODE_MULTITHREAD, F::GPU_MODE}) {
            std::ostringstream trace;
            trace << k.name << ", " << mode;
            SCOPED_TRACE(trace.str());
            // The kernel writes the count, scaled down, to all four channels, so the channel shift
            // between host and graph does not affect the expected value.
            const std::string text = std::string(R"(<languageVersion : 1.0;>
kernel Count < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter int n;
    void evaluatePixel()
    {
        float c = 0.0;
        )") + k.loop + R"(
        float v = c / 100000.0;
        dst = float4(v, v, v, v);
    }
})";
            // Built directly, because make() compiles Shade.
            F f(nodetest::compileKernel(text), &context(), mode, F::TN_CPU_INPUT_ADAPTER_MODE,
                F::TN_CPU_OUTPUT_ADAPTER_MODE);
            ASSERT_EQ(f.getState(), 0);
            const HostImage host(9, 6);
            // The refused count runs first on the same facade, so the run with 1,000 also shows
            // that a refusal does not spoil the next frame.
            for (int n : {70000, 1000}) {
                f.setParameter("n", n);
                std::string refusal;
                std::vector<float> out;
                // The exception may come from any step inside frame(). When it does, out stays
                // empty and only the message is compared.
                try {
                    out = frame(f, host);
                } catch (const ResourceException& e) {
                    refusal = e.what();
                }
                if (mode == F::GPU_MODE && n == 70000) {
                    EXPECT_EQ(refusal, k.refusal);
                } else {
                    EXPECT_EQ(refusal, "");
                    // For 70,000 the expected value is 0.7 and for 1,000 it is 0.01. A float
                    // counts whole numbers exactly up to 2^24, so adding 1.0 that often loses
                    // nothing.
                    expectNear(out, std::vector<float>(host.pixels.size(), float(n) / 100000.0f), 4e-3f,
                               std::to_string(n));
                }
            }
        }
}

TEST_F(KernelFacade, StateRulesOrderThePasses) {
    auto f = make(F::CPU_MODE);
    // The message is the text of the failed condition, so rewording the check in the facade
    // changes what this test sees.
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->propagateROIs(BoundingRegion(0, 0, 1, 1)); }),
              "getState() & STATE_DOD_DONE");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->processFrame(); }),
              "(getState() & STATE_DOD_DONE) && (getState() & STATE_ROI_DONE)");
    // The printed form has two shapes: a single word when no flag is set, and otherwise the flag
    // names, each followed by a space, which explains the trailing blank below.
    std::ostringstream idle, done;
    idle << f->getState();
    EXPECT_EQ(idle.str(), "idle");
    const HostImage host(3, 2);
    frame(*f, host);
    done << f->getState();
    EXPECT_EQ(done.str(), "STATE_DOD_DONE STATE_ROI_DONE ");
    // After reset() both pass flags are gone, so the host has to run the domain and region passes
    // again before another frame.
    f->reset();
    EXPECT_EQ(int(f->getState()), 0);
}

TEST_F(KernelFacade, ParametersReachTheNodesAtTheNextDomainPass) {
    auto f = make(F::CPU_MODE);
    const HostImage host(4, 4);
    frame(*f, host);
    // Points at the node's own parameter, not at the facade's copy, so the test can see when a
    // value travels from one to the other.
    Dravel::Parameter<float>* gain = gainOf(*f);
    ASSERT_NE(gain, nullptr);
    f->setParameter("gain", 3.0f);
    EXPECT_EQ(gain->value(), 1.0f);
    // Running a frame without a new domain pass keeps the old value, so a frame uses the
    // parameters its regions were planned with.
    f->processFrame();
    EXPECT_EQ(gain->value(), 1.0f);
    f->propagateDODs();
    EXPECT_EQ(gain->value(), 3.0f);

    // The literal 3 is an int while gain is a float, and the value is not converted. An unknown
    // name and a wrong type fail with different messages, p1 and p2.
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->setParameter("gain", 3); }), "p2");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->setParameter("none", 3.0f); }), "p1");
    EXPECT_EQ(nodetest::messageOf<InternalException>(
                  [&] { f->setParameter("none", f->parameters().getParameter("gain")); }),
              "p1");
}

// reset() puts the nodes back to their defaults too: the next frame runs
// with defaults everywhere, not with the node values of the last frame.
TEST_F(KernelFacade, ResetReturnsNodeParametersToTheirDefaults) {
    auto f = make(F::CPU_MODE);
    const HostImage host(4, 3);
    f->setParameter("gain", 3.0f);
    frame(*f, host);
    // Confirms that 3 really reached the node; otherwise the check after reset() would pass
    // without proving anything.
    ASSERT_EQ(gainOf(*f)->value(), 3.0f);
    f->reset();
    EXPECT_EQ(gainOf(*f)->value(), 1.0f);
    // The facade's parameter and the node's are separate objects, and both have to return to 1. If
    // only the node were reset, the next domain pass would push the old 3 back into it.
    auto facadeGain = boost::dynamic_pointer_cast<Dravel::Parameter<float>>(f->parameters().getParameter("gain"));
    EXPECT_EQ(facadeGain->value(), 1.0f);
    expectNear(frame(*f, host), shadeExpected(host, 1.0f), 1e-5f, "frame after reset");
}

// A source that cannot emit leaves the facade runnable again once the host
// repeats the passes, instead of refusing every later call.
TEST_F(KernelFacade, FailedEmitDoesNotLeaveTheStateAtProcessing) {
    auto f = make(F::CPU_MODE);
    const HostImage host(4, 3);
    // This good frame leaves both passes done, so the processFrame() below gets past the state
    // check and fails in the emit itself.
    frame(*f, host);
    // A source without controller cannot ask to run: its emit throws.
    ImageFilter* source = f->input("src").inputNode();
    // Kept before the removal, because the source is put back into this same controller
    // afterwards.
    Dravel::AbstractController* controller = source->controller();
    controller->removeNode(source);
    EXPECT_THROW(f->processFrame(), InternalException);
    // If the processing flag stayed set after the exception, the facade would go on looking busy
    // to later calls.
    EXPECT_EQ(f->getState() & F::STATE_PROCESSING, 0);
    controller->addNode(source);
    expectNear(frame(*f, host), shadeExpected(host, 1.0f), 1e-5f, "frame after the failed one");
}

TEST_F(KernelFacade, ThreadCountBelongsToOneFacade) {
    auto a = make(F::CPU_MODE_MULTITHREAD);
    auto b = make(F::CPU_MODE_MULTITHREAD);
    // The pool's global count is recorded because changing one facade must alter neither it nor
    // the other facade.
    const unsigned pool = Dravel::ThreadPoolController::numberOfThreads();
    const unsigned before = b->getNumberOfThreads();
    EXPECT_TRUE(a->setNumberOfThreads(before + 3));
    EXPECT_EQ(a->getNumberOfThreads(), before + 3);
    EXPECT_EQ(b->getNumberOfThreads(), before);
    EXPECT_EQ(Dravel::ThreadPoolController::numberOfThreads(), pool);
    // The height of 37 is prime, so no slice count from 2 to 36 divides the rows evenly; the
    // slices differ in height and have to join up without gaps.
    const HostImage host(5, 37);
    expectNear(frame(*a, host), shadeExpected(host, 1.0f), 1e-5f, "sliced by the facade's count");
    EXPECT_TRUE(a->setNumberOfThreads(1));
    expectNear(frame(*a, host), shadeExpected(host, 1.0f), 1e-5f, "one slice");

    auto gpu = make(F::GPU_MODE);
    // A GPU facade has no thread-pool controller to ask, so both the setter and the getter throw.
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { gpu->setNumberOfThreads(2); }), "controller");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { gpu->getNumberOfThreads(); }), "controller");
}

// Counts the reports it gets, whichever node they come from.
struct CountingCallback : Dravel::ProcessingCallback {
    int count = 0;
    void nodeProcessed(Dravel::Node&) override { ++count; }
};

TEST_F(KernelFacade, HostControlsReachTheControllerAndItsNodes) {
    auto f = make(F::CPU_MODE);
    const HostImage host(4, 4);
    CountingCallback callback;
    f->registerProcessingCallback(&callback);
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->registerProcessingCallback(nullptr); }), "ret");
    frame(*f, host);
    EXPECT_GT(callback.count, 0);
    // The facade holds the callback by pointer, and callback is destroyed before f at the end of
    // the test, so it has to be removed while it still exists.
    f->removeProcessingCallback(&callback);
    const int seen = callback.count;
    frame(*f, host);
    EXPECT_EQ(callback.count, seen);

    f->setPrecisionHint(ImageFilter::teOutputPrecisionHint(3));
    // The hint is read at both ends of the pipeline, which shows that it reached more than the
    // output node.
    EXPECT_EQ(int(f->input("src").outputPrecisionHintParameter().value()), 3);
    EXPECT_EQ(int(f->pSink()->outputPrecisionHintParameter().value()), 3);

    // The output side and the node feeding it take the pixel size.
    f->setOutputPixelSize(float2(2.0f, 2.0f));
    EXPECT_EQ(f->pSink()->outputPixelSize(), float2(2.0f, 2.0f));

    std::ostringstream dump;
    dump << *f;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the dump begins with the header.
    EXPECT_EQ(dump.str().rfind("Start NimbraGFacade ---------------------------\n", 0), 0u);
    EXPECT_NE(dump.str().find("Graphic mode : CPU_MODE\n"), std::string::npos);
    EXPECT_NE(dump.str().find("Not built from a graph\n"), std::string::npos);
    EXPECT_NE(dump.str().find("End NimbraGFacade ---------------------------\n"), std::string::npos);
}

// A permutation node that notes which context is current when it goes.
class ContextProbe : public NimbraFilterGPU {
public:
    ContextProbe(boost::shared_ptr<Tansic::Kernel> k, OGL::NativeContext* seen)
        : NimbraFilterGPU(k), seen_(seen) {}
    // A derived destructor runs before its base's, so the context noted here is the one in force
    // as NimbraFilterGPU starts its own teardown.
    ~ContextProbe() override { *seen_ = OGL::NativeContext::current(); }

private:
    // Not owned. The target has to outlive the node, since it is written in the destructor.
    OGL::NativeContext* seen_;
};

struct ProbeFactory : Dravel::NodeFactory {
    boost::shared_ptr<Tansic::Kernel> kernel;
    OGL::NativeContext* seen;
    // Ignores the requested target and makes a GPU node each time, so this factory suits only GPU
    // facades. The nodes share one compiled kernel and report to the same variable.
    Dravel::Node* create(Dravel::NodeTargetType) override { return new ContextProbe(kernel, seen); }
};

TEST_F(KernelFacade, DestructionRunsUnderTheFacadesOwnContext) {
    // The probe needs the library's real swizzle kernel so that it can take the permutation's
    // place in a working pipeline.
    std::string swizzleText;
    for (const NimbraFilters::BuiltInKernel& k : NimbraFilters::builtInKernels())
        if (std::string(k.name) == "LinearChannelSwizzle") swizzleText = k.text;
    ASSERT_FALSE(swizzleText.empty());
    // Static because the factory stays registered after this test. A node made from it later still
    // writes through the pointer, which must not refer to a dead stack variable.
    static OGL::NativeContext seen;
    seen = OGL::NativeContext();
    auto* factory = new ProbeFactory;
    factory->kernel = nodetest::compileKernel(swizzleText);
    factory->seen = &seen;
    // Registered later, it shadows the library's permutation.
    Dravel::NodeLibrarian::Instance().add(factory, new Dravel::NodeMetaData("Probe", "QEL Test", "Morvane", 1, "",
                                                                            "MRVN LinearColorTransformTN"));
    // Created after the registration, so the permutation found while building the pipeline is the
    // probe.
    auto f = make(F::GPU_MODE);
    const HostImage host(4, 4);
    frame(*f, host);

    OGL::ContextOffscreen other; // shares nothing with the facade
    other.makeCurrent();
    // This is the reset of unique_ptr, which destroys the facade, not the facade's own reset().
    // The foreign context is current at this moment.
    f.reset();
    // A null value would mean that no probe was destroyed or that no context was current when it
    // was. The next checks make sure it was not the foreign one and that the caller's context is
    // current again.
    EXPECT_FALSE(seen.isNull());
    EXPECT_FALSE(seen.sameContext(other.native()));
    EXPECT_TRUE(other.isCurrent());
    // Leaves the fixture's context current before other goes out of scope.
    context().makeCurrent();
}

} // namespace

namespace {

// A kernel summing `inputs` images.
std::string manyInputs(int inputs) {
    std::string text = "<languageVersion : 1.0;>\nkernel Many\n<\n    namespace : \"QEL Test\";\n"
                       "    vendor : \"Morvane\";\n    version : 1;\n>\n{\n";
    // The names src0, src1 and so on have to match those the test uses when it loads the images.
    for (int i = 0; i < inputs; ++i) text += "    input image4 src" + std::to_string(i) + ";\n";
    text += "    output pixel4 dst;\n    void evaluatePixel()\n    {\n        float4 sum = float4(0.0, 0.0, 0.0, 0.0);\n";
    // Every declared input is also sampled, so each of them counts in the sum and a lost one
    // shows.
    for (int i = 0; i < inputs; ++i) text += "        sum += sampleNearest(src" + std::to_string(i) + ", outCoord());\n";
    text += "        dst = sum;\n    }\n}\n";
    return text;
}

} // namespace

// A kernel with more image inputs than the card has texture units for its
// shader is refused when the GPU facade is built, saying so; at the limit it
// runs, and the CPU modes take any count.
TEST_F(KernelFacade, RefusesOnTheGPUAKernelWithMoreInputsThanTextureUnits) {
    // The query needs a current context. Starting from 0 lets the check below catch a query that
    // wrote nothing.
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    ASSERT_GT(units, 0);
    struct Case {
        int inputs;
        F::teGraphFacadeMode mode;
        bool refused;
    } cases[] = {
        {units, F::GPU_MODE, false},
        {units + 1, F::GPU_MODE, true},
        {2 * units, F::GPU_MODE, true},
        {units + 1, F::CPU_MODE, false},
        {units + 1, F::CPU_MODE_MULTITHREAD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << " inputs, mode " << c.mode);
        boost::shared_ptr<Tansic::Kernel> kernel = nodetest::compileKernel(manyInputs(c.inputs));
        ASSERT_TRUE(kernel && kernel->isValid());
        F f(kernel, &context(), c.mode, F::TN_CPU_INPUT_ADAPTER_MODE, F::TN_CPU_OUTPUT_ADAPTER_MODE);
        if (c.refused) {
            // This refusal is reported through the state and one error entry, not by an exception,
            // so a host has to check the state after construction.
            EXPECT_EQ(f.getState(), F::STATE_CONSTRUCTION_ERROR);
            ASSERT_EQ(f.errorsAndWarnings().size(), 1u);
            EXPECT_EQ(f.errorsAndWarnings()[0].text(),
                      "kernel \"Many\" has " + std::to_string(c.inputs) + " image inputs, more than the " +
                          std::to_string(units) + " textures this graphics card reads at once: run it in a CPU mode");
            continue;
        }
        ASSERT_EQ(f.getState(), 0) << (f.errorsAndWarnings().empty() ? "" : f.errorsAndWarnings()[0].text());
        // one frame of 2 x 2 pixels, every input 0.01: the sum of them all
        HostImage host(2, 2);
        std::fill(host.pixels.begin(), host.pixels.end(), 0.01f);
        // All inputs read the same buffer, which is enough because only the number of them matters
        // for the sum.
        for (int i = 0; i < c.inputs; ++i)
            f.input("src" + std::to_string(i))
                .load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
        f.propagateDODs();
        f.propagateROIs(BoundingRegion(0.0f, 0.0f, 2.0f, 2.0f));
        ASSERT_NO_THROW(f.processFrame());
        const std::vector<float> out = rgba(*f.output("dst").getImageCPU());
        ASSERT_EQ(out.size(), 16u);
        // With 17 inputs the sum is 0.17. A missing input would put it off by 0.01, a hundred
        // times the tolerance.
        EXPECT_NEAR(out[0], 0.01f * float(c.inputs), 1e-4f);
    }
    context().makeCurrent();
}
