// The fixture of the GLSL runtime tests: a headless context with the
// extension table and a shader manager, images to and from the GPU.
#pragma once

#include <memory>

#include "RuntimeTestSupport.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "qel_ogl/Texture.h"
#include "tansic/runtime/GLSLRuntime.h"

namespace RuntimeTest {

// Each test gets a context of its own, so no GL object may outlive its test; a derived fixture
// that overrides SetUp must call this one before it touches GL.
class GPU : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<OGL::ContextOffscreen>();
        context_->makeCurrent();
        OGL::Library::initializeExtensionator(context_.get());
        ShaderManagerOGL::Create();
    }
    // Takes down in the reverse order of SetUp, so the context goes last, while locals of the test
    // body are already destroyed.
    void TearDown() override {
        ShaderManagerOGL::Destroy();
        OGL::Library::terminateExtensionator();
        context_.reset();
    }

    // The pixels are read as four floats each, so the image must be RGBA32F.
    static boost::shared_ptr<ImageGPU> upload(const ImageCPU& img) {
        boost::shared_ptr<ImageGPU> g(new ImageGPU(img.offset(), img.size(), ImageGPU::PIXEL_FORMAT_RGBA32F, img.pixelSize()));
        g->copyImageData(img.offset(), img.size(), GL_RGBA, GL_FLOAT, img.pixels(), img.pixelSize());
        return g;
    }
    static std::vector<float> readBack(const ImageGPU& img) {
        const OGL::Texture2D* t = img.texture();
        // glGetTexImage returns the whole level, which may be larger than the image, so the buffer
        // takes the texture's size.
        std::vector<float> all(std::size_t(t->width()) * t->height() * 4);
        glBindTexture(GL_TEXTURE_2D, t->objectID());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, all.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<float> out(std::size_t(img.width()) * img.height() * 4);
        // Drops the padding: with an image 9 wide in a texture 16 wide, row 1 moves from float 64
        // to float 36; 16 is the bytes of one pixel.
        for (unsigned y = 0; y < img.height(); ++y)
            std::memcpy(&out[std::size_t(y) * img.width() * 4], &all[std::size_t(y) * t->width() * 4], img.width() * 16);
        return out;
    }

    std::unique_ptr<OGL::ContextOffscreen> context_;
};

} // namespace RuntimeTest
