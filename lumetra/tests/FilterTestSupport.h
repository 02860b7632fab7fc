/*
 * Runs one image node in a small graph and hands back what came out. A graph object connects its
 * nodes and plants the tree at the sink when it is constructed; each run() then plans the regions,
 * arms the source, processes and converts the sink's image. The source computes its pixels from a
 * function of absolute pixel coordinates, so a test can work out expected values with the same
 * function. The tested node is held by reference and must outlive the graph.
 */
#pragma once
// Graphs for testing one image node of this library: a pattern source that
// makes exactly the region asked of it, the node, and a CPU sink (with
// upload and read-back around GPU nodes); outputs come back as floats with
// the pixel rectangle they cover.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Connector.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilter.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageCPUUtils.h"
#include "pellor/PixelSpace.h"

namespace filtertest {

using namespace QEL;

// Called with absolute pixel coordinates, which can be negative, and not with positions inside an
// image.
typedef std::function<float4(int, int)> ColourFunction;

// Pixels lie row by row from the corner of rect, with channels floats for each.
struct FloatImage {
    IntegerRect rect;
    unsigned channels = 4;
    std::vector<float> pixels;
    // Takes absolute coordinates, which must lie inside rect as nothing is checked. With rect at
    // (10, 20) and 5 wide, at(12, 21, 1) reads index (1 * 5 + 2) * 4 + 1 = 29.
    float at(int x, int y, unsigned c) const {
        return pixels[(std::size_t(y - rect.y()) * rect.width() + std::size_t(x - rect.x())) * channels + c];
    }
    float4 pixel(int x, int y) const { return float4(at(x, y, 0), at(x, y, 1), at(x, y, 2), at(x, y, 3)); }
};

// Any layout the pixel reader takes, as RGBA floats.
inline FloatImage toFloatImage(const ImageCPU& image) {
    FloatImage r;
    r.rect = image.domainOfDefinition();
    r.pixels.resize(std::size_t(image.width()) * image.height() * 4);
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width(); ++x) {
            // The reader wants absolute coordinates, so the image's offset is added, while the
            // target index below counts from zero.
            const float4 v = readPixel(image, int(x) + image.offsetX(), int(y) + image.offsetY());
            float* p = r.pixels.data() + (std::size_t(y) * image.width() + x) * 4;
            p[0] = v.x, p[1] = v.y, p[2] = v.z, p[3] = v.w;
        }
    return r;
}

inline boost::shared_ptr<ImageCPU> makeImage(const IntegerRect& rect, const ColourFunction& f,
                                             ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F) {
    boost::shared_ptr<ImageCPU> image(
        new ImageCPU(format, rect.width(), rect.height(), float2(1.0f, 1.0f), rect.x(), rect.y(), 0, 0));
    // The end coordinates are exclusive, so an empty rectangle never calls f.
    for (int y = rect.y(); y < int(rect.endY()); ++y)
        for (int x = rect.x(); x < int(rect.endX()); ++x) {
            const float4 c = f(x, y);
            if (format == ImageCPU::PIXEL_FORMAT_RGBA32F) { // unclamped, for high dynamic range
                // pixelIndex counts whole pixels; times 4 makes it an index of floats.
                float* p = static_cast<float*>(image->pixels()) + detail::pixelIndex(*image, x, y) * 4;
                p[0] = c.x, p[1] = c.y, p[2] = c.z, p[3] = c.w;
            } else {
                writePixel(*image, c, x, y);
            }
        }
    return image;
}

// Makes exactly its compute region of the pattern.
class PatternSource : public ImageFilter, public Dravel::EmitterInterface {
public:
    PatternSource(const IntegerRect& domain, ColourFunction f,
                  ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F)
        : ImageFilter("PatternSource"), output_("OutputImage", this), f_(std::move(f)), format_(format) {
        setImageOutput(&output_);
        setOutputPixelSize(float2(1.0f, 1.0f));
        // Tells planning how far the pattern reaches; how much of it is made is decided for each
        // run by the compute region.
        setGeneratedRegion(BoundingRegion(float(domain.x()), float(domain.y()), float(domain.endX()), float(domain.endY())));
    }
    // Arms the source for one run: internalProcess() sets processed_ again, so a further process()
    // without emit() makes nothing.
    void emit() override {
        processed_ = false;
        requestUpdate();
    }
    bool isReady() const override { return !processed_; }

protected:
    void internalProcess() override {
        const IntegerRect pixels =
            worldToPixelSpace(computeRegionParameter().value().boundingRect(), float2(1.0f, 1.0f));
        // The image must be on the output before the consumers are told that it is available.
        output_.setData(makeImage(pixels, f_, format_));
        output_.notifyConnectorDataAvailable();
        processed_ = true;
    }

private:
    Dravel::ConstOutput<ImageCPU> output_;
    ColourFunction f_;
    ImageCPU::tePixelFormat format_;
    // Starts as processed, so the source is not ready before the first emit().
    bool processed_ = true;
};

inline FloatImage runGraph(Bedding& bed, PatternSource& source, ImageCPUOutput& sink, const BoundingRegion& roi) {
    // Regions come first because the source reads its compute region when it runs.
    bed.computeRegions(roi);
    source.emit();
    bed.process();
    const ImageCPU* out = sink.getImageCPU();
    // ASSERT_NE would need a function returning void, so a missing result is reported here and the
    // caller gets an image without pixels.
    EXPECT_NE(out, nullptr);
    return out ? toFloatImage(*out) : FloatImage();
}

// source -> node -> sink under CPU controller C.
template <class C>
class CPUGraph {
public:
    CPUGraph(ImageFilter& node, const IntegerRect& domain, ColourFunction f,
             ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F)
        : source_(domain, std::move(f), format), bed_(controller_) {
        controller_.addNode(&source_);
        controller_.addNode(&node);
        controller_.addNode(&sink_);
        Dravel::Connect(source_.imageOutput(), node.imageInput(0u));
        Dravel::Connect(node.imageOutput(), sink_.imageInput(0u));
        bed_.plantMasterTree(sink_);
    }
    // The body runs while all nodes are alive, so they leave the controller before the members are
    // destroyed; the caller's node would otherwise stay registered with a controller that is gone.
    ~CPUGraph() { controller_.removeAllNodes(); }
    FloatImage run(const BoundingRegion& roi) { return runGraph(bed_, source_, sink_, roi); }
    const ImageCPU* result() const { return sink_.getImageCPU(); }

private:
    // Declared first, so the controller is constructed before the bedding that refers to it and
    // destroyed after the nodes and the bedding.
    C controller_;
    PatternSource source_;
    ImageCPUOutput sink_;
    Bedding bed_;
};

// source -> CPU2GPU -> node -> GPU2CPU -> sink under a GPU controller.
class GPUGraph {
public:
    GPUGraph(OGL::Context& context, ImageFilter& node, const IntegerRect& domain, ColourFunction f,
             ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F)
        : source_(domain, std::move(f), format), bed_(context, controller_) {
        // The tested node sits between upload and read-back, so it works on GPU images while the
        // source and the sink stay on the CPU.
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source_, &upload_, &node, &readBack_, &sink_})
            controller_.addNode(n);
        Dravel::Connect(source_.imageOutput(), upload_.imageInput(0u));
        Dravel::Connect(upload_.imageOutput(), node.imageInput(0u));
        Dravel::Connect(node.imageOutput(), readBack_.imageInput(0u));
        Dravel::Connect(readBack_.imageOutput(), sink_.imageInput(0u));
        bed_.plantMasterTree(sink_);
    }
    ~GPUGraph() { controller_.removeAllNodes(); }
    FloatImage run(const BoundingRegion& roi) { return runGraph(bed_, source_, sink_, roi); }
    const ImageCPU* result() const { return sink_.getImageCPU(); }
    ControllerGPU& controller() { return controller_; }

private:
    ControllerGPU controller_;
    PatternSource source_;
    CPU2GPU upload_;
    GPU2CPU readBack_;
    ImageCPUOutput sink_;
    Bedding bed_;
};

// Passes end coordinates and not sizes: x = 2 with width 3 becomes 2 to 5.
inline BoundingRegion regionOf(const IntegerRect& r) {
    return BoundingRegion(float(r.x()), float(r.y()), float(r.endX()), float(r.endY()));
}

} // namespace filtertest
