/*
 * Runs a compiled per-pixel kernel on the GPU by drawing a quad over the wanted part of the output
 * image. A run checks the images, refuses loops the driver would cut, has the program built, binds
 * textures and uniforms, and draws either at once or in bands. Bands and a polled build leave room
 * for a stop flag and for the host's hooks, which may switch the GL context, so the context is
 * made current again after each hook. The measured time per pixel, the uniform locations and the
 * last drawn combination are kept from one run to the next.
 */
#include "tansic/runtime/GLSLRuntime.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "pellor/ShaderManagerOGL.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"
#include "tansic/ValueTypes.h"
#include "tansic/runtime/DriverLoopLimit.h"
#include "tansic/runtime/ParameterValues.h"

namespace QEL {
namespace Tansic {

// Only hands over the sources; the build is asked for in registerProgram. The watched proxy stays
// without sources when there is no cut-checked text, and proxy() tests the same condition before
// choosing it.
GLSLPerPixelRuntime::GLSLPerPixelRuntime(const boost::shared_ptr<const GLSLPerPixelCompiledFunctions>& functions)
    : functions_(functions) {
    if (!functions_)
        QEL_THROW_PARAMETER("no GLSL functions");
    proxy_.add(VertexShaderSourceOGL(GLSLPerPixelCompiledFunctions::vertexSource()));
    proxy_.add(FragmentShaderSourceOGL(functions_->glslSource()));
    if (!functions_->cutCheckedSource().empty()) {
        watchedProxy_.add(VertexShaderSourceOGL(GLSLPerPixelCompiledFunctions::vertexSource()));
        watchedProxy_.add(FragmentShaderSourceOGL(functions_->cutCheckedSource()));
    }
}

GLSLPerPixelRuntime::~GLSLPerPixelRuntime() = default;

// Asks the driver at most once per runtime, and not at all for a kernel without loops, which saves
// that kernel the probe. 0 stands for no known limit. The first call for a kernel with loops needs
// a current context.
std::uint64_t GLSLPerPixelRuntime::loopLimit() {
    if (!loopLimitLearned_) {
        loopLimit_ = functions_->loopRounds().hasLoops() ? driverLoopLimit() : 0;
        loopLimitLearned_ = true;
    }
    return loopLimit_;
}

// The watched program is chosen only where the driver is known to cut loops. As the limit is
// remembered, the repeated calls during one run agree on the same proxy.
ShaderProgramProxyOGL& GLSLPerPixelRuntime::proxy() {
    return !functions_->cutCheckedSource().empty() && loopLimit() > 0 ? watchedProxy_ : proxy_;
}

// Tells the two apart by address, so it must be given one of this object's own proxies, not a
// copy.
const std::string& GLSLPerPixelRuntime::sourceOf(const ShaderProgramProxyOGL& program) const {
    return &program == &watchedProxy_ ? functions_->cutCheckedSource() : functions_->glslSource();
}

GLSLProgramRefused::~GLSLProgramRefused() = default;

namespace {

// The driver's log, with the lines of the GLSL text it names ("0:95(12):
// error: ..."): the driver knows the kernel only as that text.
std::string refusal(const std::string& log, const std::string& glsl) {
    std::string text = "the graphics driver cannot build the kernel's program: " + log;
    std::vector<std::string> lines;
    // The bound includes glsl.size(), so the text after a final newline counts as a line, if an
    // empty one, and the index of a line is its number less one.
    for (std::size_t at = 0, end; at <= glsl.size(); at = end + 1) {
        end = glsl.find('\n', at);
        if (end == std::string::npos)
            end = glsl.size();
        lines.push_back(glsl.substr(at, end - at));
    }
    std::vector<long> named;
    for (std::size_t at = log.find("0:"); at != std::string::npos && named.size() < 3; at = log.find("0:", at + 2)) {
        // A digit in front means the match is the tail of a longer number, as in "10:5(".
        if (at > 0 && std::isdigit(static_cast<unsigned char>(log[at - 1])))
            continue;
        char* end = nullptr;
        const long line = std::strtol(log.c_str() + at + 2, &end, 10);
        // Accepts only a number followed directly by a bracket and within the text; anything else
        // that looks like a position is passed over. Up to three different lines are quoted.
        if (end == log.c_str() + at + 2 || *end != '(' || line < 1 || line > long(lines.size()))
            continue;
        if (std::find(named.begin(), named.end(), line) != named.end())
            continue;
        named.push_back(line);
        std::string code = lines[std::size_t(line - 1)];
        // For a line of nothing but spaces the search gives npos, and the erase then empties it.
        code.erase(0, code.find_first_not_of(' '));
        text += "\nGLSL line " + std::to_string(line) + ": " + code;
    }
    return text;
}

} // namespace

// Without a flag nothing is ever stopped. Relaxed order is enough because only the flag's own
// value is used, not other data published with it.
bool GLSLPerPixelRuntime::stopRequested() const {
    return stop_ && stop_->load(std::memory_order_relaxed) != 0;
}

// The hook may make another context current. Ours is put back on both ways out, since the caller's
// cleanup also makes GL calls while an exception passes through.
void GLSLPerPixelRuntime::answer(const std::function<void()>& hook, const OGL::NativeContext& ours) {
    try {
        hook();
    } catch (...) {
        ours.makeCurrent();
        throw;
    }
    ours.makeCurrent();
}

// Does nothing once the chosen program is registered. A failed build surfaces as
// GLSLProgramRefused, carrying the log and the GLSL lines it names.
void GLSLPerPixelRuntime::registerProgram() {
    ShaderProgramProxyOGL& program = proxy();
    if (program.isRegistered())
        return;
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (!manager)
        QEL_THROW_INTERNAL("no shader manager to build the kernel's GLSL program");
    // With a flag or either hook set the build is polled, so that the thread does not sit in one
    // long call; otherwise the blocking registration will do.
    if (stop_ || betweenBands_ || whileWaiting_) {
        awaitProgram(*manager, program);
        return;
    }
    try {
        manager->RegisterShaderProgram(program);
    } catch (const InternalException& e) {
        throw GLSLProgramRefused(__FILE__, __LINE__, refusal(e.what(), sourceOf(program)));
    }
}

void GLSLPerPixelRuntime::awaitProgram(ShaderManagerOGL& manager, ShaderProgramProxyOGL& program) {
    // Remembered before the first hook call, which may leave another context current.
    const OGL::NativeContext ours = OGL::NativeContext::current();
    for (;;) {
        try {
            if (manager.RegisterShaderProgramWhenBuilt(program))
                return;
        } catch (const InternalException& e) {
            throw GLSLProgramRefused(__FILE__, __LINE__, refusal(e.what(), sourceOf(program)));
        }
        // Tested after asking for the program, so a build that is already finished returns
        // normally even when a stop is pending; drawBands then looks at the flag again before it
        // draws.
        if (stopRequested())
            throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the GPU frame was stopped");
        if (whileWaiting_)
            answer(whileWaiting_, ours);
        manager.WaitForBuild(program, std::chrono::milliseconds(10));
    }
}

// Draws on a helper thread while the calling thread keeps calling whileWaiting_, which must be
// set. Program, framebuffer and uniforms belong to the context and move with it, so the band finds
// what run has bound. On every way out the helper has ended and the context is back on the calling
// thread.
void GLSLPerPixelRuntime::drawAside(const OGL::NativeContext& ours, const std::function<void()>& draw) {
    // The context is the other thread's for the band: a context is current
    // on one thread at a time. The answers meanwhile draw with the view's.
    OGL::Context::releaseCurrent();
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread aside;
    try {
        aside = std::thread([&] {
            try {
                ours.makeCurrent();
                draw();
            } catch (...) {
                // Kept for the calling thread, because an exception leaving a thread's function
                // ends the process. It is read only after the join, so it needs no lock.
                failure = std::current_exception();
            }
            // The context must be let go here, or the calling thread could not take it back. A
            // failure to do so is swallowed for the same reason: nothing may leave the thread's
            // function.
            try {
                OGL::Context::releaseCurrent();
            } catch (...) {
            }
            // Set last, after the release, so the waiting loop does not end while the context is
            // still in use here.
            done = true;
        });
    } catch (...) {
        ours.makeCurrent(); // no thread: nothing drawn
        throw;
    }
    try {
        // The hook runs at least once, even if the band is already done.
        do {
            whileWaiting_();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (!done);
    } catch (...) {
        // Joined before the exception goes on: destroying a joinable thread ends the process, and
        // the helper still refers to locals of this call. The hook's exception then takes
        // precedence over one from the drawing.
        aside.join();
        ours.makeCurrent();
        throw;
    }
    aside.join();
    // Current again before any failure is rethrown, since the cleanup in run needs it.
    ours.makeCurrent();
    if (failure)
        std::rethrow_exception(failure);
}

// Loops whose counts the frame knows: refused when they may pass the
// driver's limit. The count may be one over it: the last loop's last
// round, whose test ends it, is not needed.
void GLSLPerPixelRuntime::checkLoopRounds(const Dravel::ParameterSet& parameters,
                                          const Dravel::ParameterSet& dependents) {
    const GLSLLoopRounds& rounds = functions_->loopRounds();
    // The limit is asked for last, so this check probes the driver only for kernels whose rounds
    // can be worked out now.
    if (!rounds.hasLoops() || !rounds.knownBeforeFrame() || loopLimit() == 0)
        return;
    const KernelInterface& intf = functions_->kernelInterface();
    std::map<std::string, std::vector<std::uint32_t>> known; // by name, as asked for
    // Gives one scalar of a parameter or dependent as its raw 32 bits and converts each name only
    // once. An unknown name, or a component past the end, reads as 0.
    const auto value = [&](const std::string& name, int component) -> std::uint32_t {
        auto it = known.find(name);
        if (it == known.end()) {
            std::vector<std::uint32_t> scalars;
            auto p = intf.parameterMap().find(name);
            const bool isParameter = p != intf.parameterMap().end();
            auto d = intf.dependentMap().find(name);
            const ParameterInfo* info = isParameter ? &p->second : (d != intf.dependentMap().end() ? &d->second : nullptr);
            if (info) {
                // as the uniforms get them: a parameter not set takes its default, a dependent zero
                const Type& type = info->type();
                // An array size below 1 counts as one element: 3 components in an array of 4 make
                // 12 scalars, without an array 3.
                scalars.assign(std::size_t(type.nElements() * std::max(1, type.arraySize())), 0u);
                const int n = int(scalars.size());
                if (auto set = (isParameter ? parameters : dependents).getParameter(name))
                    parameterScalars(*set, type, scalars.data(), n);
                else if (isParameter)
                    defaultScalars(*info, scalars.data(), n);
            }
            it = known.emplace(name, std::move(scalars)).first;
        }
        return std::size_t(component) < it->second.size() ? it->second[std::size_t(component)] : 0u;
    };
    // With a limit of 65535, a count of 65536 still passes and 65537 is refused.
    if (rounds.rounds(value) > loopLimit() + 1)
        QEL_THROW_RESOURCE(loopLimitMessage(loopLimit()));
}

// Really builds the program, so a run after a true result finds it registered. A failure leaves
// its text in lastError_. Images and loop counts are not looked at here; run checks those.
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

// Sets `count` elements of the value type of `code` from kernel-order scalars
// (bools as all-ones or zero, which GLSL takes as int).
void setUniformScalars(GLint loc, Type::BasicType code, GLsizei count, const std::uint32_t* v) {
    // Turns the run-time type code into a compile-time type, from which the element kind, the
    // number of components and the matching GL call follow.
    visitValueType(code, [&](auto tag) {
        typedef typename decltype(tag)::type T;
        typedef typename ValueLayout<T>::Element E;
        constexpr int n = ValueLayout<T>::components;
        const std::size_t total = std::size_t(n) * count;
        if constexpr (std::is_same_v<E, float>) {
            std::vector<float> f(total);
            // The scalars hold the bit patterns of the floats, so they are copied as bytes; a
            // conversion would turn the bits into numbers.
            std::memcpy(f.data(), v, total * 4);
            if constexpr (ValueLayout<T>::matrix) {
                const decltype(glUniformMatrix2fv) set[] = {glUniformMatrix2fv, glUniformMatrix3fv, glUniformMatrix4fv};
                // Matrices of size 2 to 4 sit at places 0 to 2. GL_FALSE means that the values are
                // already in column order.
                set[T::size() - 2](loc, count, GL_FALSE, f.data());
            } else {
                const decltype(glUniform1fv) set[] = {glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv};
                set[n - 1](loc, count, f.data());
            }
        } else {
            std::vector<GLint> iv(total);
            // Any non-zero bool becomes 1, whatever bits the kernel side uses for true.
            for (std::size_t k = 0; k < total; ++k)
                iv[k] = std::is_same_v<E, bool> ? (v[k] ? 1 : 0) : static_cast<GLint>(v[k]);
            const decltype(glUniform1iv) set[] = {glUniform1iv, glUniform2iv, glUniform3iv, glUniform4iv};
            set[n - 1](loc, count, iv.data());
        }
    });
}

// GL gives -1 for a name that is not an active uniform of the program; such a uniform is left out.
void setVec2(GLint loc, float x, float y) {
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
    // Unmeasured at width 640, 4096 / 640 = 6.4 gives 6 rows. At 10 s for 640 x 480 pixels a row
    // takes about 0.021 s, so 0.08 s gives 3 rows.
    double rows = secondsPerPixel > 0 ? kBandSeconds / (secondsPerPixel * double(width))
                                      : double(kFirstBandPixels) / double(width);
    // lastRows is 0 for the first band of a run, which is therefore sized by the rate of an
    // earlier run alone, if there is one.
    if (lastRows > 0)
        rows = std::min(rows, double(lastRows * kBandGrowth));
    // Limited to the rows left while still a double, so a huge quotient cannot overflow the
    // integer. At least one row keeps the loop in drawBands moving; rowsLeft must be 1 or more.
    return std::clamp<std::int64_t>(std::int64_t(std::min(rows, double(rowsLeft))), 1, rowsLeft);
}

} // namespace

// The uniform locations of one linked program, looked up on its first draw:
// a lookup by name costs a string search in the driver, once per uniform
// per frame otherwise.
struct GLSLPerPixelRuntime::UniformLocations {
    std::uint64_t linkStamp = 0; // of the program they belong to
    GLint outOrigin = -1, outPixelSize = -1;
    struct Input {
        GLint tex, origin, size, texSize, pixelSize, invPixelSize;
    };
    std::vector<Input> inputs;
    std::vector<GLint> parameters, dependents; // in map order
};

void GLSLPerPixelRuntime::lookUpUniforms(const OGL::Program& program, std::size_t nInputs) {
    // The table stays valid while the link stamp and the number of inputs are the same. A program
    // with another stamp has its names looked up afresh.
    if (locations_ && locations_->linkStamp == program.linkStamp() && locations_->inputs.size() == nInputs)
        return;
    const GLuint id = program.objectID();
    auto find = [&](const std::string& name) {
        ++uniformLookups_;
        return glGetUniformLocation(id, name.c_str());
    };
    // Filled aside and moved in at the end, so an exception on the way leaves the old table whole.
    auto l = std::make_unique<UniformLocations>();
    l->linkStamp = program.linkStamp();
    l->outOrigin = find("vt_outOrigin");
    l->outPixelSize = find("vt_outPixelSize");
    for (std::size_t i = 0; i < nInputs; ++i) {
        const std::string s = std::to_string(i);
        l->inputs.push_back({find("vt_tex" + s), find("vt_origin" + s), find("vt_size" + s), find("vt_texSize" + s),
                             find("vt_pixelSize" + s), find("vt_invPixelSize" + s)});
    }
    const KernelInterface& intf = functions_->kernelInterface();
    // run walks these same maps with a counter to find each location, so the order here and there
    // must stay the same.
    for (const auto& p : intf.parameterMap())
        l->parameters.push_back(find("k_" + p.second.name()));
    for (const auto& d : intf.dependentMap())
        l->dependents.push_back(find("k_" + d.second.name()));
    locations_ = std::move(l);
}

void GLSLPerPixelRuntime::run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                              const boost::shared_ptr<GPUInputOutputImageSet>& images) {
    // A region larger than the image stands for the whole of it, as the other run clips it.
    run(parameters, dependents, images, IntegerRect(int2(0, 0), size2(~0u, ~0u)));
}

// Missing images throw and an empty output or region returns quietly, both before any GL state is
// touched. Whatever is bound later is undone by Unbind. A stop, a cut loop or a throwing hook may
// leave some rows of the output already drawn.
void GLSLPerPixelRuntime::run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                              const boost::shared_ptr<GPUInputOutputImageSet>& images, const IntegerRect& region) {
    if (!images)
        QEL_THROW_PARAMETER("no image set");
    const KernelInterface& intf = functions_->kernelInterface();
    if (intf.outputMap().empty())
        QEL_THROW_PARAMETER("the kernel has no output");
    // Only the first output in map order is drawn.
    const std::string& outName = intf.outputMap().begin()->first;
    auto outIt = images->outputs().find(outName);
    if (outIt == images->outputs().end() || !outIt->second)
        QEL_THROW_PARAMETER("no output image '" + outName + "'");
    ImageGPU& out = *outIt->second;
    if (out.width() == 0 || out.height() == 0 || !out.texture())
        return;
    // the pixels to draw, inside the image
    const std::int64_t x0 = std::clamp<std::int64_t>(region.x(), 0, out.width());
    // Columns -10 to 50 on an image 32 wide become 0 to 32. A region wholly outside collapses onto
    // one edge and leaves nothing to draw.
    const std::int64_t x1 = std::clamp<std::int64_t>(region.endX(), 0, out.width());
    const std::int64_t y0 = std::clamp<std::int64_t>(region.y(), 0, out.height());
    const std::int64_t y1 = std::clamp<std::int64_t>(region.endY(), 0, out.height());
    if (x1 <= x0 || y1 <= y0)
        return;
    // inputs in declaration order, as the shader numbers them
    std::vector<const ImageGPU*> inputs;
    // The place in this vector is both the texture unit and the number in the uniform names, such
    // as vt_tex0, so skipping or reordering an entry would mix up the inputs.
    for (const std::string& n : intf.orderedImageParameters()) {
        if (!intf.inputMap().count(n))
            continue;
        auto it = images->inputs().find(n);
        if (it == images->inputs().end() || !it->second)
            QEL_THROW_PARAMETER("no input image '" + n + "'");
        inputs.push_back(it->second.get());
    }

    // Comes before the build, so a frame that is refused costs no compile.
    checkLoopRounds(parameters, dependents);
    registerProgram();
    ShaderProgramProxyOGLAutoLock lock(proxy());
    OGL::Program* program = lock.getProgram();
    if (!program)
        QEL_THROW_INTERNAL("the kernel's GLSL program is not linked");
    // What a driver may compile afresh for: the linked program and the pixel formats, with -1 for
    // an input without a texture. drawBands compares it with the last combination drawn aside.
    drawingWith_ = {std::int64_t(program->linkStamp()), std::int64_t(out.pixelFormat())};
    for (const ImageGPU* img : inputs)
        drawingWith_.push_back(img->texture() ? std::int64_t(img->pixelFormat()) : -1);

    // Declared before unbind and thus destroyed after it, so the framebuffer still exists when it
    // is detached. The same holds for the lock and its program.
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
            // Goes downwards so that unit 0 is the active one at the end.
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
    lookUpUniforms(*program, inputs.size());
    const UniformLocations& loc = *locations_;

    setVec2(loc.outOrigin, float(out.offsetX()), float(out.offsetY()));
    setVec2(loc.outPixelSize, out.pixelSize().x, out.pixelSize().y);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const ImageGPU& img = *inputs[i];
        const UniformLocations::Input& in = loc.inputs[i];
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        if (img.texture()) {
            glBindTexture(GL_TEXTURE_2D, img.texture()->objectID());
            // Nearest filtering hands the shader the stored texel values without mixing
            // neighbours.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        if (in.tex >= 0)
            glUniform1i(in.tex, GLint(i));
        setVec2(in.origin, float(img.offsetX()), float(img.offsetY()));
        // an image without a texture has no pixels: every read is transparent black
        setVec2(in.size, img.texture() ? float(img.width()) : 0.0f, img.texture() ? float(img.height()) : 0.0f);
        setVec2(in.texSize, img.texture() ? float(img.texture()->width()) : 1.0f,
                img.texture() ? float(img.texture()->height()) : 1.0f);
        setVec2(in.pixelSize, img.pixelSize().x, img.pixelSize().y);
        setVec2(in.invPixelSize, 1.0f / img.pixelSize().x, 1.0f / img.pixelSize().y);
    }
    std::vector<std::uint32_t> scalars;
    // a parameter the host does not set takes the kernel's default, a dependent zero
    auto upload = [&](const ParameterInfo& info, const Dravel::ParameterSet& set, bool isParameter, GLint location) {
        const Type& type = info.type();
        const int n = type.nElements() * std::max(1, type.arraySize());
        // The buffer is shared by all uploads; filling it with zeros keeps the previous
        // parameter's values out and is itself the value of an unset dependent.
        scalars.assign(n, 0u);
        if (boost::shared_ptr<Dravel::ParameterBase> p = set.getParameter(info.name())) {
            // Tested before the location, so a value of the wrong type is reported even when the
            // shader does not use the parameter.
            if (!parameterScalars(*p, type, scalars.data(), n))
                QEL_THROW_PARAMETER("parameter '" + info.name() + "' does not hold a " + type.name());
        } else if (isParameter) {
            defaultScalars(info, scalars.data(), n);
        }
        if (location >= 0) // else not used by the shader
            setUniformScalars(location, type.basicType(), std::max(1, type.arraySize()), scalars.data());
    };
    std::size_t k = 0;
    for (const auto& p : intf.parameterMap())
        upload(p.second, parameters, true, loc.parameters[k++]);
    k = 0;
    for (const auto& d : intf.dependentMap())
        upload(d.second, dependents, false, loc.dependents[k++]);

    const GLsizei width = GLsizei(x1 - x0);
    // The watched program discards a pixel whose loops the driver cut: a
    // draw then passes fewer pixels than it covers.
    struct CutCount {
        GLuint query = 0;
        ~CutCount() {
            if (query)
                glDeleteQueries(1, &query);
        }
    } cut;
    if (&proxy() == &watchedProxy_)
        glGenQueries(1, &cut.query);
    const auto drawRows = [&](std::int64_t from, std::int64_t to) {
        // gl_FragCoord counts from the framebuffer's corner whatever the
        // viewport, so the viewport alone limits the drawing to the rows
        glViewport(GLint(x0), GLint(from), width, GLsizei(to - from));
        if (cut.query)
            glBeginQuery(GL_SAMPLES_PASSED, cut.query);
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(1.0f, -1.0f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
        if (!cut.query)
            return;
        glEndQuery(GL_SAMPLES_PASSED);
        // Reading the result waits until the draw is done, so every draw of the watched program
        // blocks here.
        GLuint passed = 0;
        glGetQueryObjectuiv(cut.query, GL_QUERY_RESULT, &passed);
        // With 640 columns and 6 rows, 3840 pixels are covered; if 3838 pass, the message speaks
        // of 2 pixels.
        const std::uint64_t covered = std::uint64_t(width) * std::uint64_t(to - from);
        if (passed < covered)
            QEL_THROW_RESOURCE(loopLimitMessage(loopLimit()) + " (the loops of " + groupedDigits(covered - passed) +
                               (covered - passed == 1 ? " pixel were cut)" : " pixels were cut)"));
    };
    // Without a flag or a hook between bands one draw does it all. whileWaiting_ alone does not
    // lead to bands and is then used only during the build.
    if (!stop_ && !betweenBands_) {
        drawRows(y0, y1);
        lastBands_ = 1;
    } else {
        drawBands(y0, y1, width, drawRows);
    }
}

// Draws rows y0 to y1 from the bottom up in bands sized by the measured speed. Between bands the
// hook is answered and the flag looked at, so a stop waits for the band in progress.
void GLSLPerPixelRuntime::drawBands(std::int64_t y0, std::int64_t y1, std::int64_t width,
                                    const std::function<void(std::int64_t, std::int64_t)>& drawRows) {
    using Clock = std::chrono::steady_clock;
    const OGL::NativeContext ours = OGL::NativeContext::current();
    lastBands_ = 0;
    if (stopRequested())
        throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the GPU frame was stopped");
    // the driver may compile the program's code for what it draws at the first draw
    bool aside = whileWaiting_ && drawingWith_ != drawnWith_;
    std::int64_t lastRows = 0;
    for (std::int64_t y = y0; y < y1;) {
        const std::int64_t rows = bandRows(width, y1 - y, secondsPerPixel_, lastRows);
        const Clock::time_point start = Clock::now();
        const auto band = [&] {
            drawRows(y, y + rows);
            // GL may return before the work is done; finishing here makes the clock measure the
            // drawing and keeps later bands from queueing up.
            glFinish();
        };
        if (aside) {
            drawAside(ours, band);
            // Noted only after the band succeeded, so a failed first draw goes aside again next
            // time. The remaining bands of this run are drawn on this thread.
            drawnWith_ = drawingWith_;
            aside = false;
        } else {
            band();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The lower bound keeps the rate above zero, which bandRows would take for not measured. A
        // band drawn aside also counts the driver's setup, so the next one tends to be small and
        // then grows by at most four times per band.
        secondsPerPixel_ = std::max(seconds, 1e-9) / double(rows * width);
        ++lastBands_;
        lastRows = rows;
        y += rows;
        // Leaves before the hook and the flag, so a frame whose last row is drawn is not reported
        // as stopped.
        if (y >= y1)
            break;
        if (betweenBands_)
            answer(betweenBands_, ours); // the unbinding is for this context, however it ends
        if (stopRequested())
            throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the GPU frame was stopped");
    }
}

} // namespace Tansic
} // namespace QEL
