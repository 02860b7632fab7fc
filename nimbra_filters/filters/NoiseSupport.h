#pragma once
// What the fractal noise filters share: the function-library texts of both
// noise dialects, one per type value, the compile of a noise kernel for a
// type combination, a small cache of compiled kernel nodes, and the noise
// tables they build on the CPU.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dravel/Node.h"

namespace QEL {

namespace Tansic {
class Kernel;
}

// Table dialect: 2-D value noise over a 64 x 64 table. Gradient dialect:
// 3-D gradient noise over a permutation and a gradient table.
enum class NoiseDialect { Table,
                          Gradient };

// Text vectors indexed by "Noise_Type" (4), "Overflow" (4), "Fractal_Type" (17).
const std::vector<std::string>& noiseTypeTexts(NoiseDialect dialect);
const std::vector<std::string>& overflowTypeTexts();
const std::vector<std::string>& fractalTypeTexts(NoiseDialect dialect);
const std::string& bSplineNoiseText(NoiseDialect dialect);
const std::string& fractalNoiseKernelText(NoiseDialect dialect);

// Compiles the noise kernel of one type combination. Out-of-range types and
// any diagnostic (error or warning: every combination compiles clean) throw
// InternalException; `file` and the lines name the caller.
struct FractalCompileSite {
    const char* file;
    int rangeLines[3]; // fractal, noise, overflow
    int libraryLine;
    int kernelLine;
};
boost::shared_ptr<Tansic::Kernel> compileFractalNoiseKernel(NoiseDialect dialect, int fractalType, int noiseType,
                                                            int overflowType, const FractalCompileSite& site);

// Compiled noise kernel nodes by (fractal, noise, overflow), most recently
// used first; owns its nodes.
class FractalKernelCache {
public:
    typedef std::tuple<int, int, int> Key;
    explicit FractalKernelCache(std::size_t capacity)
        : capacity_(capacity) {}
    // The node of `key`, made the most recent; null on a miss.
    Dravel::Node* lookup(const Key& key);
    // Puts `node` in front, deleting the least recently used entry when full.
    Dravel::Node* insert(const Key& key, std::unique_ptr<Dravel::Node> node);
    std::size_t size() const { return entries_.size(); }
    std::vector<Key> keys() const;

private:
    std::size_t capacity_;
    std::list<std::pair<Key, std::unique_ptr<Dravel::Node>>> entries_;
};

// One step of the 32-bit linear congruential generator: a value in [-1, 1).
float noiseRandom(std::uint32_t& state);
// The integer hash of the noise tables (arithmetic modulo 2^32).
std::uint32_t noiseHash(std::uint32_t x);
std::uint32_t noiseHash3(std::uint32_t x, std::uint32_t y, std::uint32_t z);

// The 64 x 64 value table for evolution (degrees), cycles and seed.
// Keys and periods are computed in 64 bits, so no seed or cycle count
// overflows or yields a zero period.
std::vector<float> fractalNoiseTable(float evolution, int cycles, int seed);
// The generator seeds of the six keys (exposed for the tests).
std::vector<std::uint32_t> fractalNoiseKeySeeds(float evolution, int cycles, int seed, double* fraction = nullptr);

// 1024 permutation bytes (0 to 254) and 1024 unit gradients (x, y, z) of a
// seed; a gradient whose three components are all 0 is stored as (1, 0, 0).
std::vector<unsigned char> perlinPermutationTable(int seed);
std::vector<float> perlinGradientTable(int seed);

} // namespace QEL
