#pragma once
// Upload nodes: a CPU image into a new GPU image on every run.
#include <cstdint>
#include <memory>

#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"
#include "qel_ogl/Texture.h"

namespace QEL {

namespace OGL {
class Buffer;
}

// GPU format and upload format and type of a CPU format. 16-bit CPU formats
// hold unsigned integers and upload as GL_UNSIGNED_SHORT; 15 and 16 hold half
// floats. Undefined throws !"PIXEL_FORMAT_UNDEFINED"; a format without an
// upload, "Not implemented: pixelFormat in CPU2GPU::internaProcess()".
void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat, unsigned int& format,
                      unsigned int& type);
void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat,
                      OGL::Texture::Format& format, OGL::Texture::Type& type);

// The GPU image keeps the CPU image's pixel offset, so the image stays where
// it was in the plane.
class CPU2GPU : public ImageFilterGPU {
public:
    CPU2GPU();
    ~CPU2GPU() override;

    BoundingRegion computeDomainOfDefinition() override { return ImageFilterGPU::computeDomainOfDefinition(); }
    bool willRunInHardware() const override { return true; }
    // Images uploaded and handed on so far (a failed upload is not one).
    std::uint64_t uploads() const { return uploads_; }

protected:
    void internalProcess() override;

private:
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstOutput<ImageGPU> output_;
    std::uint64_t uploads_ = 0;
};

// Streams the pixels through a pixel-unpack buffer kept from run to run while
// the byte count stays the same.
class CPU2GPU_PBO : public ImageFilterGPU {
public:
    CPU2GPU_PBO();
    ~CPU2GPU_PBO() override;

    BoundingRegion computeDomainOfDefinition() override { return ImageFilterGPU::computeDomainOfDefinition(); }
    bool willRunInHardware() const override { return true; }

    // The buffer of the last run; null before the first.
    const OGL::Buffer* pixelUnpackBuffer() const { return pBuffer_.get(); }

    // Its own, narrower format table (no RGB/RGBA byte orders, no luminance).
    static void MapFormat(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat,
                          OGL::Texture::Format& format, OGL::Texture::Type& type);

protected:
    void internalProcess() override;

private:
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstOutput<ImageGPU> output_;
    std::unique_ptr<OGL::Buffer> pBuffer_;
};

} // namespace QEL
