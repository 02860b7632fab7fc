#pragma once
// Process-wide cache of linked GLSL programs, keyed by their source texts:
// registering a program whose texts were linked before compiles nothing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace QEL {

namespace OGL {
class Program;
}
class ShaderProgramProxyOGL;
class ShaderBuilderOGL;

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
    // A build of the same texts under way on the builder's thread is waited
    // for rather than made again.
    void RegisterShaderProgram(ShaderProgramProxyOGL& proxy);

    // The same without waiting for the driver, whose compile and link can
    // take long and cannot be stopped: the texts not linked yet are built on
    // the manager's builder thread, on an OpenGL context of its own that
    // shares objects with the context current at the first such call (made
    // then; without one that can be made, they are built here as
    // RegisterShaderProgram does). True once the proxy has the program;
    // false while it is built (the caller goes on with other work and asks
    // again). A build that failed throws its InternalException to the
    // first caller that asks after it ended; the next request builds anew.
    // A program built is kept whether or not anybody asks for it again.
    bool RegisterShaderProgramWhenBuilt(ShaderProgramProxyOGL& proxy);
    // Waits at most `timeout` for the build of the proxy's texts to end
    // (returns at once when none is under way).
    void WaitForBuild(const ShaderProgramProxyOGL& proxy, std::chrono::milliseconds timeout);
    // For tests: runs before each build, on the thread that builds (the
    // builder's, or the caller's of RegisterShaderProgram), given the build's
    // texts as ShaderProgramProxyOGL::key gives them: a test holds the
    // driver's work there as long as it needs. The manager waits for the
    // build under way when it goes: a hook must let it end.
    using BuildHook = std::function<void(const std::string& key)>;
    void SetBuildHook(BuildHook hook);

    std::size_t numberOfPrograms() const;
    // Programs linked since the manager was created (cache hits excluded).
    std::size_t numberOfProgramsLinked() const;
    std::uint64_t generation() const { return generation_; }

private:
    explicit ShaderManagerOGL(std::uint64_t generation);
    ~ShaderManagerOGL();
    ShaderManagerOGL(const ShaderManagerOGL&) = delete;
    ShaderManagerOGL& operator=(const ShaderManagerOGL&) = delete;

    void built(const std::string& key, std::unique_ptr<OGL::Program> program, const std::string& error);
    void give(ShaderProgramProxyOGL& proxy, OGL::Program* program); // caller holds the mutex

    mutable std::mutex mutex_;
    std::condition_variable builtChanged_;
    std::map<std::string, std::unique_ptr<OGL::Program>> programs_;
    // Builds asked of the builder: under way (no error yet), or failed with
    // the log that the next caller gets.
    struct Build {
        bool ended = false;
        std::string error;
    };
    std::map<std::string, Build> builds_;
    BuildHook buildHook_;
    std::unique_ptr<ShaderBuilderOGL> builder_; // made at the first build asked of it
    bool noBuilder_ = false; // its context could not be made: builds run on the caller's thread
    std::size_t linked_ = 0;
    std::uint64_t generation_;
};

} // namespace QEL
