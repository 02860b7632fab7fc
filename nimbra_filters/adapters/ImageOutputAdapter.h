#pragma once
// The host side of a graph output: the result of a graph taken from the sink
// of a short node chain. Operations an adapter kind does not offer throw
// QEL::InternalException.
#include <iosfwd>

namespace QEL {

class ImageCPU;
class ImageGPU;
class ImageFilter;

class ImageOutputAdapter {
public:
    ImageOutputAdapter() = default;
    ImageOutputAdapter(const ImageOutputAdapter&) = default;
    ImageOutputAdapter& operator=(const ImageOutputAdapter&) = default;
    virtual ~ImageOutputAdapter();

    virtual const ImageCPU* getImageCPU() const;
    virtual ImageCPU* releaseImageCPU();
    virtual const ImageGPU* getImageGPU() const;
    virtual ImageGPU* releaseImageGPU();
    // The first node, which the graph's result is connected to.
    virtual ImageFilter* inputNode() = 0;
    // The sink holding the result.
    virtual ImageFilter* outputNode() = 0;
    virtual void doWrite(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, const ImageOutputAdapter& adapter);

} // namespace QEL
