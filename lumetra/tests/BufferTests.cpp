// The CPU and GPU buffer nodes, one typed suite: pass an image through and
// keep it, republish it when emitted without anything upstream running.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "GPUTestSupport.h"
#include "dravel/EmitterInterface.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/filters/BufferCPU.h"
#include "lumetra/filters/BufferGPU.h"
#include "lumetra/graph/Bedding.h"
#include "pellor/ImageCPU.h"

using namespace QEL;
using namespace gputest;

namespace {

// Source publishing `image` once per emit.
template <class Base, class Image>
class Feed : public Base, public Dravel::EmitterInterface {
public:
    // Registers its output with the base class, which is how Graph later reaches it through
    // imageOutput().
    Feed()
        : Base("Feed"), out_("OutputImage", this) { this->setImageOutput(&out_); }
    bool willRunInHardware() const { return true; }
    // Arms the source before asking for an update, so isReady() already answers true when the
    // controller looks at it.
    void emit() override {
        pending_ = true;
        this->requestUpdate();
    }
    bool hasBufferChanged() override { return true; }
    // True only between emit() and the run that follows, so one emit gives one run and a replay of
    // the buffer leaves this source idle.
    bool isReady() const override { return pending_; }
    boost::shared_ptr<Image> image;
    // Lets a test prove that a replay did not run the source again.
    int runs = 0;

protected:
    // The data is set before the connector is notified, since the notification announces what is
    // there. The node keeps its own reference in image, so the object also stays alive here until
    // the next pass() replaces it.
    void internalProcess() override {
        ++runs;
        pending_ = false;
        out_.setData(image);
        out_.notifyConnectorDataAvailable();
    }

private:
    Dravel::ConstOutput<Image> out_;
    bool pending_ = false;
};

// Sink recording which image objects reached it, then letting them go.
template <class Base, class Image>
class Probe : public Base {
public:
    Probe()
        : Base("Probe"), input_("InputImage", this) { this->addImageInput(&input_); }
    bool willRunInHardware() const { return true; }
    Dravel::ConstInput<Image>& input() { return input_; }
    // Addresses for identity checks only; they hold no reference and must not be dereferenced.
    std::vector<const Image*> seen;

protected:
    // The address is taken before clearData(), which empties the input again for the next image.
    void internalProcess() override {
        seen.push_back(input_.dataPointer().get());
        input_.clearData();
    }

private:
    Dravel::ConstInput<Image> input_;
};

// The types and factories that let one test body run on the CPU nodes. Both kinds offer the same
// members, so Graph and the tests never name a concrete class. The caller owns the raw image that
// image() returns.
struct CPUKind {
    using Buffer = BufferCPU;
    using Image = ImageCPU;
    using Base = ImageFilter;
    using Controller = ControllerCPU;
    static Image* image(int2 offset, size2 size) {
        return new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, size.x, size.y, float2(1, 1), offset.x, offset.y, 0, 0);
    }
    // Takes the context only to match GPUKind's signature; the CPU bedding needs just the
    // controller.
    static std::unique_ptr<Bedding> bed(OGL::Context&, Controller& c) { return std::make_unique<Bedding>(c); }
};

struct GPUKind {
    using Buffer = BufferGPU;
    using Image = ImageGPU;
    using Base = ImageFilterGPU;
    using Controller = ControllerGPU;
    static Image* image(int2 offset, size2 size) {
        return new ImageGPU(offset, size, ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    }
    // The GPU bedding takes the context as well as the controller.
    static std::unique_ptr<Bedding> bed(OGL::Context& context, Controller& c) {
        return std::make_unique<Bedding>(context, c);
    }
};

// Feed -> buffer -> probe under the kind's controller.
template <class Kind>
struct Graph {
    using Image = typename Kind::Image;
    // Nodes join the controller first, then get connected, and the tree is planted last from the
    // probe, the sink at the end of the chain.
    explicit Graph(OGL::Context& context)
        : bed(Kind::bed(context, controller)) {
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&feed, &buffer, &probe}) controller.addNode(n);
        Dravel::Connect(feed.imageOutput(), buffer.imageInput(0u));
        Dravel::Connect(buffer.imageOutput(), &probe.input());
        bed->plantMasterTree(probe);
    }
    // Takes ownership of the image and sends it through the whole chain. Regions are computed
    // before the source emits, so they are in place when process() runs.
    void pass(Image* image) {
        feed.image.reset(image);
        bed->computeRegions(BoundingRegion::everywhere());
        feed.emit();
        bed->process();
    }
    // Emits from the buffer alone. The feed is not armed, so whatever reaches the probe comes from
    // the image the buffer kept.
    void replay() {
        buffer.emit();
        bed->process();
    }

    // Declaration order matters: the controller has to exist when bed is initialised from it, and
    // bed, declared last, is destroyed first, while the nodes and controller it refers to are
    // still alive.
    typename Kind::Controller controller;
    Feed<typename Kind::Base, Image> feed;
    typename Kind::Buffer buffer;
    Probe<typename Kind::Base, Image> probe;
    std::unique_ptr<Bedding> bed;
};

// Runs each test once per kind, with a fresh graph every time. The CPU kind also gets a GL
// context, because Graph's constructor takes one for both.
template <class Kind>
class Buffers : public HeadlessGPU {
protected:
    // The base class goes first: context() is needed to build the graph.
    void SetUp() override {
        HeadlessGPU::SetUp();
        graph_ = std::make_unique<Graph<Kind>>(context());
    }
    void TearDown() override {
        graph_.reset(); // before the context goes
        HeadlessGPU::TearDown();
    }
    // Test bodies have to write this->g(), as the fixture is a dependent base class in a typed
    // test.
    Graph<Kind>& g() { return *graph_; }

    std::unique_ptr<Graph<Kind>> graph_;
};

using Kinds = ::testing::Types<CPUKind, GPUKind>;
TYPED_TEST_SUITE(Buffers, Kinds);

TYPED_TEST(Buffers, RepublishesTheKeptImageWithoutUpstream) {
    EXPECT_FALSE(this->g().buffer.hasData());
    EXPECT_TRUE(this->g().buffer.bufferDOD().isEmpty());
    auto* image = TypeParam::image(int2(2, 1), size2(4u, 3u));
    this->g().pass(image);
    ASSERT_EQ(this->g().probe.seen.size(), 1u);
    // Same address, not just equal pixels: the buffer hands on the object itself without copying
    // it.
    EXPECT_EQ(this->g().probe.seen[0], image);
    EXPECT_TRUE(this->g().buffer.hasData());
    // The kept domain is the image's offset and size: origin 2, 1 and extent 4 x 3.
    EXPECT_EQ(this->g().buffer.bufferDOD(), IntegerRect(2, 1, 4, 3));

    this->g().replay();
    // Still 1 after the replay, so the second image at the probe came from the buffer.
    EXPECT_EQ(this->g().feed.runs, 1);
    ASSERT_EQ(this->g().probe.seen.size(), 2u);
    EXPECT_EQ(this->g().probe.seen[1], image);
    EXPECT_TRUE(this->g().buffer.hasBufferChanged());

    // Passing again keeps the new image.
    auto* next = TypeParam::image(int2(0, 0), size2(2u, 2u));
    this->g().pass(next);
    this->g().replay();
    // Two passes and two replays make four arrivals; index 3 is the last replay, which must show
    // the new image and not the first one.
    ASSERT_EQ(this->g().probe.seen.size(), 4u);
    EXPECT_EQ(this->g().probe.seen[3], next);
    EXPECT_EQ(this->g().buffer.bufferDOD(), IntegerRect(0, 0, 2, 2));
}

TYPED_TEST(Buffers, EmittedItWaitsWhileAnOutputStillHoldsAnImage) {
    this->g().pass(TypeParam::image(int2(0, 0), size2(4u, 3u)));
    auto* output = static_cast<Dravel::ConstOutput<typename TypeParam::Image>*>(this->g().buffer.imageOutput());
    // Puts an image on the output by hand, as if a consumer had not taken the previous one yet.
    output->setData(boost::shared_ptr<typename TypeParam::Image>(TypeParam::image(int2(0, 0), size2(1u, 1u))));
    this->g().buffer.emit();
    // The emit request is remembered but held back, so the waiting image is not overwritten. Once
    // the output is cleared the buffer becomes ready without a second emit().
    EXPECT_FALSE(this->g().buffer.isReady());
    output->clearData();
    EXPECT_TRUE(this->g().buffer.isReady());
}

TYPED_TEST(Buffers, EmittedWithNothingKeptItPublishesNothing) {
    // Nothing has passed yet, so the emit finds no image; it has to finish quietly, without
    // handing a null image to the probe.
    this->g().replay();
    EXPECT_TRUE(this->g().probe.seen.empty());
    EXPECT_FALSE(this->g().buffer.imageOutput()->hasData());
    // And it passes the next image as usual.
    auto* image = TypeParam::image(int2(0, 0), size2(1u, 1u));
    this->g().pass(image);
    // Exactly one arrival: the earlier empty emit leaves no request behind that would publish a
    // second time.
    ASSERT_EQ(this->g().probe.seen.size(), 1u);
    EXPECT_EQ(this->g().probe.seen[0], image);
}

TYPED_TEST(Buffers, EmitWithoutAControllerIsAClearError) {
    // Never added to a controller, so there is nothing to take the update request; the emit must
    // throw instead of being lost.
    typename TypeParam::Buffer alone;
    EXPECT_THROW(alone.emit(), InternalException);
}

} // namespace
