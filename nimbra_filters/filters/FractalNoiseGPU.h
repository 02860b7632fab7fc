#pragma once
// The legacy fractal noise kernel as a GPU node: "Fractal_Type",
// "Noise_Type", "Overflow" and "Blending_Mode" select a compiled variant of
// the text; the 12 most recently used variants stay compiled.
#include <array>
#include <boost/shared_ptr.hpp>
#include <list>
#include <map>

#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class FractalNoiseGPU : public NimbraFilterGPU {
public:
    // fractal type, noise type, overflow, blending mode
    typedef std::array<int, 4> Key;

    explicit FractalNoiseGPU(const char* name = "FractalNoiseGPU");
    ~FractalNoiseGPU() override;

    // For the tests: the key of the running variant, the cached keys (most
    // recent first) and how many variants were compiled.
    const Key& runningKey() const { return key_; }
    std::list<Key> cachedKeys() const { return recency_; }
    unsigned size() const { return size_; }
    int variantsCompiled() const { return compiled_; }

protected:
    void internalProcess() override;

private:
    struct Entry {
        boost::shared_ptr<Tansic::Kernel> kernel;
        std::list<Key>::iterator position;
    };
    Key currentKey() const;
    boost::shared_ptr<Tansic::Kernel> variant(const Key& key);

    boost::shared_ptr<Dravel::IntervalParameter<int>> fractalType_, noiseType_, overflow_, blendingMode_;
    Key key_{{0, 0, 0, 0}};
    const unsigned max_size_ = 12;
    unsigned size_ = 0;
    std::map<Key, Entry> cache_;
    std::list<Key> recency_;
    int compiled_ = 0;
};

} // namespace QEL
