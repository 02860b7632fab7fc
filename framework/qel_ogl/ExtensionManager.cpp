/*
 * Finds out what an OpenGL context can do and caches the answers per native context.
 * Library::initializeExtensionator must run first; it stores the options and may create the
 * primary manager. After that Instance() returns the manager of the current context, creating it
 * on first use, or the primary one when no context is current. A manager queries OpenGL only in
 * its constructor; its later answers come from stored strings and numbers. One mutex guards the
 * shared state, and terminateExtensionator deletes the managers.
 */
#include "qel_ogl/ExtensionManager.h"

#include "qel_ogl/Context.h"
#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace QEL::OGL {
namespace {

// One row of the table that ties an id to its extension string and to the OpenGL version that
// includes the feature.
struct ExtensionInfo {
    ExtensionManager::ExtensionId id;
    const char* name;
    int coreMajor, coreMinor; // version that made it core; 0.0 = never
};

// Builds enumerator and string from one token, so they cannot drift apart: ARB_multitexture gives
// the id and "GL_ARB_multitexture".
#define QEL_OGL_EXT(id, major, minor) \
    { ExtensionManager::id, "GL_" #id, major, minor }
// An id without a row here is reported as unsupported. Rows with 0, 0 count only when the driver
// lists the extension.
const ExtensionInfo kExtensions[] = {
    QEL_OGL_EXT(ARB_multitexture, 1, 3),
    QEL_OGL_EXT(ARB_shader_objects, 2, 0),
    QEL_OGL_EXT(ARB_vertex_shader, 2, 0),
    QEL_OGL_EXT(ARB_fragment_shader, 2, 0),
    QEL_OGL_EXT(ARB_shading_language_100, 2, 0),
    QEL_OGL_EXT(ARB_texture_non_power_of_two, 2, 0),
    QEL_OGL_EXT(ARB_texture_rectangle, 3, 1),
    QEL_OGL_EXT(EXT_texture_rectangle, 3, 1),
    QEL_OGL_EXT(NV_texture_rectangle, 3, 1),
    QEL_OGL_EXT(ARB_pixel_buffer_object, 2, 1),
    QEL_OGL_EXT(EXT_pixel_buffer_object, 2, 1),
    QEL_OGL_EXT(ARB_vertex_buffer_object, 1, 5),
    QEL_OGL_EXT(ARB_framebuffer_object, 3, 0),
    QEL_OGL_EXT(EXT_texture3D, 1, 2),
    QEL_OGL_EXT(ARB_texture_border_clamp, 1, 3),
    QEL_OGL_EXT(ARB_texture_mirrored_repeat, 1, 4),
    QEL_OGL_EXT(EXT_bgra, 1, 2),
    QEL_OGL_EXT(NV_half_float, 0, 0),
    QEL_OGL_EXT(ARB_half_float_vertex, 3, 0),
    QEL_OGL_EXT(EXT_framebuffer_blit, 3, 0),
    QEL_OGL_EXT(ARB_draw_buffers, 2, 0),
    QEL_OGL_EXT(ARB_texture_env_combine, 1, 3),
    QEL_OGL_EXT(SGIS_generate_mipmap, 1, 4),
    QEL_OGL_EXT(SGIS_texture_edge_clamp, 1, 2),
    QEL_OGL_EXT(ARB_color_buffer_float, 3, 0),
    QEL_OGL_EXT(ARB_texture_rg, 3, 0),
    QEL_OGL_EXT(ATI_texture_float, 0, 0),
    QEL_OGL_EXT(ARB_half_float_pixel, 3, 0),
    QEL_OGL_EXT(EXT_framebuffer_object, 0, 0),
    QEL_OGL_EXT(ARB_texture_float, 3, 0),
};
#undef QEL_OGL_EXT

const ExtensionInfo* findInfo(ExtensionManager::ExtensionId id) {
    for (const ExtensionInfo& info : kExtensions)
        if (info.id == id)
            return &info;
    return nullptr;
}

// A failed query returns null, which becomes an empty string and, for version texts, 0.0.
std::string glString(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : std::string();
}

void parseVersion(const std::string& text, int& major, int& minor) {
    major = minor = 0;
    // "4.5 (Compatibility Profile) Mesa 22.3.6", "1.4 Mesa 22.3.6", "1.10"
    if (std::sscanf(text.c_str(), "%d.%d", &major, &minor) != 2)
        major = minor = 0;
}

// " name ", for whole-word lookup in a space-separated list.
std::string spaced(const std::string& name) {
    std::string word;
    word.reserve(name.size() + 2);
    word.push_back(' ');
    word.append(name);
    word.push_back(' ');
    return word;
}

// An enum the context rejects leaves value untouched, so the result is 0.
GLint getInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Library state: one manager per native context, kept until the library stops
// so that pointers handed out stay valid while it runs.
struct LibraryState {
    // Guards all the fields below. It is not recursive, so code that holds it must not call
    // Instance().
    std::mutex mutex;
    bool initialized = false;
    ExtensionManager::InitOptions options;
    // Owns the managers. Growing the vector moves the smart pointers, not the managers, so raw
    // pointers to them stay good.
    std::vector<std::unique_ptr<ExtensionManager>> managers;
    // Finds a manager by back end and context handle without owning it. An entry may go while its
    // manager lives on.
    std::map<std::pair<int, void*>, ExtensionManager*> byContext;
    ExtensionManager* primary = nullptr;
};

LibraryState& state() {
    static LibraryState s;
    return s;
}

// The caller must hold the mutex, and current must describe the context current on this thread,
// because a new manager queries OpenGL while it is built.
ExtensionManager* managerForCurrent(LibraryState& s, const NativeContext& current) {
    const auto key = std::make_pair(static_cast<int>(current.backend), current.context);
    auto found = s.byContext.find(key);
    if (found != s.byContext.end())
        return found->second;
    s.managers.push_back(std::make_unique<ExtensionManager>(s.options));
    ExtensionManager* manager = s.managers.back().get();
    s.byContext[key] = manager;
    return manager;
}

} // namespace

// The order counts: the version decides how extensions are read, and the extension and disabled
// lists must be filled before the support checks that choose which limits to query.
ExtensionManager::ExtensionManager(const InitOptions& options) {
    version_ = glString(GL_VERSION);
    renderer_ = glString(GL_RENDERER);
    vendor_ = glString(GL_VENDOR);
    parseVersion(version_, major_, minor_);

    // Starts with a space and adds one after each name, so every entry, the first and last
    // included, can be found as " name ".
    extensions_.assign(1, ' ');
    if (major_ >= 3) {
        // The indexed query exists from 3.0 on; the dispatch layer refuses it below.
        const GLint count = getInteger(GL_NUM_EXTENSIONS);
        for (GLint i = 0; i < count; ++i) {
            const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
            if (name != nullptr) {
                extensions_ += reinterpret_cast<const char*>(name);
                extensions_ += ' ';
            }
        }
    } else {
        extensions_ += glString(GL_EXTENSIONS);
        extensions_ += ' ';
    }
    // The outer spaces let the first and last name of the option match like the others.
    disabled_ = spaced(options.disabledExtensions);

    if (isVersionAtLeast(2, 0) || listed("GL_ARB_shading_language_100"))
        parseVersion(glString(GL_SHADING_LANGUAGE_VERSION), glslMajor_, glslMinor_);

    maxTextureSize_ = getInteger(GL_MAX_TEXTURE_SIZE);
    // The limit is asked for only when the feature is there, since other contexts reject the enum.
    // The same holds for 3D textures below.
    if (supportsRectangleTextures())
        maxRectangleTextureSize_ = getInteger(GL_MAX_RECTANGLE_TEXTURE_SIZE);
    if (supports3DTextures())
        max3DTextureSize_ = getInteger(GL_MAX_3D_TEXTURE_SIZE);
    // Shaders can reach more units than the fixed pipeline, so the limit depends on which is
    // available. Without multitexture there is just one unit.
    if (supportsGLSL())
        maxTextureUnits_ = getInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    else if (isSupported(ARB_multitexture))
        maxTextureUnits_ = getInteger(GL_MAX_TEXTURE_UNITS);
    else
        maxTextureUnits_ = 1;
}

// The minor number matters only when the majors are equal: 4.0 satisfies 3.1, but 3.0 does not.
bool ExtensionManager::isVersionAtLeast(int major, int minor) const {
    return major_ > major || (major_ == major && minor_ >= minor);
}

// Needs the name in the driver's list and absent from the disabled list. Names containing a space
// are refused, because "GL_A GL_B" could otherwise match two neighbouring entries.
bool ExtensionManager::listed(const std::string& name) const {
    if (name.empty() || name.find(' ') != std::string::npos)
        return false;
    const std::string word = spaced(name);
    return extensions_.find(word) != std::string::npos && disabled_.find(word) == std::string::npos;
}

// The disabled list wins over everything, then the driver's list, then the core version.
// ARB_multitexture on a 4.5 context is therefore supported even if the driver no longer lists it.
bool ExtensionManager::isSupported(ExtensionId id) const {
    const ExtensionInfo* info = findInfo(id);
    if (info == nullptr)
        return false;
    const std::string name = info->name;
    if (disabled_.find(spaced(name)) != std::string::npos)
        return false;
    if (listed(name))
        return true;
    // Without the zero test, 0.0 would be satisfied by any version and the "never core" rows would
    // always count.
    return info->coreMajor != 0 && isVersionAtLeast(info->coreMajor, info->coreMinor);
}

// Names in the table take the id route and so also profit from the core version; other names must
// be listed by the driver.
bool ExtensionManager::isSupported(const std::string& name) const {
    ExtensionId id;
    if (extensionId(name, id))
        return isSupported(id);
    return listed(name);
}

const char* ExtensionManager::extensionName(ExtensionId id) {
    const ExtensionInfo* info = findInfo(id);
    return info ? info->name : nullptr;
}

// Needs the full string with its "GL_" prefix. id is left unset when the result is false.
bool ExtensionManager::extensionId(const std::string& name, ExtensionId& id) {
    for (const ExtensionInfo& info : kExtensions)
        if (name == info.name) {
            id = info.id;
            return true;
        }
    return false;
}

// The three extensions are looked at only below 2.0, where shaders were still optional.
bool ExtensionManager::supportsGLSL() const {
    return isVersionAtLeast(2, 0) ||
           (isSupported(ARB_shader_objects) && isSupported(ARB_vertex_shader) && isSupported(ARB_fragment_shader));
}

// The EXT row has no core version, so it helps only where the driver lists it.
bool ExtensionManager::supportsFramebufferObjects() const {
    return isSupported(ARB_framebuffer_object) || isSupported(EXT_framebuffer_object);
}

bool ExtensionManager::supportsPixelBufferObjects() const {
    return isSupported(ARB_pixel_buffer_object) || isSupported(EXT_pixel_buffer_object);
}

bool ExtensionManager::supportsNonPowerOfTwoTextures() const {
    return isSupported(ARB_texture_non_power_of_two);
}

bool ExtensionManager::supportsRectangleTextures() const {
    return isSupported(ARB_texture_rectangle) || isSupported(EXT_texture_rectangle) ||
           isSupported(NV_texture_rectangle);
}

bool ExtensionManager::supports3DTextures() const {
    return isSupported(EXT_texture3D);
}

bool ExtensionManager::supportsFloatTextures() const {
    return isSupported(ARB_texture_float) || isSupported(ATI_texture_float);
}

// Null before initialisation and after termination. The first call on a new context runs the
// constructor's queries under the lock; with no context current, primary may itself be null.
ExtensionManager* ExtensionManager::Instance() {
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized)
        return nullptr;
    const NativeContext current = NativeContext::current();
    if (current.isNull())
        return s.primary;
    return managerForCurrent(s, current);
}

namespace detail {

// Removes only the lookup entry. The manager stays in managers, so pointers already handed out
// remain usable until termination, while a new context at the same address gets a fresh one.
void forgetCapabilities(const NativeContext& native) {
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.byContext.erase(std::make_pair(static_cast<int>(native.backend), native.context));
}

} // namespace detail

// --- Library

void Library::initializeExtensionator(const Context* context, const ExtensionManager::InitOptions& options) {
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.initialized)
        QEL_OGL_THROW_INTERNAL("OGL::Extensionator already initialized.");

    // Stored before any manager is built, because managerForCurrent passes these options to the
    // constructor.
    s.options = options;
    ExtensionManager* primary = nullptr;
    {
        ScopedContextWrapper restore;
        if (context != nullptr)
            context->makeCurrent();
        // With a null context argument this is whatever the thread already had. If that is
        // nothing, primary stays null and initialisation still succeeds unless GLSL is required.
        const NativeContext current = NativeContext::current();
        if (!current.isNull())
            primary = managerForCurrent(s, current);
    }
    // Uses cached answers, so it no longer needs the context. On failure the managers are dropped
    // and initialized stays false, so a later call can try again.
    if (options.requireGLSL && (primary == nullptr || !primary->supportsGLSL())) {
        s.byContext.clear();
        s.managers.clear();
        QEL_OGL_THROW_RESOURCE("OpenGL Shading Language not supported.");
    }
    if (options.printInfo && primary != nullptr)
        std::clog << "OpenGL " << primary->versionString() << " (" << primary->renderer() << ", "
                  << primary->vendor() << ")\n";
    s.primary = primary;
    s.initialized = true;
}

// Every pointer obtained from Instance() is invalid afterwards. The library can then be
// initialised again with other options.
void Library::terminateExtensionator() {
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized)
        QEL_OGL_THROW_INTERNAL("OGL::Extensionator not initialized.");
    s.byContext.clear();
    s.managers.clear();
    s.primary = nullptr;
    s.initialized = false;
}

bool Library::isExtensionatorInitialized() {
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized;
}

} // namespace QEL::OGL
