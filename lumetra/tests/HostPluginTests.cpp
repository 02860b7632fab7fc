// Host plug-ins: a test host with its own context and textures drives the
// filter-stack facades and the display pipe, which run on a context sharing
// the host's objects.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "clx/CLX.h"
#include "dravel/Library.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/connectors/Connector.h"
#include "dravel/controllers/AbstractController.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/Library.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/CLXFilterGPU.h"
#include "lumetra/filters/DisplayFiltersGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/kavrin/KVBlitPipe.h"
#include "lumetra/kavrin/KVFilterStackFacade.h"
#include "lumetra/kavrin/KVTextureNodes.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/ternio/TNFilterStackFacade.h"
#include "lumetra/yol/YOLClient.h"
#include "pellor/ImageGPU.h"
#include "qel_core/Exceptions.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "qel_ogl/Texture.h"
#include "yol/YOL.h"

#include "GPUTestSupport.h"

using namespace QEL;
using gputest::expectThrowWith;

namespace {

// Packs four characters into one number, the first in the highest byte: "sRGB" becomes 0x73524742.
// The cast through uint8_t keeps a negative char from spreading its sign into the higher bytes.
// The string must have at least four characters.
constexpr CLX_ProfileCode code(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// A host program: YOL and the colour engine started, lumetra started on the
// host's library context, and the host's drawing context sharing with it.
class HostPlugin : public ::testing::Test {
protected:
    // The order matters. The lookup function from YOLStartup is needed by CLX, the YOL client and
    // SetYOLGetAddressProc; the library context must exist before lumetra is started on it, and
    // the host's context comes last because it shares with the library's. The host's context is
    // left current, which is how a plug-in call finds it.
    void SetUp() override {
        yol_ = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        ASSERT_NE(yol_, nullptr);
        ASSERT_EQ(CLXStartup(yol_, 0), 0);
        ASSERT_EQ(YOL_T_NMT::InitializeClient(yol_), 1);
        SetYOLGetAddressProc(yol_);
        library_ = std::make_unique<OGL::ContextOffscreen>();
        library_->makeCurrent();
        OGL::Library::initializeExtensionator(library_.get());
        Dravel::Library::initialize();
        Lumetra::Library::initialize(library_.get(), VideoMemory::Configuration());
        host_ = std::make_unique<OGL::ContextOffscreen>(library_.get());
        host_->makeCurrent();
    }
    void TearDown() override {
        host_->makeCurrent();
        // The release function is looked up through yol_, so this has to come before CLXShutdown
        // and YOLShutdown.
        for (CLXTransform t : transforms_) proc<CLX_UnReferenceTransformProc2>("UnReferenceTransform")(t);
        OGL::Context::releaseCurrent();
        Lumetra::Library::terminate();
        Dravel::Library::terminate();
        OGL::Library::terminateExtensionator();
        YOL_T_NMT::TerminateClient();
        SetYOLGetAddressProc(nullptr);
        // Neither context may be current when the two are deleted, whatever the steps above left
        // behind.
        OGL::Context::releaseCurrent();
        host_.reset();
        library_.reset();
        CLXShutdown();
        YOLShutdown();
    }

    // Looks up a CLX function by name and derives the type name from the selector:
    // "MakeColorTransform" asks for "CLX_MakeColorTransformProc2". The result is cast without a
    // check, so T must be the pointer type of that same name.
    template <class T>
    T proc(const char* selector) const {
        const std::string type = std::string("CLX_") + selector + "Proc2";
        return reinterpret_cast<T>(yol_("CLXInterface2", selector, type.c_str()));
    }
    // The two profiles are given back as soon as the transform is made. The transform is recorded
    // in transforms_ and given back in TearDown, so a test only borrows it and must not release
    // it.
    CLXTransform transform(const char* from, const char* to) {
        CLXProfile a = nullptr, b = nullptr;
        proc<CLX_ProfileFromCodeProc2>("ProfileFromCode")(&a, code(from));
        proc<CLX_ProfileFromCodeProc2>("ProfileFromCode")(&b, code(to));
        CLXTransform t = nullptr;
        proc<CLX_MakeColorTransformProc2>("MakeColorTransform")(&t, a, b, 1, nullptr);
        proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(a);
        proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile")(b);
        transforms_.push_back(t);
        return t;
    }

    YOLGetAddressProc yol_ = nullptr;
    // The host's context was made sharing with the library's, so TearDown resets host_ first.
    std::unique_ptr<OGL::ContextOffscreen> library_, host_;
    std::vector<CLXTransform> transforms_;
};

// Premultiplied RGBA test pattern with alpha from 0 to 1 and colours above 1.
std::vector<float> pattern(unsigned w, unsigned h) {
    std::vector<float> px(std::size_t(w) * h * 4);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            float* p = &px[(std::size_t(y) * w + x) * 4];
            // Alpha runs through 0, 0.25, 0.5, 0.75 and 1 along each row and column. The colours
            // are multiplied by it, so a texel with alpha 0 is zero in all channels. At x = 9, y =
            // 0 alpha is 1 and red is 1.9; a pattern 4 texels wide stays below 1.
            const float a = float((x + y) % 5) / 4.f;
            p[0] = a * (0.1f + 0.2f * float(x));
            p[1] = a * (0.05f * float(y));
            p[2] = a * 0.5f;
            p[3] = a;
        }
    return px;
}

// Reads the texels as RGBA floats at the texture's own size, so textures of either target can be
// compared element by element.
template <class Texture>
std::vector<float> readBack(const Texture& texture) {
    std::vector<float> px(std::size_t(texture.width()) * texture.height() * 4);
    GLint previous = 0;
    // Each target has its own binding point. With the wrong query, the binding restored at the end
    // would not be the one replaced here.
    const GLenum binding = texture.target() == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_RECTANGLE;
    glGetIntegerv(binding, &previous);
    glBindTexture(texture.target(), texture.objectID());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(texture.target(), 0, GL_RGBA, GL_FLOAT, px.data());
    glBindTexture(texture.target(), GLuint(previous));
    return px;
}

// Makes a 32-bit float texture, so the pattern is stored without rounding and can be compared
// exactly later. Null pixels fill it with zeros, which makes texels that were never drawn
// recognisable.
template <class Texture>
std::unique_ptr<Texture> hostTexture(unsigned w, unsigned h, const std::vector<float>* pixels) {
    auto t = std::make_unique<Texture>(OGL::Texture::IF_RGBA32F, w, h);
    std::vector<float> zero(std::size_t(w) * h * 4, 0.f);
    // The 2D form takes a mip level as its first argument, while the rectangle form has none. With
    // if constexpr, only the call that fits the texture type is instantiated.
    if constexpr (std::is_same_v<Texture, OGL::Texture2D>)
        t->subImage(0, 0, 0, w, h, OGL::Texture::FORMAT_RGBA, OGL::Texture::TYPE_FLOAT,
                    pixels ? pixels->data() : zero.data());
    else
        t->subImage(0, 0, w, h, OGL::Texture::FORMAT_RGBA, OGL::Texture::TYPE_FLOAT,
                    pixels ? pixels->data() : zero.data());
    return t;
}

// Returns the largest difference between two elements. Different sizes are recorded as a failure,
// and then only the common part is compared, so no read passes the end of the shorter vector.
float worst(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float d = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// The GL state a host keeps across a plug-in call.
struct HostState {
    GLint texture2D = 0, textureRect = 0, activeUnit = 0, framebuffer = 0, viewport[4] = {};
    // GL keeps texture bindings per unit, so the two read here belong to the unit active at this
    // moment. That is why the active unit is part of the snapshot.
    static HostState read() {
        HostState s;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture2D);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &s.textureRect);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeUnit);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        return s;
    }
    void expectEqual(const HostState& o) const {
        EXPECT_EQ(texture2D, o.texture2D);
        EXPECT_EQ(textureRect, o.textureRect);
        EXPECT_EQ(activeUnit, o.activeUnit);
        EXPECT_EQ(framebuffer, o.framebuffer);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], o.viewport[i]);
    }
};

// Records the nodes a controller ran, in order.
struct Recorder : Dravel::ProcessingCallback {
    // Only pointers are kept, so they may be followed only while the nodes live.
    std::vector<Dravel::Node*> nodes;
    void nodeProcessed(Dravel::Node& node) override { nodes.push_back(&node); }
};

// Checkerboard then tone mapping through an ordinary graph on the library
// context: what the pipe must match.
std::vector<float> ordinaryGraph(OGL::Context& context, const std::vector<float>& pixels, unsigned w, unsigned h) {
    // Gives the caller's context back on return, since the graph runs with the library's context
    // current.
    OGL::ScopedContextWrapper restore;
    context.makeCurrent();
    // Declared before the nodes, with the bed after them, so on return the bed goes first and the
    // controller last.
    ControllerGPU controller;
    ImageGPUInput source;
    KVCheckerBoardGPU checker;
    KVToneMappingGPU tone;
    ImageGPUOutput sink;
    // The element type is spelled out because the four pointers have different types and a plain
    // braced list could not be deduced.
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, &checker, &tone, &sink})
        controller.addNode(n);
    Dravel::Connect(source.imageOutput(), checker.imageInput(0u));
    Dravel::Connect(checker.imageOutput(), tone.imageInput(0u));
    Dravel::Connect(tone.imageOutput(), sink.imageInput(0u));
    // Half precision matches what the pipe is set to, so both paths work with the same rounding.
    for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &checker, &tone})
        f->outputPrecisionHintParameter().setValue(ImageFilter::PRECISION_HALF);
    static_cast<Dravel::Parameter<float2>*>(checker.parameter("checkerSize"))->setValue(float2(2, 2));
    source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, w, h), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    Bedding bed(context, controller);
    bed.plantMasterTree(sink);
    bed.computeRegions(BoundingRegion(0, 0, float(w), float(h)));
    source.emit();
    bed.process();
    // The released image belongs to this local, which is destroyed before the nodes and before the
    // caller's context returns.
    std::unique_ptr<ImageGPU> out(sink.releaseImageGPU());
    return gputest::readImage<float>(*out, 4, GL_RGBA, GL_FLOAT);
}

// --- the blit pipe on a host's textures

template <class Texture>
void runPipeAgainstGraph(HostPlugin& test, OGL::Context& host, OGL::Context& library, bool rect) {
    // With checker squares of size 2, this image is 6 squares wide and 4 high, so a shifted or
    // wrongly scaled board would show in the comparison.
    constexpr unsigned W = 12, H = 8;
    const std::vector<float> pixels = pattern(W, H);
    auto source = hostTexture<Texture>(W, H, &pixels);
    auto destination = hostTexture<Texture>(W, H, nullptr);
    (void)test;
    // Computed before the pipe exists. On return the host's context is current again, and the GL
    // calls below rely on that.
    const std::vector<float> expected = ordinaryGraph(library, pixels, W, H);

    // The flag must agree with the Texture type, or process refuses the textures.
    KVBlitPipe pipe(&host, rect);
    // Has to come before the tone mapping is inserted, which throws at any other precision.
    pipe.setPrecision(ImageFilter::PRECISION_HALF);
    pipe.insertCheckerBoardNode();
    pipe.insertHDRTonemapNode();
    static_cast<Dravel::Parameter<float2>*>(pipe.getCheckerBoardFilter()->parameter("checkerSize"))
        ->setValue(float2(2, 2));

    // The host's own state: another unit active, a texture bound, its framebuffer, a viewport.
    GLuint hostFramebuffer = 0;
    glGenFramebuffers(1, &hostFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(source->target(), source->objectID());
    glViewport(1, 2, 30, 40);
    // Taken after the state was moved away from GL's defaults. Otherwise a pipe that reset the
    // state instead of restoring it would pass unnoticed.
    const HostState before = HostState::read();

    const BoundingRegion all(0, 0, float(W), float(H));
    // The same region on both sides, so texels map one to one and can be compared by index.
    pipe.process(all, source.get(), all, destination.get());
    EXPECT_TRUE(host.isCurrent());
    before.expectEqual(HostState::read());

    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(readBack(*source), pixels) << "the host's source texture changed";
    // The result went through half-float passes and gets a tolerance, while the source must match
    // exactly.
    EXPECT_LT(worst(readBack(*destination), expected), 1e-3f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &hostFramebuffer);
}

TEST_F(HostPlugin, PipeOn2DTexturesMatchesAnOrdinaryGraphAndLeavesTheHostAsItWas) {
    runPipeAgainstGraph<OGL::Texture2D>(*this, *host_, *library_, false);
}

TEST_F(HostPlugin, PipeOnRectangleTexturesMatchesAnOrdinaryGraphAndLeavesTheHostAsItWas) {
    runPipeAgainstGraph<OGL::TextureRECT>(*this, *host_, *library_, true);
}

TEST_F(HostPlugin, PipeRunsItsStagesInFixedOrderForEveryCombination) {
    constexpr unsigned W = 4, H = 4;
    const std::vector<float> pixels = pattern(W, H);
    auto source = hostTexture<OGL::Texture2D>(W, H, &pixels);
    auto destination = hostTexture<OGL::Texture2D>(W, H, nullptr);
    // Both colour stages are CLXFilterGPU nodes. Two separate transforms let the test tell them
    // apart.
    CLXTransform pre = transform("sRGB", "sRGB"), fin = transform("sRGB", "AS98");
    const BoundingRegion all(0, 0, float(W), float(H));

    KVBlitPipe pipe(host_.get(), false);
    pipe.setPrecision(ImageFilter::PRECISION_HALF);
    pipe.setPreCompositeCLXTransform(pre);
    pipe.setFinalCLXTransform(fin);
    Recorder recorder;
    pipe.registerProcessingCallback(&recorder);

    // One bit per stage, in the order in which the pipe runs them.
    enum { PRE = 1,
           CHECKER = 2,
           TONE = 4,
           FINAL = 8 };
    // Sixteen values cover every combination. With stages = 5, PRE and TONE are in, so the run
    // must be ImageGPUInput, CLXFilterGPU pre, KVToneMappingGPU, KVTexture2DOutput. From one value
    // to the next, some stages are inserted or removed again without having changed, so both calls
    // must accept a stage already in that state.
    for (int stages = 0; stages < 16; ++stages) {
        SCOPED_TRACE(stages);
        // Switched in an order other than the pipe's.
        (stages & FINAL) ? pipe.insertFinalCLXTransformNode() : pipe.removeFinalCLXTransformNode();
        (stages & TONE) ? pipe.insertHDRTonemapNode() : pipe.removeHDRTonemapNode();
        (stages & PRE) ? pipe.insertPreCompositeCLXTransformNode() : pipe.removePreCompositeCLXTransformNode();
        (stages & CHECKER) ? pipe.insertCheckerBoardNode() : pipe.removeCheckerBoardNode();
        // The list is emptied so that it holds only the nodes of this combination's run.
        recorder.nodes.clear();
        pipe.process(all, source.get(), all, destination.get());

        // Built in pipe order, which the order of the switches above must not influence.
        std::vector<std::string> expected{"ImageGPUInput"};
        if (stages & PRE) expected.push_back("CLXFilterGPU pre");
        if (stages & CHECKER) expected.push_back("KVCheckerBoardGPU");
        if (stages & TONE) expected.push_back("KVToneMappingGPU");
        if (stages & FINAL) expected.push_back("CLXFilterGPU final");
        expected.push_back("KVTexture2DOutput");
        std::vector<std::string> ran;
        for (Dravel::Node* n : recorder.nodes) {
            std::string name = n->name();
            // The node name is the same for both colour stages, so the transform it holds decides
            // the suffix. A question mark would mean a transform that belongs to neither stage.
            if (auto* clx = dynamic_cast<CLXFilterGPU*>(n))
                name += clx->transform()->value() == pre ? " pre" : clx->transform()->value() == fin ? " final"
                                                                                                     : " ?";
            ran.push_back(name);
        }
        EXPECT_EQ(ran, expected);
        EXPECT_TRUE(pipe.willRunInHardware());
        EXPECT_EQ(readBack(*source), pixels);
    }
    // The recorder was declared after the pipe and is destroyed before it, so the pipe must let go
    // of the pointer first.
    pipe.removeProcessingCallback(&recorder);
}

TEST_F(HostPlugin, PipeRefusesTheOtherTextureFormBeforeFeedingAnyNode) {
    const std::vector<float> pixels = pattern(4, 4);
    auto source2D = hostTexture<OGL::Texture2D>(4, 4, &pixels);
    auto dest2D = hostTexture<OGL::Texture2D>(4, 4, nullptr);
    auto sourceRect = hostTexture<OGL::TextureRECT>(4, 4, &pixels);
    auto destRect = hostTexture<OGL::TextureRECT>(4, 4, nullptr);
    const BoundingRegion all(0, 0, 4, 4);
    Recorder recorder;

    KVBlitPipe pipe2D(host_.get(), false);
    pipe2D.registerProcessingCallback(&recorder);
    expectThrowWith<InternalException>([&] { pipe2D.process(all, sourceRect.get(), all, destRect.get()); },
                                       "You must construct the class with usesTextureRect = true");
    // An empty list shows that the refusal came before any node ran, the input included.
    EXPECT_TRUE(recorder.nodes.empty());
    pipe2D.process(all, source2D.get(), all, dest2D.get()); // still usable
    // With no stage inserted, only the input and the output run.
    EXPECT_EQ(recorder.nodes.size(), 2u);
    EXPECT_LT(worst(readBack(*dest2D), pixels), 1e-6f);

    KVBlitPipe pipeRect(host_.get(), true);
    // The recorder is shared by both pipes, so the nodes of the first must go before the next
    // check for an empty list.
    recorder.nodes.clear();
    pipeRect.registerProcessingCallback(&recorder);
    expectThrowWith<InternalException>([&] { pipeRect.process(all, source2D.get(), all, dest2D.get()); },
                                       "You must construct the class with usesTextureRect = false");
    EXPECT_TRUE(recorder.nodes.empty());
    pipeRect.process(all, sourceRect.get(), all, destRect.get());
    EXPECT_LT(worst(readBack(*destRect), pixels), 1e-6f);
    pipe2D.removeProcessingCallback(&recorder);
    pipeRect.removeProcessingCallback(&recorder);
}

TEST_F(HostPlugin, ToneMappingNeedsHalfFloatPrecision) {
    KVBlitPipe pipe(host_.get(), false);
    // Full float is refused too, so the condition is half precision itself and not a minimum.
    for (auto hint : {ImageFilter::PRECISION_DEFAULT, ImageFilter::PRECISION_8BIT, ImageFilter::PRECISION_FLOAT}) {
        pipe.setPrecision(hint);
        EXPECT_THROW(pipe.insertHDRTonemapNode(), HDRPrecisionNotSetException);
    }
    Recorder recorder;
    pipe.registerProcessingCallback(&recorder);
    const std::vector<float> pixels = pattern(4, 4);
    auto source = hostTexture<OGL::Texture2D>(4, 4, &pixels);
    auto destination = hostTexture<OGL::Texture2D>(4, 4, nullptr);
    // The precision is still the last refused one, and a stack without tone mapping runs with it.
    pipe.process(BoundingRegion(0, 0, 4, 4), source.get(), BoundingRegion(0, 0, 4, 4), destination.get());
    EXPECT_EQ(recorder.nodes.size(), 2u) << "a refused stage is not in the stack";
    pipe.setPrecision(ImageFilter::PRECISION_HALF);
    EXPECT_NO_THROW(pipe.insertHDRTonemapNode());
    pipe.removeProcessingCallback(&recorder);
}

// A host rectangle away from the origin: the image covers the rectangle's
// pixels (its size, not its maximum corner) and lands where it was.
TEST_F(HostPlugin, RectangleAwayFromTheOriginKeepsItsSizeAndPlace) {
    constexpr unsigned W = 10, H = 10;
    const std::vector<float> pixels = pattern(W, H);
    auto source = hostTexture<OGL::TextureRECT>(W, H, &pixels);
    auto destination = hostTexture<OGL::TextureRECT>(W, H, nullptr);
    KVBlitPipe pipe(host_.get(), true);
    // The numbers are corners, so the region is 4 x 5 texels. Taken as a size, (6, 8) from (2, 3)
    // would reach x = 8 and y = 11, past the 10 rows of the texture.
    const BoundingRegion region(2, 3, 6, 8);
    pipe.process(region, source.get(), region, destination.get());
    const std::vector<float> out = readBack(*destination);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            for (unsigned c = 0; c < 4; ++c) {
                const std::size_t i = (std::size_t(y) * W + x) * 4 + c;
                // The maximum corner is exclusive: column 6 and row 8 are outside and must still
                // hold the zeros from hostTexture.
                const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
                EXPECT_FLOAT_EQ(out[i], inside ? pixels[i] : 0.f) << x << "," << y << " channel " << c;
            }
}

TEST_F(HostPlugin, TextureInputRefusesFormatsOutsideItsTable) {
    // The texture has the rectangle form the pipe was built for, so only its format can be the
    // cause of the refusal. That refusal comes from process, since the pipe does not see the
    // texture earlier.
    auto luminance = std::make_unique<OGL::TextureRECT>(OGL::Texture::IF_LUMINANCE8, 4, 4);
    auto destination = hostTexture<OGL::TextureRECT>(4, 4, nullptr);
    KVBlitPipe pipe(host_.get(), true);
    expectThrowWith<InternalException>(
        [&] { pipe.process(BoundingRegion(0, 0, 4, 4), luminance.get(), BoundingRegion(0, 0, 4, 4), destination.get()); },
        "Unsupported texture format for the blitpipe");
}

// --- faults of tear-down, provoked through a checkerboard that fails on demand

struct Sabotage {
    // Static because the pipe creates its checkerboard itself, leaving the test no instance to
    // configure beforehand. The values outlive a test, so HostPluginFaults clears them before and
    // after each one.
    static inline bool failFlush = false;
    static inline bool failRun = false;
};

class FailingCheckerBoard : public KVCheckerBoardGPU {
public:
    void flush() override {
        // Thrown before the base class is called, so none of its flushing has happened.
        if (Sabotage::failFlush) QEL_THROW_INTERNAL("flush refused");
        KVCheckerBoardGPU::flush();
    }

protected:
    void internalProcess() override {
        if (Sabotage::failRun) QEL_THROW_INTERNAL("run refused");
        KVCheckerBoardGPU::internalProcess();
    }
};

Dravel::Node* createFailingCheckerBoard(Dravel::NodeTargetType target) {
    // A new node for the GPU target and null for any other, since this class has only a GPU form.
    return target == Dravel::GPU_TARGET ? new FailingCheckerBoard : nullptr;
}

class HostPluginFaults : public HostPlugin {
protected:
    void SetUp() override {
        HostPlugin::SetUp();
        // Registered under the metadata of the pipe's own checkerboard, so a pipe built afterwards
        // gets the failing class. The base SetUp has to run first because it initializes the
        // Dravel library.
        Dravel::NodeLibrarian::Instance().add(&createFailingCheckerBoard,
                                              new Dravel::NodeMetaData(KVBlitPipe::checkerBoardMetaData()));
        Sabotage::failFlush = Sabotage::failRun = false;
    }
    void TearDown() override {
        // Cleared before the base tear-down, so nothing that runs during shutdown fails because of
        // these flags.
        Sabotage::failFlush = Sabotage::failRun = false;
        HostPlugin::TearDown();
    }
};

TEST_F(HostPluginFaults, PipeDestroyedAfterAFailedTearDownDeletesEachNodeOnce) {
    const std::vector<float> pixels = pattern(4, 4);
    auto source = hostTexture<OGL::Texture2D>(4, 4, &pixels);
    auto destination = hostTexture<OGL::Texture2D>(4, 4, nullptr);
    {
        KVBlitPipe pipe(host_.get(), false);
        // The flags act only on this class. With an ordinary checkerboard nothing would fail and
        // the test would prove nothing.
        ASSERT_NE(dynamic_cast<FailingCheckerBoard*>(pipe.getCheckerBoardFilter()), nullptr);
        pipe.insertCheckerBoardNode();
        // One run succeeds first, so the failure below hits a stack that has already been used.
        pipe.process(BoundingRegion(0, 0, 4, 4), source.get(), BoundingRegion(0, 0, 4, 4), destination.get());
        // Removing the stage reaches flush(), which now throws in the middle of the tear-down. The
        // flag stays set, so the destructor of the pipe meets the same failing node.
        Sabotage::failFlush = true;
        EXPECT_THROW(pipe.removeCheckerBoardNode(), InternalException);
    } // a second deletion of a stack node fails here (under the address sanitizer, or as a crash)
    EXPECT_EQ(readBack(*source), pixels);
}

TEST_F(HostPluginFaults, PipeDestroyedAfterAFailedRunLeavesTheHostTextureAlone) {
    const std::vector<float> pixels = pattern(4, 4);
    auto source = hostTexture<OGL::Texture2D>(4, 4, &pixels);
    auto destination = hostTexture<OGL::Texture2D>(4, 4, nullptr);
    {
        KVBlitPipe pipe(host_.get(), false);
        pipe.insertCheckerBoardNode();
        // Still set when the block ends, so the pipe is destroyed straight after an unfinished
        // run, without a reset.
        Sabotage::failRun = true;
        expectThrowWith<InternalException>(
            [&] {
                pipe.process(BoundingRegion(0, 0, 4, 4), source.get(), BoundingRegion(0, 0, 4, 4), destination.get());
            },
            "run refused");
    }
    // The pool would have taken the texture (and freed it at library stop,
    // before the host's own delete): still the host's, still its texels.
    EXPECT_TRUE(glIsTexture(source->objectID()));
    EXPECT_EQ(readBack(*source), pixels);
    {
        // The same failure again, but this time the pipe is kept and used further instead of being
        // destroyed.
        KVBlitPipe pipe(host_.get(), false);
        pipe.insertCheckerBoardNode();
        Sabotage::failRun = true;
        EXPECT_THROW(pipe.process(BoundingRegion(0, 0, 4, 4), source.get(), BoundingRegion(0, 0, 4, 4),
                                  destination.get()),
                     InternalException);
        Sabotage::failRun = false;
        pipe.reset(); // gives the wrapper back; the next run works
        pipe.process(BoundingRegion(0, 0, 4, 4), source.get(), BoundingRegion(0, 0, 4, 4), destination.get());
    }
    EXPECT_EQ(readBack(*source), pixels);
}

// --- the facades

// A pass-through node that counts its runs and notes, when destroyed, which
// context was current and what its controller still knew.
class Probe : public gputest::ScaleFilter {
public:
    // The factor is a registered parameter, so the graph can notice a change to it, which a plain
    // field like scale would not allow. At 1 the image passes through unchanged.
    Probe()
        : factor_(1.f, "factor") {
        registerParameter(&factor_);
        scale = 1.f;
    }
    ~Probe() override {
        // Noted here because the node and its link to the controller are still intact in this
        // destructor. Without a controller the count keeps the value the test gave it.
        destroyedIn = OGL::NativeContext::current();
        if (controller()) controllerNodesAtDeath = int(controller()->numberOfNodes());
    }
    void preProcess() override {
        // The base class draws with scale, so the parameter is copied over before the pass runs.
        scale = factor_.value();
        ScaleFilter::preProcess();
    }
    Dravel::Parameter<float> factor_;
    // Static so that a test can read them after the node is gone.
    static inline OGL::NativeContext destroyedIn;
    static inline int controllerNodesAtDeath = -1;
};

// Describes a Probe in two ways of use: handed to pushBack along with a node the test made, or
// registered with the librarian so that a facade creates probes itself.
const Dravel::NodeMetaData kProbeMeta("Probe", "Test", "Test", 1, "", "Probe");
const Dravel::NodeMetaData& inputMeta() {
    return KVBlitPipe::input2DMetaData();
}

TEST_F(HostPlugin, KVFacadeChecksWhatItIsGiven) {
    KVFilterStackFacade facade(host_.get());
    EXPECT_TRUE(facade.isEmpty());
    // Well-formed metadata that no registered node answers to.
    const Dravel::NodeMetaData unknown("Nope", "Lumetra", "Morvane", 1, "", "Nope");
    expectThrowWith<ParameterException>([&] { facade.pushBack(&unknown); },
                                        "metadata does not match any library node");
    // A sink with two inputs is refused and stays the caller's.
    struct TwoInputSink : ImageFilterGPU {
        TwoInputSink()
            : ImageFilterGPU("TwoInputSink"), a("A", this), b("B", this) {
            addImageInput(&a);
            addImageInput(&b);
        }
        bool willRunInHardware() const override { return true; }
        Dravel::Input<ImageGPU> a, b;
    } refused;
    // This sink is a local variable, so a facade that took it over would end up deleting an object
    // it must not delete.
    expectThrowWith<ParameterException>([&] { facade.pushBack(&refused, &kProbeMeta); },
                                        "filter does not have the correct number of inputs and outputs");
    EXPECT_TRUE(facade.isEmpty());

    // One entry: a source fails the sink check.
    facade.pushBack(&inputMeta());
    // A single entry is both first and last in the stack. The sink check comes first: a source has
    // an output and fails there, while an output node passes it and then fails as a source because
    // it has an input.
    expectThrowWith<InternalException>([&] { facade.process(BoundingRegion(0, 0, 4, 4)); },
                                       "pSink->imageOutput() == 0");
    facade.removeAllFilters();
    EXPECT_TRUE(facade.isEmpty());
    // One entry: a one-input sink fails the source check.
    facade.pushBack(&KVBlitPipe::output2DMetaData());
    expectThrowWith<InternalException>([&] { facade.process(BoundingRegion(0, 0, 4, 4)); },
                                       "pSource->numberOfImageInputs() == 0");
    facade.removeAllFilters();

    // Nodes pushed by the caller come back with tearDownTopology and can be pushed again.
    auto probe = std::make_unique<Probe>();
    facade.pushBack(probe.get(), &kProbeMeta);
    // The node is handed back without being deleted, so the unique_ptr remains its only owner.
    facade.tearDownTopology();
    EXPECT_TRUE(facade.isEmpty());
    EXPECT_EQ(probe->controller(), nullptr);
    facade.pushBack(probe.get(), &kProbeMeta);
    // The probe is destroyed before the facade, which was declared earlier, so the facade must
    // have let go of it by then.
    facade.tearDownTopology();
}

TEST_F(HostPlugin, KVFacadeRunsAStackIntoAHostTextureAndFreesInItsOwnContext) {
    constexpr unsigned W = 6, H = 4;
    const std::vector<float> pixels = pattern(W, H);
    auto destination = hostTexture<OGL::Texture2D>(W, H, nullptr);
    const HostState before = HostState::read();
    {
        KVFilterStackFacade facade(host_.get());
        facade.pushBack(&inputMeta());
        // Not deleted by the test: once pushed, the node goes with the facade at the end of this
        // block.
        auto* probe = new Probe;
        probe->factor_.setValue(0.5f);
        facade.pushBack(probe, &kProbeMeta);
        facade.pushBack(&KVBlitPipe::output2DMetaData());
        facade.setPrecisionHint(ImageFilter::PRECISION_HALF);
        // The facade made these nodes from metadata, so they are reached through its entries: the
        // first is the source, the last the sink.
        auto* source = dynamic_cast<ImageGPUInput*>((*facade.beginFilters())->pNode());
        auto* sink = dynamic_cast<KVTexture2DOutput*>((*facade.rbeginFilters())->pNode());
        ASSERT_TRUE(source && sink);
        // The hint set for the whole stack does not reach the sink, which keeps its default.
        EXPECT_EQ(sink->outputPrecisionHintParameter().value(), ImageFilter::PRECISION_DEFAULT);
        source->load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, W, H), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        sink->setOutputTexture(destination.get());
        facade.process(BoundingRegion(0, 0, W, H));
        EXPECT_TRUE(host_->isCurrent());
        before.expectEqual(HostState::read());
        // The probe is set to 0.5, so each channel must arrive at half its value, alpha included.
        std::vector<float> expected = pixels;
        for (float& v : expected) v *= 0.5f;
        EXPECT_LT(worst(readBack(*destination), expected), 1e-3f);
        // Set right before the facade is destroyed, so a later value comes from this destruction.
        // The stack has three nodes; a count of 2 means one had gone before the probe and the
        // controller was still there to ask.
        Probe::controllerNodesAtDeath = -1;
    }
    // Nodes go while their controller still lives, in the facade's context, not the host's.
    EXPECT_EQ(Probe::controllerNodesAtDeath, 2);
    EXPECT_FALSE(Probe::destroyedIn.isNull());
    EXPECT_FALSE(Probe::destroyedIn.sameContext(host_->native()));
    EXPECT_TRUE(host_->isCurrent());
}

// TN: a change of a later entry reruns from the buffer in front of it.
TEST_F(HostPlugin, TNFacadeRerunsOnlyFromItsBufferOnward) {
    constexpr unsigned W = 4, H = 4;
    const std::vector<float> pixels = pattern(W, H);
    // Here the facade has to create the probes itself, so the type is registered. The plus sign
    // turns the lambda into a plain function pointer.
    Dravel::NodeLibrarian::Instance().add(
        +[](Dravel::NodeTargetType) -> Dravel::Node* { return new Probe; },
        new Dravel::NodeMetaData(kProbeMeta));
    TNFilterStackFacade facade(host_.get());
    facade.pushBack(&inputMeta());
    Probe* probes[3];
    for (Probe*& p : probes) {
        facade.pushBack(&kProbeMeta);
        // The last entry is the one just pushed. The facade owns the node, so these pointers are
        // good only until removeAllFilters.
        p = dynamic_cast<Probe*>((*facade.rbeginFilters())->pNode());
        ASSERT_NE(p, nullptr);
    }
    const Dravel::NodeMetaData outputMeta("ImageGPUOutput", "Lumetra", "Morvane", 1, "", "ImageGPUOutput");
    facade.pushBack(&outputMeta);
    auto* source = dynamic_cast<ImageGPUInput*>((*facade.beginFilters())->pNode());
    auto* sink = dynamic_cast<ImageGPUOutput*>((*facade.rbeginFilters())->pNode());
    ASSERT_TRUE(source && sink);
    source->load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, W, H), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    const BoundingRegion all(0, 0, W, H);
    // Totals since the start, not the runs of a single step.
    auto runs = [&] { return std::vector<int>{probes[0]->runs, probes[1]->runs, probes[2]->runs}; };
    auto result = [&] {
        // The image is read in the host's context, and whatever was current before comes back
        // afterwards.
        OGL::ScopedContextWrapper restore;
        host_->makeCurrent();
        return gputest::readImage<float>(*sink->getImageGPU(), 4, GL_RGBA, GL_FLOAT);
    };

    // The difference between two rows shows what ran. From {2, 2, 3} to {3, 3, 4} all three probes
    // ran, because the buffer sat in front of the last probe, too late for a change of the middle
    // one. From {3, 3, 4} to {3, 4, 5} the first was spared, as the buffer had moved in front of
    // the middle one.
    struct Step {
        int changed; // probe whose factor changes, -1 none
        float factor;
        std::vector<int> runs;
    };
    // First run: all. Last entry changed: its buffer goes in front of it, the
    // run still starts at the source. Again: only the last one runs. An
    // earlier change moves the buffer back; a later one forward.
    const Step steps[] = {
        {-1, 1.f, {1, 1, 1}},
        {2, 0.5f, {2, 2, 2}},
        {2, 0.25f, {2, 2, 3}},
        {1, 0.5f, {3, 3, 4}},
        {1, 2.f, {3, 4, 5}},
        {2, 1.f, {3, 5, 6}},
        {2, 0.5f, {3, 5, 7}},
    };
    // Mirrors the probes' factors, which add up over the steps. Their product goes 1, 0.5, 0.25,
    // 0.125, 0.5, 2, 1, so a result reused from an earlier step would have the wrong brightness.
    float factors[3] = {1, 1, 1};
    for (const Step& s : steps) {
        // The pointer difference is the index of the step, shown if a check fails.
        SCOPED_TRACE(&s - steps);
        if (s.changed >= 0) {
            probes[s.changed]->factor_.setValue(s.factor);
            factors[s.changed] = s.factor;
        }
        facade.process(all);
        EXPECT_EQ(runs(), s.runs);
        std::vector<float> expected = pixels;
        for (float& v : expected) v *= factors[0] * factors[1] * factors[2];
        EXPECT_LT(worst(result(), expected), 1e-2f);
    }

    // A new image at the source makes the held one stale: the run starts at the source.
    delete source->releaseImageGPU();
    std::vector<float> twice = pixels;
    for (float& v : twice) v *= 2.f;
    auto image = std::make_unique<ImageGPU>(int2(0, 0), size2(W, H), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1, 1));
    image->copyImageData(twice.data(), int2(0, 0), size2(W, H), float2(1, 1), GL_RGBA, GL_FLOAT, 0);
    // The unique_ptr still owns the image; the source only borrows it until releaseImageGPU below.
    source->setImageGPU(image.get());
    facade.process(all);
    // No factor was changed, yet each probe ran once more: 3, 5, 7 became 4, 6, 8.
    EXPECT_EQ(runs(), (std::vector<int>{4, 6, 8}));
    std::vector<float> expected = twice;
    for (float& v : expected) v *= factors[0] * factors[1] * factors[2];
    EXPECT_LT(worst(result(), expected), 1e-2f);
    // Taken back before the source node is removed, so the image is deleted only by the
    // unique_ptr.
    EXPECT_EQ(source->releaseImageGPU(), image.get());

    // The buffer goes with the stack: a reset afterwards finds nothing dangling.
    facade.removeAllFilters();
    EXPECT_NO_THROW(facade.reset());
    facade.pushBack(&inputMeta());
    facade.pushBack(&kProbeMeta);
    facade.pushBack(&outputMeta);
    // The former source was deleted with the stack, so the pointer is fetched again from the new
    // first entry.
    source = dynamic_cast<ImageGPUInput*>((*facade.beginFilters())->pNode());
    source->load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, W, H), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    EXPECT_NO_THROW(facade.process(all));
    EXPECT_NO_THROW(facade.reset());
}

TEST_F(HostPlugin, TextureInputCopiesOncePerEmit) {
    const std::vector<float> pixels = pattern(4, 4);
    auto source = hostTexture<OGL::TextureRECT>(4, 4, &pixels);
    auto destination = hostTexture<OGL::TextureRECT>(4, 4, nullptr);
    KVFilterStackFacade facade(host_.get());
    // Input and output are joined directly, so whatever arrives has gone through the input's copy
    // alone.
    facade.pushBack(&KVBlitPipe::rectInputMetaData());
    facade.pushBack(&KVBlitPipe::rectOutputMetaData());
    auto* input = dynamic_cast<KVTextureRECTInput*>((*facade.beginFilters())->pNode());
    auto* output = dynamic_cast<KVTextureRECTOutput*>((*facade.rbeginFilters())->pNode());
    ASSERT_TRUE(input && output);
    EXPECT_FALSE(input->hasBufferChanged());
    EXPECT_FALSE(input->isReady());
    input->setInputTexture(source.get());
    input->setDomainOfDefinition(BoundingRegion(0, 0, 4, 4));
    EXPECT_TRUE(input->hasBufferChanged());
    EXPECT_FALSE(input->isReady()) << "ready only after an emit";
    // A sink without texture fails before it draws anything.
    expectThrowWith<InternalException>([&] { facade.process(BoundingRegion(0, 0, 4, 4)); },
                                       "Enforce outputTexture_ != NULL");
    // The failed run still used up the emit: the input had made its copy before the sink threw.
    EXPECT_FALSE(input->isReady()) << "one copy per emit";
    // Clears what the failed run left in the stack. The next process emits by itself, which is why
    // an input that is not ready here copies again.
    facade.reset();
    output->setOutputTexture(destination.get());
    facade.process(BoundingRegion(0, 0, 4, 4));
    EXPECT_FALSE(input->isReady());
    // Unlike ImageCPUInput, where asking for the flag clears it.
    EXPECT_TRUE(input->hasBufferChanged()) << "never cleared";
    EXPECT_EQ(readBack(*destination), pixels);
}

} // namespace
