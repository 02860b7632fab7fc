/*
 * Reads a texture's level 0 into a newly allocated CPU image with glGetTexImage. internalProcess
 * passes the input to convert, which picks a CPU layout with its matching GL format and type,
 * allocates the image, and does the transfer under a guard that restores the GL state it changes.
 * The input is cleared before the result is published.
 */
#include "lumetra/filters/GPU2CPU.h"

#include <memory>

#include "qel_ogl/Buffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/TextureUnit.h"

namespace QEL {

namespace {

// The three results are set together because GL writes straight into the CPU image's memory: they
// have to describe the same layout, as BGRA8 does with GL_BGRA and GL_UNSIGNED_BYTE.
void readBackFormat(ImageGPU::tePixelFormat gpuFormat, ImageCPU::tePixelFormat& cpuFormat, GLenum& format,
                    GLenum& type) {
    switch (gpuFormat) {
    case ImageGPU::PIXEL_FORMAT_RGBA8:
        cpuFormat = ImageCPU::PIXEL_FORMAT_BGRA8, format = GL_BGRA, type = GL_UNSIGNED_BYTE;
        return;
    case ImageGPU::PIXEL_FORMAT_RGBA16F:
    case ImageGPU::PIXEL_FORMAT_RGBA32F:
        cpuFormat = ImageCPU::PIXEL_FORMAT_RGBA32F, format = GL_RGBA, type = GL_FLOAT;
        return;
    case ImageGPU::PIXEL_FORMAT_RGB8:
        cpuFormat = ImageCPU::PIXEL_FORMAT_BGR8, format = GL_BGR, type = GL_UNSIGNED_BYTE;
        return;
    case ImageGPU::PIXEL_FORMAT_RGB16F:
    case ImageGPU::PIXEL_FORMAT_RGB32F:
        cpuFormat = ImageCPU::PIXEL_FORMAT_RGB32F, format = GL_RGB, type = GL_FLOAT;
        return;
    case ImageGPU::PIXEL_FORMAT_UNDEFINED:
        QEL_THROW_INTERNAL("!\"PIXEL_FORMAT_UNDEFINED\"");
    default:
        break;
    }
    QEL_NOT_IMPLEMENTED("pixelFormat in GPU2CPU::internalProcess()");
}

// Puts back the active unit and the pack buffer binding: glGetTexImage reads
// the active unit's texture, and into a bound pack buffer instead of memory.
class ScopedReadBackState {
public:
    ScopedReadBackState() {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
        if (OGL::Buffer::isSupported()) {
            glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
            if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        // Rows are packed without padding: a BGR8 row of 3 pixels takes 9 bytes, where GL's
        // default alignment of 4 would advance by 12.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    ~ScopedReadBackState() {
        glPopClientAttrib();
        // Zero means that no buffer was bound or that buffers are unsupported; either way the
        // constructor left the binding alone.
        if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer_));
        glActiveTexture(GLenum(activeUnit_));
    }

private:
    GLint activeUnit_ = GL_TEXTURE0;
    GLint packBuffer_ = 0;
};

} // namespace

GPU2CPU::GPU2CPU()
    : ImageFilter("GPU2CPU"), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

GPU2CPU::~GPU2CPU() = default;

ImageCPU* GPU2CPU::convert(const ImageGPU* image, const Dravel::Parameter<BoundingRegion>& computeRegion) {
    QEL_ENFORCE(image != NULL);
    (void)computeRegion.value();
    ImageCPU::tePixelFormat cpuFormat;
    GLenum format, type;
    readBackFormat(image->pixelFormat(), cpuFormat, format, type);
    // The allocated size is passed on as well, since glGetTexImage writes the whole level and not
    // just width by height. The unique_ptr frees the image if a later step throws.
    std::unique_ptr<ImageCPU> cpu(new ImageCPU(cpuFormat, image->width(), image->height(), image->pixelSize(),
                                               image->offsetX(), image->offsetY(), image->allocatedWidth(),
                                               image->allocatedHeight()));
    // An image with no pixels or no texture skips GL and is still returned, with nothing written
    // to it here.
    if (std::size_t(ImageCPU::PixelSize(cpuFormat)) * image->width() * image->height() != 0 && image->texture()) {
        ScopedReadBackState state;
        image->bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, format, type, cpu->pixels());
        image->unbind();
    }
    return cpu.release();
}

void GPU2CPU::internalProcess() {
    ImageCPU* cpu = convert(&input_.data(), computeRegionParameter());
    input_.clearData();
    output_.setData(Dravel::makeReleasable(cpu));
    output_.notifyConnectorDataAvailable();
}

} // namespace QEL
