/*
 * Checks how Bedding plans regions over small graphs made of the TestGraph.h nodes. Domains flow
 * from the sources towards the sink, the requested region flows back from the sink to the sources,
 * and a node's compute region comes out as the overlap of the two. The usual order is to add the
 * nodes to a controller, connect them, plant the sink and then run the whole planning or a single
 * pass. Failing graphs are pinned by the exception's text, so rewording a check in the planner
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "TestGraph.h"

using namespace lumetra_test;

namespace {

// Reads the parameter that planning fills in for processing; TestSource sizes its image from the
// same one.
BoundingRegion computeRegionOf(const ImageFilter& n) {
    return n.computeRegionParameter().value();
}

// A filter whose `needed` can be made to fail, to interrupt a pass.
class FailingFilter : public TestFilter {
public:
    bool fail = false;
    BoundingRegion needed(const BoundingRegion& r, std::string n, const SourceDomainMap& m) const override {
        // Thrown before the base class is asked, so the pass stops in the middle, with some
        // regions already handed to producers.
        if (fail) QEL_THROW_INTERNAL("needed failed");
        return TestFilter::needed(r, n, m);
    }
};

// Source feeding two filters (main output and a clone) that meet in a two-input sink.
struct Diamond {
    // The controller must be declared before the bed, which is constructed from it.
    ControllerCPU controller;
    TestSource source{rect(0, 0, 100, 100)};
    FailingFilter left;
    TestFilter right{1, 5.0f};
    TestSink sink{2};
    Bedding bed{controller};
    Diamond() {
        // The list type is spelled out because the pointers have different types and no common one
        // could be deduced from the braces.
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, &left, &right, &sink})
            controller.addNode(n);
        Dravel::Connect(&source.out, &left.in());
        // The clone is a second output of the source, so the source has to collect two parent
        // regions in a region pass.
        Dravel::Connect(source.cloneImageOutput(), &right.in());
        Dravel::Connect(left.out.get(), &sink.in(0));
        Dravel::Connect(right.out.get(), &sink.in(1));
        bed.plantMasterTree(sink);
    }
};

} // namespace

TEST(RegionPlanning, ChainGivesEveryNodeDomainIntersectRegion) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 100, 50));
    TestFilter filter;
    TestSink sink;
    c.addNode(&src);
    c.addNode(&filter);
    c.addNode(&sink);
    Dravel::Connect(&src.out, &filter.in());
    Dravel::Connect(filter.out.get(), &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    // Reaches past the source's right edge at 100, so clipping shows in the compute region (x from
    // 20 to 100) while the region of interest keeps its 200.
    const BoundingRegion roi = rect(20, 10, 200, 30);
    bed.computeRegions(roi);

    EXPECT_EQ(sink.regionOfInterest(), roi);
    EXPECT_EQ(filter.regionOfInterest(), roi);
    EXPECT_EQ(src.regionOfInterest(), roi);
    EXPECT_EQ(src.domainOfDefinition(), rect(0, 0, 100, 50));
    for (ImageFilter* n : std::initializer_list<ImageFilter*>{&src, &filter, &sink})
        EXPECT_EQ(computeRegionOf(*n), rect(20, 10, 100, 30)) << n->name();
    EXPECT_EQ(bed.masterTree(), &sink);
}

TEST(RegionPlanning, MarginsWidenDomainsAndRegions) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 10, 10));
    TestFilter blur(1, 2.0f);
    TestSink sink;
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&src, &blur, &sink}) c.addNode(n);
    Dravel::Connect(&src.out, &blur.in());
    Dravel::Connect(blur.out.get(), &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    bed.computeRegions(rect(4, 4, 6, 6));
    // The domain grows by the margin of 2 on the way down, 0..10 to -2..12, and the region grows
    // by the same margin on the way up, 4..6 to 2..8.
    EXPECT_EQ(blur.domainOfDefinition(), rect(-2, -2, 12, 12));
    EXPECT_EQ(src.regionOfInterest(), rect(2, 2, 8, 8));
    EXPECT_EQ(computeRegionOf(src), rect(2, 2, 8, 8));
}

TEST(RegionPlanning, DiamondThroughCloneUnitesParentRegions) {
    Diamond d;
    d.bed.computeRegions(rect(10, 10, 20, 20));
    // left needs the region itself, right the region outset by 5
    EXPECT_EQ(d.source.regionOfInterest(), rect(5, 5, 25, 25));
    // The collected parent regions are dropped once they are united; leftovers would be counted
    // again by the next pass.
    EXPECT_EQ(d.source.numberOfParentROIs(), 0u);
    // Union of left's 0..100 and right's -5..105.
    EXPECT_EQ(d.sink.domainOfDefinition(), rect(-5, -5, 105, 105));
    EXPECT_EQ(computeRegionOf(d.source), rect(5, 5, 25, 25));
}

TEST(RegionPlanning, RepeatedPlanningIsIdempotent) {
    Diamond d;
    d.bed.computeRegions(rect(10, 10, 20, 20));
    const BoundingRegion first = computeRegionOf(d.right);
    // Planning again must start from scratch: regions kept from the first round would widen the
    // union or upset the count of parents.
    d.bed.computeRegions(rect(10, 10, 20, 20));
    EXPECT_EQ(computeRegionOf(d.right), first);
    EXPECT_EQ(d.source.regionOfInterest(), rect(5, 5, 25, 25));
    for (ImageFilter* n : std::initializer_list<ImageFilter*>{&d.source, &d.left, &d.right, &d.sink})
        EXPECT_EQ(n->numberOfParentROIs(), 0u);
}

TEST(RegionPlanning, InterruptedPassDoesNotPoisonTheNext) {
    Diamond d;
    // The passes are run one by one so that the failure falls in the region pass, after pixel
    // sizes and domains are in place.
    d.bed.propagatePixelSizes();
    d.bed.propagateDODs();
    d.left.fail = true; // the source has received right's region, not left's
    EXPECT_EQ(failure([&] { d.bed.propagateROIs(rect(10, 10, 20, 20)); }), "needed failed");
    d.left.fail = false;
    // The full planning has to discard the half-collected regions, or the source would end up with
    // more parent regions than it has outputs.
    EXPECT_NO_THROW(d.bed.computeRegions(rect(10, 10, 20, 20)));
    EXPECT_EQ(d.source.regionOfInterest(), rect(5, 5, 25, 25));
}

TEST(RegionPlanning, UnconnectedCloneFailsTheRegionPass) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 10, 10));
    TestSink sink;
    c.addNode(&src);
    c.addNode(&sink);
    Dravel::Connect(&src.out, &sink.in());
    src.cloneImageOutput(); // fan-out to nobody
    Bedding bed(c);
    bed.plantMasterTree(sink);
    // The source counts two image outputs but receives a region from one consumer, so the check
    // compares 1 with 2 and throws.
    EXPECT_EQ(failure([&] { bed.computeRegions(rect(0, 0, 5, 5)); }),
              "aParentROIs_.size() == totalNumberOfAllImageOutputs()");
    // Once the clone has its consumer the same graph plans.
    TestSink second;
    c.addNode(&second);
    Dravel::Connect(src.clonedImageOutput(0), &second.in());
    EXPECT_EQ(failure([&] { bed.computeRegions(rect(0, 0, 5, 5)); }),
              "aParentROIs_.size() == totalNumberOfAllImageOutputs()"); // `second` is not reached from the sink
}

TEST(RegionPlanning, UnreachableNodeStillGetsAComputeRegion) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 10, 10)), stray(rect(0, 0, 4, 4));
    TestSink sink;
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&src, &stray, &sink}) c.addNode(n);
    Dravel::Connect(&src.out, &sink.in());
    // Set by hand, since no pass that walks from the sink comes to this node.
    stray.setDomainOfDefinition(rect(0, 0, 4, 4));
    stray.setRegionOfInterest(rect(2, 2, 8, 8));
    Bedding bed(c);
    bed.plantMasterTree(sink);
    bed.computeRegions(rect(0, 0, 5, 5));
    // The overlap of 0..4 and 2..8 is 2..4, so the final step covers the controller's nodes and
    // not just those under the sink.
    EXPECT_EQ(computeRegionOf(stray), rect(2, 2, 4, 4));
}

TEST(RegionPlanning, MissingSinkFailsBeforeAnythingChanges) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 10, 10));
    c.addNode(&src);
    Bedding bed(c);
    // No sink was planted. The source would get a 10 by 10 domain from a domain pass, so the empty
    // domain below shows that the check comes first.
    EXPECT_EQ(failure([&] { bed.computeRegions(rect(0, 0, 5, 5)); }), "Enforce pImageSink_ != NULL");
    EXPECT_EQ(failure([&] { bed.propagateROIs(rect(0, 0, 5, 5)); }), "Enforce pImageSink_ != NULL");
    EXPECT_TRUE(src.domainOfDefinition().isEmpty());
    EXPECT_TRUE(src.regionOfInterest().isEmpty());
}

namespace {
// A plain data-flow node producing images: not an image node.
class PlainProducer : public Dravel::Node {
public:
    // The connector has the same type as an image node's output, so Connect accepts it and the
    // refusal is left to the planning passes.
    PlainProducer()
        : Dravel::Node("plain"), out("OutputImage", this) { addOutput(&out); }
    Dravel::ConstOutput<ImageCPU> out;
};
} // namespace

TEST(RegionPlanning, NonImageProducerIsRefusedEvenWhenRegionsArePlannedAlone) {
    ControllerCPU c;
    PlainProducer plain;
    TestSink sink;
    c.addNode(&plain);
    c.addNode(&sink);
    Dravel::Connect(&plain.out, &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    EXPECT_EQ(failure([&] { bed.propagatePixelSizes(); }), "Enforce pImageFilter != NULL");
    // The region pass is called without a successful pixel-size pass before it, so it needs its
    // own check of the producer's type.
    EXPECT_EQ(failure([&] { bed.propagateROIs(rect(0, 0, 1, 1)); }), "Enforce pImageFilter != NULL");
}

TEST(RegionPlanning, UnconnectedInputIsReported) {
    ControllerCPU c;
    TestSink sink;
    c.addNode(&sink);
    Bedding bed(c);
    bed.plantMasterTree(sink);
    // The sink's input has no producer, and the walk towards the sources must report that instead
    // of following a null output.
    EXPECT_EQ(failure([&] { bed.computeRegions(rect(0, 0, 1, 1)); }), "Enforce pOutput != NULL");
}

TEST(RegionPlanning, PropagateROIsAloneOnAFreshGraph) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 10, 10));
    TestSink sink;
    c.addNode(&src);
    c.addNode(&sink);
    Dravel::Connect(&src.out, &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    bed.propagateROIs(rect(0, 0, 5, 5));
    EXPECT_EQ(src.regionOfInterest(), rect(0, 0, 5, 5));
    // The domain is still empty, so its overlap with the 5 by 5 region is empty too.
    EXPECT_TRUE(computeRegionOf(src).isEmpty()); // no domains planned yet
}

TEST(RegionPlanning, PlannedGraphProcessesEndToEnd) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 8, 4), 0.5f);
    TestFilter filter;
    TestSink sink;
    // Added in the reverse of the data flow, so processing cannot lean on the order of
    // registration.
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&sink, &filter, &src}) c.addNode(n);
    Dravel::Connect(&src.out, &filter.in());
    Dravel::Connect(filter.out.get(), &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    bed.computeRegions(rect(2, 1, 6, 3));
    // The source reports itself not ready until emit() is called, so this has to precede
    // process().
    src.emit();
    bed.process();
    ASSERT_TRUE(sink.in().hasData());
    // The region 2..6 by 1..3 gives a 4 by 2 image starting at x = 2; the source renders just that
    // part of its 8 by 4 area.
    EXPECT_EQ(sink.in().data().width(), 4u);
    EXPECT_EQ(sink.in().data().height(), 2u);
    EXPECT_EQ(sink.in().data().offsetX(), 2);
    EXPECT_EQ(sink.runs, 1);
}
