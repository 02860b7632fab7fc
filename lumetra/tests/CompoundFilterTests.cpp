/*
 * Checks a CPU filter that holds a graph of its own, and the helper that sets a node's parameter
 * by name. The test filter answers region questions through its inner filter, so planning in the
 * outer graph sees the inner margin, and its own processing step runs the inner graph over its
 * region of interest. A frame needs its regions computed first, then the source's emit(), then
 * process(). The hint, node list and proxy tests use the compound directly, with no outer graph.
 */
#include <gtest/gtest.h>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/filters/CompoundFilterUtils.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "TestGraph.h"

using namespace lumetra_test;

namespace {

// A CPU compound filter: input proxy -> inner filter (margin 3) -> output proxy.
class TestCompound : public ImageFilter, public CompoundFilterBase<ControllerCPU> {
public:
    // The compound's image input and output are the connectors of its proxies, so whatever the
    // outer graph connects to it is wired straight to the ends of the inner graph.
    TestCompound()
        : ImageFilter("TestCompound"), inProxy("InputImage", this), outProxy("OutputImage", this), inner(1, 3.0f) {
        addImageInput(&inProxy.input());
        setImageOutput(&outProxy.output());
        addNode(&inProxy);
        addNode(&inner);
        addNode(&outProxy);
        Dravel::Connect(&inProxy.output(), &inner.in());
        Dravel::Connect(inner.out.get(), &outProxy.input());
    }
    // The inner nodes are members and are destroyed before the base class that lists them, so they
    // are taken out while they are still alive.
    ~TestCompound() override {
        removeNode(&outProxy);
        removeNode(&inner);
        removeNode(&inProxy);
    }
    // The proxies add no margin, so the inner filter's answer stands for the whole compound.
    BoundingRegion needed(const BoundingRegion& r, std::string n, const SourceDomainMap& m) const override {
        return inner.needed(r, n, m);
    }
    BoundingRegion changed(const BoundingRegion& r, std::string n, const SourceDomainMap& m) const override {
        return inner.changed(r, n, m);
    }
    using CompoundFilterBase<ControllerCPU>::propagatePrecisionHint;
    using CompoundFilterBase<ControllerCPU>::innerImageNodes;
    using CompoundFilterBase<ControllerCPU>::innerEmitters;
    using CompoundFilterBase<ControllerCPU>::bed;

    ConstImageInputProxy<ImageCPU> inProxy;
    ConstImageOutputProxy<ImageCPU> outProxy;
    TestFilter inner;

protected:
    void preProcess() override {
        // Handed on before the base class prepares the run, so the inner nodes have the hint by
        // the time internalProcess() starts them.
        propagatePrecisionHint(outputPrecisionHintParameter().value());
        ImageFilter::preProcess();
    }
    void internalProcess() override { CompoundFilterBase<ControllerCPU>::internalProcess(BoundingRegion(regionOfInterest())); }
};

} // namespace

TEST(CompoundFilter, RunsItsInnerGraphBetweenTheProxies) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 20, 20));
    TestCompound compound;
    TestSink sink;
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&src, &compound, &sink}) c.addNode(n);
    Dravel::Connect(&src.out, compound.imageInput(0u));
    Dravel::Connect(compound.imageOutput(), &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    // The request of 5 to 10 grows by the margin of 3 on each side to 2 to 13, which still lies
    // inside the source's 0 to 20.
    bed.computeRegions(rect(5, 5, 10, 10));
    EXPECT_EQ(src.regionOfInterest(), rect(2, 2, 13, 13)); // the inner margin reaches the outer planning
    src.emit();
    bed.process();

    ASSERT_TRUE(sink.in().hasData());
    EXPECT_FALSE(compound.imageInput(0u)->hasData());
    EXPECT_EQ(compound.bed().masterTree(), &compound.outProxy);
    EXPECT_EQ(compound.inner.runs, 1);
    // The image keeps the planned width of 13 - 2 = 11, not the 5 pixels that were requested.
    EXPECT_EQ(sink.in().data().width(), 11u);

    // A second frame runs the inner graph again.
    bed.computeRegions(rect(5, 5, 10, 10));
    src.emit();
    bed.process();
    EXPECT_EQ(compound.inner.runs, 2);
}

// An unchanged hint must not touch the inner nodes: a hint an inner node was
// given of its own (here 8-bit on the inner filter) survives it, and only a
// changed outer hint overrides it.
TEST(CompoundFilter, PrecisionHintReachesInnerNodesOnlyWhenItChanges) {
    TestCompound compound;
    compound.propagatePrecisionHint(ImageFilter::PRECISION_DEFAULT);
    for (ImageFilter* n : compound.innerImageNodes()) EXPECT_FALSE(n->outputPrecisionHintParameter().isDirty());
    compound.propagatePrecisionHint(ImageFilter::PRECISION_HALF);
    for (ImageFilter* n : compound.innerImageNodes()) {
        EXPECT_EQ(n->outputPrecisionHintParameter().value(), ImageFilter::PRECISION_HALF);
        // Cleaned so that a dirty flag seen after a later call can only come from that call.
        n->outputPrecisionHintParameter().setClean();
    }
    compound.inner.outputPrecisionHintParameter().setValue(ImageFilter::PRECISION_8BIT);
    compound.inner.outputPrecisionHintParameter().setClean();
    compound.propagatePrecisionHint(ImageFilter::PRECISION_HALF);
    EXPECT_EQ(compound.inner.outputPrecisionHintParameter().value(), ImageFilter::PRECISION_8BIT);
    for (ImageFilter* n : compound.innerImageNodes()) EXPECT_FALSE(n->outputPrecisionHintParameter().isDirty());
    compound.propagatePrecisionHint(ImageFilter::PRECISION_FLOAT);
    EXPECT_EQ(compound.inner.outputPrecisionHintParameter().value(), ImageFilter::PRECISION_FLOAT);
}

TEST(CompoundFilter, SourceImageNodeIsInBothListsAndLeavesBoth) {
    TestCompound compound;
    // Both proxies count as image nodes beside the inner filter, which makes three; the input
    // proxy alone is also an emitter.
    EXPECT_EQ(compound.innerImageNodes().size(), 3u);
    ASSERT_EQ(compound.innerEmitters().size(), 1u);
    compound.removeNode(&compound.inProxy);
    EXPECT_EQ(compound.innerImageNodes().size(), 2u);
    EXPECT_TRUE(compound.innerEmitters().empty());
    EXPECT_EQ(compound.inProxy.controller(), nullptr);
}

TEST(CompoundFilter, InputProxyGeneratedRegionIsTheImagesPixelRectangle) {
    TestCompound compound;
    Dravel::ConstOutput<ImageCPU> feed("feed", nullptr);
    Dravel::Connect(&feed, &compound.inProxy.input());
    // Being connected is not enough: until data has been fetched there is no image to take a
    // rectangle from.
    EXPECT_EQ(failure([&] { compound.inProxy.generated(); }), "Enforce spData_.get() != NULL");
    feed.setData(boost::shared_ptr<ImageCPU>(
        new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, 640, 480, float2(1, 1), 10, 20, 0, 0)));
    // setData() leaves the image at the feeding output; fetchData() brings it to the proxy's
    // input. Offset (10, 20) and size 640 by 480 then give the ends 650 and 500.
    compound.inProxy.input().fetchData();
    EXPECT_EQ(compound.inProxy.generated(), rect(10, 20, 650, 500));
}

TEST(CompoundFilterUtils, SetParameterByName) {
    TestFilter node;
    auto p = Dravel::IntervalParameter<float>::create(0.5f, 0.0f, 1.0f, "Mix");
    node.registerParameter(p.get());
    // Setting the value a parameter already has leaves it clean.
    QEL::setParameter<float>(&node, "Mix", 0.5f);
    EXPECT_FALSE(p->isDirty());
    QEL::setParameter<float>(&node, "Mix", 5.0f); // the range is not enforced
    EXPECT_EQ(p->value(), 5.0f);
    EXPECT_TRUE(p->isDirty());
    // The type is part of the match: a float parameter asked for as int fails just like an unknown
    // name, and its value stays as it was.
    EXPECT_EQ(failure([&] { QEL::setParameter<int>(&node, "Mix", 1); }), "pParam != NULL");
    EXPECT_EQ(failure([&] { QEL::setParameter<float>(&node, "Nope", 1.0f); }), "pParam != NULL");
    EXPECT_EQ(p->value(), 5.0f);

    auto list = Dravel::Parameter<std::vector<int>>::create({1, 2, 3}, "List");
    node.registerParameter(list.get());
    QEL::setParameter<std::vector<int>>(&node, "List", {});
    EXPECT_TRUE(list->value().empty());
}
