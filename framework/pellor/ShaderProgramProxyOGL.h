#pragma once
// What a GPU node knows of its shader program: the source texts, and the
// linked program the shader manager gave for them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel_ogl/GLSLObject.h"

namespace QEL {

class ShaderSourceOGL {
public:
    explicit ShaderSourceOGL(std::string source)
        : source_(std::move(source)) {}
    ShaderSourceOGL(const ShaderSourceOGL&) = default;
    ShaderSourceOGL& operator=(const ShaderSourceOGL&) = default;
    virtual ~ShaderSourceOGL();

    const std::string& source() const { return source_; }

private:
    std::string source_;
};

class VertexShaderSourceOGL : public ShaderSourceOGL {
public:
    explicit VertexShaderSourceOGL(std::string source)
        : ShaderSourceOGL(std::move(source)) {}
};

class FragmentShaderSourceOGL : public ShaderSourceOGL {
public:
    explicit FragmentShaderSourceOGL(std::string source)
        : ShaderSourceOGL(std::move(source)) {}
};

// Each GPU node class keeps one proxy, registered with the shader manager by
// its first instance. Draw under a ShaderProgramProxyOGLAutoLock.
class ShaderProgramProxyOGL {
public:
    ShaderProgramProxyOGL();
    // Copies the source lists and the registration; the copy has a lock of its own.
    ShaderProgramProxyOGL(const ShaderProgramProxyOGL& other);
    ShaderProgramProxyOGL& operator=(const ShaderProgramProxyOGL& other);
    ~ShaderProgramProxyOGL();

    // Each source becomes one shader object of its stage.
    void add(const VertexShaderSourceOGL& source);
    void add(const FragmentShaderSourceOGL& source);

    const std::vector<VertexShaderSourceOGL>& vertexShaderSources() const { return vertexSources_; }
    const std::vector<FragmentShaderSourceOGL>& fragmentShaderSources() const { return fragmentSources_; }
    // Registered with the shader manager that exists now.
    bool isRegistered() const;
    // The cache key: every source text, tagged with its stage and length.
    std::string key() const;

private:
    friend class ShaderManagerOGL;
    friend class ShaderProgramProxyOGLAutoLock;

    std::vector<VertexShaderSourceOGL> vertexSources_;
    std::vector<FragmentShaderSourceOGL> fragmentSources_;
    OGL::Program* pProgram_ = nullptr; // owned by the shader manager
    std::uint64_t managerGeneration_ = 0; // the manager that linked it
    std::unique_ptr<std::recursive_mutex> mutex_;
};

// Locks the proxy for one draw and gives its linked program. A proxy whose
// registration belongs to an earlier shader manager (the library was
// restarted) or that was never registered is registered now.
class ShaderProgramProxyOGLAutoLock {
public:
    explicit ShaderProgramProxyOGLAutoLock(ShaderProgramProxyOGL& proxy);
    ~ShaderProgramProxyOGLAutoLock();
    ShaderProgramProxyOGLAutoLock(const ShaderProgramProxyOGLAutoLock&) = delete;
    ShaderProgramProxyOGLAutoLock& operator=(const ShaderProgramProxyOGLAutoLock&) = delete;

    OGL::Program* getProgram() const { return proxy_.pProgram_; }

private:
    ShaderProgramProxyOGL& proxy_;
    std::lock_guard<std::recursive_mutex> lock_;
};

} // namespace QEL
