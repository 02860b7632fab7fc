/*
 * Turns the GLSL texts held by a proxy into a linked program and keeps it in a map keyed by those
 * texts, so proxies with equal texts share one program. The synchronous path builds on the calling
 * thread; the other hands copies of the texts to a builder and learns the result in a callback,
 * which wakes whoever waits. A proxy remembers its program with the generation number of the
 * manager that gave it, and a draw lock registers the proxy again when that number is no longer
 * current.
 */
#include "pellor/ShaderManagerOGL.h"

#include <atomic>

#include "pellor/ShaderBuilderOGL.h"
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
    // The old program no longer matches the texts, so the registration is dropped; the next draw
    // lock asks for a program under the new key.
    pProgram_ = nullptr;
    managerGeneration_ = 0;
}

void ShaderProgramProxyOGL::add(const FragmentShaderSourceOGL& source) {
    fragmentSources_.push_back(source);
    pProgram_ = nullptr;
    managerGeneration_ = 0;
}

// The pointer alone proves nothing after a restart, since the program died with its manager.
// Generation numbers only rise, so a stale one does not match even if a new manager sits at the
// old address.
bool ShaderProgramProxyOGL::isRegistered() const {
    const ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    return pProgram_ && manager && manager->generation() == managerGeneration_;
}

// The length marks the borders between sources: two vertex texts "a" and "b" give V1:aV1:b, while
// the single text "ab" gives V2:ab.
std::string ShaderProgramProxyOGL::key() const {
    std::string key;
    for (const ShaderSourceOGL& s : vertexSources_) key += "V" + std::to_string(s.source().size()) + ":" + s.source();
    for (const ShaderSourceOGL& s : fragmentSources_)
        key += "F" + std::to_string(s.source().size()) + ":" + s.source();
    return key;
}

// The mutex is held until the lock object goes, so registering and drawing happen under one hold;
// being recursive, it lets a thread lock the same proxy again.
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

ShaderManagerOGL::~ShaderManagerOGL() {
    // before anything it reports to: the build under way ends first
    builder_.reset();
}

void ShaderManagerOGL::give(ShaderProgramProxyOGL& proxy, OGL::Program* program) {
    proxy.pProgram_ = program;
    proxy.managerGeneration_ = generation_;
}

// Once the wait is over, mutex_ stays held through compile and link, so two callers with the same
// texts cannot both build them. The hook runs under it too and must not call the manager from
// here.
void ShaderManagerOGL::RegisterShaderProgram(ShaderProgramProxyOGL& proxy) {
    if (proxy.vertexSources_.empty() && proxy.fragmentSources_.empty())
        QEL_THROW_PARAMETER("A shader program needs at least one shader source.");
    const std::string key = proxy.key();
    std::unique_lock<std::mutex> lock(mutex_);
    // the builder's build of these texts, if one is under way, is this one
    builtChanged_.wait(lock, [&] {
        const auto b = builds_.find(key);
        return b == builds_.end() || b->second.ended;
    });
    const auto failed = builds_.find(key);
    if (failed != builds_.end()) {
        // Copied before the erase destroys it. Removing the entry hands the failure to one caller
        // and lets the next request build again.
        const std::string error = failed->second.error;
        builds_.erase(failed);
        QEL_THROW_INTERNAL(error);
    }
    auto found = programs_.find(key);
    if (found == programs_.end()) {
        if (buildHook_)
            buildHook_(key);
        // Until the emplace, the unique_ptr owns the program: a throw from compiling or linking
        // frees it and leaves the cache and the count unchanged.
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
    give(proxy, found->second.get());
}

bool ShaderManagerOGL::RegisterShaderProgramWhenBuilt(ShaderProgramProxyOGL& proxy) {
    if (proxy.vertexSources_.empty() && proxy.fragmentSources_.empty())
        QEL_THROW_PARAMETER("A shader program needs at least one shader source.");
    const std::string key = proxy.key();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = programs_.find(key); found != programs_.end()) {
            give(proxy, found->second.get());
            return true;
        }
        if (const auto build = builds_.find(key); build != builds_.end()) {
            if (!build->second.ended)
                return false;
            const std::string error = build->second.error;
            builds_.erase(build);
            QEL_THROW_INTERNAL(error);
        }
        if (!builder_ && !noBuilder_) {
            // Tried once: after a failure noBuilder_ sends this and later requests to the
            // synchronous path.
            try {
                builder_ = std::make_unique<ShaderBuilderOGL>(
                    [this](const std::string& k, std::unique_ptr<OGL::Program> program, const std::string& error) {
                        built(k, std::move(program), error);
                    },
                    [this](const std::string& k) {
                        BuildHook hook;
                        {
                            // The hook is copied and then run without the mutex, so a test can
                            // hold it while other threads go on using the manager.
                            std::lock_guard<std::mutex> hookLock(mutex_);
                            hook = buildHook_;
                        }
                        if (hook)
                            hook(k);
                    });
            } catch (const std::exception&) {
                noBuilder_ = true;
            }
        }
        if (builder_) {
            // The builder gets its own copies of the texts, as the proxy may change or go before
            // the build ends.
            ShaderBuilderOGL::Sources sources;
            for (const ShaderSourceOGL& v : proxy.vertexSources_) sources.vertex.push_back(v.source());
            for (const ShaderSourceOGL& f : proxy.fragmentSources_) sources.fragment.push_back(f.source());
            builds_[key] = Build();
            builder_->build(key, std::move(sources));
            return false;
        }
    }
    // Called after the block has let go of the mutex, which is not recursive and is locked again
    // inside.
    RegisterShaderProgram(proxy);
    return true;
}

// The builder's callback for a build that ended. Success moves the program into the cache and
// removes the entry; failure keeps the entry, marked ended, until a caller collects the error. All
// waiters are woken because they may wait for different keys.
void ShaderManagerOGL::built(const std::string& key, std::unique_ptr<OGL::Program> program, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    Build& build = builds_[key];
    if (program) {
        ++linked_;
        programs_.emplace(key, std::move(program));
        builds_.erase(key);
    } else {
        build.ended = true;
        build.error = error;
    }
    builtChanged_.notify_all();
}

void ShaderManagerOGL::WaitForBuild(const ShaderProgramProxyOGL& proxy, std::chrono::milliseconds timeout) {
    const std::string key = proxy.key();
    std::unique_lock<std::mutex> lock(mutex_);
    builtChanged_.wait_for(lock, timeout, [&] {
        const auto b = builds_.find(key);
        return b == builds_.end() || b->second.ended;
    });
}

void ShaderManagerOGL::SetBuildHook(BuildHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    buildHook_ = std::move(hook);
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
