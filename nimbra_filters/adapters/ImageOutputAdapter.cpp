#include "nimbra_filters/adapters/ImageOutputAdapter.h"

#include <ostream>

#include "qel_core/Exceptions.h"

namespace QEL {

ImageOutputAdapter::~ImageOutputAdapter() = default;

const ImageCPU* ImageOutputAdapter::getImageCPU() const {
    QEL_THROW_INTERNAL("getImageCPU not supported for the output connector");
}
ImageCPU* ImageOutputAdapter::releaseImageCPU() {
    QEL_THROW_INTERNAL("releaseImageCPU not supported for the output connector");
}
const ImageGPU* ImageOutputAdapter::getImageGPU() const {
    QEL_THROW_INTERNAL("getImageGPU not supported for the output connector");
}
ImageGPU* ImageOutputAdapter::releaseImageGPU() {
    QEL_THROW_INTERNAL("releaseImageGPU not supported for the output connector");
}

void ImageOutputAdapter::doWrite(std::ostream& os) const {
    os << "ImageOutputAdapter";
}

std::ostream& operator<<(std::ostream& os, const ImageOutputAdapter& adapter) {
    adapter.doWrite(os);
    return os;
}

} // namespace QEL
