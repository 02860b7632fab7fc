// Machine code shared by the users of one library object: kernel nodes that
// run the same register program for the same pixel formats compile it once.
// The library is an ordinary object (the node library owns one); code in use
// lives as long as its users, idle code as long as the library, and at most
// a bounded number of idle entries are kept.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tansic/jit/PixelJIT.h"

namespace QEL {
namespace Tansic {
namespace JIT {

// One compiled function and the memory it lives in; the memory goes with the
// last holder. A program that could not be compiled has no function and
// keeps the reason. The function may change once, from fast code to the
// optimised code of the same program (the same bytes, sooner): a function
// once handed out stays valid as long as this object.
class __attribute__((visibility("default"))) MachineCode {
public:
    virtual ~MachineCode();
    PixelFunction function() const { return function_.load(std::memory_order_acquire); }
    const std::string& error() const { return error_; }

protected:
    std::atomic<PixelFunction> function_{nullptr};
    std::string error_;
};

class CodeGenerator; // the compiler's back end, defined with the compiler

// Code generators kept between compilations: starting one (its target
// description, its processor's tables) costs every compilation a few
// milliseconds, and the process's first one tens. A compilation takes one to
// itself and gives it back. One thread of their own does the work nobody
// waits for: a generator started ahead of the first compilation, and the
// optimised code that takes over from fast code.
class __attribute__((visibility("default"))) CodeGenerators {
public:
    // How the code of a program is made: at once optimised; fast first, the
    // optimised code made on the generators' thread then taking over (the
    // first compilation takes 0.6 times as long, its code runs 1.3 to 3 times
    // as long until then); or fast only.
    enum class Tiers { Optimised, FastFirst, FastOnly };

    explicit CodeGenerators(Tiers tiers = Tiers::Optimised);
    // Stops the generators' thread (see stop).
    ~CodeGenerators();
    CodeGenerators(const CodeGenerators&) = delete;
    CodeGenerators& operator=(const CodeGenerators&) = delete;

    Tiers tiers() const { return tiers_; }

    // An idle generator of fast or optimised code; one being started ahead
    // is waited for. Null when all are in use (the caller makes one).
    std::shared_ptr<CodeGenerator> take(bool fast = false);
    void giveBack(std::shared_ptr<CodeGenerator> generator);

    // Starts the generator the first compilation takes, on the generators'
    // thread: a program calls this at its start, so that a user's first run
    // does not wait for it.
    void startInBackground();
    // Runs `job` on the generators' thread after the jobs before it; nothing
    // once stopped. From the first job nobody waits for on, the thread
    // yields to the program's own threads.
    void inBackground(std::function<void()> job, bool waitedFor = false);
    // Waits until the generators' thread has done all it was given.
    void waitIdle();
    // Drops the jobs not begun, waits for the one under way and ends the
    // thread; later jobs are dropped (fast code then stays).
    void stop();

private:
    void work();

    const Tiers tiers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<CodeGenerator>> idle_[2]; // optimised, fast
    int starting_[2] = {0, 0}; // generators being started ahead, by level
    struct Job {
        std::function<void()> run;
        bool waitedFor;
    };
    std::deque<Job> jobs_;
    bool busy_ = false, stopped_ = false;
    std::thread thread_;
    // The thread's id, kept under the mutex from its start: take() asks it
    // while stop() joins the thread outside the mutex, and the join changes
    // thread_ itself. Cleared once the thread is joined.
    std::thread::id threadId_;
};

class __attribute__((visibility("default"))) MachineCodeLibrary {
public:
    typedef std::function<std::shared_ptr<const MachineCode>()> Compile;

    // Idle entries (held by nobody but the library) beyond `keepIdle` are
    // dropped, the longest unused first: an editor compiles a new text at
    // every change, and the old ones must not pile up.
    explicit MachineCodeLibrary(std::size_t keepIdle = 64,
                                std::shared_ptr<CodeGenerators> generators = std::make_shared<CodeGenerators>());
    ~MachineCodeLibrary();
    MachineCodeLibrary(const MachineCodeLibrary&) = delete;
    MachineCodeLibrary& operator=(const MachineCodeLibrary&) = delete;

    // The code for `key`: the library's, or what `compile` makes (never
    // null). A key is compiled by one caller at a time; the others asking
    // for it meanwhile wait and share the result. An exception of `compile`
    // reaches its caller and leaves no entry.
    std::shared_ptr<const MachineCode> obtain(const std::string& key, const Compile& compile);

    // The same code without waiting for the compiler (which cannot be
    // stopped): when the library has no code for `key` yet, `compile` runs
    // on a thread of the library's own as obtain would, and the future is
    // ready once it is done (at once for code the library holds). `compile`
    // must own what it reads: its caller may be gone when it runs. The
    // library waits for such compilations when it goes.
    std::shared_future<std::shared_ptr<const MachineCode>> obtainInBackground(const std::string& key, Compile compile);

    // For tests: called before every compilation the library runs, on the
    // thread that runs it, with its key (a test holds the compiler there as
    // long as it needs).
    void setCompileHook(std::function<void(const std::string& key)> hook);

    // The code generators the library's compilations use.
    const std::shared_ptr<CodeGenerators>& generators() const { return generators_; }

    // How often `compile` ran, and the entries held now.
    int compilations() const;
    std::size_t size() const;

    // What the machine code of `code` depends on besides the processor: the
    // program itself, the formats it reads and writes, the outcomes of the
    // run conditions it was specialised on (none for code that tests them), and
    // whether images may span 2 GiB.
    static std::string key(const VM::Code& code, const std::vector<int>& inputFormats, int outputFormat,
                           const std::vector<std::uint32_t>& outcomes = {}, bool wideImages = true);

private:
    struct Entry {
        std::shared_ptr<const MachineCode> code; // null while it is compiled
        std::uint64_t lastUse = 0;
    };
    struct Background {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void dropIdle();
    void joinFinished(); // caller holds the mutex

    const std::size_t keepIdle_;
    const std::shared_ptr<CodeGenerators> generators_;
    mutable std::mutex mutex_;
    std::condition_variable compiled_;
    std::map<std::string, Entry> entries_;
    std::uint64_t clock_ = 0;
    int compilations_ = 0;
    std::map<std::string, std::shared_future<std::shared_ptr<const MachineCode>>> background_; // under way
    std::vector<Background> threads_;
    std::function<void(const std::string& key)> compileHook_;
};

} // namespace JIT
} // namespace Tansic
} // namespace QEL
