/*
 * Uploads CPU images into newly made GPU images, either straight from client memory or through a
 * pixel-unpack buffer. Both nodes follow the same path: look up the formats, create a GPU image
 * with the same placement, copy the pixels, release the input, then publish the result. One format
 * table serves both, though the buffer node lets only some of its rows through. An empty image
 * skips the copy but is still published.
 */
#include "lumetra/filters/CPU2GPU.h"

#include <cstring>

#include "qel_ogl/Buffer.h"

namespace QEL {

namespace {

// One line of the format table: how the GPU stores the pixels, and the format and type that
// describe the CPU memory to the upload call.
struct UploadRow {
    ImageGPU::tePixelFormat gpu;
    OGL::Texture::Format format;
    OGL::Texture::Type type;
};

// Both branches throw, so callers need no error path of their own; an undefined format is told
// apart from one that merely has no upload.
void refuse(ImageCPU::tePixelFormat cpuFormat) {
    if (cpuFormat == ImageCPU::PIXEL_FORMAT_UNDEFINED) QEL_THROW_INTERNAL("!\"PIXEL_FORMAT_UNDEFINED\"");
    QEL_NOT_IMPLEMENTED("pixelFormat in CPU2GPU::internaProcess()");
}

// Byte order matters only for the upload side: BGR8 and RGB8 both end up as RGB8 textures, and GL
// reorders the channels as it reads them. A new CPU format needs a case here, or it is refused.
UploadRow uploadRow(ImageCPU::tePixelFormat cpuFormat) {
    using T = OGL::Texture;
    switch (cpuFormat) {
    case ImageCPU::PIXEL_FORMAT_BGR8:
        return {ImageGPU::PIXEL_FORMAT_RGB8, T::FORMAT_BGR, T::TYPE_UNSIGNED_BYTE};
    case ImageCPU::PIXEL_FORMAT_BGRA8:
        return {ImageGPU::PIXEL_FORMAT_RGBA8, T::FORMAT_BGRA, T::TYPE_UNSIGNED_BYTE};
    case ImageCPU::PIXEL_FORMAT_RGB8:
        return {ImageGPU::PIXEL_FORMAT_RGB8, T::FORMAT_RGB, T::TYPE_UNSIGNED_BYTE};
    case ImageCPU::PIXEL_FORMAT_RGBA8:
        return {ImageGPU::PIXEL_FORMAT_RGBA8, T::FORMAT_RGBA, T::TYPE_UNSIGNED_BYTE};
    // The 16-bit integer formats go into half-float textures. GL normalises unsigned shorts on
    // upload, so 0 becomes 0.0 and 65535 becomes 1.0, but a half float has fewer significant bits
    // and near the top neighbouring values can merge.
    case ImageCPU::PIXEL_FORMAT_RGB16:
        return {ImageGPU::PIXEL_FORMAT_RGB16F, T::FORMAT_RGB, T::TYPE_UNSIGNED_SHORT};
    case ImageCPU::PIXEL_FORMAT_RGBA16:
        return {ImageGPU::PIXEL_FORMAT_RGBA16F, T::FORMAT_RGBA, T::TYPE_UNSIGNED_SHORT};
    case ImageCPU::PIXEL_FORMAT_RGB32F:
        return {ImageGPU::PIXEL_FORMAT_RGB32F, T::FORMAT_RGB, T::TYPE_FLOAT};
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
        return {ImageGPU::PIXEL_FORMAT_RGBA32F, T::FORMAT_RGBA, T::TYPE_FLOAT};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
        return {ImageGPU::PIXEL_FORMAT_LUMINANCE8, T::FORMAT_LUMINANCE, T::TYPE_UNSIGNED_BYTE};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16:
        return {ImageGPU::PIXEL_FORMAT_LUMINANCE16F, T::FORMAT_LUMINANCE, T::TYPE_UNSIGNED_SHORT};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        return {ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, T::FORMAT_LUMINANCE_ALPHA, T::TYPE_UNSIGNED_BYTE};
    case ImageCPU::PIXEL_FORMAT_RGB16F:
        return {ImageGPU::PIXEL_FORMAT_RGB16F, T::FORMAT_RGB, T::TYPE_HALF_FLOAT};
    case ImageCPU::PIXEL_FORMAT_RGBA16F:
        return {ImageGPU::PIXEL_FORMAT_RGBA16F, T::FORMAT_RGBA, T::TYPE_HALF_FLOAT};
    default:
        break;
    }
    refuse(cpuFormat);
    // Not reached, since refuse() throws; it only gives the function a return value on this path.
    return {};
}

// A GPU image in the CPU image's place (offset, size and pixel size).
ImageGPU* newImageLike(const ImageCPU& cpu, ImageGPU::tePixelFormat format) {
    return new ImageGPU(cpu.offset(), cpu.size(), format, cpu.pixelSize());
}

// Takes ownership of the image. The data is set before the notification so that a consumer woken
// by it finds the image in place.
void publish(Dravel::ConstOutput<ImageGPU>& output, ImageGPU* image) {
    output.setData(Dravel::makeReleasable(image));
    output.notifyConnectorDataAvailable();
}

} // namespace

void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat,
                      OGL::Texture::Format& format, OGL::Texture::Type& type) {
    const UploadRow row = uploadRow(cpuFormat);
    gpuFormat = row.gpu;
    format = row.format;
    type = row.type;
}

// Gives the same answer as the overload above, with the format and type turned into raw GL enums
// for callers that talk to GL directly.
void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat, unsigned int& format,
                      unsigned int& type) {
    const UploadRow row = uploadRow(cpuFormat);
    gpuFormat = row.gpu;
    format = OGL::Texture::Format2GL(row.format);
    type = OGL::Texture::Type2GL(row.type);
}

// --- CPU2GPU

CPU2GPU::CPU2GPU()
    : ImageFilterGPU("CPU2GPU"), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

CPU2GPU::~CPU2GPU() = default;

void CPU2GPU::internalProcess() {
    const ImageCPU& cpu = input_.data();
    ImageGPU::tePixelFormat gpuFormat;
    OGL::Texture::Format format;
    OGL::Texture::Type type;
    MapImageCPUToGPU(cpu.pixelFormat(), gpuFormat, format, type);
    // Held by a smart pointer until publish, so a copy that throws does not leak the image.
    std::unique_ptr<ImageGPU> gpu(newImageLike(cpu, gpuFormat));
    if (cpu.width() != 0 && cpu.height() != 0)
        gpu->copyImageData(cpu.pixels(), cpu.offset(), cpu.size(), cpu.pixelSize(), OGL::Texture::Format2GL(format),
                           OGL::Texture::Type2GL(type), cpu.rowLength());
    // The reference cpu must not be used after this line, because the input may have held the last
    // claim on the image.
    input_.clearData(); // the host may take its image back now
    publish(output_, gpu.release());
    // Reached only after the image has been published, so a run that threw earlier leaves the
    // count alone.
    ++uploads_;
}

// --- CPU2GPU_PBO

CPU2GPU_PBO::CPU2GPU_PBO()
    : ImageFilterGPU("CPU2GPU_PBO"), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

CPU2GPU_PBO::~CPU2GPU_PBO() = default;

void CPU2GPU_PBO::MapFormat(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat,
                            OGL::Texture::Format& format, OGL::Texture::Type& type) {
    // Acts as a filter in front of the shared table: the six formats listed are looked up there,
    // and others are refused even where CPU2GPU accepts them, RGB8 for example.
    switch (cpuFormat) {
    case ImageCPU::PIXEL_FORMAT_BGR8:
    case ImageCPU::PIXEL_FORMAT_BGRA8:
    case ImageCPU::PIXEL_FORMAT_RGB32F:
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
    case ImageCPU::PIXEL_FORMAT_RGB16F:
    case ImageCPU::PIXEL_FORMAT_RGBA16F:
        MapImageCPUToGPU(cpuFormat, gpuFormat, format, type);
        return;
    default:
        break;
    }
    refuse(cpuFormat);
}

void CPU2GPU_PBO::internalProcess() {
    const ImageCPU& cpu = input_.data();
    ImageGPU::tePixelFormat gpuFormat;
    OGL::Texture::Format format;
    OGL::Texture::Type type;
    MapFormat(cpu.pixelFormat(), gpuFormat, format, type);
    std::unique_ptr<ImageGPU> gpu(newImageLike(cpu, gpuFormat));

    // Widened to size_t before multiplying, so large images do not overflow 32 bits. A BGR8 image
    // 5 pixels wide and 4 high gives 15 bytes a row and 60 in all, without any row padding.
    const std::size_t rowBytes = std::size_t(ImageCPU::PixelSize(cpu.pixelFormat())) * cpu.width();
    const std::size_t byteCount = rowBytes * cpu.height();
    if (byteCount != 0) {
        // The buffer holds the rows back to back; padded rows are packed on the way in.
        const bool packed = cpu.rowLength() == cpu.width();
        const auto* source = static_cast<const unsigned char*>(cpu.pixels());
        // Overwrites the whole buffer. For padded images the source advances by cpu.rowBytes() and
        // the target by rowBytes: with 24-byte source rows holding 15 bytes of pixels, row 2 is
        // read at 48 and written at 30.
        auto fill = [&](OGL::Buffer& buffer) {
            auto* target = static_cast<unsigned char*>(buffer.map(GL_WRITE_ONLY));
            if (packed) {
                std::memcpy(target, source, byteCount);
            } else {
                for (unsigned int y = 0; y < cpu.height(); ++y)
                    std::memcpy(target + y * rowBytes, source + y * cpu.rowBytes(), rowBytes);
            }
            // GL may report at unmap that the buffer's contents were lost; the upload is then
            // given up rather than made from undefined data.
            if (!buffer.unmap()) QEL_THROW_RESOURCE("The pixel buffer lost its contents while mapped.");
        };
        // Only the byte count decides on reuse, so images of different shape or format can share
        // the buffer when their totals match.
        if (pBuffer_ && pBuffer_->size() == byteCount) {
            fill(*pBuffer_);
        } else {
            // Packed pixels are passed in at creation and need no mapping; padded ones start from
            // an unfilled buffer. The new buffer replaces the kept one only once it is filled, so
            // a failure leaves the old one in place.
            std::unique_ptr<OGL::Buffer> buffer(new OGL::Buffer(OGL::Buffer::TYPE_PIXEL_UNPACK, byteCount,
                                                                packed ? source : nullptr,
                                                                OGL::Buffer::USAGE_STREAM_DRAW));
            if (!packed) fill(*buffer);
            pBuffer_ = std::move(buffer);
        }
        gpu->texture()->subImage(0, 0, 0, cpu.width(), cpu.height(), format, type, *pBuffer_, 0,
                                 OGL::PixelUnpackParameters());
        // While an unpack buffer is bound, GL reads pixel pointers as offsets into it, so a later
        // upload from client memory would go wrong without this.
        OGL::Buffer::bindDefaultUnpackBuffer();
    }
    input_.clearData(); // the host may take its image back now
    publish(output_, gpu.release());
}

} // namespace QEL
