/*
 * Finds out whether the current GL context's driver cuts long shader loops, and words the result
 * for messages. driverLoopLimit keys a process-wide table by the driver's strings and calls probe
 * on a miss. The probe draws one pixel whose colour encodes how many rounds a loop ran, while a
 * SavedState object sets up and later restores the GL state around it. The two text helpers work
 * without a context.
 */
#include "tansic/runtime/DriverLoopLimit.h"

#include <map>
#include <mutex>

#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"

namespace QEL {
namespace Tansic {

namespace {

const char* const kVertex = "#version 120\nvoid main()\n{\n    gl_Position = gl_Vertex;\n}\n";
// The rounds as bytes of the pixel (a float holds them exactly).
const char* const kCounting = "#version 120\n"
                              "uniform int vt_rounds;\n"
                              "void main()\n"
                              "{\n"
                              "    int n = 0;\n"
                              "    for (int i = 0; i < vt_rounds; ++i)\n"
                              "        ++n;\n"
                              "    float f = float(n);\n"
                              "    gl_FragColor = vec4(mod(f, 256.0), mod(floor(f / 256.0), 256.0), floor(f / 65536.0), 0.0) / 255.0;\n"
                              "}\n";

// What the probe changes, put back as it was.
class SavedState {
public:
    // Saves first, then sets neutral values: a blend, a test, a colour mask or a pack setting left
    // by the caller could alter the pixel or where it is read to.
    SavedState() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_);
        // While a pack buffer is bound, glReadPixels takes its pointer as an offset into that
        // buffer, so the buffer is unbound for the probe and bound again afterwards.
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        for (int i = 0; i < kPack; ++i)
            glGetIntegerv(kPackNames[i], &pack_[i]);
        glGetBooleanv(GL_COLOR_WRITEMASK, mask_);
        for (int i = 0; i < kTests; ++i)
            enabled_[i] = glIsEnabled(kTestNames[i]);
        // the probe's pixel as drawn and read, whatever the caller set
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // In the order of kPackNames: an alignment of 1, then no row length and no skips.
        const GLint packDefaults[kPack] = {1, 0, 0, 0};
        for (int i = 0; i < kPack; ++i)
            glPixelStorei(kPackNames[i], packDefaults[i]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (int i = 0; i < kTests; ++i)
            glDisable(kTestNames[i]);
    }
    ~SavedState() {
        glUseProgram(GLuint(program_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        // glBindFramebuffer needs GL 3.0 or the ARB extension; on older contexts the EXT entry
        // point takes the same name.
        if (epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_framebuffer_object"))
            glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer_));
        else
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(framebuffer_));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer_));
        for (int i = 0; i < kPack; ++i)
            glPixelStorei(kPackNames[i], pack_[i]);
        glColorMask(mask_[0], mask_[1], mask_[2], mask_[3]);
        // The constructor disabled all of these, so it is enough to enable again those that were
        // on.
        for (int i = 0; i < kTests; ++i)
            if (enabled_[i])
                glEnable(kTestNames[i]);
    }
    // A copy would restore the state a second time, possibly over later changes.
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    static constexpr int kPack = 4;
    static constexpr GLenum kPackNames[kPack] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS,
                                                 GL_PACK_SKIP_ROWS};
    static constexpr int kTests = 5;
    static constexpr GLenum kTestNames[kTests] = {GL_BLEND, GL_ALPHA_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST,
                                                  GL_SCISSOR_TEST};
    GLint program_ = 0, viewport_[4] = {0, 0, 0, 0}, framebuffer_ = 0, packBuffer_ = 0, pack_[kPack] = {};
    GLboolean mask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean enabled_[kTests] = {};
};

// One pixel drawn with the counting shader: the rounds its loop ran.
std::uint64_t probe() {
    // Declared first so that it is destroyed last: the caller's program and framebuffer are bound
    // again after the probe's own objects are gone, on the early returns and on an exception too.
    SavedState saved;
    try {
        OGL::Texture2D target(OGL::Texture::IF_RGBA8, 1, 1);
        OGL::Framebuffer framebuffer;
        framebuffer.attach(target);
        if (!framebuffer.isComplete())
            return 0;
        OGL::Program program;
        program.loadVertexShader(1, &kVertex, nullptr);
        program.loadFragmentShader(1, &kCounting, nullptr);
        if (!program.link(false))
            return 0;
        program.enable();
        glUniform1i(program.uniformLocation("vt_rounds"), GLint(kDriverLoopProbeRounds));
        glViewport(0, 0, 1, 1);
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(1.0f, -1.0f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
        unsigned char pixel[4] = {0, 0, 0, 0};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        framebuffer.detach();
        // The three bytes are the digits of the count in base 256: 65535 rounds arrive as 255,
        // 255, 0 and give 255 + 65280. Three bytes reach 16777215, well above the 1048576 rounds
        // asked for.
        const std::uint64_t rounds = pixel[0] + 256u * pixel[1] + 65536u * pixel[2];
        // The full count means that the loop ended by its own test, which callers see as 0, no
        // limit.
        return rounds >= kDriverLoopProbeRounds ? 0 : rounds;
    } catch (const std::exception&) {
        return 0; // no probe: nothing known of a limit
    }
}

} // namespace

std::uint64_t driverLoopLimit() {
    // Process-wide: the limit is a fact of the driver, the same for every
    // context of it, and the probe costs a shader compile; learned once per
    // driver, under a lock, as contexts are current on several threads.
    static std::mutex lock;
    static std::map<std::string, std::uint64_t> learned;
    std::string driver;
    for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION}) {
        const GLubyte* text = glGetString(name);
        driver += text ? reinterpret_cast<const char*>(text) : "";
        driver += '\n';
    }
    // Held during the probe as well, so a second thread waits for the first one's result instead
    // of drawing its own. A 0 from a failed probe is stored like any other result and is not tried
    // again.
    std::lock_guard<std::mutex> hold(lock);
    auto it = learned.find(driver);
    if (it == learned.end())
        it = learned.emplace(driver, probe()).first;
    return it->second;
}

std::string groupedDigits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an inserted comma does not shift the places still to come: 1048576
    // becomes 1048,576 and then 1,048,576. Stopping at 0 keeps a comma from the front of 100.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

std::string loopLimitMessage(std::uint64_t limit) {
    return "this graphics driver stops loops after " + groupedDigits(limit) + " iterations: run it on the CPU";
}

} // namespace Tansic
} // namespace QEL
