#pragma once
// Process-wide cache of linked GLSL programs, keyed by their source texts:
// registering a program whose texts were linked before compiles nothing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace QEL {

namespace OGL {
class Program;
}
class ShaderProgramProxyOGL;

class ShaderManagerOGL {
public:
    // A second Create without Destroy throws InternalException.
    static void Create();
    // Deletes the programs (a context of their share group should be current;
    // otherwise their names die with the context). Without a manager it does nothing.
    static void Destroy();
    static ShaderManagerOGL* Instance();

    // Gives the proxy the program linked from its sources, compiling and
    // linking it the first time those texts are seen. A compile or link
    // error throws InternalException with the log, and nothing is cached.
    void RegisterShaderProgram(ShaderProgramProxyOGL& proxy);

    std::size_t numberOfPrograms() const;
    // Programs linked since the manager was created (cache hits excluded).
    std::size_t numberOfProgramsLinked() const;
    std::uint64_t generation() const { return generation_; }

private:
    explicit ShaderManagerOGL(std::uint64_t generation);
    ~ShaderManagerOGL();
    ShaderManagerOGL(const ShaderManagerOGL&) = delete;
    ShaderManagerOGL& operator=(const ShaderManagerOGL&) = delete;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<OGL::Program>> programs_;
    std::size_t linked_ = 0;
    std::uint64_t generation_;
};

} // namespace QEL
