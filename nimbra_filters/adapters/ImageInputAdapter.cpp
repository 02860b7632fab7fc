#include "nimbra_filters/adapters/ImageInputAdapter.h"

#include <string>

#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

[[noreturn]] void notSupported(const char* what) {
    QEL_THROW_INTERNAL(std::string(what) + " not supported for the input connector");
}

ImageFilter& checkedInput(const ImageInputAdapter& a) {
    ImageFilter* node = a.inputNode();
    if (!node) QEL_THROW_INTERNAL("Input node not set!");
    return *node;
}

ImageFilter& checkedOutput(const ImageInputAdapter& a) {
    ImageFilter* node = a.outputNode();
    if (!node) QEL_THROW_INTERNAL("Output node not set!");
    return *node;
}

} // namespace

ImageInputAdapter::~ImageInputAdapter() = default;

const BoundingRegion& ImageInputAdapter::regionOfInterest() const {
    return checkedInput(*this).regionOfInterest();
}

const Dravel::Parameter<ImageFilter::teOutputPrecisionHint>& ImageInputAdapter::outputPrecisionHintParameter() const {
    return checkedOutput(*this).outputPrecisionHintParameter();
}

Dravel::Parameter<ImageFilter::teOutputPrecisionHint>& ImageInputAdapter::outputPrecisionHintParameter() {
    return checkedOutput(*this).outputPrecisionHintParameter();
}

void ImageInputAdapter::setImageCPU(ImageCPU*) {
    notSupported("ImageCPU");
}
ImageCPU* ImageInputAdapter::releaseImageCPU() {
    notSupported("ImageCPU");
}
ImageCPU* ImageInputAdapter::getImageCPU() {
    notSupported("ImageCPU");
}
const ImageCPU* ImageInputAdapter::getImageCPU() const {
    notSupported("ImageCPU");
}
void ImageInputAdapter::setImageGPU(ImageGPU*) {
    notSupported("ImageGPU");
}
ImageGPU* ImageInputAdapter::releaseImageGPU() {
    notSupported("ImageGPU");
}
ImageGPU* ImageInputAdapter::getImageGPU() {
    notSupported("ImageGPU");
}
const ImageGPU* ImageInputAdapter::getImageGPU() const {
    notSupported("ImageGPU");
}

void ImageInputAdapter::load8BitUnsignedImageData(const unsigned char*, const IntegerRect&, float2, tePixelFormat,
                                                  unsigned int) {
    notSupported("load8BitUnsignedImageData");
}
void ImageInputAdapter::load16BitUnsignedImageData(const unsigned short*, const IntegerRect&, float2, tePixelFormat,
                                                   unsigned int) {
    notSupported("load16BitUnsignedImageData");
}
void ImageInputAdapter::load16BitFloatImageData(const unsigned short*, const IntegerRect&, float2, tePixelFormat,
                                                unsigned int) {
    notSupported("load16BitFloatImageData");
}
void ImageInputAdapter::load32BitFloatImageData(const float*, const IntegerRect&, float2, tePixelFormat,
                                                unsigned int) {
    notSupported("load32BitFloatImageData");
}

void ImageInputAdapter::setGeneratedRegion(const BoundingRegion& region, const float2& pixelSize) {
    ImageFilter& node = checkedInput(*this);
    node.setGeneratedRegion(region);
    node.setOutputPixelSize(pixelSize);
}

void ImageInputAdapter::setDOD_DEPRECATED_1_0(const BoundingRegion& region) {
    checkedInput(*this).setDomainOfDefinition(region);
}

BoundingRegion ImageInputAdapter::generatedRegion() const {
    return checkedInput(*this).generated();
}

} // namespace QEL
