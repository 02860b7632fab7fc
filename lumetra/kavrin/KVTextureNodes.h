#pragma once
// The ends of a graph on textures a host owns: a source copying a host
// rectangle texture into a new GPU image, and sinks drawing the image they
// receive into a host 2D or rectangle texture. None owns the host's textures.
#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

namespace OGL {
class Texture;
class Texture2D;
class TextureRECT;
} // namespace OGL

class KVTextureRECTInput : public ImageFilterGPU, public Dravel::EmitterInterface {
public:
    KVTextureRECTInput();
    ~KVTextureRECTInput() override;

    // Ready once per emit while a texture is set.
    bool isReady() const override;
    // The domain of definition the caller set.
    BoundingRegion generated() const override;
    bool willRunInHardware() const override { return true; }
    virtual void setInputTexture(OGL::TextureRECT* texture);

    void emit() override;
    // True once any texture was set.
    bool hasBufferChanged() override { return bufferChanged_; }

    // GPU format of a host texture's storage format; other formats throw
    // "Unsupported texture format for the blitpipe".
    static ImageGPU::tePixelFormat pixelFormatOf(const OGL::Texture& texture);

protected:
    void internalProcess() override;

private:
    bool done_ = true;
    bool bufferChanged_ = false;
    Dravel::ConstOutput<ImageGPU> output_;
    OGL::TextureRECT* inputTexture_ = nullptr;
};

namespace detail {
// Draws the received image over the compute rectangle of a host texture.
void drawIntoHostTexture(ImageFilter& node, const ImageGPU& image, const OGL::Texture& target);
} // namespace detail

class KVTexture2DOutput : public ImageFilterGPU {
public:
    KVTexture2DOutput();
    ~KVTexture2DOutput() override;

    bool willRunInHardware() const override;
    void setOutputTexture(OGL::Texture2D* texture) { outputTexture_ = texture; }

protected:
    void internalProcess() override;

private:
    Dravel::Input<ImageGPU> input_;
    OGL::Texture2D* outputTexture_ = nullptr;
};

class KVTextureRECTOutput : public ImageFilterGPU {
public:
    KVTextureRECTOutput();
    ~KVTextureRECTOutput() override;

    bool willRunInHardware() const override;
    void setOutputTexture(OGL::TextureRECT* texture) { outputTexture_ = texture; }

protected:
    void internalProcess() override;

private:
    Dravel::Input<ImageGPU> input_;
    OGL::TextureRECT* outputTexture_ = nullptr;
};

} // namespace QEL
