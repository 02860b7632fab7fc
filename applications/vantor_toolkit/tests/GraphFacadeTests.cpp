// The viewing graph on the GPU (headless context) and on the CPU: a blur
// kernel through the facade equals the same kernel run on a bare graph,
// saving writes the whole output in every file type, refusals leave the
// running graph as it was, and the wiring rules of the conversion options.
#include <epoxy/egl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <atomic>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/FacadeLibraries.h"
#include "dravel/Library.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/Library.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/yol/YOLClient.h"
#include "nimbra_filters/Library.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "pellor/ImageCPU.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "tansic/Kernel.h"
#include "tansic/Library.h"
#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"
#include "utilities/lumetra_utils/sources/ImageFileLoaderInterface.h"
#include "utilities/qel_png/tests/TestFiles.h"
#include "yol/YOL.h"

using namespace QEL;
using qelpng_test::ScratchFolder;

namespace {

// The float output of the toolkit's precision menu.
const auto kFloat = static_cast<ImageFilter::teOutputPrecisionHint>(5);

const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new FacadeLibraries);

// One-direction box blur with its region functions, so any tile of the
// output is exact.
const char* kBlur = R"(<languageVersion : 1.0;>
kernel HorizontalBox
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter int radius < minValue : 0; maxValue : 8; defaultValue : 2; >;
    void evaluatePixel()
    {
        float4 sum = float4(0.0, 0.0, 0.0, 0.0);
        for (int i = -8; i <= 8; ++i) {
            if (i >= -radius && i <= radius)
                sum += sampleNearest(src, outCoord() + float2(float(i), 0.0));
        }
        dst = sum / float(2 * radius + 1);
    }
    region needed(region outputRegion, imageRef input) { return outset(outputRegion, float2(float(radius), 0.0)); }
    region changed(region inputRegion, imageRef input) { return outset(inputRegion, float2(float(radius), 0.0)); }
}
)";

const char* kTwoInputs = R"(<languageVersion : 1.0;>
kernel Mix
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 a;
    input image4 b;
    output pixel4 dst;
    void evaluatePixel() { dst = 0.5 * (sampleNearest(a, outCoord()) + sampleNearest(b, outCoord())); }
}
)";

const char* kGenerator = R"(<languageVersion : 1.0;>
kernel Ramp
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    output pixel4 dst;
    void evaluatePixel() { dst = float4(0.25, 0.5, 0.75, 0.5); }
    region generated() { return region(float4(0.0, 0.0, 64.0, 64.0)); }
}
)";

// A generator whose red counts n rounds of a loop, in units of 100,000.
const char* kCount = R"(<languageVersion : 1.0;>
kernel Count
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    output pixel4 dst;
    parameter int n < minValue : 0; maxValue : 100000; defaultValue : 70000; >;
    void evaluatePixel()
    {
        float c = 0.0;
        for (int i = 0; i < n; ++i) c += 1.0;
        dst = float4(c / 100000.0, 0.0, 0.0, 1.0);
    }
    region generated() { return region(float4(0.0, 0.0, 8.0, 4.0)); }
}
)";

boost::shared_ptr<Tansic::Kernel> compile(const char* text) {
    Tansic::KernelFrontEndCompiler compiler(text, boost::shared_ptr<const Tansic::FunctionLibrary>(),
                                            Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> kernel = compiler.kernel();
    EXPECT_TRUE(kernel->isValid()) << (kernel->errorsAndWarnings().empty() ? std::string()
                                                                           : kernel->errorsAndWarnings()[0].text());
    return kernel;
}

// Writes a w x h PNG of `channels` channels (3 or 4) with values that vary
// across x and y, alpha below 1 where there is alpha.
std::string writePNG(const ScratchFolder& dir, const std::string& name, unsigned w, unsigned h, unsigned channels) {
    auto* image = new ImageCPU(channels == 4 ? ImageCPU::PIXEL_FORMAT_RGBA8 : ImageCPU::PIXEL_FORMAT_RGB8, w, h,
                               float2(1, 1), 0, 0, w, h);
    auto* p = static_cast<unsigned char*>(image->pixels());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned k = 0; k < channels; ++k)
                p[(std::size_t(y) * w + x) * channels + k] =
                    static_cast<unsigned char>(k == 3 ? 128 + (x * 5 + y) % 128 : (x * 11 + y * 7 + k * 60) % 256);
    const std::string path = dir.path(name + ".png");
    EXPECT_TRUE(SaveImageCPU(image, path, FileSaverCPU::FILE_8BIT_PNG));
    return path;
}

template <class T>
T& param(Dravel::Node& node, const char* name) {
    auto* p = dynamic_cast<T*>(node.parameter(name));
    if (!p) throw std::runtime_error(std::string("no parameter ") + name);
    return *p;
}

// Sink keeping the CPU image that reaches it.
class KeepCPU : public ImageFilter {
public:
    KeepCPU()
        : ImageFilter("KeepCPU"), input_("InputImage", this) {
        addImageInput(&input_);
    }
    bool isReady() const override { return Dravel::Node::isReady(); }
    Dravel::ConstDataPointer<ImageCPU> image;

protected:
    void internalProcess() override { image = input_.dataPointer(); }

private:
    Dravel::ConstInput<ImageCPU> input_;
};

// The blur run on a bare graph: loader, kernel node, (read-back,) sink.
Dravel::ConstDataPointer<ImageCPU> directRun(bool cpu, const std::string& file, int radius,
                                             ImageFilter::teOutputPrecisionHint hint = ImageFilter::PRECISION_DEFAULT) {
    FacadeLibraries::context->makeCurrent();
    boost::shared_ptr<Tansic::Kernel> kernel = compile(kBlur);
    std::unique_ptr<LumetraController> controller;
    std::unique_ptr<ImageFilter> loader, filter;
    std::unique_ptr<Bedding> bed;
    GPU2CPU transfer;
    KeepCPU sink;
    if (cpu) {
        controller = std::make_unique<ControllerCPU>();
        bed = std::make_unique<Bedding>(*controller);
        loader = std::make_unique<FileLoaderCPU>();
        filter = std::make_unique<NimbraFilterCPU>(kernel);
    } else {
        controller = std::make_unique<ControllerGPU>();
        bed = std::make_unique<Bedding>(*FacadeLibraries::context, *controller);
        loader = std::make_unique<FileLoaderGPU>();
        filter = std::make_unique<NimbraFilterGPU>(kernel);
    }
    param<Dravel::Parameter<int>>(*filter, "radius").setValue(radius);
    for (ImageFilter* node : {loader.get(), filter.get()})
        param<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>>(*node, "OutputPrecisionHint").setValue(hint);
    auto* files = dynamic_cast<ImageFileLoaderInterface*>(loader.get());
    files->loadImage(file, 0, float2(1, 1));
    controller->addNode(loader.get());
    controller->addNode(filter.get());
    controller->addNode(&sink);
    Dravel::Connect(loader->imageOutput(), filter->imageInput(0u));
    if (cpu) {
        Dravel::Connect(filter->imageOutput(), sink.imageInput(0u));
    } else {
        controller->addNode(&transfer);
        Dravel::Connect(filter->imageOutput(), transfer.imageInput(0u));
        Dravel::Connect(transfer.imageOutput(), sink.imageInput(0u));
    }
    bed->plantMasterTree(sink);
    const size2 size = files->size();
    bed->computeRegions(BoundingRegion(0, 0, float(size.x), float(size.y)));
    files->emit();
    bed->process();
    Dravel::ConstDataPointer<ImageCPU> result = sink.image;
    controller->flushGraph();
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{loader.get(), filter.get(), &transfer, &sink})
        n->disconnect();
    controller->removeAllNodes();
    return result;
}

// Channel k (RGBA order) of pixel (x, y) of the image plane on a 0..255 scale.
float value(const ImageCPU& image, int x, int y, unsigned k) {
    const ImageCPU::tePixelFormat f = image.pixelFormat();
    const unsigned c = ImageCPU::ChannelCount(f), bytes = ImageCPU::PixelSize(f) / c;
    if (k >= c) return 255.0f;
    const bool bgr = f == ImageCPU::PIXEL_FORMAT_BGR8 || f == ImageCPU::PIXEL_FORMAT_BGRA8;
    const unsigned from = bgr && k < 3 ? 2 - k : k;
    const std::size_t at =
        (std::size_t(y - image.offsetY()) * image.rowLength() + std::size_t(x - image.offsetX())) * c + from;
    if (bytes == 1) return static_cast<const unsigned char*>(image.pixels())[at];
    if (bytes == 2) return float(static_cast<const half*>(image.pixels())[at]) * 255.0f;
    return static_cast<const float*>(image.pixels())[at] * 255.0f;
}

struct Difference {
    float worst = 0;
    double mean = 0;
};

// Compares the saved file with the reference over the reference's
// rectangle, colour channels always, alpha when both have it.
Difference compare(const ImageCPU& file, const ImageCPU& reference, unsigned channels) {
    Difference d;
    std::size_t n = 0;
    for (int y = reference.offsetY(); y < reference.offsetY() + int(reference.height()); ++y)
        for (int x = reference.offsetX(); x < reference.offsetX() + int(reference.width()); ++x)
            for (unsigned k = 0; k < channels; ++k) {
                const float e = std::fabs(value(file, x, y, k) - value(reference, x, y, k));
                d.worst = std::max(d.worst, e);
                d.mean += e;
                ++n;
            }
    d.mean /= double(n);
    return d;
}

std::unique_ptr<ImageCPU> load(const std::string& path) {
    return std::unique_ptr<ImageCPU>(FileLoaderCPU::LoadImageA(path, 0, float2(1, 1)));
}

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<none>";
}

class GraphFacade : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        FacadeLibraries::context->makeCurrent();
        facade = std::make_unique<VNTGraphFacade>(FacadeLibraries::context.get(), cpu());
    }
    void TearDown() override { facade.reset(); }
    bool cpu() const { return GetParam(); }
    void setRadius(int radius) {
        param<Dravel::Parameter<int>>(*facade->GetImageFilter(), "radius").setValue(radius);
    }
    void renderAll() {
        const size2 size = facade->ImageSize();
        facade->Render(BoundingRegion(0, 0, float(size.x), float(size.y)), float2(1, 1));
    }
    ScratchFolder dir;
    std::unique_ptr<VNTGraphFacade> facade;
};

std::string modeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "CPU" : "GPU";
}

} // namespace

// Render, change a parameter, render again: the display holds the output
// rectangle, and the saved output equals the bare graph's for both radii.
TEST_P(GraphFacade, BlurEqualsTheBareGraphBeforeAndAfterAParameterChange) {
    const std::string file = writePNG(dir, "in", 45, 21, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    EXPECT_TRUE(facade->IsRunnable());
    EXPECT_EQ(facade->imagesNeeded(), 1);
    EXPECT_EQ(facade->imagesAvailable(), 1);
    EXPECT_EQ(facade->ImageSize(), size2(45, 21));
    for (int radius : {2, 5}) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        setRadius(radius);
        renderAll();
        EXPECT_EQ(facade->GetImageDisplay()->size(), size2(45, 21));
        EXPECT_EQ(facade->GetImageDisplay()->offset(), int2(0, 0));
        const std::string out = dir.path("out" + std::to_string(radius));
        ASSERT_TRUE(facade->SaveImage(out, false));
        std::unique_ptr<ImageCPU> saved = load(out + ".png");
        ASSERT_EQ(saved->size(), size2(45, 21));
        Dravel::ConstDataPointer<ImageCPU> reference = directRun(cpu(), file, radius);
        ASSERT_TRUE(reference);
        EXPECT_LE(compare(*saved, *reference, 4).worst, 1.0f);
        // The view still gets frames after a save.
        renderAll();
        EXPECT_EQ(facade->GetImageDisplay()->size(), size2(45, 21));
    }
}

// Outputs wider than one save tile are written whole, in every file type.
TEST_P(GraphFacade, SavingWritesTheWholeOutputInEveryFileType) {
    const std::string file = writePNG(dir, "wide", 2100, 2060, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    struct Case {
        bool jpeg;
        ImageFilter::teOutputPrecisionHint hint;
        const char* extension;
        float worst, mean;
        unsigned channels;
    } cases[] = {
        {false, ImageFilter::PRECISION_DEFAULT, ".png", 1.0f, 0.5f, 4},
        {true, ImageFilter::PRECISION_DEFAULT, ".jpg", 60.0f, 4.0f, 3},
        {false, kFloat, ".exr", 0.01f, 0.01f, 4},
    };
    Dravel::ConstDataPointer<ImageCPU> reference8 = directRun(cpu(), file, 2);
    Dravel::ConstDataPointer<ImageCPU> referenceF = directRun(cpu(), file, 2, kFloat);
    ASSERT_TRUE(reference8 && referenceF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        facade->SetOutputPrecisionHint(c.hint);
        const std::string out = dir.path(std::string("whole") + (c.jpeg ? "j" : "") + std::to_string(int(c.hint)));
        ASSERT_TRUE(facade->SaveImage(out, c.jpeg));
        std::unique_ptr<ImageCPU> saved = load(out + c.extension);
        ASSERT_EQ(saved->size(), size2(2100, 2060));
        const Difference d = compare(*saved, c.hint == kFloat ? *referenceF : *reference8, c.channels);
        EXPECT_LE(d.worst, c.worst);
        EXPECT_LE(d.mean, c.mean);
        // The far corner is there and is not the empty black of a missing tile.
        EXPECT_NEAR(value(*saved, 2099, 2059, 3), value(*reference8, 2099, 2059, 3), c.jpeg ? 255.0f : 1.0f);
    }
}

// A kernel with two inputs while loaders 0 and 2 hold images is refused
// with the count message; the earlier filter stays wired and renders.
TEST_P(GraphFacade, AKernelWhoseInputsAreNotAllLoadedIsRefusedAndTheGraphStays) {
    const std::string file = writePNG(dir, "in", 30, 12, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    facade->LoadImage(file, 1, 2, float2(1, 1));
    EXPECT_EQ(facade->imagesAvailable(), 2);
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    ImageFilter* blur = facade->GetImageFilter();
    EXPECT_EQ(failure([&] { facade->SetKernel(compile(kTwoInputs)); }), "imagesNeeded() <= imagesAvailable()");
    EXPECT_EQ(facade->GetImageFilter(), blur);
    EXPECT_EQ(facade->imagesNeeded(), 1);
    EXPECT_TRUE(facade->IsRunnable());
    ASSERT_TRUE(facade->SaveImage(dir.path("after"), false));
    EXPECT_LE(compare(*load(dir.path("after.png")), *directRun(cpu(), file, 2), 4).worst, 1.0f);
    // With image 2 in place the same kernel runs.
    facade->LoadImage(file, 1, 1, float2(1, 1));
    EXPECT_EQ(facade->SetKernel(compile(kTwoInputs)), 0);
    EXPECT_EQ(facade->imagesNeeded(), 2);
    renderAll();
    EXPECT_EQ(facade->GetImageDisplay()->size(), size2(30, 12));
}

namespace {

// Shadows the unpremultiply kind with one that has no node while `missing`.
bool unpremultiplyMissing = false;
boost::shared_ptr<Tansic::Kernel> unpremultiplyKernel;
Dravel::Node* createUnpremultiply(Dravel::NodeTargetType target) {
    if (unpremultiplyMissing) return nullptr;
    if (target == Dravel::CPU_TARGET) return new NimbraFilterCPU(unpremultiplyKernel);
    return new NimbraFilterGPU(unpremultiplyKernel);
}

} // namespace

// A wiring that fails takes nothing with it: the option goes back and the
// graph renders as before; the next attempt with the node back works.
TEST_P(GraphFacade, AFailedWiringLeavesTheEarlierGraphWhole) {
    unpremultiplyKernel = compile(R"(<languageVersion : 1.0;>
kernel Unpremultiply
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 p = sampleNearest(src, outCoord());
        dst = p.a > 0.0 ? float4(p.rgb / p.a, p.a) : p;
    }
}
)");
    Dravel::NodeLibrarian::Instance().add(
        createUnpremultiply, new Dravel::NodeMetaData("Unpremultiply", "Test", "Test", 1, "", "MRVN Unpremultiply"));
    const std::string file = writePNG(dir, "in", 24, 10, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    unpremultiplyMissing = true;
    EXPECT_EQ(failure([&] { facade->SetPremultiply(true); }), "Enforce p_UnPreMultiply_ != NULL");
    unpremultiplyMissing = false;
    EXPECT_FALSE(facade->Premultiply());
    EXPECT_TRUE(facade->HasFilter());
    renderAll();
    EXPECT_EQ(facade->GetImageDisplay()->size(), size2(24, 10));
    ASSERT_TRUE(facade->SaveImage(dir.path("after"), false));
    EXPECT_LE(compare(*load(dir.path("after.png")), *directRun(cpu(), file, 2), 4).worst, 1.0f);
    facade->SetPremultiply(true);
    EXPECT_TRUE(facade->Premultiply());
    renderAll();
    EXPECT_EQ(facade->GetImageDisplay()->size(), size2(24, 10));
}

// Three-channel images get alpha 1 through the add-alpha and premultiply
// nodes; four-channel ones go straight in; without a filter loader 0 is shown.
TEST_P(GraphFacade, ConversionOptionsAndTheUnfilteredImage) {
    const std::string rgb = writePNG(dir, "rgb", 16, 8, 3);
    facade->LoadImage(rgb, 1, 0, float2(1, 1));
    EXPECT_TRUE(facade->IsRunnable()); // no filter: the image alone
    ASSERT_TRUE(facade->SaveImage(dir.path("plain"), false));
    std::unique_ptr<ImageCPU> plain = load(dir.path("plain.png"));
    std::unique_ptr<ImageCPU> original = load(rgb);
    EXPECT_EQ(compare(*plain, *original, 3).worst, 0.0f);

    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    setRadius(0); // identity: shows what reaches the filter
    ASSERT_TRUE(facade->SaveImage(dir.path("alpha"), false));
    std::unique_ptr<ImageCPU> withAlpha = load(dir.path("alpha.png"));
    ASSERT_EQ(ImageCPU::ChannelCount(withAlpha->pixelFormat()), 4u);
    EXPECT_LE(compare(*withAlpha, *original, 4).worst, 1.0f); // alpha 255, colours kept

    facade->SetAddAlphaChannel(false);
    EXPECT_FALSE(facade->AddAlphaChannel());
    ASSERT_TRUE(facade->SaveImage(dir.path("noalpha"), false));
    EXPECT_LE(compare(*load(dir.path("noalpha.png")), *original, 3).worst, 1.0f);
}

TEST_P(GraphFacade, GeneratorsRunWithoutImagesAndTheOtherQueries) {
    EXPECT_FALSE(facade->IsRunnable());
    EXPECT_FALSE(facade->HasFilter());
    EXPECT_EQ(facade->IsCPUMode(), cpu());
    EXPECT_TRUE(facade->IsAlphaBlending());
    facade->SetBlendMode(false);
    EXPECT_FALSE(facade->IsAlphaBlending());
    EXPECT_EQ(facade->OutputPrecisionHint(), ImageFilter::PRECISION_DEFAULT);
    EXPECT_EQ(facade->ImageSize(), size2(2000, 2000));
    EXPECT_EQ(facade->GetFileLoader(3), nullptr);
    ASSERT_NE(facade->GetFileLoader(2), nullptr);

    facade->SetPremultiply(true);
    ASSERT_EQ(facade->SetKernel(compile(kGenerator)), 0);
    EXPECT_EQ(facade->imagesNeeded(), 0);
    EXPECT_TRUE(facade->IsRunnable());
    facade->Render(BoundingRegion(0, 0, 10, 6), float2(1, 1));
    EXPECT_EQ(facade->GetImageDisplay()->size(), size2(10, 6));
    facade->ClearFilter();
    EXPECT_FALSE(facade->HasFilter());
    EXPECT_FALSE(facade->IsRunnable());
}

// A kernel counting 70,000 rounds of a loop a pixel: on the GPU path, whose
// driver here (the software rasteriser) ends loops after 65,535 rounds, the
// frame and the save are refused with that reason; the CPU path counts them
// all. A count of 1,000 comes out alike on both.
TEST_P(GraphFacade, LoopsPastTheDriversLimitAreRefusedOnTheGPUPath) {
    const std::string limit = "this graphics driver stops loops after 65,535 iterations: run it on the CPU";
    ASSERT_EQ(facade->SetKernel(compile(kCount)), 0);
    for (int n : {70000, 1000}) {
        SCOPED_TRACE(n);
        param<Dravel::Parameter<int>>(*facade->GetImageFilter(), "n").setValue(n);
        const bool refused = !cpu() && n == 70000;
        EXPECT_EQ(failure([&] { facade->Render(BoundingRegion(0, 0, 8, 4), float2(1, 1)); }),
                  refused ? limit : std::string("<none>"));
        const std::string out = dir.path("count" + std::to_string(n));
        EXPECT_EQ(facade->SaveImage(out, false), !refused);
        if (refused) {
            EXPECT_EQ(facade->SaveError(), limit);
            continue;
        }
        std::unique_ptr<ImageCPU> saved = load(out + ".png");
        ASSERT_TRUE(saved);
        EXPECT_NEAR(value(*saved, 0, 0, 0), float(n) / 100000.0f * 255.0f, 0.6f);
    }
}

TEST_P(GraphFacade, BadArgumentsAreRefusedWithTheirMessages) {
    // A GPU graph needs the view's context; the failed start keeps its message.
    EXPECT_EQ(failure([] { VNTGraphFacade(nullptr, false); }), "Enforce apPipelineContext.get() != NULL");
    const std::string file = writePNG(dir, "in", 8, 8, 4);
    for (int format : {3, -1})
        EXPECT_EQ(failure([&] { facade->LoadImage(file, format, 0, float2(1, 1)); }),
                  "Not implemented: Requested file-format is not yet supported.");
    facade->LoadImage(file, 2, 3, float2(1, 1)); // no such loader: nothing
    EXPECT_EQ(facade->imagesAvailable(), 0);
    EXPECT_EQ(failure([&] { facade->SetKernel(boost::shared_ptr<Tansic::Kernel>()); }), "pKernel != NULL");
    EXPECT_EQ(failure([&] { facade->SetNodeByMetaData(nullptr); }), "pMetadata != NULL");
    Dravel::NodeMetaData unknown("Nothing", "Test", "Test", 1, "", "no such kind");
    EXPECT_EQ(failure([&] { facade->SetNodeByMetaData(&unknown); }),
              "Invalid filter properties.  The filter could be available on a different backend.");
    // A file that is not an image: the loader's error, nothing loaded.
    qelpng_test::writeBytes(dir.path("bad.png"), std::vector<unsigned char>(64, 'x'));
    EXPECT_NE(failure([&] { facade->LoadImage(dir.path("bad.png"), 1, 0, float2(1, 1)); }), "<none>");
    EXPECT_EQ(facade->imagesAvailable(), 0);
    // Nothing to save yet: false, and the graph still works.
    EXPECT_FALSE(facade->SaveImage(dir.path("nothing"), false));
    EXPECT_TRUE(qelpng_test::filesIn(dir.folder(), "nothing.png").empty());
}

// Continuous rendering counts from one frame's start to the next one's, the
// event loop's time between them included; a frame whose chain breaks (no
// next idle frame, a pause longer than a moment before the next, a frame on
// demand next) counts its own time only.
TEST_P(GraphFacade, ContinuousFramesCountFromStartToStart) {
    using std::chrono::milliseconds;
    const auto frame = [&](bool continuous) {
        facade->StartFrameTime(continuous);
        std::this_thread::sleep_for(milliseconds(2));
        facade->StopFrameTime();
    };
    const auto lastSample = [&](int count, double meanBefore) {
        return facade->FrameTimes().MeanSeconds() * count - meanBefore * (count - 1);
    };
    facade->ResetFrameTime();
    frame(true);
    EXPECT_EQ(facade->FramesPerSecond(), 0.0); // its sample waits for the next start
    std::this_thread::sleep_for(milliseconds(80));
    frame(true);
    const double first = facade->FrameTimes().MeanSeconds();
    EXPECT_GE(first, 0.082); // start to start
    facade->BreakFrameChain();
    const double second = lastSample(2, first);
    EXPECT_LT(second, 0.06); // its own time
    facade->BreakFrameChain(); // nothing more to take
    EXPECT_NEAR(lastSample(2, first), second, 1e-9);
    // a pause of a held menu is not frame time; a frame on demand next neither
    for (const int pause : {300, 0}) {
        facade->ResetFrameTime();
        frame(true);
        std::this_thread::sleep_for(milliseconds(pause));
        frame(pause == 0 ? false : true);
        EXPECT_LT(facade->FrameTimes().MeanSeconds(), 0.06) << pause;
    }
}

// The caller times whole frames; the rate is there after the first one, and
// a new kernel or image starts a new sample window. A frame after a skip
// request takes no sample.
TEST_P(GraphFacade, FrameRateFromTheFirstFrameAndANewWindowPerGraphChange) {
    const std::string file = writePNG(dir, "in", 8, 8, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    const auto timedFrame = [&] {
        facade->StartFrameTime();
        renderAll();
        facade->StopFrameTime();
    };
    EXPECT_EQ(facade->FramesPerSecond(), 0.0);
    timedFrame();
    EXPECT_GT(facade->FramesPerSecond(), 0.0);
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0); },
             [&] { facade->LoadImage(file, 1, 0, float2(1, 1)); },
         }) {
        timedFrame();
        change();
        EXPECT_EQ(facade->FramesPerSecond(), 0.0);
        facade->SkipNextFrameTime();
        timedFrame();
        EXPECT_EQ(facade->FramesPerSecond(), 0.0);
        timedFrame();
        EXPECT_GT(facade->FramesPerSecond(), 0.0);
    }
}

// A stop requested before or during a frame ends it with the early-termination
// condition; cleared, the same graph renders the next frame.
TEST_P(GraphFacade, AStoppedFrameLeavesTheGraphAbleToRenderTheNext) {
    const std::string file = writePNG(dir, "in", 8, 8, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    facade->RequestStop();
    try {
        renderAll();
        ADD_FAILURE() << "not stopped";
    } catch (const CPURuntimeException& e) {
        EXPECT_EQ(e.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);
    }
    facade->ClearStop();
    renderAll();
    ASSERT_TRUE(facade->SaveImage(dir.path("after"), false));
    EXPECT_LE(compare(*load(dir.path("after.png")), *directRun(cpu(), file, 2), 4).worst, 1.0f);
}

namespace {

// A kernel whose per-frame function `where` turns a loop `turns` times
// (evaluateDependents, needed, changed; generated in a generator of its own),
// each adding nothing to what the function gives: the dependent d is 1.
std::string perFrameLoopKernel(const std::string& where) {
    const std::string spin = "0.0 * spin(turns)";
    const auto at = [&](const char* name) { return where == name ? " + " + spin : std::string(); };
    std::string text = R"(<languageVersion : 1.0;>
kernel PerFrameLoop
< namespace : "Test"; vendor : "Test"; version : 1; >
{
)";
    if (where != "generated") text += "    input image4 src;\n";
    text += R"(    output pixel4 dst;
    parameter int turns;
    dependent float d;
    float spin(int n) { float x = 0.0; for (int i = 0; i < n; ++i) x = x + 1.0; return x; }
    void evaluateDependents() { d = 1.0)" + at("evaluateDependents") + R"(; }
)";
    if (where == "generated") {
        text += "    void evaluatePixel() { dst = float4(0.25, 0.5, 0.75, 1.0) * d; }\n"
                "    region generated() { return region(float4(0.0, 0.0, 64.0" + at("generated") + ", 64.0)); }\n";
    } else {
        text += "    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }\n"
                "    region needed(region r, imageRef i) { return outset(r, float2(0.0" + at("needed") + ", 0.0)); }\n"
                "    region changed(region r, imageRef i) { return outset(r, float2(0.0" + at("changed") + ", 0.0)); }\n";
    }
    return text + "}\n";
}

} // namespace

// Escape reaches a loop in every function the CPU runs once a frame (the
// dependents, the regions) as it reaches one in evaluatePixel: on the CPU
// path the loop looks at the stop, on the GPU path (where these run on the
// window's thread) the window also answers between its steps, where Escape
// comes. A loop of two billion turns takes half a minute or more without
// the stop; stopped, the frame ends at once and the next one renders.
TEST_P(GraphFacade, AStopReachesALongLoopInEveryPerFrameFunction) {
    using Clock = std::chrono::steady_clock;
    const std::string file = writePNG(dir, "in", 16, 16, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    for (const std::string where : {"evaluateDependents", "needed", "changed", "generated"}) {
        SCOPED_TRACE(where);
        ASSERT_EQ(facade->SetKernel(compile(perFrameLoopKernel(where).c_str())), 0);
        param<Dravel::Parameter<int>>(*facade->GetImageFilter(), "turns").setValue(2000000000);
        int answers = 0;
        std::atomic<Clock::rep> asked{0};
        std::thread escape;
        if (cpu()) {
            // Escape from the window's thread while the frame's worker runs
            escape = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                asked = Clock::now().time_since_epoch().count();
                facade->RequestStop();
            });
        } else {
            facade->SetBetweenBands([&] {
                if (++answers == 1) asked = Clock::now().time_since_epoch().count();
                facade->RequestStop();
            });
        }
        std::string outcome = "not stopped";
        try {
            renderAll();
        } catch (const CPURuntimeException& e) {
            outcome = e.condition() == CPURuntimeException::EARLY_TERMINATION_REQUESTED ? "stopped" : e.what();
        }
        const Clock::time_point ended = Clock::now();
        if (escape.joinable()) escape.join();
        facade->SetBetweenBands(nullptr);
        EXPECT_EQ(outcome, "stopped");
        if (cpu()) {
            ASSERT_NE(asked.load(), 0);
            EXPECT_LT(ended - Clock::time_point(Clock::duration(asked.load())), std::chrono::seconds(10))
                << "the stop waited for the loop";
        } else {
            EXPECT_GE(answers, 1) << "the window never answered during the loop";
        }
        facade->ClearStop();
        param<Dravel::Parameter<int>>(*facade->GetImageFilter(), "turns").setValue(3);
        renderAll();
    }
}

// A stop during the dependents' evaluation leaves them to be evaluated
// again: the next frame, with nothing changed meanwhile, reads them as
// computed (d = 1), not as the cleared values of the stopped evaluation (0).
TEST_P(GraphFacade, AFrameStoppedInTheDependentsEvaluatesThemAgain) {
    const std::string file = writePNG(dir, "in", 8, 8, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(perFrameLoopKernel("evaluateDependents").c_str())), 0);
    renderAll();
    // the change asks for the dependents again, and the stop ends their evaluation
    param<Dravel::Parameter<int>>(*facade->GetImageFilter(), "turns").setValue(100);
    facade->RequestStop();
    EXPECT_THROW(renderAll(), CPURuntimeException);
    facade->ClearStop();
    renderAll();
    ASSERT_TRUE(facade->SaveImage(dir.path("after"), false));
    const std::unique_ptr<ImageCPU> in = load(file);
    EXPECT_LE(compare(*load(dir.path("after.png")), *in, 3).worst, 1.0f);
}

namespace {
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

// A save is stopped as a frame is, and a stop left from a frame is the
// caller's to clear: a stop requested before the save ends it with nothing
// written, whatever the format, and an old file of that name stays as it was.
TEST_P(GraphFacade, AStoppedSaveWritesNothing) {
    const std::string file = writePNG(dir, "in", 8, 8, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    const std::string old = dir.path("old.png");
    std::ofstream(old) << "the old picture";
    facade->RequestStop();
    EXPECT_FALSE(facade->SaveImage(old, false));
    EXPECT_TRUE(facade->SaveStopped());
    EXPECT_FALSE(facade->SaveImage(dir.path("new"), true));
    EXPECT_FALSE(facade->SaveImageAsEXR(dir.path("new")));
    EXPECT_TRUE(facade->SaveStopped());
    EXPECT_EQ(bytesOf(old), "the old picture");
    EXPECT_FALSE(std::filesystem::exists(dir.path("new.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("new.exr")));
    facade->ClearStop();
    ASSERT_TRUE(facade->SaveImage(old, false));
    EXPECT_FALSE(facade->SaveStopped());
    EXPECT_LE(compare(*load(old), *directRun(cpu(), file, 2), 4).worst, 1.0f);
    // a failure that is no stop is not called one
    EXPECT_FALSE(facade->SaveImage(dir.path("no such folder/x"), false));
    EXPECT_FALSE(facade->SaveStopped());
}

// A stop counts until the file is in place: given once the image is
// rendered (here as the final name is asked about), while it is encoded
// and written (through the write runner, which a window runs on another
// thread), nothing is written, whatever the format; given after the file
// is in place, the file stays whole and the stop stays for the caller.
TEST_P(GraphFacade, AStopUntilTheFileIsInPlaceWritesNothing) {
    const std::string file = writePNG(dir, "in", 64, 48, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    const std::string old = dir.path("old.png");
    std::ofstream(old) << "the old picture";
    enum class When { AtTheName, AsTheWriteBegins, AfterTheFileIsWritten };
    struct Format {
        const char* name;
        std::function<bool(const std::string&, const ImageSaveCheck&)> save;
    };
    const Format formats[] = {
        {"old.png", [&](const std::string& p, const ImageSaveCheck& c) { return facade->SaveImage(p, false, c); }},
        {"x.jpg", [&](const std::string& p, const ImageSaveCheck& c) { return facade->SaveImage(p, true, c); }},
        {"x.exr", [&](const std::string& p, const ImageSaveCheck& c) { return facade->SaveImageAsEXR(p, c); }},
    };
    for (const Format& f : formats) {
        for (When when : {When::AtTheName, When::AsTheWriteBegins, When::AfterTheFileIsWritten}) {
            SCOPED_TRACE(std::string(f.name) + " stopped " + std::to_string(int(when)));
            const std::string path = dir.path(f.name);
            std::filesystem::remove(path);
            if (path == old) std::ofstream(old) << "the old picture";
            facade->ClearStop();
            bool writing = false;
            facade->SetWriteRunner([&](const std::function<void()>& write) {
                if (when == When::AsTheWriteBegins) facade->RequestStop();
                std::exception_ptr failure;
                std::thread worker([&] {
                    try {
                        writing = facade->SaveWriting();
                        write();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
                worker.join();
                if (when == When::AfterTheFileIsWritten) facade->RequestStop();
                if (failure) std::rethrow_exception(failure);
            });
            const ImageSaveCheck check = [&](const std::string&) {
                if (when == When::AtTheName) facade->RequestStop();
                return true;
            };
            const bool saved = f.save(path, check);
            facade->SetWriteRunner(nullptr);
            EXPECT_TRUE(writing);
            EXPECT_FALSE(facade->SaveWriting());
            EXPECT_TRUE(facade->StopRequested());
            if (when == When::AfterTheFileIsWritten) {
                EXPECT_TRUE(saved) << facade->SaveError();
                EXPECT_FALSE(facade->SaveStopped());
                EXPECT_GT(std::filesystem::file_size(path), 20u);
                continue;
            }
            EXPECT_FALSE(saved);
            EXPECT_TRUE(facade->SaveStopped());
            if (path == old)
                EXPECT_EQ(bytesOf(old), "the old picture");
            else
                EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
    // nothing left beside the files
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.folder())) files += e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u);
}

#ifndef VNT_FACADE_CPU_ONLY
// A GPU frame is drawn in bands; a stop that comes between them (as Escape
// does, from the window answering there) ends the frame, and the graph
// renders the next one whole. (CPU frames are stopped between rows, on
// their worker: the test above.)
class GPUGraphFacade : public GraphFacade {};

TEST_P(GPUGraphFacade, AFrameStoppedBetweenBandsLeavesTheGraphAbleToRenderTheNext) {
    // wide enough for a first band of a few rows only
    const std::string file = writePNG(dir, "in", 512, 96, 4);
    facade->LoadImage(file, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    int between = 0;
    facade->SetBetweenBands([&] {
        ++between;
        facade->RequestStop();
    });
    try {
        renderAll();
        ADD_FAILURE() << "not stopped";
    } catch (const CPURuntimeException& e) {
        EXPECT_EQ(e.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);
    }
    EXPECT_EQ(between, 1);
    facade->SetBetweenBands(nullptr);
    facade->ClearStop();
    renderAll();
    ASSERT_TRUE(facade->SaveImage(dir.path("after"), false));
    EXPECT_LE(compare(*load(dir.path("after.png")), *directRun(cpu(), file, 2), 4).worst, 1.0f);
}

// A save renders in bands as a frame does, and the window answers after
// each node of its graph too (the upload, each tile's read-back and copy are
// long on their own): a stop at any of these boundaries ends the save with
// nothing written, and the next save writes the whole image (a run broken
// off between two nodes would lose the data handed on between them). An
// image of a few pixels is drawn in one band: its boundaries are the nodes'
// ends alone.
TEST_P(GPUGraphFacade, ASaveStoppedAtAnyBoundaryWritesNothing) {
    struct Size {
        int width, height;
    };
    // the first, wide enough for a first band of a few rows only
    for (const Size size : {Size{512, 96}, Size{8, 8}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const std::string file = writePNG(dir, "in", size.width, size.height, 4);
        facade->LoadImage(file, 1, 0, float2(1, 1));
        ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
        // stopped at the first boundary, the second... until a save has
        // fewer boundaries than the stop waits for: that one writes the image
        int at = 1;
        for (;; ++at) {
            SCOPED_TRACE("stopped at boundary " + std::to_string(at));
            int seen = 0;
            facade->SetBetweenBands([&] {
                if (++seen == at) facade->RequestStop();
            });
            const bool saved = facade->SaveImage(dir.path("stopped"), false);
            facade->ClearStop();
            if (seen < at) {
                ASSERT_TRUE(saved) << facade->SaveError();
                break;
            }
            EXPECT_FALSE(saved);
            EXPECT_TRUE(facade->SaveStopped());
            ASSERT_FALSE(std::filesystem::exists(dir.path("stopped.png")));
        }
        // at least the ends of the kernel, the read-back and the tile's copy
        EXPECT_GE(at, 4);
        facade->SetBetweenBands(nullptr);
        EXPECT_LE(compare(*load(dir.path("stopped.png")), *directRun(cpu(), file, 2), 4).worst, 1.0f);
        std::filesystem::remove(dir.path("stopped.png"));
    }
}

// An image the card cannot hold as a texture fails its upload, and every
// later frame and the save fail with the same reason (not an empty frame,
// nor the image of an earlier load), with or without a kernel; a later load
// that fits renders again.
TEST_P(GPUGraphFacade, AFailedUploadFailsEveryLaterFrameAndTheSaveWithItsReason) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    ASSERT_GT(limit, 0);
    const std::string fits = writePNG(dir, "fits", 40, 8, 4);
    struct Case {
        unsigned width, height;
        bool kernel;
    } cases[] = {
        {unsigned(limit) + 1, 1, false},
        {1, unsigned(limit) + 1, true},
        {unsigned(limit) + 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.kernel ? ", blur" : ""));
        facade = std::make_unique<VNTGraphFacade>(FacadeLibraries::context.get(), false);
        // a frame of an image that fits first: the buffer holds it
        facade->LoadImage(fits, 1, 0, float2(1, 1));
        if (c.kernel) {
            ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
        }
        renderAll();
        facade->LoadImage(writePNG(dir, "large", c.width, c.height, 4), 1, 0, float2(1, 1));
        const std::string reason = failure([&] { renderAll(); });
        EXPECT_NE(reason.find("card"), std::string::npos) << reason;
        for (int frame = 2; frame <= 3; ++frame)
            EXPECT_EQ(failure([&] { renderAll(); }), reason) << "frame " << frame;
        EXPECT_FALSE(facade->SaveImage(dir.path("large_out"), false));
        EXPECT_EQ(facade->SaveError(), reason);
        EXPECT_FALSE(std::filesystem::exists(dir.path("large_out.png")));
        EXPECT_EQ(failure([&] { renderAll(); }), reason) << "after the save";
        facade->LoadImage(fits, 1, 0, float2(1, 1));
        EXPECT_EQ(failure([&] { renderAll(); }), "<none>");
        EXPECT_EQ(failure([&] { renderAll(); }), "<none>");
        EXPECT_EQ(facade->GetImageDisplay()->size(), size2(40, 8));
        ASSERT_TRUE(facade->SaveImage(dir.path("fits_out"), false)) << facade->SaveError();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GPUGraphFacade, ::testing::Values(false), modeName);
#endif

// The libraries stopped and started again in one process empty the node
// registry: the next facade still finds its add-alpha node.
TEST_P(GraphFacade, AddAlphaSurvivesARestartOfTheLibraries) {
    facade.reset();
    NimbraFilters::Library::terminate();
    Lumetra::Library::terminate();
    while (Tansic::Library::isInitialized())
        Tansic::Library::terminate();
    Dravel::Library::terminate();
    Dravel::Library::initialize();
    Tansic::Library::initialize();
    Lumetra::Library::initialize(FacadeLibraries::context.get(), VideoMemory::Configuration());
    NimbraFilters::Library::initialize();
    facade = std::make_unique<VNTGraphFacade>(FacadeLibraries::context.get(), cpu());
    const std::string rgb = writePNG(dir, "rgb", 16, 8, 3);
    facade->LoadImage(rgb, 1, 0, float2(1, 1));
    ASSERT_EQ(facade->SetKernel(compile(kBlur)), 0);
    ASSERT_TRUE(facade->AddAlphaChannel());
    ASSERT_TRUE(facade->SaveImage(dir.path("alpha"), false));
    EXPECT_EQ(ImageCPU::ChannelCount(load(dir.path("alpha.png"))->pixelFormat()), 4u);
}

#ifndef VNT_FACADE_CPU_ONLY
// A facade whose context cannot be made current (here: another thread holds
// it) still goes without an exception leaving its destructor.
TEST(GraphFacadeTeardown, AContextThatCannotBeMadeCurrentDoesNotEndTheProcess) {
    FacadeLibraries::context->makeCurrent();
    auto facade = std::make_unique<VNTGraphFacade>(FacadeLibraries::context.get(), false);
    const EGLDisplay display = eglGetCurrentDisplay();
    const EGLContext pipeline = eglGetCurrentContext();
    ASSERT_NE(pipeline, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

    std::mutex lock;
    std::condition_variable changed;
    bool held = false, done = false;
    std::thread holder([&] {
        eglBindAPI(EGL_OPENGL_API);
        const bool bound = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, pipeline);
        std::unique_lock<std::mutex> guard(lock);
        held = bound;
        done = !bound;
        changed.notify_all();
        changed.wait(guard, [&] { return done; });
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglReleaseThread();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held || done; });
    }
    EXPECT_TRUE(held) << "the other thread could not take the facade's context";
    EXPECT_NO_THROW(facade.reset());
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    holder.join();
    FacadeLibraries::context->makeCurrent();
}
#endif

#ifdef VNT_FACADE_CPU_ONLY
// the CPU graph alone, for runs that leave the GPU suites out
INSTANTIATE_TEST_SUITE_P(Modes, GraphFacade, ::testing::Values(true), modeName);
#else
INSTANTIATE_TEST_SUITE_P(Modes, GraphFacade, ::testing::Values(false, true), modeName);
#endif
