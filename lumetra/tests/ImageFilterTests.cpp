/*
 * Exercises ImageFilter as a graph node: the state of a fresh node, the texts of its failures,
 * regions and pixel sizes passed between nodes, and cloned outputs. The region and pixel size
 * tests add nodes to a ControllerCPU, connect them, and plant a Bedding tree from the sink before
 * anything is computed. The clone test uses no Bedding; it emits from the source and lets the
 * controller process the graph.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "pellor/InputOutputImagePixelSizeSet.h"
#include "TestGraph.h"

using namespace lumetra_test;

TEST(ImageFilter, FreshNodeState) {
    ImageFilter n;
    EXPECT_EQ(n.name(), "ImageFilter");
    EXPECT_TRUE(n.domainOfDefinition().isEmpty());
    EXPECT_TRUE(n.regionOfInterest().isEmpty());
    EXPECT_TRUE(n.generated().isEmpty());
    EXPECT_EQ(n.outputPixelSize(), float2(1.0f, 1.0f));
    EXPECT_TRUE(n.usesDefaultOutputPixelSize());
    EXPECT_TRUE(n.computeRegionParameter().value().isEmpty());
    EXPECT_EQ(n.outputPrecisionHintParameter().value(), ImageFilter::PRECISION_DEFAULT);
    // Asserted, not merely expected, because the next two lines index the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(n.parameters().size(), 2u);
    EXPECT_EQ(n.parameters()[0]->name(), "ComputeRegion");
    EXPECT_EQ(n.parameters()[1]->name(), "OutputPrecisionHint");
    EXPECT_EQ(n.imageOutput(), nullptr);
    EXPECT_EQ(n.numberOfImageOutputs_DEPRECATED_1_0(), 0u);
}

TEST(ImageFilter, ErrorTexts) {
    ImageFilter n;
    EXPECT_EQ(failure([&] { n.imageInput(0u); }), "Range error: iImageInput < numberOfImageInputs()");
    EXPECT_EQ(failure([&] { n.clonedImageOutput(0u); }), "Range error: iImageOutput < numberOfClonedImageOutputs()");
    EXPECT_EQ(failure([&] { n.cloneImageOutput(); }), "Enforce pImageOutput_ != NULL");
    // A node without outputs has no consumer to push a region.
    EXPECT_EQ(failure([&] { n.setParentROI(BoundingRegion()); }), "aParentROIs_.size() < totalNumberOfAllImageOutputs()");
}

namespace {
// Registers an int connector as the image output, giving the node an output that is set but
// carries no image.
class IntOutputNode : public ImageFilter {
public:
    IntOutputNode()
        : out("OutputImage", this) { setImageOutput(&out); }
    Dravel::ConstOutput<int> out;
};
} // namespace

TEST(ImageFilter, CloningAnOutputThatIsNotAnImageOutputFails) {
    IntOutputNode n;
    // The output pointer is not null, so the call gets past the NULL check seen in ErrorTexts and
    // fails on the connector's type instead.
    EXPECT_EQ(failure([&] { n.cloneImageOutput(); }), "pOutputGPU != 0 || pOutputCPU != 0");
}

TEST(ImageFilter, DomainOfDefinitionOfSourcesAndSinks) {
    ControllerCPU c;
    TestSource a(rect(0, 0, 10, 10)), b(rect(20, 20, 30, 30));
    TestSink sink(2);
    sink.setGeneratedRegion(rect(-100, -100, 100, 100)); // never included for a sink
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&a, &b, &sink}) c.addNode(n);
    Dravel::Connect(&a.out, &sink.in(0));
    Dravel::Connect(&b.out, &sink.in(1));
    Bedding bed(c);
    bed.plantMasterTree(sink);
    bed.computeRegions(rect(0, 0, 100, 100));
    // The source keeps its own 10 by 10 domain although the region passed in is 100 by 100.
    EXPECT_EQ(a.domainOfDefinition(), rect(0, 0, 10, 10));
    // The lower corner comes from a and the upper one from b, so the gap between (10, 10) and (20,
    // 20) is covered too.
    EXPECT_EQ(sink.domainOfDefinition(), rect(0, 0, 30, 30)); // union (bounding) of disjoint domains
}

TEST(ImageFilter, ClonesShareTheMainImageAfterARun) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 4, 4));
    TestSink s1, s2, s3;
    TestSink top(3);
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&src, &s1, &s2, &s3}) c.addNode(n);
    Dravel::OutputConnector* clone1 = src.cloneImageOutput();
    Dravel::OutputConnector* clone2 = src.cloneImageOutput();
    EXPECT_EQ(clone1->name(), "OutputImage");
    EXPECT_EQ(clone1->node(), &src);
    EXPECT_EQ(src.numberOfClonedImageOutputs(), 2u);
    Dravel::Connect(&src.out, &s1.in());
    Dravel::Connect(clone1, &s2.in());
    Dravel::Connect(clone2, &s3.in());
    // No Bedding computes regions here, so the source's compute region is set by hand before it
    // emits.
    src.computeRegionParameter().setValue(rect(0, 0, 4, 4));
    src.emit();
    c.process();
    ASSERT_TRUE(s1.in().hasData() && s2.in().hasData() && s3.in().hasData());
    // Comparing addresses shows that the inputs share one image object; equal pixels in separate
    // copies would not pass.
    EXPECT_EQ(&s1.in().data(), &s2.in().data());
    EXPECT_EQ(&s1.in().data(), &s3.in().data());
}

TEST(ImageFilter, PixelSizesFollowInputZeroUnlessForced) {
    ControllerCPU c;
    TestSource src(rect(0, 0, 4, 4));
    TestFilter f;
    TestSink sink;
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&src, &f, &sink}) c.addNode(n);
    Dravel::Connect(&src.out, &f.in());
    Dravel::Connect(f.out.get(), &sink.in());
    Bedding bed(c);
    bed.plantMasterTree(sink);
    src.setOutputPixelSize(float2(2.0f, 3.0f));
    bed.propagatePixelSizes();
    // Nothing is forced on the filter, so the source's (2, 3) passes through it and on to the
    // sink.
    EXPECT_EQ(f.pixelSizeSet()->outputPixelSize("OutputImage"), float2(2.0f, 3.0f));
    EXPECT_EQ(sink.pixelSizeSet()->inputPixelSize("InputImage0"), float2(2.0f, 3.0f));

    f.setOutputPixelSize(float2(0.5f, 0.5f));
    src.setOutputPixelSize(float2(4.0f, 4.0f));
    bed.propagatePixelSizes();
    // Forcing a size changes only the filter's output side: its input still follows the source's
    // new (4, 4), while its output stays at (0.5, 0.5).
    EXPECT_EQ(f.pixelSizeSet()->inputPixelSize("InputImage"), float2(4.0f, 4.0f));
    EXPECT_EQ(f.pixelSizeSet()->outputPixelSize("OutputImage"), float2(0.5f, 0.5f));
}

TEST(ImageFilter, DebugWriteListsRegionsAndPixelSizes) {
    TestFilter f;
    f.setRegionOfInterest(rect(0, 0, 1, 1));
    std::ostringstream os;
    f.debugWrite(os);
    EXPECT_NE(os.str().find("  ROI: "), std::string::npos);
    EXPECT_NE(os.str().find("  DOD: "), std::string::npos);
    EXPECT_NE(os.str().find("  use the default output pixel size"), std::string::npos);
    f.setOutputPixelSize(float2(2.0f, 2.0f));
    // Empties the stream so that the searches below see only the second write.
    os.str("");
    f.debugWrite(os);
    EXPECT_NE(os.str().find("  forced output pixel size "), std::string::npos);
    EXPECT_NE(os.str().find("Pixel size set:"), std::string::npos);
}
