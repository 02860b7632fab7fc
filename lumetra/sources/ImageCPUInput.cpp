/*
 * Brings CPU images into a graph and collects them at its end. The source holds one image, either
 * lent by the host or owned by the node, and each emit() allows internalProcess() to publish it
 * once. The load methods pick a CPU layout from channel order and depth, then wrap the host's
 * buffer in a node-owned image. The sink does no work of its own: the image stays on its input
 * until releaseImageCPU() takes it.
 */
#include "lumetra/sources/ImageCPUInput.h"

#include "pellor/PixelSpace.h"

namespace QEL {

ImageCPUInput::ImageCPUInput()
    : ImageFilter("ImageCPUInput"), output_("OutputImage", this) {
    setImageOutput(&output_);
}

ImageCPUInput::~ImageCPUInput() = default;

bool ImageCPUInput::isReady() const {
    // Needs an image and an emit() not yet served; processed_ starts true, so a new image alone
    // does not run the node.
    return Dravel::Node::isReady() && holder_ && !processed_;
}

void ImageCPUInput::emit() {
    processed_ = false;
    requestUpdate();
}

bool ImageCPUInput::hasBufferChanged() {
    const bool changed = bufferChanged_;
    // Reading clears the flag, so a second call returns false until another image is set.
    bufferChanged_ = false;
    return changed;
}

void ImageCPUInput::checkReleasable() const {
    // The deleter type tells the two kinds of ownership apart. A lent image must be released or
    // cleared before another is set, while one under regular ownership may simply be replaced.
    if (holder_ && boost::get_deleter<ReleasableDeleter<ImageCPU>>(holder_))
        QEL_THROW_INTERNAL("ImageCPU already set on input");
}

void ImageCPUInput::setImageCPU(ImageCPU* image) {
    // Runs first, so that on refusal the new image still belongs to the caller and the old one
    // stays held.
    checkReleasable();
    holder_ = Dravel::makeReleasable(image);
    bufferChanged_ = true;
}

void ImageCPUInput::setImageCPUWithRegularOwnership(ImageCPU* image) {
    checkReleasable();
    // A plain shared_ptr deletes the image with its last share and lacks the deleter
    // checkReleasable() looks for.
    holder_ = Dravel::ConstDataPointer<ImageCPU>(boost::shared_ptr<ImageCPU>(image));
    bufferChanged_ = true;
}

ImageCPU* ImageCPUInput::releaseImageCPU() {
    ImageCPU* image = holder_.get();
    if (!image) return nullptr;
    // Throws instead of returning null, so that null can only mean that no image was held.
    if (!holder_.release()) QEL_THROW_INTERNAL("wasReleased");
    return image;
}

const ImageCPU& ImageCPUInput::held(const char* what) const {
    if (!holder_) QEL_THROW_INTERNAL(what);
    return *holder_;
}

unsigned int ImageCPUInput::width() const {
    return held("No ImageCPU set yet.").width();
}
unsigned int ImageCPUInput::height() const {
    return held("No ImageCPU set yet.").height();
}
size2 ImageCPUInput::size() const {
    return held("No ImageCPU set yet.").size();
}
int ImageCPUInput::offsetX() const {
    return held("No ImageCPU set yet.").offsetX();
}
int ImageCPUInput::offsetY() const {
    return held("No ImageCPU set yet.").offsetY();
}
int2 ImageCPUInput::offset() const {
    return held("No ImageCPU set yet.").offset();
}

const ImageCPU* ImageCPUInput::operator->() const {
    // Looks at the output and not at holder_, so an image that was set but not yet published does
    // not count.
    const ImageCPU* image = output_.data().get();
    if (!image) QEL_THROW_INTERNAL("Enforce spData_.get() != NULL");
    return image;
}

void ImageCPUInput::internalProcess() {
    output_.setData(holder_);
    output_.notifyConnectorDataAvailable();
    // Ends this round. holder_ is not cleared, so a further emit() can publish the same image
    // again.
    processed_ = true;
}

BoundingRegion ImageCPUInput::generated() const {
    // A region given through setGeneratedRegion() takes precedence over the image's bounds, even
    // when no image is held.
    if (!regionFromImage_) return ImageFilter::generated();
    if (!holder_) return BoundingRegion();
    // The rectangle starts at (0,0), so the image's own offset does not shift the region.
    const BoundingRect world =
        pixelToWorldSpace(IntegerRect(0, 0, holder_->width(), holder_->height()), holder_->pixelSize());
    return BoundingRegion(world.minimum(), world.maximum());
}

void ImageCPUInput::setGeneratedRegion(const BoundingRegion& region) {
    ImageFilter::setGeneratedRegion(region);
    // Stays off for the life of the node, so later images no longer change the region.
    regionFromImage_ = false;
}

void ImageCPUInput::wrap(ImageCPU::tePixelFormat format, const void* pixels, const IntegerRect& rect,
                         float2 pixelSize, unsigned int rowLength) {
    // Checked before the allocation: the same check in setImageCPUWithRegularOwnership() would
    // throw before anything owned the new image.
    checkReleasable();
    // The node owns only this wrapper; the pixels remain the caller's. The const_cast serves the
    // constructor, and the image is published through a const connector.
    auto* image = new ImageCPU(format, const_cast<void*>(pixels), rect.width(), rect.height(), pixelSize, rect.x(),
                               rect.y(), rowLength, rect.height());
    setImageCPUWithRegularOwnership(image);
}

namespace {

// CPU layouts by channel order; BGRA exists only with 8-bit channels.
ImageCPU::tePixelFormat formatFor(tePixelFormat order, ImageCPU::tePixelFormat bgra, ImageCPU::tePixelFormat rgba,
                                  ImageCPU::tePixelFormat rgb, ImageCPU::tePixelFormat luminance) {
    switch (order) {
    case PIXEL_FORMAT_BGRA:
        if (bgra != ImageCPU::PIXEL_FORMAT_UNDEFINED) return bgra;
        // Leads to the throw below: BGRA with 16-bit or float channels is refused, not
        // reinterpreted.
        break;
    case PIXEL_FORMAT_RGBA:
        return rgba;
    case PIXEL_FORMAT_RGB:
        return rgb;
    case PIXEL_FORMAT_LUMINANCE:
        return luminance;
    }
    // Also reached by a value outside the enumeration, as a host may pass any integer cast to it.
    QEL_THROW_PARAMETER("Invalid pixel format.");
}

} // namespace

void ImageCPUInput::load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect,
                                              float2 pixelSize, tePixelFormat order, unsigned int rowLength) {
    wrap(formatFor(order, ImageCPU::PIXEL_FORMAT_BGRA8, ImageCPU::PIXEL_FORMAT_RGBA8, ImageCPU::PIXEL_FORMAT_RGB8,
                   ImageCPU::PIXEL_FORMAT_LUMINANCE8),
         pixels, rect, pixelSize, rowLength);
}

void ImageCPUInput::load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect,
                                               float2 pixelSize, tePixelFormat order, unsigned int rowLength) {
    // PIXEL_FORMAT_UNDEFINED marks BGRA as unavailable at this depth.
    wrap(formatFor(order, ImageCPU::PIXEL_FORMAT_UNDEFINED, ImageCPU::PIXEL_FORMAT_RGBA16,
                   ImageCPU::PIXEL_FORMAT_RGB16, ImageCPU::PIXEL_FORMAT_LUMINANCE16),
         pixels, rect, pixelSize, rowLength);
}

void ImageCPUInput::load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize,
                                            tePixelFormat order, unsigned int rowLength) {
    wrap(formatFor(order, ImageCPU::PIXEL_FORMAT_UNDEFINED, ImageCPU::PIXEL_FORMAT_RGBA32F,
                   ImageCPU::PIXEL_FORMAT_RGB32F, ImageCPU::PIXEL_FORMAT_LUMINANCE32F),
         pixels, rect, pixelSize, rowLength);
}

void ImageCPUInput::load16BitFloatImageData(const unsigned short*, const IntegerRect&, float2, tePixelFormat,
                                            unsigned int) {
    // Refused for every argument; half floats can enter only through the GPU source, given the
    // needed extensions.
    QEL_THROW_INTERNAL("load16BitFloatImageData not supported for the CPU input connector");
}

ImageCPUOutput::ImageCPUOutput()
    : ImageCPUOutput("ImageCPUOutput", "InputImage") {}

ImageCPUOutput::ImageCPUOutput(const char* name, const char* inputName)
    : ImageFilter(name), input_(inputName, this) {
    addImageInput(&input_);
}

ImageCPUOutput::~ImageCPUOutput() = default;

ImageCPU* ImageCPUOutput::releaseImageCPU() {
    // The pointer is read before release() gives up the holder's claim on it.
    ImageCPU* image = input_.dataPointer().get();
    if (!image) return nullptr;
    // An image another holder still shares stays with the framework.
    return input_.dataPointer().release() ? image : nullptr;
}

} // namespace QEL
