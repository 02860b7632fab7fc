/*
 * Gives a GPU test what it needs to draw and to check the result. The fixture makes the context
 * first and builds the extensionator, pool and shader manager on it, then takes them down in
 * reverse, so a test body runs with that context current. ScaleFilter is a working node to put in
 * a graph, and its run counter tells whether a pass was repeated. readImage and readTexture bring
 * texels back as one flat vector and need a current context.
 */
#pragma once
// Shared pieces of the GPU tests: a current headless (EGL surfaceless)
// context with the texture pool and shader manager made on it, read-back
// helpers and a small one-pass test filter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/geometry/SimpleFilterGPU.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_core/tests/ExpectThrowWith.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"

namespace gputest {

using namespace QEL;

using qeltest::expectThrowWith;

class HeadlessGPU : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<OGL::ContextOffscreen>();
        context_->makeCurrent();
        OGL::Library::initializeExtensionator(context_.get());
        TexturePool::Configuration configuration;
        configuration.setContext(context_.get());
        TexturePool::Create(configuration);
        ShaderManagerOGL::Create();
    }
    void TearDown() override {
        // A test may have left another context current, and the managers below are taken down with
        // this one.
        context_->makeCurrent();
        ShaderManagerOGL::Destroy();
        TexturePool::Destroy();
        if (OGL::Library::isExtensionatorInitialized()) OGL::Library::terminateExtensionator();
        // The context must not be current any more when it is deleted.
        OGL::Context::releaseCurrent();
        context_.reset();
    }
    OGL::ContextOffscreen& context() { return *context_; }
    static TexturePool& pool() { return *TexturePool::Instance(); }

    std::unique_ptr<OGL::ContextOffscreen> context_;
};

// The whole level 0 of a 2D texture in the given client format and type.
template <typename T>
std::vector<T> readTexture(GLuint texture, unsigned int width, unsigned int height, unsigned int channels,
                           GLenum format, GLenum type) {
    // The format and type must agree with channels and T, because glGetTexImage writes as much as
    // they ask for and does not know the size of the vector. A 4x3 RGBA image needs 48 elements.
    std::vector<T> texels(std::size_t(width) * height * channels);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are read without padding. With the default alignment of 4, three one-byte RGB texels
    // would take 12 bytes instead of 9 and run past the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, type, texels.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return texels;
}

template <typename T>
std::vector<T> readImage(const ImageGPU& image, unsigned int channels, GLenum format, GLenum type) {
    // glGetTexImage returns the whole level, so the allocated size counts here. A row of the
    // result is allocatedWidth texels long.
    return readTexture<T>(image.texture()->objectID(), image.allocatedWidth(), image.allocatedHeight(), channels,
                          format, type);
}

// One-pass filter multiplying every channel of its input by `scale`, with
// its program from a class-wide proxy, as GPU node classes keep it.
class ScaleFilter : public SimpleFilterGPU {
public:
    ScaleFilter()
        : SimpleFilterGPU("ScaleFilter") {
        // The proxy is shared by the whole class, so the sources are added only while it has none.
        if (proxy().vertexShaderSources().empty()) {
            proxy().add(VertexShaderSourceOGL("void main() { gl_TexCoord[0] = gl_MultiTexCoord0;"
                                              " gl_Position = ftransform(); }"));
            proxy().add(FragmentShaderSourceOGL("uniform sampler2D image; uniform float scale;"
                                                " void main() { gl_FragColor = scale *"
                                                " texture2D(image, gl_TexCoord[0].xy); }"));
        }
        // A failed registration does not leave the constructor as an exception; willRunInHardware
        // reports it instead.
        try {
            ShaderManagerOGL::Instance()->RegisterShaderProgram(proxy());
        } catch (...) {
            inHardware_ = false;
        }
    }
    bool willRunInHardware() const override { return inHardware_; }
    float scale = 0.5f;
    // Counts every entry into internalProcess, also one that throws later.
    int runs = 0;

    static ShaderProgramProxyOGL& proxy() {
        static ShaderProgramProxyOGL p_ProgProxy;
        return p_ProgProxy;
    }

protected:
    void internalProcess() override {
        ++runs;
        preRender();
        const ImageGPU& in = inputImage();
        in.bind(0);
        in.enable(0);
        const_cast<ImageGPU&>(in).setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        // Nearest sampling takes single texels without blending neighbours.
        const_cast<ImageGPU&>(in).setFilter(GL_NEAREST, GL_NEAREST);
        ShaderProgramProxyOGLAutoLock lock(proxy());
        lock.getProgram()->setUniformSampler2D("image", 0);
        lock.getProgram()->setUniform("scale", scale);
        lock.getProgram()->enable();
        renderAndTearDown();
        lock.getProgram()->disable();
    }

private:
    bool inHardware_ = true;
};

} // namespace gputest
