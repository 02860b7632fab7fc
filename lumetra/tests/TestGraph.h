/*
 * Provides a source, a pass-through filter and a sink that let tests drive planning and processing
 * with predictable regions and pixels. Planning sets the compute region, emit() arms the source,
 * and processing then makes the source allocate an image of that region, the filter forward its
 * first input, and the sink keep what it received. The `runs` counters record how often a node was
 * processed.
 */
#pragma once
// Small CPU image nodes for exercising planning and processing.
#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "dravel/EmitterInterface.h"
#include "dravel/ReentrantNodeEngine.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace lumetra_test {

using namespace QEL;

// Source producing a float RGBA image covering its generated region (pixel size 1).
class TestSource : public ImageFilter, public Dravel::EmitterInterface {
public:
    explicit TestSource(const BoundingRegion& generatedRegion, float value = 1.0f)
        : ImageFilter("TestSource"), out("OutputImage", this), value_(value) {
        setImageOutput(&out);
        // Planning derives the source's domain from this region; the pixels are made later, for
        // the compute region.
        setGeneratedRegion(generatedRegion);
    }
    void emit() override {
        // Cleared before the update is requested, because isReady() refuses while the flag is set.
        processed_ = false;
        requestUpdate();
    }
    bool isReady() const override { return ImageFilter::isReady() && !processed_; }
    Dravel::ConstOutput<ImageCPU> out;
    int runs = 0;

protected:
    void internalProcess() override {
        ++runs;
        // Needs a planned graph: the image covers the compute region, not the whole generated
        // region.
        const BoundingRect r = computeRegionParameter().value().boundingRect();
        // The conversion cuts towards zero, so tests should use whole-number corners; -2.5 would
        // become -2.
        const int x0 = int(r.minimum().x), y0 = int(r.minimum().y);
        const unsigned w = r.isEmpty() ? 0 : unsigned(r.width()), h = r.isEmpty() ? 0 : unsigned(r.height());
        auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, w, h, float2(1.0f, 1.0f), x0, y0, 0, 0);
        float* p = static_cast<float*>(image->pixels());
        // Channels differ by 1 within a pixel: a value of 0.5 gives 0.5, 1.5, 2.5, 3.5.
        for (unsigned i = 0; i < w * h * 4; ++i) p[i] = value_ + float(i % 4);
        // The shared pointer takes ownership, and the data must be in place before consumers are
        // notified.
        out.setData(boost::shared_ptr<ImageCPU>(image));
        out.notifyConnectorDataAvailable();
        processed_ = true;
    }

private:
    float value_;
    // Starts as true, so the source stays idle until the first emit().
    bool processed_ = true;
};

// N-input filter with an optional margin: needs `margin` more on every side.
class TestFilter : public ImageFilter {
public:
    explicit TestFilter(unsigned inputs = 1, float margin = 0.0f)
        : ImageFilter("TestFilter"), margin_(margin) {
        for (unsigned i = 0; i < inputs; ++i) {
            // Inputs live on the heap, so the pointers registered with the base class stay valid
            // when the vector grows.
            ins_.emplace_back(new Dravel::ConstInput<ImageCPU>(i == 0 ? "InputImage" : "InputImage" + std::to_string(i), this));
            addImageInput(ins_.back().get());
        }
        out = std::make_unique<Dravel::ConstOutput<ImageCPU>>("OutputImage", this);
        setImageOutput(out.get());
    }
    BoundingRegion needed(const BoundingRegion& r, std::string, const SourceDomainMap&) const override {
        // Works on a copy since `r` is const. With a margin of 5, the region 10..20 asks for
        // 5..25.
        return BoundingRegion(r).outset(float2(margin_, margin_));
    }
    BoundingRegion changed(const BoundingRegion& r, std::string, const SourceDomainMap&) const override {
        // The same outset in the other direction: a domain of 0..100 becomes -5..105.
        return BoundingRegion(r).outset(float2(margin_, margin_));
    }
    // The index is not checked; it must be below the constructor's input count.
    Dravel::ConstInput<ImageCPU>& in(unsigned i = 0) { return *ins_[i]; }
    std::unique_ptr<Dravel::ConstOutput<ImageCPU>> out;
    int runs = 0;

protected:
    void internalProcess() override {
        ++runs;
        // Forwards the first input's image untouched, whatever the margin is. The pointer is taken
        // before the inputs are cleared.
        out->setData(ins_[0]->dataPointer());
        for (auto& in : ins_) in->clearData();
        out->notifyConnectorDataAvailable();
    }

private:
    std::vector<std::unique_ptr<Dravel::ConstInput<ImageCPU>>> ins_;
    float margin_;
};

// Sink with N read-only inputs.
class TestSink : public ImageFilter {
public:
    explicit TestSink(unsigned inputs = 1)
        : ImageFilter("TestSink") {
        for (unsigned i = 0; i < inputs; ++i) {
            ins_.emplace_back(new Dravel::ConstInput<ImageCPU>("InputImage" + std::to_string(i), this));
            addImageInput(ins_.back().get());
        }
    }
    Dravel::ConstInput<ImageCPU>& in(unsigned i = 0) { return *ins_[i]; }
    int runs = 0;

protected:
    // Leaves its inputs filled, so a test can inspect the received image after processing.
    void internalProcess() override { ++runs; }

private:
    std::vector<std::unique_ptr<Dravel::ConstInput<ImageCPU>>> ins_;
};

// The message of the framework exception `f` throws, or "<none>".
inline std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const QEL::LogicalException& e) {
        // Exceptions outside this framework type pass through to the caller.
        return e.message();
    }
    return "<none>";
}

// Takes two corners, not a size: rect(20, 10, 200, 30) is 180 wide and 20 high.
inline BoundingRegion rect(float x0, float y0, float x1, float y1) {
    return BoundingRegion(x0, y0, x1, y1);
}

} // namespace lumetra_test
