/*
 * Compiles each key's machine code at most once at a time and shares the result among callers. An
 * entry without code marks a compilation under way: obtain inserts it, compiles with the mutex
 * released, then fills it or removes it, and wakes the waiters. obtainInBackground runs that same
 * path on a thread of its own and hands out a future. Entries, futures, threads and the use clock
 * are guarded by one mutex. key writes the program and its formats into a byte string that serves
 * as the map's key.
 */
#include "tansic/jit/MachineCodeLibrary.h"

#include <cstring>
#include <utility>

namespace QEL {
namespace Tansic {
namespace JIT {

MachineCode::~MachineCode() = default;

// A null argument is replaced by new generators, so generators() never returns null.
MachineCodeLibrary::MachineCodeLibrary(std::size_t keepIdle, std::shared_ptr<CodeGenerators> generators)
    : keepIdle_(keepIdle), generators_(generators ? std::move(generators) : std::make_shared<CodeGenerators>()) {}

MachineCodeLibrary::~MachineCodeLibrary() {
    std::vector<Background> threads;
    {
        // The threads are taken out under the lock but joined without it: each needs the mutex to
        // finish obtain and to leave background_, so joining under it would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (Background& b : threads)
        b.thread.join();
}

void MachineCodeLibrary::setCompileHook(std::function<void(const std::string& key)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    compileHook_ = std::move(hook);
}

void MachineCodeLibrary::joinFinished() {
    // Going backwards, an erase moves only elements already visited. Joining under the mutex
    // cannot block on it, because a thread sets done after its last use of the mutex.
    for (std::size_t i = threads_.size(); i-- > 0;) {
        if (!threads_[i].done->load())
            continue;
        threads_[i].thread.join(); // it has nothing left to do
        threads_.erase(threads_.begin() + std::ptrdiff_t(i));
    }
}

std::shared_future<std::shared_ptr<const MachineCode>> MachineCodeLibrary::obtainInBackground(const std::string& key,
                                                                                            Compile compile) {
    using Code = std::shared_ptr<const MachineCode>;
    std::lock_guard<std::mutex> lock(mutex_);
    joinFinished();
    const auto running = background_.find(key);
    if (running != background_.end())
        return running->second;
    const auto found = entries_.find(key);
    // An entry still being compiled by a direct obtain call does not count as found: the new
    // thread then waits for it inside obtain.
    if (found != entries_.end() && found->second.code) {
        found->second.lastUse = ++clock_;
        std::promise<Code> ready;
        ready.set_value(found->second.code);
        return ready.get_future().share();
    }
    // obtain() on the thread: a compilation of the key under way elsewhere is shared
    auto task = std::make_shared<std::packaged_task<Code()>>([this, key, compile] { return obtain(key, compile); });
    // An exception of the compilation is kept by the task and rethrown to whoever calls get() on
    // the future.
    std::shared_future<Code> result = task->get_future().share();
    // Registered before the thread starts and under the lock, so the thread's erase cannot come
    // first and leave a finished future behind.
    background_[key] = result;
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Background{std::thread([this, task, key, done] {
                                      (*task)();
                                      {
                                          std::lock_guard<std::mutex> lock(mutex_);
                                          background_.erase(key);
                                      }
                                      done->store(true);
                                  }),
                                  done});
    return result;
}

// compile must not return null, since a null code means "under way" and later callers would wait
// on it.
std::shared_ptr<const MachineCode> MachineCodeLibrary::obtain(const std::string& key, const Compile& compile) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Looked up afresh after each wait: the entry may have gone because its compilation
        // failed, and then this caller compiles with its own function. A wake-up may also concern
        // another key, as all share one condition.
        auto found = entries_.find(key);
        if (found == entries_.end())
            break;
        if (found->second.code) {
            found->second.lastUse = ++clock_;
            return found->second.code;
        }
        compiled_.wait(lock);
    }
    // Creating the entry without code claims the key before the lock is released.
    entries_[key].lastUse = ++clock_;
    ++compilations_;
    // Copied under the lock, so setCompileHook may replace the hook while this one runs.
    const std::function<void(const std::string&)> hook = compileHook_;
    lock.unlock();

    std::shared_ptr<const MachineCode> code;
    try {
        if (hook)
            hook(key);
        code = compile();
    } catch (...) {
        // The claim must go before the waiters wake, or they would find it and sleep again.
        lock.lock();
        entries_.erase(key);
        compiled_.notify_all();
        throw;
    }
    lock.lock();
    // an entry being compiled is never dropped, so it is still there
    Entry& entry = entries_[key];
    entry.code = code;
    entry.lastUse = ++clock_;
    // The new entry cannot be dropped here: the local `code` is a second holder.
    dropIdle();
    compiled_.notify_all();
    return code;
}

// The caller holds the mutex. Each pass drops one entry and counts again: with keepIdle_ 2 and
// idle entries last used at 3, 5, 8 and 9, those of 3 and 5 go.
void MachineCodeLibrary::dropIdle() {
    // Only the library holds an idle entry, and a new holder must come
    // through obtain (under the lock): what counts as idle here stays idle.
    for (;;) {
        std::size_t idle = 0;
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // A use count of 1 is the map's own reference.
            if (!it->second.code || it->second.code.use_count() > 1)
                continue;
            ++idle;
            if (oldest == entries_.end() || it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        }
        if (idle <= keepIdle_)
            return;
        entries_.erase(oldest);
    }
}

int MachineCodeLibrary::compilations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return compilations_;
}

// Counts entries still being compiled as well.
std::size_t MachineCodeLibrary::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

namespace {

// Each number takes eight bytes whatever its type, so fields cannot run into one another.
void put(std::string& s, std::int64_t v) {
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    s.append(bytes, sizeof v);
}

// The length goes first, so that "ab", "c" and "a", "bc" give different keys.
void put(std::string& s, const std::string& text) {
    put(s, static_cast<std::int64_t>(text.size()));
    s += text;
}

template <class T>
void putAll(std::string& s, const std::vector<T>& values) {
    put(s, static_cast<std::int64_t>(values.size()));
    for (const T& v : values)
        put(s, static_cast<std::int64_t>(v));
}

} // namespace

// Every field of the program the compiled code can depend on; a field added
// to VM::Code must be added here too (the size check below is the reminder).
static_assert(sizeof(VM::Instr) == 20, "the key writes every field of an instruction");
static_assert(sizeof(VM::Code) == 192, "a new field of VM::Code belongs in the machine-code key");

std::string MachineCodeLibrary::key(const VM::Code& code, const std::vector<int>& inputFormats, int outputFormat,
                                    const std::vector<std::uint32_t>& outcomes, bool wideImages) {
    std::string s;
    s.reserve(64 + code.ins.size() * 24 + code.uniformInit.size() * 8);
    putAll(s, inputFormats);
    put(s, outputFormat);
    put(s, static_cast<std::int64_t>(code.ins.size()));
    for (const VM::Instr& in : code.ins) {
        // Both fit one number: op 3 with n 4 gives 3 * 65536 + 4 = 196612.
        put(s, (std::int64_t(in.op) << 16) | in.n);
        put(s, in.d);
        put(s, in.a);
        put(s, in.b);
        put(s, in.c);
    }
    put(s, code.nRegs);
    putAll(s, code.uniformInit);
    put(s, static_cast<std::int64_t>(code.preloads.size()));
    for (const auto& p : code.preloads) {
        put(s, p.first);
        put(s, p.second);
    }
    put(s, static_cast<std::int64_t>(code.bindings.size()));
    for (const VM::Binding& b : code.bindings) {
        put(s, b.name);
        put(s, static_cast<std::int64_t>(b.kind));
        put(s, static_cast<std::int64_t>(b.scalar));
        put(s, b.nScalars);
        put(s, b.uniform);
        put(s, b.slot);
        put(s, b.preload);
    }
    put(s, code.pixelSizeUniform);
    put(s, code.nInputs);
    putAll(s, code.inputChannels);
    put(s, code.outCoordSlot);
    put(s, code.outputSlot);
    put(s, code.outputChannels);
    putAll(s, code.argSlots);
    put(s, code.resultSlot);
    put(s, code.resultSize);
    put(s, code.usesSampling);
    // An empty list still writes its count of 0, which keeps unspecialised code apart from
    // specialised code.
    putAll(s, outcomes);
    put(s, wideImages);
    return s;
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
