// What the whole-output save costs in memory, every allocation counted
// (malloc and its kin are replaced in this executable only): an 8-bit output
// saved as EXR costs about what its PNG save costs (the collected output and
// a band of rows), not a float copy of the whole image, on both paths; and
// the EXR holds the PNG's values, the last short band included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/FacadeLibraries.h"
#include "dravel/Library.h"
#include "lumetra/Library.h"
#include "lumetra/yol/YOLClient.h"
#include "nimbra_filters/Library.h"
#include "pellor/ImageCPU.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Library.h"
#include "tansic/Library.h"
#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/qel_png/tests/AllocationCounter.h"
#include "utilities/qel_png/tests/TestFiles.h"
#include "yol/YOL.h"

using namespace QEL;
using qelpng_test::ScratchFolder;

namespace {

const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new FacadeLibraries);

std::unique_ptr<ImageCPU> load(const std::string& path) {
    return std::unique_ptr<ImageCPU>(FileLoaderCPU::LoadImageA(path, 0, float2(1, 1)));
}

class SaveMemory : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(SaveMemory, AnEightBitOutputSavedAsEXRCostsAboutWhatItsPNGSaveCosts) {
    const bool cpu = GetParam();
    SCOPED_TRACE(std::string("counted through ") + qelpng_test::allocationCountingMethod());
    ScratchFolder dir;
    // tall against its width, as a band's cost follows the width; the last
    // band shorter than the others
    const unsigned width = 512, height = 4100;
    auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, width, height, float2(1, 1), 0, 0, width, height);
    auto* p = static_cast<unsigned char*>(image->pixels());
    for (std::size_t i = 0; i < std::size_t(width) * height * 4; ++i) p[i] = static_cast<unsigned char>(i * 7 % 251);
    const std::string file = dir.path("in.png");
    ASSERT_TRUE(SaveImageCPU(image, file, FileSaverCPU::FILE_8BIT_PNG));

    FacadeLibraries::context->makeCurrent();
    VNTGraphFacade facade(FacadeLibraries::context.get(), cpu);
    facade.LoadImage(file, 1, 0, float2(1, 1));
    const std::size_t collected = std::size_t(width) * height * 4;

    // a first save makes what every later one keeps (the graphics path's
    // programs and pools): both saves are counted after it
    ASSERT_TRUE(facade.SaveImage(dir.path("first"), false)) << facade.SaveError();
    qelpng_test::startCountingAllocations();
    ASSERT_TRUE(facade.SaveImageAsEXR(dir.path("out"))) << facade.SaveError();
    const std::size_t exr = qelpng_test::countedAllocations().peak;
    qelpng_test::startCountingAllocations();
    ASSERT_TRUE(facade.SaveImage(dir.path("out"), false)) << facade.SaveError();
    const std::size_t png = qelpng_test::countedAllocations().peak;
    std::printf("peak held: PNG save %zu bytes, EXR save %zu bytes (the output %zu)\n", png, exr, collected);
    EXPECT_GE(png, collected) << "the PNG save collects the output";
    EXPECT_LE(double(exr), 1.2 * double(png));

    // the EXR's values are the PNG's over 255, in every row
    std::unique_ptr<ImageCPU> asPNG = load(dir.path("out.png"));
    std::unique_ptr<ImageCPU> asEXR = load(dir.path("out.exr"));
    ASSERT_EQ(asEXR->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA32F);
    ASSERT_EQ(asPNG->size(), size2(width, height));
    ASSERT_EQ(asEXR->size(), size2(width, height));
    ASSERT_EQ(ImageCPU::ChannelCount(asPNG->pixelFormat()), 4u);
    const bool bgr = asPNG->pixelFormat() == ImageCPU::PIXEL_FORMAT_BGRA8;
    std::size_t wrong = 0;
    for (unsigned y = 0; y < height; ++y) {
        const auto* a = static_cast<const unsigned char*>(asPNG->pixels()) + std::size_t(y) * asPNG->rowBytes();
        const auto* b = reinterpret_cast<const float*>(static_cast<const unsigned char*>(asEXR->pixels()) +
                                                       std::size_t(y) * asEXR->rowBytes());
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < 4; ++c) {
                const unsigned from = bgr && c < 3 ? 2 - c : c;
                if (b[x * 4 + c] != float(a[x * 4 + from]) / 255.0f && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << b[x * 4 + c]
                                  << ", the PNG's " << int(a[x * 4 + from]);
            }
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, SaveMemory, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CPU" : "GPU"; });
