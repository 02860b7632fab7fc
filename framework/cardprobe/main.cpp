// cardprobe: opens a headless OpenGL context and answers with its exit code
// whether the card can run the toolkit's filters (7), whether only a software
// rasteriser could (5), or not (anything else).
#include <epoxy/gl.h>

#include <cstdio>
#include <exception>

#include "cardprobe/CardProbe.h"
#include "qel_ogl/Context.h"

int main() {
    try {
        QEL::OGL::ContextOffscreen context;
        context.makeCurrent();
        cardprobe::Capabilities c;
        c.glVersion = epoxy_gl_version();
        c.arbFramebufferObject = epoxy_has_gl_extension("GL_ARB_framebuffer_object");
        c.extFramebufferObject = epoxy_has_gl_extension("GL_EXT_framebuffer_object");
        c.arbShaderObjects = epoxy_has_gl_extension("GL_ARB_shader_objects");
        c.arbVertexShader = epoxy_has_gl_extension("GL_ARB_vertex_shader");
        c.arbFragmentShader = epoxy_has_gl_extension("GL_ARB_fragment_shader");
        for (GLenum name : {GL_RENDERER, GL_VENDOR}) {
            const auto* text = reinterpret_cast<const char*>(glGetString(name));
            if (text != nullptr && cardprobe::IsSoftwareRenderer(text)) c.softwareRenderer = true;
        }
        const int verdict = cardprobe::Verdict(c);
        QEL::OGL::Context::releaseCurrent();
        return verdict;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardprobe: %s\n", e.what());
        return cardprobe::kNoContext;
    } catch (...) {
        return cardprobe::kNoContext;
    }
}
