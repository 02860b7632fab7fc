/*
 * Brings images into a graph as textures and collects them at its end. The source either borrows a
 * host's ImageGPU or uploads a raw buffer into one of its own, and hostImage_ records which, since
 * only its own upload may be replaced by a new load. Each emit() lets internalProcess() publish
 * the held image once. The sink moves the image from its input into holder_, keeping sole
 * ownership where it can, so that the host can take it with releaseImageGPU().
 */
#include "lumetra/sources/ImageGPUInput.h"

#include <memory>

#include "pellor/PixelSpace.h"
#include "qel_ogl/ExtensionManager.h"

namespace QEL {

ImageGPUInput::ImageGPUInput()
    : ImageFilterGPU("ImageGPUInput"), output_("OutputImage", this) {
    setImageOutput(&output_);
}

ImageGPUInput::~ImageGPUInput() = default;

bool ImageGPUInput::isReady() const {
    // After a publish the node stays idle until the next emit(), even though the image is still
    // held.
    return Dravel::Node::isReady() && holder_ && !processed_;
}

void ImageGPUInput::emit() {
    processed_ = false;
    requestUpdate();
}

bool ImageGPUInput::hasBufferChanged() {
    const bool changed = bufferChanged_;
    bufferChanged_ = false;
    return changed;
}

void ImageGPUInput::setImageGPU(ImageGPU* image) {
    // Stricter than load(): any held image blocks, including one the node uploaded itself. Call
    // releaseImageGPU() or clear() first.
    if (holder_) QEL_THROW_INTERNAL("ImageGPU already set.");
    holder_ = Dravel::makeReleasable(image);
    hostImage_ = true;
    bufferChanged_ = true;
}

ImageGPU* ImageGPUInput::releaseImageGPU() {
    ImageGPU* image = holder_.get();
    if (!image) return nullptr;
    // On failure this throws before hostImage_ changes, so a lent image remains protected from
    // load().
    if (!holder_.release()) QEL_THROW_INTERNAL("wasReleased");
    hostImage_ = false;
    return image;
}

// Afterwards both setImageGPU() and the load methods accept a new image.
void ImageGPUInput::clear() {
    holder_.reset();
    hostImage_ = false;
}

const ImageGPU& ImageGPUInput::held() const {
    if (!holder_) QEL_THROW_INTERNAL("No ImageGPU set yet.");
    return *holder_;
}

unsigned int ImageGPUInput::width() const {
    return held().width();
}
unsigned int ImageGPUInput::height() const {
    return held().height();
}
size2 ImageGPUInput::size() const {
    return held().size();
}
int ImageGPUInput::offsetX() const {
    return held().offsetX();
}
int ImageGPUInput::offsetY() const {
    return held().offsetY();
}
int2 ImageGPUInput::offset() const {
    return held().offset();
}

void ImageGPUInput::internalProcess() {
    output_.setData(holder_);
    output_.notifyConnectorDataAvailable();
    processed_ = true;
}

BoundingRegion ImageGPUInput::generated() const {
    // A region set explicitly wins over the image's bounds and also applies while no image is
    // held.
    if (!regionFromImage_) return ImageFilterGPU::generated();
    if (!holder_) return BoundingRegion();
    const BoundingRect world =
        pixelToWorldSpace(IntegerRect(0, 0, holder_->width(), holder_->height()), holder_->pixelSize());
    return BoundingRegion(world.minimum(), world.maximum());
}

void ImageGPUInput::setGeneratedRegion(const BoundingRegion& region) {
    ImageFilterGPU::setGeneratedRegion(region);
    regionFromImage_ = false;
}

// Describes the layout of the host's buffer only. How the texture stores the pixels is chosen
// separately by recommendedImageGPUPixelFormat().
unsigned int ImageGPUInput::ConvertToPixelFormatGL(tePixelFormat order) {
    switch (order) {
    case PIXEL_FORMAT_BGRA:
        return GL_BGRA;
    case PIXEL_FORMAT_RGBA:
        return GL_RGBA;
    case PIXEL_FORMAT_RGB:
        return GL_RGB;
    case PIXEL_FORMAT_LUMINANCE:
        return GL_LUMINANCE;
    }
    QEL_THROW_PARAMETER("Invalid pixel format.");
}

// Lets the precision hint override the format a load method asks for. A float load requests
// RGBA32F, but under PRECISION_8BIT it is stored as RGBA8; PRECISION_DEFAULT keeps RGBA32F.
ImageGPU::tePixelFormat ImageGPUInput::recommendedImageGPUPixelFormat(ImageGPU::tePixelFormat requested) const {
    switch (outputPrecisionHintParameter().value()) {
    case PRECISION_8BIT:
        return ImageGPU::PIXEL_FORMAT_RGBA8;
    case PRECISION_HALF:
        return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case PRECISION_DEFAULT:
        return requested;
    default:
        // PRECISION_16BIT and PRECISION_FLOAT, the hints for CPU processing, end in the throw
        // below.
        break;
    }
    QEL_THROW_PARAMETER("Invalid output precision hint.");
}

void ImageGPUInput::load(const void* pixels, const IntegerRect& rect, float2 pixelSize, tePixelFormat order,
                         unsigned int rowLength, ImageGPU::tePixelFormat requested, GLenum type) {
    // Both conversions can throw, so they run before the held image is touched.
    const ImageGPU::tePixelFormat format = recommendedImageGPUPixelFormat(requested);
    const GLenum glFormat = ConvertToPixelFormatGL(order);
    // The host's own image is not the node's to delete.
    if (holder_ && hostImage_) QEL_THROW_INTERNAL("ImageGPU already set.");
    // The unique_ptr frees the new image if the copy throws.
    std::unique_ptr<ImageGPU> image(new ImageGPU(rect.offset(), rect.size(), format, pixelSize));
    image->copyImageData(pixels, rect.offset(), rect.size(), pixelSize, glFormat, type, rowLength);
    // The earlier upload is replaced only once the new one is complete.
    holder_ = Dravel::makeReleasable(image.release());
    hostImage_ = false;
}

void ImageGPUInput::load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect,
                                              float2 pixelSize, tePixelFormat order, unsigned int rowLength) {
    load(pixels, rect, pixelSize, order, rowLength, ImageGPU::PIXEL_FORMAT_RGBA8, GL_UNSIGNED_BYTE);
}

void ImageGPUInput::load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect,
                                               float2 pixelSize, tePixelFormat order, unsigned int rowLength) {
    // Half floats carry 11 significant bits, so 16-bit input loses its finest steps: 65534 and
    // 65535 are both stored as 1.0. The precision hint can still change the format.
    load(pixels, rect, pixelSize, order, rowLength, ImageGPU::PIXEL_FORMAT_RGBA16F, GL_UNSIGNED_SHORT);
}

void ImageGPUInput::load16BitFloatImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                            tePixelFormat order, unsigned int rowLength) {
    using EM = OGL::ExtensionManager;
    const EM* manager = EM::Instance();
    // Two abilities are needed: reading half floats from the host's buffer, and storing float
    // textures, for which either of two extensions will do. A missing manager counts as no
    // support.
    if (!manager || !manager->isSupported(EM::ARB_half_float_pixel) ||
        !(manager->isSupported(EM::ARB_texture_float) || manager->isSupported(EM::ATI_texture_float)))
        QEL_THROW_INTERNAL("load16BitFloatImageData not supported for this graphic card");
    // RGBA16F matches the depth of the input, so the default hint stores the values without
    // widening them.
    load(pixels, rect, pixelSize, order, rowLength, ImageGPU::PIXEL_FORMAT_RGBA16F, GL_HALF_FLOAT);
}

void ImageGPUInput::load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize,
                                            tePixelFormat order, unsigned int rowLength) {
    load(pixels, rect, pixelSize, order, rowLength, ImageGPU::PIXEL_FORMAT_RGBA32F, GL_FLOAT);
}

// --- sink

ImageGPUOutput::ImageGPUOutput()
    : ImageGPUOutput("ImageGPUOutput", "InputImage") {}

ImageGPUOutput::ImageGPUOutput(const char* name, const char* inputName)
    : ImageFilterGPU(name), input_(inputName, this) {
    addImageInput(&input_);
}

ImageGPUOutput::~ImageGPUOutput() = default;

void ImageGPUOutput::internalProcess() {
    Dravel::ConstDataPointer<ImageGPU>& in = input_.dataPointer();
    ImageGPU* image = in.get();
    if (!image) {
        // An empty input also drops the image kept from an earlier run, so the host cannot mistake
        // it for a new result.
        holder_.reset();
        return;
    }
    // On success the input gives up the image, and the raw pointer read above becomes the only
    // handle to it until it is wrapped again below.
    if (!in.release()) {
        // Still shared elsewhere: a second owner of the pointer would delete it
        // twice, so keep a share instead.
        holder_ = in;
        // The input's share is dropped once holder_ has its own, so the sink does not count as two
        // holders.
        in.reset();
        return;
    }
    // Wrapped as releasable again, so that releaseImageGPU() can hand it to the host.
    holder_ = Dravel::makeReleasable(image);
}

ImageGPU* ImageGPUOutput::releaseImageGPU() {
    ImageGPU* image = holder_.get();
    if (!image) return nullptr;
    // Null here means the image is held but cannot be handed over, for instance because
    // internalProcess() could only keep a share. The source's releaseImageGPU() throws in that
    // case.
    return holder_.release() ? image : nullptr;
}

} // namespace QEL
