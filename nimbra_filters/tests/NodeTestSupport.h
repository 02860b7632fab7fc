#pragma once
// Helpers of the kernel-node tests: kernels from text, a source that makes
// exactly the region asked of it, and small graphs that run one image node
// on the CPU controllers and read back what it produced.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Connector.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilter.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "pellor/ImageCPU.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "tansic/Kernel.h"

namespace nodetest {

using namespace QEL;

inline boost::shared_ptr<Tansic::Kernel> compileKernel(const std::string& text,
                                                       boost::shared_ptr<const Tansic::FunctionLibrary> lib = {}) {
    Tansic::KernelFrontEndCompiler compiler(text, lib, Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> k = compiler.kernel();
    std::ostringstream os;
    os << k->errorsAndWarnings();
    EXPECT_TRUE(k->isValid()) << os.str() << "\n"
                              << text;
    EXPECT_TRUE(k->errorsAndWarnings().empty()) << os.str();
    return k;
}

// A value in [0, 1) from pixel, channel and seed; alpha included.
inline float pattern(int x, int y, int c, int seed = 1) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(c + 7 * seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffu) / 65536.0f;
}

typedef std::function<float(int, int, int)> PixelFunction;

// Writes f into every channel of an image of any CPU format.
inline void fillImage(ImageCPU& image, const PixelFunction& f) {
    const unsigned n = ImageCPU::ChannelCount(image.pixelFormat());
    const unsigned bpp = ImageCPU::PixelSize(image.pixelFormat());
    const ImageCPU::tePixelFormat format = image.pixelFormat();
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width(); ++x) {
            unsigned char* p = static_cast<unsigned char*>(image.pixels()) + y * image.rowBytes() + x * bpp;
            for (unsigned c = 0; c < n; ++c) {
                const float v = f(int(x) + image.offsetX(), int(y) + image.offsetY(), int(c));
                const float clamped = std::fmin(std::fmax(v, 0.0f), 1.0f);
                switch (bpp / n) {
                case 1:
                    p[c] = static_cast<unsigned char>(clamped * 255.0f + 0.5f);
                    break;
                case 2:
                    if (format == ImageCPU::PIXEL_FORMAT_RGB16F || format == ImageCPU::PIXEL_FORMAT_RGBA16F) {
                        half h(v);
                        std::memcpy(p + 2 * c, &h, 2);
                    } else {
                        const unsigned short s = static_cast<unsigned short>(clamped * 65535.0f + 0.5f);
                        std::memcpy(p + 2 * c, &s, 2);
                    }
                    break;
                default:
                    std::memcpy(p + 4 * c, &v, 4);
                    break;
                }
            }
        }
}

// Channel c of pixel (x, y) (image coordinates) as float.
inline float channelAt(const ImageCPU& image, unsigned x, unsigned y, unsigned c) {
    const ImageCPU::tePixelFormat format = image.pixelFormat();
    const unsigned n = ImageCPU::ChannelCount(format);
    const unsigned bpp = ImageCPU::PixelSize(format);
    const unsigned char* p = static_cast<const unsigned char*>(image.pixels()) + y * image.rowBytes() + x * bpp;
    switch (bpp / n) {
    case 1:
        return p[c] / 255.0f;
    case 2: {
        if (format == ImageCPU::PIXEL_FORMAT_RGB16F || format == ImageCPU::PIXEL_FORMAT_RGBA16F) {
            half h;
            std::memcpy(&h, p + 2 * c, 2);
            return float(h);
        }
        unsigned short s;
        std::memcpy(&s, p + 2 * c, 2);
        return s / 65535.0f;
    }
    default: {
        float f;
        std::memcpy(&f, p + 4 * c, 4);
        return f;
    }
    }
}

// A node's output as floats, with the pixel rectangle it covers. Channels
// are RGBA in that order whatever the image's order was.
struct RegionImage {
    IntegerRect rect;
    unsigned channels = 0;
    std::vector<float> pixels;

    float at(int x, int y, unsigned c) const { // plane coordinates
        return pixels[(std::size_t(y - rect.y()) * rect.width() + std::size_t(x - rect.x())) * channels + c];
    }
};

inline RegionImage toRegionImage(const ImageCPU& image) {
    RegionImage r;
    r.rect = image.domainOfDefinition();
    r.channels = ImageCPU::ChannelCount(image.pixelFormat());
    const bool bgr = image.pixelFormat() == ImageCPU::PIXEL_FORMAT_BGR8 || image.pixelFormat() == ImageCPU::PIXEL_FORMAT_BGRA8;
    r.pixels.resize(std::size_t(image.width()) * image.height() * r.channels);
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width(); ++x)
            for (unsigned c = 0; c < r.channels; ++c) {
                const unsigned from = bgr && c < 3 ? 2 - c : c;
                r.pixels[(std::size_t(y) * image.width() + x) * r.channels + c] = channelAt(image, x, y, from);
            }
    return r;
}

// Source of a pattern over a domain (pixels, pixel size 1 unless set) that
// makes exactly its compute region, so a consumer that asks too little gets
// too little.
class PatternSource : public ImageFilter, public Dravel::EmitterInterface {
public:
    PatternSource(const IntegerRect& domain, PixelFunction f,
                  ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F, float2 pixelSize = float2(1.0f, 1.0f))
        : ImageFilter("PatternSource"), output_("OutputImage", this), f_(std::move(f)), format_(format) {
        setImageOutput(&output_);
        setOutputPixelSize(pixelSize);
        const BoundingRect world = pixelToWorldSpace(domain, pixelSize);
        setGeneratedRegion(BoundingRegion(world.minimum(), world.maximum()));
    }
    void emit() override {
        processed_ = false;
        requestUpdate();
    }
    bool isReady() const override { return !processed_; }
    void setPixelSize(float2 size) { setOutputPixelSize(size); }

protected:
    void internalProcess() override {
        const BoundingRect r = computeRegionParameter().value().boundingRect();
        const IntegerRect pixels = worldToPixelSpace(r, outputPixelSize());
        auto* image = new ImageCPU(format_, pixels.width(), pixels.height(), outputPixelSize(), pixels.x(), pixels.y(), 0, 0);
        fillImage(*image, f_);
        output_.setData(boost::shared_ptr<ImageCPU>(image));
        output_.notifyConnectorDataAvailable();
        processed_ = true;
    }

private:
    Dravel::ConstOutput<ImageCPU> output_;
    PixelFunction f_;
    ImageCPU::tePixelFormat format_;
    bool processed_ = true;
};

// The node parameter `name` of type T (std::runtime_error when missing).
template <class T>
Dravel::Parameter<T>& param(const Dravel::Node& node, const std::string& name) {
    auto* p = dynamic_cast<Dravel::Parameter<T>*>(node.parameter(name));
    if (!p) throw std::runtime_error("no parameter " + name);
    return *p;
}

// The message of the E that `f` throws ("<no exception>" without one).
template <class E, class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.message();
    }
    return "<no exception>";
}

// A kernel node with its protected kernel setting opened for the tests;
// made from a name, it starts without kernel.
template <class KernelNode>
class OpenKernelNode : public KernelNode {
public:
    using KernelNode::KernelNode;
    explicit OpenKernelNode(const char* name)
        : KernelNode(name) {}
    using KernelNode::resetKernel;
    using KernelNode::setKernel;
};

// The function of source `i`: the given one, else the pattern of seed i + 1.
inline PixelFunction sourceFunction(const std::vector<PixelFunction>& functions, unsigned i) {
    const int seed = int(i) + 1;
    return i < functions.size() ? functions[i] : PixelFunction([seed](int x, int y, int c) { return pattern(x, y, c, seed); });
}

// One run of a test graph: plans `roi`, emits the sources (and the node when
// it is an emitter), processes and reads the sink.
inline RegionImage runGraph(Bedding& bed, std::vector<std::unique_ptr<PatternSource>>& sources, ImageFilter& node,
                            ImageCPUOutput& sink, const BoundingRegion& roi) {
    bed.computeRegions(roi);
    for (auto& s : sources) s->emit();
    if (auto* emitter = dynamic_cast<Dravel::EmitterInterface*>(&node)) emitter->emit();
    bed.process();
    const ImageCPU* out = sink.getImageCPU();
    EXPECT_NE(out, nullptr);
    return out ? toRegionImage(*out) : RegionImage();
}

// sources (one per image input of `node`, each a PatternSource with seed =
// input index + 1) -> node -> CPU sink, under controller C.
template <class C>
class CPUGraph {
public:
    // `functions` (one per input, by input index) replace the patterns.
    CPUGraph(ImageFilter& node, const IntegerRect& domain, ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F,
             const std::vector<PixelFunction>& functions = {})
        : node_(node), bed_(controller_) {
        for (unsigned i = 0; i < node.numberOfImageInputs(); ++i) {
            sources_.push_back(std::make_unique<PatternSource>(domain, sourceFunction(functions, i), format));
            controller_.addNode(sources_.back().get());
            Dravel::Connect(sources_.back()->imageOutput(), node.imageInput(i));
        }
        controller_.addNode(&node_);
        controller_.addNode(&sink_);
        Dravel::Connect(node.imageOutput(), sink_.imageInput(0u));
        bed_.plantMasterTree(sink_);
    }
    ~CPUGraph() {
        controller_.removeAllNodes();
    }
    RegionImage run(const BoundingRegion& roi) { return runGraph(bed_, sources_, node_, sink_, roi); }
    const ImageCPU* result() const { return sink_.getImageCPU(); }
    C& controller() { return controller_; }
    PatternSource& source(unsigned i) { return *sources_[i]; }

private:
    ImageFilter& node_;
    C controller_;
    std::vector<std::unique_ptr<PatternSource>> sources_;
    ImageCPUOutput sink_;
    Bedding bed_;
};

} // namespace nodetest
