// What the card probe decides: exit code 7 for a usable card.
#pragma once

namespace cardprobe {

constexpr int kUsable = 7;
constexpr int kNotCapable = 3; // a context, but without what the toolkit needs
constexpr int kNoContext = 1; // no OpenGL context could be made

struct Capabilities {
    int glVersion = 0; // major * 10 + minor
    bool arbFramebufferObject = false;
    bool extFramebufferObject = false;
    bool arbShaderObjects = false;
    bool arbVertexShader = false;
    bool arbFragmentShader = false;
};

// OpenGL 1.5 or later, framebuffer objects and the shading language.
inline int Verdict(const Capabilities& c) {
    const bool version = c.glVersion >= 15;
    const bool framebuffers = c.glVersion >= 30 || c.arbFramebufferObject || c.extFramebufferObject;
    const bool glsl = c.glVersion >= 20 || (c.arbShaderObjects && c.arbVertexShader && c.arbFragmentShader);
    return version && framebuffers && glsl ? kUsable : kNotCapable;
}

} // namespace cardprobe
