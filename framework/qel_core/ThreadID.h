#pragma once
// Identity of a thread: one word. A default-constructed ThreadID names the
// thread that constructed it.
#include <cstdint>
#include <iosfwd>

namespace QEL {

class ThreadID {
public:
    ThreadID();
    explicit ThreadID(std::uintptr_t id)
        : id_(id) {}

    static ThreadID current() { return ThreadID(); }
    std::uintptr_t id() const { return id_; }

    friend bool operator==(const ThreadID& a, const ThreadID& b) { return a.id_ == b.id_; }
    friend bool operator!=(const ThreadID& a, const ThreadID& b) { return a.id_ != b.id_; }

private:
    std::uintptr_t id_;
};

std::ostream& operator<<(std::ostream& os, const ThreadID& t);

} // namespace QEL
