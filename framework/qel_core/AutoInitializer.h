#pragma once
// Scoped start of a library, shared by the framework's libraries (each keeps
// its own AutoInitializer name for an instance of this template).
#include <utility>

namespace QEL {

// Starts `Library` when constructed unless it already runs; stops it when
// destroyed, but only if this object started it and was not released. Start-up
// code makes one per library in order and releases them all at the end, so a
// failure part-way stops the libraries already started, in reverse order.
//
// Library provides static isInitialized(), initialize(args...) and
// terminate(); the constructor's arguments go to initialize.
template <class Library>
class BasicAutoInitializer {
public:
    template <class... Args>
    requires requires(Args&&... args) { Library::initialize(std::forward<Args>(args)...); }
    explicit BasicAutoInitializer(Args&&... args) {
        if (Library::isInitialized()) return; // someone else's start: not ours to stop
        Library::initialize(std::forward<Args>(args)...);
        started_ = true;
    }
    ~BasicAutoInitializer() {
        if (!started_ || released_ || !Library::isInitialized()) return;
        try {
            Library::terminate();
        } catch (...) {
            // A destructor cannot report; the library is left as it is.
        }
    }
    BasicAutoInitializer(const BasicAutoInitializer&) = delete;
    BasicAutoInitializer& operator=(const BasicAutoInitializer&) = delete;

    // Keeps the library running past this object.
    void release() { released_ = true; }
    // True when this object started the library.
    bool startedLibrary() const { return started_; }

private:
    bool started_ = false;
    bool released_ = false;
};

} // namespace QEL
