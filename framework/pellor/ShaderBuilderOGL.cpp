/*
 * Runs a single worker thread that takes builds from a queue in order and reports each through the
 * done callback. The mutex guards the queue and the quit flag; the condition variable wakes the
 * worker when either changes. The context is created by the constructor but made current only on
 * the worker.
 */
#include "pellor/ShaderBuilderOGL.h"

#include <exception>
#include <pthread.h>

#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"

namespace QEL {

namespace {

// The context current on the calling thread, to share objects with.
class CurrentContext : public OGL::Context {
public:
    explicit CurrentContext(const OGL::NativeContext& native)
        : native_(native) {}
    OGL::NativeContext native() const override { return native_; }

private:
    OGL::NativeContext native_;
};

} // namespace

ShaderBuilderOGL::ShaderBuilderOGL(Done done, std::function<void(const std::string& key)> before)
    : done_(std::move(done)), before_(std::move(before)) {
    const CurrentContext current(OGL::NativeContext::current());
    // The wrapper object lives only until the constructor returns. The thread starts last because
    // work() uses context_ at once, and a failure here leaves no thread to join.
    context_ = std::make_unique<OGL::ContextOffscreen>(&current);
    thread_ = std::thread(&ShaderBuilderOGL::work, this);
}

ShaderBuilderOGL::~ShaderBuilderOGL() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the flag under the lock keeps the worker from missing the wake-up between its
        // test and its wait. The build under way still calls done_, so what that callback uses
        // must outlive this destructor, which must not run on the worker itself.
        quit_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
    context_.reset(); // released by its thread
}

void ShaderBuilderOGL::build(const std::string& key, Sources sources) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(key, std::move(sources));
    }
    changed_.notify_all();
}

void ShaderBuilderOGL::work() {
    // Linux allows 15 characters for a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "shader builder");
    bool current = false;
    std::string unusable; // why the context cannot be used, once known
    try {
        context_->makeCurrent();
        current = true;
    } catch (const std::exception& e) {
        unusable = e.what();
    }
    for (;;) {
        std::pair<std::string, Sources> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // Tested before the queue, so quitting wins over waiting builds.
            if (quit_)
                break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        std::unique_ptr<OGL::Program> program;
        // Without a usable context, each build ends here with a null program and this reason, so
        // callers still get their answer.
        std::string error = unusable;
        if (current) {
            try {
                // Inside the try, so an exception from the callback is reported as a failed build.
                if (before_)
                    before_(next.first);
                program = std::make_unique<OGL::Program>();
                for (const std::string& text : next.second.vertex) {
                    const GLchar* t = text.c_str();
                    program->loadVertexShader(1, &t, nullptr);
                }
                for (const std::string& text : next.second.fragment) {
                    const GLchar* t = text.c_str();
                    program->loadFragmentShader(1, &t, nullptr);
                }
                program->link(true);
                // done in the driver before another context uses it
                glFinish();
            } catch (const std::exception& e) {
                program.reset();
                error = e.what();
            }
        }
        // Called without the lock, so the callback may call build(). It must not throw: an
        // exception leaving the thread function ends the process.
        done_(next.first, std::move(program), error);
    }
    if (current)
        OGL::Context::releaseCurrent();
}

} // namespace QEL
