#pragma once
// Region correctness of an image node, for every node of the library (the
// check itself is lumetra's, lumetra/tests/RegionCheck.h). `render` runs the
// node's graph for a region of interest and returns the node's output (see
// NodeTestSupport.h for CPU graphs and GPUTestSupport.h for GPU ones).
#include <functional>

#include "NodeTestSupport.h"
#include "lumetra/tests/RegionCheck.h"

namespace nodetest {

typedef std::function<RegionImage(const BoundingRegion&)> RegionRenderer;

} // namespace nodetest
