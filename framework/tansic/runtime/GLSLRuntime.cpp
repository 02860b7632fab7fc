#include "tansic/runtime/GLSLRuntime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "pellor/ShaderManagerOGL.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"
#include "tansic/runtime/ParameterValues.h"

namespace QEL {
namespace Tansic {

GLSLPerPixelRuntime::GLSLPerPixelRuntime(const boost::shared_ptr<const GLSLPerPixelCompiledFunctions>& functions)
    : functions_(functions) {
    if (!functions_)
        QEL_THROW_PARAMETER("no GLSL functions");
    proxy_.add(VertexShaderSourceOGL(GLSLPerPixelCompiledFunctions::vertexSource()));
    proxy_.add(FragmentShaderSourceOGL(functions_->glslSource()));
}

GLSLPerPixelRuntime::~GLSLPerPixelRuntime() = default;

void GLSLPerPixelRuntime::registerProgram() {
    if (proxy_.isRegistered())
        return;
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (!manager)
        QEL_THROW_INTERNAL("no shader manager to build the kernel's GLSL program");
    manager->RegisterShaderProgram(proxy_);
}

bool GLSLPerPixelRuntime::willRunInHardware() {
    try {
        registerProgram();
        lastError_.clear();
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

namespace {

void setUniformScalars(GLuint program, const std::string& name, const Type& type, const std::uint32_t* v) {
    const GLint loc = glGetUniformLocation(program, name.c_str());
    if (loc < 0)
        return; // not used by the shader
    const int n = type.nElements();
    const GLsizei count = std::max(1, type.arraySize());
    const std::size_t total = std::size_t(n) * count;
    switch (type.basicType()) {
    case Type::FLOAT:
    case Type::FLOAT2:
    case Type::FLOAT3:
    case Type::FLOAT4: {
        std::vector<float> f(total);
        std::memcpy(f.data(), v, total * 4);
        if (n == 1)
            glUniform1fv(loc, count, f.data());
        else if (n == 2)
            glUniform2fv(loc, count, f.data());
        else if (n == 3)
            glUniform3fv(loc, count, f.data());
        else
            glUniform4fv(loc, count, f.data());
        break;
    }
    case Type::FLOAT2X2:
    case Type::FLOAT3X3:
    case Type::FLOAT4X4: {
        std::vector<float> f(total);
        std::memcpy(f.data(), v, total * 4);
        if (n == 4)
            glUniformMatrix2fv(loc, count, GL_FALSE, f.data());
        else if (n == 9)
            glUniformMatrix3fv(loc, count, GL_FALSE, f.data());
        else
            glUniformMatrix4fv(loc, count, GL_FALSE, f.data());
        break;
    }
    default: {
        const bool isBool = type.basicType() == Type::BOOL || type.basicType() == Type::BOOL2 ||
                            type.basicType() == Type::BOOL3 || type.basicType() == Type::BOOL4;
        std::vector<GLint> iv(total);
        for (std::size_t k = 0; k < total; ++k)
            iv[k] = isBool ? (v[k] ? 1 : 0) : static_cast<GLint>(v[k]);
        if (n == 1)
            glUniform1iv(loc, count, iv.data());
        else if (n == 2)
            glUniform2iv(loc, count, iv.data());
        else if (n == 3)
            glUniform3iv(loc, count, iv.data());
        else
            glUniform4iv(loc, count, iv.data());
        break;
    }
    }
}

void setVec2(GLuint program, const std::string& name, float x, float y) {
    const GLint loc = glGetUniformLocation(program, name.c_str());
    if (loc >= 0)
        glUniform2f(loc, x, y);
}

} // namespace

namespace {

// A band takes about this long: a stop, or the window's events, wait at most
// that, well under the half second within which the window must answer.
constexpr double kBandSeconds = 0.08;
// Before anything is measured: a frame of 10 s over a 640 x 480 view draws
// this many pixels in about a seventh of a second.
constexpr std::int64_t kFirstBandPixels = 4096;
// A band grows at most this much over the one before, so a cheap part of the
// image (or a band that only paid the driver's setup) does not make the next
// one too long.
constexpr std::int64_t kBandGrowth = 4;

std::int64_t bandRows(std::int64_t width, std::int64_t rowsLeft, double secondsPerPixel, std::int64_t lastRows) {
    double rows = secondsPerPixel > 0 ? kBandSeconds / (secondsPerPixel * double(width))
                                      : double(kFirstBandPixels) / double(width);
    if (lastRows > 0)
        rows = std::min(rows, double(lastRows * kBandGrowth));
    return std::clamp<std::int64_t>(std::int64_t(std::min(rows, double(rowsLeft))), 1, rowsLeft);
}

} // namespace

void GLSLPerPixelRuntime::run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                              const boost::shared_ptr<GPUInputOutputImageSet>& images) {
    run(parameters, dependents, images, IntegerRect(int2(0, 0), size2(~0u, ~0u)));
}

void GLSLPerPixelRuntime::run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                              const boost::shared_ptr<GPUInputOutputImageSet>& images, const IntegerRect& region) {
    if (!images)
        QEL_THROW_PARAMETER("no image set");
    const KernelInterface& intf = functions_->kernelInterface();
    if (intf.outputMap().empty())
        QEL_THROW_PARAMETER("the kernel has no output");
    const std::string& outName = intf.outputMap().begin()->first;
    auto outIt = images->outputs().find(outName);
    if (outIt == images->outputs().end() || !outIt->second)
        QEL_THROW_PARAMETER("no output image '" + outName + "'");
    ImageGPU& out = *outIt->second;
    if (out.width() == 0 || out.height() == 0 || !out.texture())
        return;
    // the pixels to draw, inside the image
    const std::int64_t x0 = std::clamp<std::int64_t>(region.x(), 0, out.width());
    const std::int64_t x1 = std::clamp<std::int64_t>(region.endX(), 0, out.width());
    const std::int64_t y0 = std::clamp<std::int64_t>(region.y(), 0, out.height());
    const std::int64_t y1 = std::clamp<std::int64_t>(region.endY(), 0, out.height());
    if (x1 <= x0 || y1 <= y0)
        return;
    // inputs in declaration order, as the shader numbers them
    std::vector<const ImageGPU*> inputs;
    for (const std::string& n : intf.orderedImageParameters()) {
        if (!intf.inputMap().count(n))
            continue;
        auto it = images->inputs().find(n);
        if (it == images->inputs().end() || !it->second)
            QEL_THROW_PARAMETER("no input image '" + n + "'");
        inputs.push_back(it->second.get());
    }

    registerProgram();
    ShaderProgramProxyOGLAutoLock lock(proxy_);
    OGL::Program* program = lock.getProgram();
    if (!program)
        QEL_THROW_INTERNAL("the kernel's GLSL program is not linked");

    std::unique_ptr<OGL::Framebuffer> own;
    OGL::Framebuffer* fb = images->framebuffer();
    if (!fb) {
        own.reset(new OGL::Framebuffer);
        fb = own.get();
    }
    fb->attach(*out.texture());
    // what the run binds is unbound again however it ends (a stop included)
    struct Unbind {
        OGL::Program* program;
        OGL::Framebuffer* fb;
        std::size_t inputs;
        GLint viewport[4];
        ~Unbind() {
            for (std::size_t i = inputs; i-- > 0;) {
                glActiveTexture(GL_TEXTURE0 + GLenum(i));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            program->disable();
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
            fb->detach();
            fb->unbind();
        }
    } unbind{program, fb, inputs.size(), {}};
    glGetIntegerv(GL_VIEWPORT, unbind.viewport);
    program->enable();
    const GLuint id = program->objectID();

    setVec2(id, "vt_outOrigin", float(out.offsetX()), float(out.offsetY()));
    setVec2(id, "vt_outPixelSize", out.pixelSize().x, out.pixelSize().y);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const ImageGPU& img = *inputs[i];
        const std::string s = std::to_string(i);
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        if (img.texture()) {
            glBindTexture(GL_TEXTURE_2D, img.texture()->objectID());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        const GLint loc = glGetUniformLocation(id, ("vt_tex" + s).c_str());
        if (loc >= 0)
            glUniform1i(loc, GLint(i));
        setVec2(id, "vt_origin" + s, float(img.offsetX()), float(img.offsetY()));
        // an image without a texture has no pixels: every read is transparent black
        setVec2(id, "vt_size" + s, img.texture() ? float(img.width()) : 0.0f, img.texture() ? float(img.height()) : 0.0f);
        setVec2(id, "vt_texSize" + s, img.texture() ? float(img.texture()->width()) : 1.0f,
                img.texture() ? float(img.texture()->height()) : 1.0f);
        setVec2(id, "vt_pixelSize" + s, img.pixelSize().x, img.pixelSize().y);
        setVec2(id, "vt_invPixelSize" + s, 1.0f / img.pixelSize().x, 1.0f / img.pixelSize().y);
    }
    std::vector<std::uint32_t> scalars;
    // a parameter the host does not set takes the kernel's default, a dependent zero
    auto upload = [&](const ParameterInfo& info, const Dravel::ParameterSet& set, bool isParameter) {
        const Type& type = info.type();
        const int n = type.nElements() * std::max(1, type.arraySize());
        scalars.assign(n, 0u);
        if (boost::shared_ptr<Dravel::ParameterBase> p = set.getParameter(info.name())) {
            if (!parameterScalars(*p, type, scalars.data(), n))
                QEL_THROW_PARAMETER("parameter '" + info.name() + "' does not hold a " + type.name());
        } else if (isParameter) {
            defaultScalars(info, scalars.data(), n);
        }
        setUniformScalars(id, "k_" + info.name(), type, scalars.data());
    };
    for (const auto& p : intf.parameterMap())
        upload(p.second, parameters, true);
    for (const auto& d : intf.dependentMap())
        upload(d.second, dependents, false);

    const GLsizei width = GLsizei(x1 - x0);
    const auto drawRows = [&](std::int64_t from, std::int64_t to) {
        // gl_FragCoord counts from the framebuffer's corner whatever the
        // viewport, so the viewport alone limits the drawing to the rows
        glViewport(GLint(x0), GLint(from), width, GLsizei(to - from));
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(1.0f, -1.0f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
    };
    if (!stop_ && !betweenBands_) {
        drawRows(y0, y1);
        lastBands_ = 1;
    } else {
        drawBands(y0, y1, width, drawRows);
    }
}

void GLSLPerPixelRuntime::drawBands(std::int64_t y0, std::int64_t y1, std::int64_t width,
                                    const std::function<void(std::int64_t, std::int64_t)>& drawRows) {
    using Clock = std::chrono::steady_clock;
    const OGL::NativeContext ours = OGL::NativeContext::current();
    const auto stopRequested = [this] { return stop_ && stop_->load(std::memory_order_relaxed) != 0; };
    lastBands_ = 0;
    if (stopRequested())
        throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the GPU frame was stopped");
    std::int64_t lastRows = 0;
    for (std::int64_t y = y0; y < y1;) {
        const std::int64_t rows = bandRows(width, y1 - y, secondsPerPixel_, lastRows);
        const Clock::time_point start = Clock::now();
        drawRows(y, y + rows);
        glFinish();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        secondsPerPixel_ = std::max(seconds, 1e-9) / double(rows * width);
        ++lastBands_;
        lastRows = rows;
        y += rows;
        if (y >= y1)
            break;
        if (betweenBands_) {
            try {
                betweenBands_();
            } catch (...) {
                ours.makeCurrent(); // the unbinding is for this context
                throw;
            }
            ours.makeCurrent();
        }
        if (stopRequested())
            throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the GPU frame was stopped");
    }
}

} // namespace Tansic
} // namespace QEL
