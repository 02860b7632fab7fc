// The base of everything the library runs on a thread.
#pragma once

#include "basic_config.hpp"

namespace basic {

class BASIC_API thread_function {
public:
    thread_function() = default;
    // Copying copies nothing of substance.
    thread_function(const thread_function&) {}
    thread_function& operator=(const thread_function&) { return *this; }
    virtual ~thread_function();
    virtual void operator()();

private:
    cacheline _line0;
};

} // namespace basic
