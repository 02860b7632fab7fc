#pragma once
// A re-entrant CPU node (premultiply of a float RGBA image), written the way
// the kernel nodes split their rows over the worker pool.
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "dravel/ReentrantNodeEngine.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/controllers/AbstractController.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace lumetra_test {

class PremultiplyNode : public QEL::ImageFilter {
public:
    PremultiplyNode()
        : ImageFilter("Premultiply"), in_("InputImage", this), out_("OutputImage", this) {
        addImageInput(&in_);
        setImageOutput(&out_);
    }
    QEL::Dravel::ConstOutput<QEL::ImageCPU>& out() { return out_; }
    QEL::Dravel::ConstInput<QEL::ImageCPU>& in() { return in_; }

    // Test hooks: every slice sleeps this long; the slices run on workers
    // (slice > 0) call workerHook first; the slice holding this row throws.
    std::chrono::milliseconds sliceDelay{0};
    std::function<void()> workerHook;
    int failingRow = -1;
    std::atomic<int> inFlight{0}; // slices running right now
    std::atomic<int> slicesEnded{0}; // of this run, thrown ones included
    // Whether every slice of the run in progress has ended.
    bool allSlicesEnded() const { return slicesEnded.load() >= engine_.numberOfSlices(); }

    void reProcess() override {
        ++inFlight;
        struct Leave {
            std::atomic<int>& n;
            std::atomic<int>& ended;
            ~Leave() {
                ++ended;
                --n;
            }
        } leave{inFlight, slicesEnded};
        const int slice = engine_.registerSliceBegin() - 1;
        const unsigned threads = controller()->threadsAvailable();
        const QEL::ImageCPU& src = in_.data();
        const int height = int(src.height()), width = int(src.width());
        int first = 0, end = 0;
        engine_.calculateRowsAndSlices(first, end, slice, height, threads);
        if (threads > 0 && slice < engine_.numberOfSlices() - 1) controller()->reProcess(*this);
        if (slice > 0 && workerHook) workerHook();
        if (sliceDelay.count()) std::this_thread::sleep_for(sliceDelay);
        for (int y = first; y < end; ++y) {
            if (y == failingRow) throw std::runtime_error("pixel failure");
            const float* s = static_cast<const float*>(src.pixels()) + std::size_t(y) * src.rowLength() * 4;
            float* d = static_cast<float*>(result_->pixels()) + std::size_t(y) * result_->rowLength() * 4;
            for (int x = 0; x < width; ++x) {
                const float a = s[4 * x + 3];
                d[4 * x + 0] = s[4 * x + 0] * a;
                d[4 * x + 1] = s[4 * x + 1] * a;
                d[4 * x + 2] = s[4 * x + 2] * a;
                d[4 * x + 3] = a;
            }
        }
    }

protected:
    void internalProcess() override {
        const QEL::ImageCPU& src = in_.data();
        result_.reset(new QEL::ImageCPU(QEL::ImageCPU::PIXEL_FORMAT_RGBA32F, src.width(), src.height(),
                                        src.pixelSize(), src.offsetX(), src.offsetY(), 0, 0));
        engine_.reset();
        slicesEnded = 0;
        reProcess();
        controller()->wait();
        out_.setData(result_);
        result_.reset();
        in_.clearData();
        out_.notifyConnectorDataAvailable();
    }

private:
    QEL::Dravel::ConstInput<QEL::ImageCPU> in_;
    QEL::Dravel::ConstOutput<QEL::ImageCPU> out_;
    QEL::Dravel::ReentrantNodeEngine engine_;
    boost::shared_ptr<QEL::ImageCPU> result_;
};

// Fills a float RGBA image with a pattern that exercises every channel.
inline void fillPattern(QEL::ImageCPU& image) {
    float* p = static_cast<float*>(image.pixels());
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width(); ++x) {
            float* px = p + (std::size_t(y) * image.rowLength() + x) * 4;
            px[0] = float((x * 7 + y * 3) % 256) / 255.0f;
            px[1] = float((x * 13 + y) % 256) / 255.0f;
            px[2] = 0.1f + 0.3f * float(x % 5);
            px[3] = float((x + y * 11) % 101) / 100.0f;
        }
}

} // namespace lumetra_test
