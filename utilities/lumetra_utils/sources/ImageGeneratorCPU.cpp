/*
 * Base for source nodes that compute their image from parameters. emit() arms the node and
 * requests an update; internalProcess() then rebuilds the image if a parameter changed, or reuses
 * the one it has, and publishes it. Subclasses supply the pixels through fillImage().
 */
#include "utilities/lumetra_utils/sources/ImageGeneratorCPU.h"

#include "dravel/controllers/AbstractController.h"

namespace QEL {

ImageGeneratorCPU::ImageGeneratorCPU(std::string nodeName, std::string outputName, int offsetX, int offsetY,
                                     unsigned int width, unsigned int height, int color1, int color2,
                                     ImageCPU::tePixelFormat pixelFormat, float2 pixelSize)
    : ImageFilter(nodeName.c_str()), output_(std::move(outputName), this) {
    // Each shared pointer owns its parameter; the raw pointer beside it is what gets registered
    // and read, and is valid as long as the owner is.
    spOffsetX_ = Dravel::Parameter<int>::create(offsetX, "OffsetX");
    pOffsetX_ = spOffsetX_.get();
    spOffsetY_ = Dravel::Parameter<int>::create(offsetY, "OffsetY");
    pOffsetY_ = spOffsetY_.get();
    spWidth_ = Dravel::Parameter<unsigned int>::create(width, "Width");
    pWidth_ = spWidth_.get();
    spHeight_ = Dravel::Parameter<unsigned int>::create(height, "Height");
    pHeight_ = spHeight_.get();
    spColor1_ = Dravel::Parameter<int>::create(color1, "Color1");
    pColor1_ = spColor1_.get();
    spColor2_ = Dravel::Parameter<int>::create(color2, "Color2");
    pColor2_ = spColor2_.get();
    spPixelFormat_ = Dravel::Parameter<ImageCPU::tePixelFormat>::create(pixelFormat, "PixelFormat");
    pPixelFormat_ = spPixelFormat_.get();
    registerParameter(pOffsetX_);
    registerParameter(pOffsetY_);
    registerParameter(pWidth_);
    registerParameter(pHeight_);
    registerParameter(pColor1_);
    registerParameter(pColor2_);
    registerParameter(pPixelFormat_);
    pixelSize_ = pixelSize;
    // Starts as already processed, so the node does not run before the first emit().
    processed_ = true;
    setImageOutput(&output_);
}

ImageGeneratorCPU::~ImageGeneratorCPU() = default;

void ImageGeneratorCPU::emit() {
    processed_ = false;
    requestUpdate();
}

bool ImageGeneratorCPU::isReady() const {
    return Dravel::Node::isReady() && !processed_;
}

void ImageGeneratorCPU::internalProcess() {
    // Without an image yet (the parameters' change marks were cleared by an
    // earlier failed run, say) one is made as well.
    if (hasDirtyParameters() || !spImage_) createImage();
    output_.setData(spImage_);
    output_.notifyConnectorDataAvailable();
    processed_ = true;
}

// A new image is allocated each time rather than refilling the old one, which receivers may still
// hold. It replaces spImage_ only after fillImage() has returned, so a fill that throws leaves the
// previous pointer in place.
void ImageGeneratorCPU::createImage() {
    boost::shared_ptr<ImageCPU> image(new ImageCPU(pPixelFormat_->value(), pWidth_->value(), pHeight_->value(),
                                                   pixelSize_, 0, 0, 0, 0));
    fillImage(static_cast<unsigned char*>(image->pixels()));
    spImage_ = image;
}

BoundingRegion ImageGeneratorCPU::generated() const {
    return BoundingRegion(float2(float(pOffsetX_->value()), float(pOffsetY_->value())),
                          float2(float(pWidth_->value()), float(pHeight_->value())));
}

// The default writes nothing; an override gets the start of the pixel memory and must take size
// and format from the parameters.
void ImageGeneratorCPU::fillImage(unsigned char*) {}

} // namespace QEL
