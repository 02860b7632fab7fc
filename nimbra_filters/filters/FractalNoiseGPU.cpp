#include "nimbra_filters/filters/FractalNoiseGPU.h"

#include "nimbra_filters/filters/KernelVariant.h"
#include "nimbra_filters/filters/NoiseKernels.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"

namespace QEL {

namespace {
const char kFile[] = "filters/FractalNoiseGPU";
}

FractalNoiseGPU::FractalNoiseGPU(const char*)
    : NimbraFilterGPU("FractalNoiseGPU") {
    fractalType_ = Dravel::IntervalParameter<int>::create(16, 0, 16, "Fractal_Type");
    noiseType_ = Dravel::IntervalParameter<int>::create(3, 0, 3, "Noise_Type");
    overflow_ = Dravel::IntervalParameter<int>::create(3, 0, 3, "Overflow");
    blendingMode_ = Dravel::IntervalParameter<int>::create(0, 0, 16, "Blending_Mode");
    registerParameter(fractalType_.get());
    registerParameter(noiseType_.get());
    registerParameter(overflow_.get());
    registerParameter(blendingMode_.get());
    // The variant of the node's own preset values: the first run then
    // compiles nothing.
    const Key initial = currentKey();
    setKernel(variant(initial));
    key_ = initial;
}

FractalNoiseGPU::~FractalNoiseGPU() {
    cache_.clear();
    recency_.clear();
}

FractalNoiseGPU::Key FractalNoiseGPU::currentKey() const {
    return Key{{fractalType_->value(), noiseType_->value(), overflow_->value(), blendingMode_->value()}};
}

boost::shared_ptr<Tansic::Kernel> FractalNoiseGPU::variant(const Key& key) {
    auto found = cache_.find(key);
    if (found != cache_.end()) {
        recency_.erase(found->second.position);
        recency_.push_front(key);
        found->second.position = recency_.begin();
        return found->second.kernel;
    }
    boost::shared_ptr<Tansic::Kernel> kernel =
        compileKernelVariant({{"FRACTAL_TYPE", key[0]}, {"NOISE_TYPE", key[1]}, {"OVERFLOW", key[2]}, {"BLENDING_MODE", key[3]}},
                             NimbraFilters::Embedded::FractalNoiseLegacy, kFile, 90);
    ++compiled_;
    if (!(size_ <= max_size_ && 0 < max_size_)) throw InternalException(kFile, 91, "size_ <= max_size_ && 0 < max_size_");
    if (size_ == max_size_) {
        cache_.erase(recency_.back());
        recency_.pop_back();
        --size_;
    }
    ++size_;
    recency_.push_front(key);
    cache_[key] = Entry{kernel, recency_.begin()};
    return kernel;
}

void FractalNoiseGPU::internalProcess() {
    const Key key = currentKey();
    if (key != key_) {
        // The key follows what runs: a variant that does not compile leaves
        // both the running kernel and its key as they were.
        resetKernel(variant(key));
        key_ = key;
    }
    NimbraFilterGPU::internalProcess();
}

} // namespace QEL
