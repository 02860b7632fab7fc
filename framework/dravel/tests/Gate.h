#pragma once
// A one-shot gate for ordering threads in tests. Waits are bounded so that a
// broken implementation fails the test instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dravel_test {

class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
    }
    // True when the gate opened within the time.
    bool waitFor(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

} // namespace dravel_test
