/*
 * Uploads a deformation map into a float texture and publishes that texture once per emit().
 * setDeformationMap() only replaces the held image; emit() then makes the node ready, and
 * internalProcess() sends the image out and ends the round.
 */
#include "lumetra/sources/DeformationSource.h"

#include <memory>

#include "qel_ogl/GL.h"

namespace QEL {

DeformationSource::DeformationSource(const std::string& name, DeformationMap* map)
    : ImageFilterGPU(name.c_str()), output_("OutputImage", this) {
    setImageOutput(&output_);
    setDeformationMap(map);
}

DeformationSource::~DeformationSource() = default;

void DeformationSource::setDeformationMap(DeformationMap* map) {
    const std::int32_t width = map ? map->width : 0, height = map ? map->height : 0;
    const float* data = map ? map->data : nullptr;
    // Checked before the casts below, which would turn -1 into 4294967295.
    if (width < 0 || height < 0) QEL_THROW_PARAMETER("DeformationMap with a negative size.");
    const size2 size{static_cast<unsigned int>(width), static_cast<unsigned int>(height)};
    std::unique_ptr<ImageGPU> image(
        new ImageGPU(int2(0, 0), size, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, float2(1.0f, 1.0f)));
    // Without data the image keeps its size but receives no pixels.
    if (data) {
        image->copyImageData(int2(0, 0), size, GL_LUMINANCE_ALPHA, GL_FLOAT, data, float2(1.0f, 1.0f));
        image->bind(-1);
        // With clamping, lookups beyond the border repeat the edge vector instead of wrapping to
        // the opposite side.
        image->setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        image->unbind();
    }
    // Replaced last, so a failed upload leaves the previous image held.
    holder_ = Dravel::makeReleasable(image.release());
}

const ImageGPU& DeformationSource::held() const {
    if (!holder_) QEL_THROW_INTERNAL("Enforce spData_.get() != NULL");
    return *holder_;
}

unsigned int DeformationSource::width() const {
    return held().width();
}
unsigned int DeformationSource::height() const {
    return held().height();
}
size2 DeformationSource::size() const {
    return held().size();
}

bool DeformationSource::isReady() const {
    // processed_ starts true, so setting a map alone publishes nothing.
    return Dravel::Node::isReady() && holder_ && !processed_;
}

void DeformationSource::emit() {
    processed_ = false;
    requestUpdate();
}

void DeformationSource::internalProcess() {
    output_.setData(holder_);
    output_.notifyConnectorDataAvailable();
    processed_ = true;
}

BoundingRegion DeformationSource::generated() const {
    if (!holder_) return BoundingRegion();
    // One unit per vector: a 64 x 48 map covers (0,0)-(64,48).
    return BoundingRegion(0.0f, 0.0f, float(holder_->width()), float(holder_->height()));
}

} // namespace QEL
