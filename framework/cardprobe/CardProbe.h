// What the card probe decides: exit code 7 for a usable card.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace cardprobe {

constexpr int kUsable = 7;
// Everything the toolkit needs, drawn by a software rasteriser on the
// processor: the toolkit's own CPU path is faster there.
constexpr int kSoftwareOnly = 5;
constexpr int kNotCapable = 3; // a context, but without what the toolkit needs
constexpr int kNoContext = 1; // no OpenGL context could be made

struct Capabilities {
    int glVersion = 0; // major * 10 + minor
    bool arbFramebufferObject = false;
    bool extFramebufferObject = false;
    bool arbShaderObjects = false;
    bool arbVertexShader = false;
    bool arbFragmentShader = false;
    bool softwareRenderer = false;
};

// True for the renderer names of the software rasterisers (GL_RENDERER or
// GL_VENDOR), in any case.
inline bool IsSoftwareRenderer(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::string_view kNames[] = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "mesa offscreen", "mesa x11"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](std::string_view n) { return lower.find(n) != std::string::npos; });
}

// OpenGL 1.5 or later, framebuffer objects and the shading language, drawn
// by a graphics card.
inline int Verdict(const Capabilities& c) {
    const bool version = c.glVersion >= 15;
    const bool framebuffers = c.glVersion >= 30 || c.arbFramebufferObject || c.extFramebufferObject;
    const bool glsl = c.glVersion >= 20 || (c.arbShaderObjects && c.arbVertexShader && c.arbFragmentShader);
    if (!(version && framebuffers && glsl)) return kNotCapable;
    return c.softwareRenderer ? kSoftwareOnly : kUsable;
}

} // namespace cardprobe
