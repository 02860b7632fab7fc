#pragma once
// Internal to the shader manager: builds GLSL programs on a thread of its
// own, with an OpenGL context of its own that shares objects with the
// context current where the builder was made. The driver's compile and link
// can take long and cannot be stopped; here they hold no other thread, and
// a program built is usable in every context of that share group.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QEL {

namespace OGL {
class Context;
class Program;
} // namespace OGL

class ShaderBuilderOGL {
public:
    struct Sources {
        std::vector<std::string> vertex, fragment;
    };
    // Called on the builder's thread when a build ends: the program, or
    // null and the driver's log.
    using Done = std::function<void(const std::string& key, std::unique_ptr<OGL::Program> program,
                                    const std::string& error)>;

    // Makes the context (sharing with the one current on the calling
    // thread; throws the library's exception when there is none or it
    // cannot be made). `before` runs on the thread before each build,
    // given its key.
    ShaderBuilderOGL(Done done, std::function<void(const std::string& key)> before);
    // Drops the builds not begun, waits for the one under way and ends the
    // thread; the context goes with it.
    ~ShaderBuilderOGL();
    ShaderBuilderOGL(const ShaderBuilderOGL&) = delete;
    ShaderBuilderOGL& operator=(const ShaderBuilderOGL&) = delete;

    // Builds after the builds asked for before.
    void build(const std::string& key, Sources sources);

private:
    void work();

    Done done_;
    std::function<void(const std::string& key)> before_;
    std::unique_ptr<OGL::Context> context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, Sources>> queue_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace QEL
