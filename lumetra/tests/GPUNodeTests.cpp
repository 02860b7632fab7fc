// GPU controller, bedding, GPU node base, buffer, tee, host GPU nodes,
// deformation source and scoped GL state, on a headless context.
#include <memory>
#include <vector>

#include "GPUTestSupport.h"
#include "dravel/EmitterInterface.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/filters/BufferGPU.h"
#include "lumetra/filters/CompoundFilterUtils.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/filters/GLStateUtils.h"
#include "lumetra/filters/ScopedTexturePoolAccessors.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/DeformationSource.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "qel_ogl/Framebuffer.h"

using namespace QEL;
using namespace gputest;

namespace {

using NodesGPU = HeadlessGPU;

// GPU sink with a read-only input: records which image objects reached it,
// then lets them go.
class Probe : public ImageFilterGPU {
public:
    Probe()
        : ImageFilterGPU("Probe"), input_("InputImage", this) { addImageInput(&input_); }
    bool willRunInHardware() const override { return true; }
    // Only counts the notification, which lets a test tell being informed of data from being run.
    void inputDataAvailable(Dravel::InputConnector*) override { ++notified; }
    Dravel::ConstInput<ImageGPU>& input() { return input_; }
    std::vector<const ImageGPU*> seen;
    int notified = 0;

protected:
    void internalProcess() override {
        // The address is kept for comparison and does not hold the image; it may be followed only
        // while something else keeps the image alive.
        seen.push_back(input_.dataPointer().get());
        // Without this the input would go on sharing the image, and the source could not release
        // it to the host.
        input_.clearData();
    }

private:
    Dravel::ConstInput<ImageGPU> input_;
};

// The caller owns the result until it is handed to a source, and again after the source has
// released it.
ImageGPU* newImage(unsigned w = 4, unsigned h = 3, int2 offset = int2(0, 0)) {
    return new ImageGPU(offset, size2(w, h), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
}

// Framebuffer names mean something only in the context that made them, so the question is asked
// with that context current; the wrapper puts the previous one back on return. OpenGL answers true
// only for names that have been bound at least once.
bool isFramebufferIn(const OGL::Context& context, GLuint name) {
    OGL::ScopedContextWrapper restore;
    context.makeCurrent();
    return glIsFramebuffer(name) == GL_TRUE;
}

} // namespace

// --- controller and bedding

TEST_F(NodesGPU, ControllerWithoutContextRefusesToProcessAndDeletesNothing) {
    {
        ControllerGPU controller;
        EXPECT_EQ(controller.contextGPU(), nullptr);
        EXPECT_EQ(controller.framebuffer(), nullptr);
        expectThrowWith<InternalException>([&] { controller.process(); }, "Enforce pContext_ != NULL");
        // Leaves no context current, so the destructor at the end of this scope runs without one.
        OGL::Context::releaseCurrent();
    }
    // Destroyed without a context: the current context (none) stays.
    EXPECT_EQ(OGL::NativeContext::current().backend, OGL::BACKEND_NONE);
    // Gives the fixture its context back after the test released it.
    context().makeCurrent();
}

// A framebuffer object exists only in the context that made it: replacing
// the context must delete the old object there, not an unrelated object of
// the same name in the new context.
TEST_F(NodesGPU, NewContextDeletesTheOldFramebufferUnderItsOwnContext) {
    OGL::ContextOffscreen other;
    ControllerGPU controller;
    controller.setContextGPU(context());
    OGL::Framebuffer* first = controller.framebuffer();
    ASSERT_NE(first, nullptr);
    // Generating a name does not yet create the object; the first bind does, and only then can
    // glIsFramebuffer find it.
    first->bind();
    first->unbind();
    const GLuint firstName = first->objectID();

    other.makeCurrent();
    auto othersOwn = std::make_unique<OGL::Framebuffer>();
    othersOwn->bind();
    othersOwn->unbind();
    // Equal names are what give the test its force: a delete issued in the wrong context would hit
    // this framebuffer instead of the controller's.
    ASSERT_EQ(othersOwn->objectID(), firstName) << "names are per context: both start alike";

    // Starts the switch from the old context, so that finding the other one current afterwards is
    // the work of setContextGPU().
    context().makeCurrent();
    controller.setContextGPU(other);
    EXPECT_TRUE(other.isCurrent());
    EXPECT_EQ(controller.contextGPU(), &other);
    ASSERT_NE(controller.framebuffer(), nullptr);
    EXPECT_EQ(controller.framebuffer()->owner().context, other.native().context);
    EXPECT_FALSE(isFramebufferIn(context(), firstName));
    EXPECT_TRUE(isFramebufferIn(other, othersOwn->objectID()));

    // This framebuffer belongs to the other context and has to be deleted while that one is
    // current.
    other.makeCurrent();
    othersOwn.reset();
    controller.setContextGPU(context()); // the controller goes while `other` lives
}

TEST_F(NodesGPU, DestroyedControllerDeletesItsFramebufferAndRestoresTheCurrentContext) {
    OGL::ContextOffscreen other;
    GLuint name = 0;
    {
        ControllerGPU controller;
        controller.setContextGPU(context());
        controller.framebuffer()->bind();
        controller.framebuffer()->unbind();
        name = controller.framebuffer()->objectID();
        // The destructor now starts under a foreign context: it has to switch to its own to delete
        // the framebuffer and then switch back, which the checks after the scope confirm.
        other.makeCurrent();
    }
    EXPECT_TRUE(other.isCurrent());
    EXPECT_FALSE(isFramebufferIn(context(), name));
    context().makeCurrent();
}

TEST_F(NodesGPU, ProcessMakesTheContextCurrentWithUnitZeroActive) {
    ControllerGPU controller;
    Bedding bed(context(), controller);
    EXPECT_EQ(bed.contextGPU(), &context());
    // With nothing current beforehand, process() itself must make the context current.
    OGL::Context::releaseCurrent();
    bed.process();
    EXPECT_TRUE(context().isCurrent());
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(NodesGPU, BeddingAttachesContextsOnlyToGPUControllers) {
    ControllerGPU gpu;
    {
        Bedding plain(gpu);
        EXPECT_EQ(plain.contextGPU(), nullptr);
        // The context goes to the controller and not just to this bedding, which is why the next
        // bedding on the same controller finds it after this one is gone.
        plain.setContextGPU_DEPRECATED_1_0(context());
        EXPECT_EQ(plain.contextGPU(), &context());
    }
    OGL::ContextOffscreen other;
    {
        Bedding again(gpu); // no context given: the controller keeps its own
        EXPECT_EQ(again.contextGPU(), &context());
    }
    ControllerCPU cpu;
    // A CPU controller has no place for a context, so the one offered is ignored, here as well as
    // in the setter below.
    Bedding cpuBed(other, cpu);
    EXPECT_EQ(cpuBed.contextGPU(), nullptr);
    cpuBed.setContextGPU_DEPRECATED_1_0(other);
    EXPECT_EQ(cpuBed.contextGPU(), nullptr);
    // The fixture's context is still current although a second one was made and offered.
    EXPECT_TRUE(context().isCurrent());
}

TEST_F(NodesGPU, SetControllerGPUSharesTheOuterContext) {
    ControllerCPU cpu;
    ControllerGPU outer, inner;
    outer.setContextGPU(context());
    // Both arguments must be GPU controllers, and the message tells which one was not. A refused
    // call leaves the inner controller without a context.
    expectThrowWith<InternalException>([&] { setControllerGPU(&cpu, &inner); }, "pControllerGPU");
    expectThrowWith<InternalException>([&] { setControllerGPU(&outer, &cpu); }, "pCompoundControllerGPU");
    EXPECT_EQ(inner.contextGPU(), nullptr);
    setControllerGPU(&outer, &inner);
    EXPECT_EQ(inner.contextGPU(), &context());
    ASSERT_NE(inner.framebuffer(), nullptr);
    // Only the context is shared; each controller has a framebuffer of its own.
    EXPECT_NE(inner.framebuffer(), outer.framebuffer());
}

TEST_F(NodesGPU, GPUNodesRunOnlyUnderAGPUController) {
    ControllerCPU cpu; // controllers first: the nodes point at them to the end
    ControllerGPU gpu;
    BufferGPU buffer;
    expectThrowWith<InternalException>([&] { buffer.controllerGPU(); }, "Enforce pControllerGPU_ != NULL");
    // A CPU controller is refused with the same message as no controller at all, since either way
    // the node has no GPU controller.
    expectThrowWith<InternalException>([&] { buffer.setController(cpu); }, "Enforce pControllerGPU_ != NULL");
    ImageGPUInput source; // the exception: any controller
    EXPECT_NO_THROW(source.setController(cpu));
    buffer.setController(gpu);
    EXPECT_EQ(&buffer.controllerGPU(), &gpu);
}

TEST_F(NodesGPU, ClonedGPUOutputIsAGPUOutput) {
    BufferGPU buffer;
    Dravel::OutputConnector* clone = buffer.cloneImageOutput();
    // The cast checks the concrete connector type: the clone carries GPU images and keeps the name
    // and the node of the original output.
    EXPECT_NE(dynamic_cast<Dravel::ConstOutput<ImageGPU>*>(clone), nullptr);
    EXPECT_EQ(clone->name(), "OutputImage");
    EXPECT_EQ(clone->node(), &buffer);
    EXPECT_EQ(buffer.numberOfClonedImageOutputs(), 1u);
}

// --- tee

TEST_F(NodesGPU, TeeNameOutputsAndRegions) {
    ConstTeeJointGPU tee;
    EXPECT_EQ(tee.name(), "TeeJointGPU");
    EXPECT_EQ(tee.numberOfOutputs(), 2u);
    EXPECT_EQ(tee.output(std::size_t(0)), &tee.outputA());
    EXPECT_EQ(tee.output(std::size_t(1)), &tee.outputB());
    // The tee moves no pixels, so regions pass through unchanged in both directions, whatever the
    // input name.
    EXPECT_EQ(tee.needed(BoundingRegion(1, 2, 3, 4), "x", {}), BoundingRegion(1, 2, 3, 4));
    EXPECT_EQ(tee.changed(BoundingRegion(1, 2, 3, 4), "y", {}), BoundingRegion(1, 2, 3, 4));
}

// Every way of connecting the two outputs: each connected consumer is told
// once and gets the source's image itself; an unconnected output gets
// nothing (it would keep the image, and its texture, after every consumer is
// done, and the host could not take its image back).
TEST_F(NodesGPU, TeeHandsTheImageOnceToEachConnectedOutput) {
    struct Pattern {
        bool a, b;
    };
    for (const Pattern p : {Pattern{false, false}, Pattern{true, false}, Pattern{false, true}, Pattern{true, true}}) {
        SCOPED_TRACE(testing::Message() << "A " << (p.a ? "connected" : "open") << ", B "
                                        << (p.b ? "connected" : "open"));
        ControllerGPU controller;
        Bedding bed(context(), controller);
        ImageGPUInput source;
        ConstTeeJointGPU tee;
        Probe a, b;
        // Both probes join the controller in each of the four cases, so an unconnected one has the
        // chance to run and must still see nothing.
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, &tee, &a, &b}) controller.addNode(n);
        Dravel::Connect(source.imageOutput(), tee.imageInput(0u));
        if (p.a) Dravel::Connect(&tee.outputA(), &a.input());
        if (p.b) Dravel::Connect(&tee.outputB(), &b.input());
        ImageGPU* image = newImage();
        source.setImageGPU(image);
        source.emit();
        bed.process();
        for (const auto& [probe, connected] : {std::pair<Probe*, bool>{&a, p.a}, std::pair<Probe*, bool>{&b, p.b}}) {
            EXPECT_EQ(probe->notified, connected ? 1 : 0);
            ASSERT_EQ(probe->seen.size(), connected ? 1u : 0u);
            if (connected) {
                // The same address means that the image itself was passed on, not a copy.
                EXPECT_EQ(probe->seen[0], image);
            }
        }
        // Neither output may keep the image after the run, since a remaining share would make the
        // release below fail.
        EXPECT_FALSE(tee.outputA().hasData());
        EXPECT_FALSE(tee.outputB().hasData());
        // The release hands the image back to the test, which then deletes it; each case makes a
        // new one.
        EXPECT_EQ(source.releaseImageGPU(), image);
        delete image;
    }
}

// --- host GPU source and sink

TEST_F(NodesGPU, GPUSourceHandOverRules) {
    ImageGPUInput source;
    expectThrowWith<InternalException>([&] { source.width(); }, "No ImageGPU set yet.");
    expectThrowWith<InternalException>([&] { source.offset(); }, "No ImageGPU set yet.");
    // Releasing from an empty source returns null, while asking for its width or offset throws.
    EXPECT_EQ(source.releaseImageGPU(), nullptr);
    EXPECT_FALSE(source.hasBufferChanged());

    ImageGPU* host = newImage(5, 2, int2(-1, 3));
    source.setImageGPU(host);
    // Reading the flag also clears it: the first call after setImageGPU() returns true, the second
    // false.
    EXPECT_TRUE(source.hasBufferChanged());
    EXPECT_FALSE(source.hasBufferChanged());
    EXPECT_EQ(source.size(), size2(5u, 2u));
    EXPECT_EQ(source.offset(), int2(-1, 3));
    // A refused image stays with the caller, so the unique_ptr is there to delete it.
    std::unique_ptr<ImageGPU> refused(newImage());
    expectThrowWith<InternalException>([&] { source.setImageGPU(refused.get()); }, "ImageGPU already set.");
    EXPECT_EQ(source.getImageGPU(), host);

    // A load does not drop (and delete) the image the host still owns.
    const std::vector<float> pixels(4 * 4, 0.25f);
    expectThrowWith<InternalException>(
        [&] { source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, 2, 2), float2(1, 1), PIXEL_FORMAT_RGBA, 0); },
        "ImageGPU already set.");
    EXPECT_EQ(source.getImageGPU(), host);
    EXPECT_EQ(source.releaseImageGPU(), host);
    EXPECT_EQ(host->width(), 5u); // still alive: the host deletes it
    delete host;

    // Loads replace what earlier loads made, without setting buffer changed.
    source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, 2, 2), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    // Taken after the first load. The second load lets the first image go, its texture returns to
    // the pool, and the number of free textures rises by one.
    const std::size_t freeBefore = pool().numberOfFreeTextures();
    source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, 1, 1), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    EXPECT_EQ(pool().numberOfFreeTextures(), freeBefore + 1);
    EXPECT_FALSE(source.hasBufferChanged());
    expectThrowWith<InternalException>([&] { source.setImageGPU(host); }, "ImageGPU already set.");
    // Drops the image made by the last load, which leaves the source empty.
    source.clear();
    EXPECT_EQ(source.getImageGPU(), nullptr);
}

TEST_F(NodesGPU, GPUSourceLoadFormatsFollowThePrecisionHint) {
    ImageGPUInput source;
    const std::vector<float> pixels(4, 0.5f);
    const IntegerRect one(0, 0, 1, 1);
    // The 8-bit and half hints fix the texture format whatever the input is. The default hint
    // keeps the depth of the input: float data gives 32-bit float, bytes give 8-bit.
    struct Case {
        ImageFilter::teOutputPrecisionHint hint;
        ImageGPU::tePixelFormat fromFloat, fromBytes;
    };
    const Case cases[] = {
        {ImageFilter::PRECISION_8BIT, ImageGPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGBA8},
        {ImageFilter::PRECISION_HALF, ImageGPU::PIXEL_FORMAT_RGBA16F, ImageGPU::PIXEL_FORMAT_RGBA16F},
        {ImageFilter::PRECISION_DEFAULT, ImageGPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGBA8},
    };
    const std::vector<unsigned char> bytes(4, 9);
    for (const Case& c : cases) {
        // The hint is read when a load runs, so it is set before both loads. No clear is needed
        // between them, because a load replaces the image of an earlier one.
        source.outputPrecisionHintParameter().setValue(c.hint);
        source.load32BitFloatImageData(pixels.data(), one, float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        EXPECT_EQ(source.getImageGPU()->pixelFormat(), c.fromFloat) << c.hint;
        source.load8BitUnsignedImageData(bytes.data(), one, float2(1, 1), PIXEL_FORMAT_BGRA, 0);
        EXPECT_EQ(source.getImageGPU()->pixelFormat(), c.fromBytes) << c.hint;
    }
    // Kept to show that the refused loads below leave the same image in place, so the arguments
    // are checked before anything is dropped.
    const ImageGPU* held = source.getImageGPU();
    for (int hint : {1, 3, 5}) {
        source.outputPrecisionHintParameter().setValue(ImageFilter::teOutputPrecisionHint(hint));
        expectThrowWith<ParameterException>(
            [&] { source.load32BitFloatImageData(pixels.data(), one, float2(1, 1), PIXEL_FORMAT_RGBA, 0); },
            "Invalid output precision hint.");
    }
    source.outputPrecisionHintParameter().setValue(ImageFilter::PRECISION_DEFAULT);
    expectThrowWith<ParameterException>(
        [&] { source.load32BitFloatImageData(pixels.data(), one, float2(1, 1), tePixelFormat(4), 0); },
        "Invalid pixel format.");
    EXPECT_EQ(source.getImageGPU(), held); // failed loads keep what was held
}

TEST_F(NodesGPU, GPUSourceRunsOncePerEmitAndReportsItsRegion) {
    ControllerGPU controller;
    Bedding bed(context(), controller);
    ImageGPUInput source;
    Probe probe;
    controller.addNode(&source);
    controller.addNode(&probe);
    Dravel::Connect(source.imageOutput(), &probe.input());
    EXPECT_FALSE(source.isReady());
    EXPECT_TRUE(source.generated().isEmpty());
    // 3 by 2 pixels, each 2 by 2 units, make a generated region of 6 by 4. The pixel offset (7, 7)
    // does not enter into it.
    auto* image = new ImageGPU(int2(7, 7), size2(3u, 2u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(2, 2));
    source.setImageGPU(image);
    // Having an image does not make the source ready; it takes an emit() as well.
    EXPECT_FALSE(source.isReady());
    EXPECT_EQ(source.generated(), BoundingRegion(0, 0, 6, 4));
    source.emit();
    bed.process();
    // The second call finds the source already processed, so the probe still sees one image.
    bed.process();
    EXPECT_EQ(probe.seen.size(), 1u);
    // While the published image is still shared downstream it cannot go back.
    Probe holder; // connected, never run: the image stays on the output
    // A second consumer on the same output that never fetches, so the output keeps its share of
    // the image after the run.
    Dravel::Connect(source.imageOutput(), &holder.input());
    source.emit();
    bed.process();
    ASSERT_TRUE(source.imageOutput()->hasData());
    // The refused release changes nothing: the source still has its image, and the same call works
    // once the output has been cleared.
    expectThrowWith<InternalException>([&] { source.releaseImageGPU(); }, "wasReleased");
    EXPECT_EQ(source.getImageGPU(), image);
    source.imageOutput()->clearData();
    EXPECT_EQ(source.releaseImageGPU(), image);
    delete image;
    // A region set by hand wins over the one derived from the image, which for the default 4 by 3
    // image would be 0 to 4 by 0 to 3.
    source.setGeneratedRegion(BoundingRegion(1, 1, 2, 2));
    source.setImageGPU(newImage());
    EXPECT_EQ(source.generated(), BoundingRegion(1, 1, 2, 2));
}

TEST_F(NodesGPU, GPUSinkKeepsTheLatestResultUntilTaken) {
    ControllerGPU controller;
    Bedding bed(context(), controller);
    ImageGPUInput source;
    ImageGPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), sink.imageInput(0u));
    bed.plantMasterTree(sink);
    EXPECT_EQ(sink.getImageGPU(), nullptr);
    EXPECT_EQ(sink.releaseImageGPU(), nullptr);

    // Four bytes for each of the 2 by 2 pixels.
    const std::vector<unsigned char> red(4 * 4, 200);
    source.load8BitUnsignedImageData(red.data(), IntegerRect(0, 0, 2, 2), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    source.emit();
    bed.process();
    // The source keeps its image, so the sink's writable input got a copy.
    const ImageGPU* first = sink.getImageGPU();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, source.getImageGPU());
    EXPECT_EQ(readImage<unsigned char>(*first, 4, GL_RGBA, GL_UNSIGNED_BYTE), red);

    // Ownership passes to the test here, and the sink is empty until its next run.
    std::unique_ptr<ImageGPU> taken(sink.releaseImageGPU());
    EXPECT_EQ(taken.get(), first);
    EXPECT_EQ(sink.getImageGPU(), nullptr);
    // The source kept its image, so a new emit() is enough for a second frame without another
    // load.
    source.emit();
    bed.process();
    ASSERT_NE(sink.getImageGPU(), nullptr);
    EXPECT_EQ(taken->width(), 2u); // the next run did not delete the released result
    EXPECT_EQ(readImage<unsigned char>(*taken, 4, GL_RGBA, GL_UNSIGNED_BYTE), red);
}

// --- deformation source

TEST_F(NodesGPU, DeformationSourceUploadsTheMap) {
    // A map 2 wide and 3 high with two floats at each point, so 12 values.
    std::vector<float> pairs(2 * 3 * 2);
    // Steps of a half from -2.0 to 3.5 are exact in binary floating point, so the values read back
    // can be compared for equality.
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = float(i) * 0.5f - 2.0f;
    DeformationMap map{2, 3, pairs.data()};
    DeformationSource source("DeformationSource", &map);
    pairs.assign(pairs.size(), 99.0f); // the map was copied
    EXPECT_EQ(source.name(), "DeformationSource");
    EXPECT_EQ(source.size(), size2(2u, 3u));
    EXPECT_EQ(source.generated(), BoundingRegion(0, 0, 2, 3));
    EXPECT_TRUE(source.hasBufferChanged());

    ControllerGPU controller;
    Bedding bed(context(), controller);
    Probe probe;
    controller.addNode(&source);
    controller.addNode(&probe);
    Dravel::Connect(source.imageOutput(), &probe.input());
    bed.process();
    EXPECT_TRUE(probe.seen.empty()); // not without emit()
    // Each emit() allows one run, so of the two process() calls that follow only the first reaches
    // the probe.
    source.emit();
    bed.process();
    bed.process();
    ASSERT_EQ(probe.seen.size(), 1u);
    // The probe has let the image go by now, so this relies on the source still holding it.
    const ImageGPU& image = *probe.seen[0];
    EXPECT_EQ(image.pixelFormat(), ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F);
    const std::vector<float> back = readImage<float>(image, 2, GL_LUMINANCE_ALPHA, GL_FLOAT);
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], float(i) * 0.5f - 2.0f);
    GLint s = 0, t = 0;
    // Wrap modes belong to the texture object and are read through the current binding, so the
    // texture is bound for the two queries and unbound afterwards. Clamping makes lookups beyond
    // the border return the edge value.
    glBindTexture(GL_TEXTURE_2D, image.texture()->objectID());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(t, GL_CLAMP_TO_EDGE);

    // A negative width is refused before the stored map is touched, so the source still reports 2
    // by 3.
    DeformationMap bad{-1, 2, pairs.data()};
    EXPECT_THROW(source.setDeformationMap(&bad), ParameterException);
    EXPECT_EQ(source.size(), size2(2u, 3u));
}

TEST_F(NodesGPU, DeformationSourceWithoutMapPublishesAnEmptyImage) {
    // A null map is allowed and gives a source of size zero.
    DeformationSource source("Empty", nullptr);
    EXPECT_EQ(source.size(), size2(0u, 0u));
    EXPECT_EQ(source.generated(), BoundingRegion(0, 0, 0, 0));
    ControllerGPU controller;
    Bedding bed(context(), controller);
    Probe probe;
    controller.addNode(&source);
    controller.addNode(&probe);
    Dravel::Connect(source.imageOutput(), &probe.input());
    source.emit();
    bed.process();
    // Even with nothing to show, an image is published, so the nodes downstream still run; it has
    // no pixels.
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0]->numberOfPixels(), 0u);
}

// --- scoped state

TEST_F(NodesGPU, ScopedStateRestoresDefaultsAndTheRememberedUnit) {
    GLint active = 0;
    {
        // Selects unit 3 and enables texturing there. The end of the scope undoes only the
        // enabling, so unit 3 stays selected.
        ScopedTexture2DEnabler enabler(3);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    }
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    // The enable flag belongs to the active unit, so this asks about unit 3, the one that was
    // enabled.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    // Unit 1 is the one to be remembered; the objects below move to unit 2, so the restore has
    // something to undo.
    OGL::TextureState::setActiveTexture(1);
    {
        // The standard does not fix the order in which a vector destroys its elements, so the loop
        // pops them from the back. The restore was made first and so runs after the objects that
        // worked on unit 2.
        std::vector<std::unique_ptr<StateObject>> pass;
        pass.emplace_back(new ScopedActiveTextureUnitRestore);
        pass.emplace_back(new ScopedTexture3DEnablerWithActivation(2));
        pass.emplace_back(new ScopedTextureRECTEnabler(2));
        pass.emplace_back(new ScopedGLEnable(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        // Destroyed last-made first, the restore last of all.
        while (!pass.empty()) pass.pop_back();
    }
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // Binds act on their unit without selecting it.
    ImageGPU image(int2(0, 0), size2(2u, 2u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    GLint bound = 0;
    {
        // Binds on unit 2 while unit 1 stays the active one.
        ScopedTexture2DBind bind(2, image.texture());
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE1);
        // The binding query reports on the active unit, so the test selects unit 2 to look and
        // then goes back to unit 1 before the scope ends.
        glActiveTexture(GL_TEXTURE2);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), image.texture()->objectID());
        glActiveTexture(GL_TEXTURE1);
    }
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // The scope's end left texture 0 on unit 2, not a texture bound earlier.
    EXPECT_EQ(bound, 0);
}

TEST_F(NodesGPU, ScopedProgramEnable) {
    // A null program is refused in the constructor, so no scope begins with nothing to enable.
    expectThrowWith<InternalException>([] { ScopedProgramEnable e(nullptr); }, "Enforce program_ != NULL");
    ScaleFilter filter; // registers the class's program
    ShaderProgramProxyOGLAutoLock lock(ScaleFilter::proxy());
    // No program has this name, so the check below cannot pass on a query that wrote nothing.
    GLint current = -1;
    {
        ScopedProgramEnable enable(lock.getProgram());
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(GLuint(current), lock.getProgram()->objectID());
    }
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // Leaving the scope selects program 0, the state with no program in use.
    EXPECT_EQ(current, 0);
}

TEST_F(NodesGPU, ScopedPoolTexturesGoBackOnlyWhenTheyWereHad) {
    {
        ScopedTexture3DFromPool held(4, 4, 4, OGL::Texture::IF_RGBA8);
        ASSERT_NE(held.texture(), nullptr);
        // The one texture the pool has made is in use, so none is free; it is counted as free once
        // the scope has ended.
        EXPECT_EQ(pool().numberOfFreeTextures(), 0u);
    }
    EXPECT_EQ(pool().numberOfFreeTextures(), 1u);
    GLint limit = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    // Filled inside the scope, after the failed request, because that request may itself change
    // the number of free textures.
    std::size_t freeTextures = 0;
    {
        // (A failed request lets the pool's free textures go before it gives up.)
        ScopedTexture3DFromPool none(unsigned(limit) + 1, 1, 1, OGL::Texture::IF_RGBA8);
        EXPECT_EQ(none.texture(), nullptr);
        freeTextures = pool().numberOfFreeTextures();
    }
    // The same number before and after the holder's end shows that a holder without a texture
    // returns nothing to the pool.
    EXPECT_EQ(pool().numberOfFreeTextures(), freeTextures);

    // Far wider than a texture can be: with a limit of 2048 this asks for 2,097,152 pixels. The 2D
    // holder can be constructed without a texture but throws when asked for it, whereas the 3D
    // holder returns null.
    ScopedTexture2DFromPool missing(unsigned(limit) * 1024u, 1, OGL::Texture::IF_RGBA8);
    expectThrowWith<InternalException>([&] { missing.texture(); }, "internalTexture_ != NULL");
    // An ordinary request still succeeds after the failed one.
    ScopedTexture2DFromPool present(8, 8, OGL::Texture::IF_RGBA8);
    EXPECT_EQ(present.texture()->width(), 8u);
}
