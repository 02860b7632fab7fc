#include "pellor/ShaderManagerOGL.h"

#include <atomic>

#include "pellor/ShaderProgramProxyOGL.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/GLSLObject.h"

namespace QEL {

namespace {
ShaderManagerOGL* gpInstance = nullptr;
// Generation 0 means "never registered".
std::atomic<std::uint64_t> gGenerations{0};
} // namespace

// --- sources and proxies

ShaderSourceOGL::~ShaderSourceOGL() = default;

ShaderProgramProxyOGL::ShaderProgramProxyOGL()
    : mutex_(std::make_unique<std::recursive_mutex>()) {}

ShaderProgramProxyOGL::ShaderProgramProxyOGL(const ShaderProgramProxyOGL& other)
    : vertexSources_(other.vertexSources_),
      fragmentSources_(other.fragmentSources_),
      pProgram_(other.pProgram_),
      managerGeneration_(other.managerGeneration_),
      mutex_(std::make_unique<std::recursive_mutex>()) {}

ShaderProgramProxyOGL& ShaderProgramProxyOGL::operator=(const ShaderProgramProxyOGL& other) {
    if (this != &other) {
        vertexSources_ = other.vertexSources_;
        fragmentSources_ = other.fragmentSources_;
        pProgram_ = other.pProgram_;
        managerGeneration_ = other.managerGeneration_;
    }
    return *this;
}

ShaderProgramProxyOGL::~ShaderProgramProxyOGL() = default;

void ShaderProgramProxyOGL::add(const VertexShaderSourceOGL& source) {
    vertexSources_.push_back(source);
    pProgram_ = nullptr;
    managerGeneration_ = 0;
}

void ShaderProgramProxyOGL::add(const FragmentShaderSourceOGL& source) {
    fragmentSources_.push_back(source);
    pProgram_ = nullptr;
    managerGeneration_ = 0;
}

bool ShaderProgramProxyOGL::isRegistered() const {
    const ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    return pProgram_ && manager && manager->generation() == managerGeneration_;
}

std::string ShaderProgramProxyOGL::key() const {
    std::string key;
    for (const ShaderSourceOGL& s : vertexSources_) key += "V" + std::to_string(s.source().size()) + ":" + s.source();
    for (const ShaderSourceOGL& s : fragmentSources_)
        key += "F" + std::to_string(s.source().size()) + ":" + s.source();
    return key;
}

ShaderProgramProxyOGLAutoLock::ShaderProgramProxyOGLAutoLock(ShaderProgramProxyOGL& proxy)
    : proxy_(proxy), lock_(*proxy.mutex_) {
    if (proxy_.isRegistered()) return;
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (!manager) QEL_THROW_INTERNAL("ShaderManagerOGL not created");
    manager->RegisterShaderProgram(proxy_);
}

ShaderProgramProxyOGLAutoLock::~ShaderProgramProxyOGLAutoLock() = default;

// --- manager

void ShaderManagerOGL::Create() {
    if (gpInstance) QEL_THROW_INTERNAL("ShaderManagerOGL already created");
    gpInstance = new ShaderManagerOGL(++gGenerations);
}

void ShaderManagerOGL::Destroy() {
    ShaderManagerOGL* manager = gpInstance;
    gpInstance = nullptr;
    delete manager;
}

ShaderManagerOGL* ShaderManagerOGL::Instance() {
    return gpInstance;
}

ShaderManagerOGL::ShaderManagerOGL(std::uint64_t generation)
    : generation_(generation) {}

ShaderManagerOGL::~ShaderManagerOGL() = default;

void ShaderManagerOGL::RegisterShaderProgram(ShaderProgramProxyOGL& proxy) {
    if (proxy.vertexSources_.empty() && proxy.fragmentSources_.empty())
        QEL_THROW_PARAMETER("A shader program needs at least one shader source.");
    const std::string key = proxy.key();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = programs_.find(key);
    if (found == programs_.end()) {
        auto program = std::make_unique<OGL::Program>();
        for (const ShaderSourceOGL& s : proxy.vertexSources_) {
            const GLchar* text = s.source().c_str();
            program->loadVertexShader(1, &text, nullptr);
        }
        for (const ShaderSourceOGL& s : proxy.fragmentSources_) {
            const GLchar* text = s.source().c_str();
            program->loadFragmentShader(1, &text, nullptr);
        }
        program->link(true);
        ++linked_;
        found = programs_.emplace(key, std::move(program)).first;
    }
    proxy.pProgram_ = found->second.get();
    proxy.managerGeneration_ = generation_;
}

std::size_t ShaderManagerOGL::numberOfPrograms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return programs_.size();
}

std::size_t ShaderManagerOGL::numberOfProgramsLinked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linked_;
}

} // namespace QEL
