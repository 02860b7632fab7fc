// What the current OpenGL context offers: version, extensions and limits.
#pragma once

#include <string>

namespace QEL::OGL {

class ExtensionManager {
public:
    // Stable identifiers of the extensions the toolkit asks about. The numbers
    // are part of the interface: callers pass them as plain codes.
    enum ExtensionId {
        ARB_multitexture = 1,
        ARB_shader_objects = 2,
        ARB_vertex_shader = 3,
        ARB_fragment_shader = 4,
        ARB_shading_language_100 = 5,
        ARB_texture_non_power_of_two = 6,
        ARB_texture_rectangle = 7,
        EXT_texture_rectangle = 8,
        NV_texture_rectangle = 9,
        ARB_pixel_buffer_object = 10,
        EXT_pixel_buffer_object = 11,
        ARB_vertex_buffer_object = 12,
        ARB_framebuffer_object = 13,
        EXT_texture3D = 14,
        ARB_texture_border_clamp = 15,
        ARB_texture_mirrored_repeat = 16,
        EXT_bgra = 17,
        NV_half_float = 18,
        ARB_half_float_vertex = 19,
        EXT_framebuffer_blit = 20,
        ARB_draw_buffers = 21,
        ARB_texture_env_combine = 22,
        SGIS_generate_mipmap = 23,
        SGIS_texture_edge_clamp = 24,
        ARB_color_buffer_float = 25,
        ARB_texture_rg = 26,
        ATI_texture_float = 28,
        ARB_half_float_pixel = 49,
        EXT_framebuffer_object = 105,
        ARB_texture_float = 203,
    };

    // Start options of the library.
    struct InitOptions {
        InitOptions() = default;
        InitOptions(const InitOptions&) = default;
        InitOptions& operator=(const InitOptions&) = default;

        bool printInfo = false; // write version, renderer and vendor to the log at start
        bool requireGLSL = false; // refuse to start without GLSL programs
        std::string disabledExtensions; // names (space separated) to report as unsupported
    };

    // The manager of the context current on the calling thread; the one of the
    // start context when none is current; null before the library is started.
    static ExtensionManager* Instance();

    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }
    bool isVersionAtLeast(int major, int minor) const;
    int shadingLanguageMajorVersion() const { return glslMajor_; }
    int shadingLanguageMinorVersion() const { return glslMinor_; }
    const std::string& versionString() const { return version_; }
    const std::string& renderer() const { return renderer_; }
    const std::string& vendor() const { return vendor_; }

    // Listed by the context, or part of its core version (framebuffer objects
    // of the EXT kind excepted: the core ones differ).
    bool isSupported(ExtensionId id) const;
    bool isSupported(const std::string& name) const;
    // The GL name of an id ("GL_EXT_framebuffer_object"), or null for an unknown id.
    static const char* extensionName(ExtensionId id);
    // The id of a GL name; false when the name has no id.
    static bool extensionId(const std::string& name, ExtensionId& id);

    bool supportsGLSL() const;
    bool supportsFramebufferObjects() const;
    bool supportsPixelBufferObjects() const;
    bool supportsNonPowerOfTwoTextures() const;
    bool supportsRectangleTextures() const;
    bool supports3DTextures() const;
    bool supportsFloatTextures() const;
    int maxTextureSize() const { return maxTextureSize_; }
    int maxRectangleTextureSize() const { return maxRectangleTextureSize_; }
    int max3DTextureSize() const { return max3DTextureSize_; }
    // Texture units reachable by shaders (also the highest unit number + 1 that
    // the texture unit wrappers accept).
    int maxTextureUnits() const { return maxTextureUnits_; }

    // Reads everything from the context current on the calling thread.
    explicit ExtensionManager(const InitOptions& options);
    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

private:
    bool listed(const std::string& name) const;

    int major_ = 0, minor_ = 0, glslMajor_ = 0, glslMinor_ = 0;
    std::string version_, renderer_, vendor_;
    std::string extensions_; // " name name ... " for whole-word lookup
    std::string disabled_;
    int maxTextureSize_ = 0, maxRectangleTextureSize_ = 0, max3DTextureSize_ = 0, maxTextureUnits_ = 0;
};

} // namespace QEL::OGL
