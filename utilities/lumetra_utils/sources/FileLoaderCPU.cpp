/*
 * Loads an image file into CPU memory and hands it to the graph on request. loadImage() picks a
 * decoder by extension, lets it write directly into a new ImageCPU and then replaces the held
 * image. emit() re-arms the node, isReady() lets it run once an image is held, and
 * internalProcess() publishes that image and disarms the node again. The size queries read the
 * held image, so they need a successful load first.
 */
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"

#include <strings.h>

#include <memory>

#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/JPEG.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"

namespace QEL {

namespace {

enum class FileKind { Unknown,
                      PNG,
                      EXR,
                      JPEG };

bool endsWith(const std::string& name, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, ending, n) == 0;
}

FileKind kindOf(const std::string& name) {
    if (endsWith(name, ".png")) return FileKind::PNG;
    if (endsWith(name, ".exr")) return FileKind::EXR;
    if (endsWith(name, ".jpg") || endsWith(name, ".jpeg")) return FileKind::JPEG;
    return FileKind::Unknown;
}

[[noreturn]] void channelRefusal() {
    QEL_THROW_INTERNAL(std::string("Not implemented: ") + "nChannels in loadImage().");
}

// Decodes straight into the pixels of a new CPU image.
class ImageDestination : public PixelDestination {
public:
    explicit ImageDestination(float2 pixelSize)
        : pixelSize_(pixelSize) {}
    // Called by a decoder once it knows the dimensions; the returned memory belongs to `image`.
    // Two-byte values are taken as half floats, not 16-bit integers, and any width other than 1 or
    // 2 as 32-bit floats. Channel counts other than 3 and 4 are refused before anything is
    // allocated.
    unsigned char* reserve(int width, int height, int channels, int valueBytes) override {
        ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_UNDEFINED;
        if (channels == 3)
            format = valueBytes == 1   ? ImageCPU::PIXEL_FORMAT_RGB8
                     : valueBytes == 2 ? ImageCPU::PIXEL_FORMAT_RGB16F
                                       : ImageCPU::PIXEL_FORMAT_RGB32F;
        else if (channels == 4)
            format = valueBytes == 1   ? ImageCPU::PIXEL_FORMAT_RGBA8
                     : valueBytes == 2 ? ImageCPU::PIXEL_FORMAT_RGBA16F
                                       : ImageCPU::PIXEL_FORMAT_RGBA32F;
        else
            channelRefusal();
        image.reset(new ImageCPU(format, unsigned(width), unsigned(height), pixelSize_, 0, 0, 0, 0));
        return static_cast<unsigned char*>(image->pixels());
    }
    std::unique_ptr<ImageCPU> image;

private:
    float2 pixelSize_;
};

} // namespace

FileLoaderCPU::FileLoaderCPU()
    : ImageFilter("FileLoaderCPU"), output_("OutputImage", this) {
    setImageOutput(&output_);
}

FileLoaderCPU::~FileLoaderCPU() = default;

// The request for `channels` matters only to PNG and JPEG; EXR files ignore it. If a decoder fails
// midway, `destination` frees the partly filled image as the exception leaves.
ImageCPU* FileLoaderCPU::LoadImageA(const std::string& fileName, int channels, float2 pixelSize) {
    ImageDestination destination(pixelSize);
    std::string error;
    switch (kindOf(fileName)) {
    case FileKind::PNG:
        if (!readPNG(fileName.c_str(), channels == 4, destination, &error)) QEL_THROW_PARAMETER(error);
        break;
    case FileKind::EXR:
        readEXRImage(fileName, destination);
        break;
    case FileKind::JPEG:
        if (channels != 0 && channels != 3) QEL_THROW_PARAMETER("Invalid channel count request for JPEG");
        if (!readJPG(fileName.c_str(), destination, &error)) QEL_THROW_PARAMETER(error);
        break;
    case FileKind::Unknown:
        QEL_THROW_PARAMETER("Unsupported image file format");
    }
    // Catches a decoder that returned without ever calling reserve().
    if (!destination.image) QEL_THROW_INTERNAL("No image loaded");
    // Ownership passes to the caller here, so the destructor of `destination` no longer deletes
    // the image.
    return destination.image.release();
}

void FileLoaderCPU::loadImage(const std::string& fileName, int channels, const float2& pixelSize) {
    // The name changes with the image: after a failed load the loader still
    // names the file it holds.
    holder_ = Dravel::ConstDataPointer<ImageCPU>(boost::shared_ptr<ImageCPU>(LoadImageA(fileName, channels, pixelSize)));
    fileName_ = fileName;
    setOutputPixelSize(pixelSize);
    bufferChanged_ = true;
}

// Common guard of the size, channel and region queries: they throw before the first load instead
// of dereferencing a null pointer.
const ImageCPU& FileLoaderCPU::held() const {
    if (!holder_) QEL_THROW_INTERNAL("No file loaded yet.");
    return *holder_;
}

unsigned FileLoaderCPU::width() const {
    return held().width();
}

unsigned FileLoaderCPU::height() const {
    return held().height();
}

size2 FileLoaderCPU::size() const {
    return held().size();
}

unsigned FileLoaderCPU::channels() const {
    return ImageCPU::ChannelCount(held().pixelFormat());
}

// The flag is cleared before the update is requested, so that isReady() can already answer true
// when the graph asks. Without a held image the node stays not ready.
void FileLoaderCPU::emit() {
    processed_ = false;
    requestUpdate();
}

// Reading clears the mark, so several loads between two calls are reported as one change, and a
// second reader would miss it.
bool FileLoaderCPU::hasBufferChanged() {
    const bool changed = bufferChanged_;
    bufferChanged_ = false;
    return changed;
}

bool FileLoaderCPU::isReady() const {
    return Dravel::Node::isReady() && holder_ && !processed_;
}

void FileLoaderCPU::internalProcess() {
    // The data has to be set before the notification, which tells the connector that it is
    // available.
    output_.setData(holder_);
    output_.notifyConnectorDataAvailable();
    processed_ = true;
}

// The region is in world space: the pixel rectangle from the origin is converted with the pixel
// size stored in the image.
BoundingRegion FileLoaderCPU::generated() const {
    const ImageCPU& image = held();
    const BoundingRect world = pixelToWorldSpace(IntegerRect(0, 0, image.width(), image.height()), image.pixelSize());
    return BoundingRegion(world.minimum(), world.maximum());
}

} // namespace QEL
