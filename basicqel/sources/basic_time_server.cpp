#include "basic_allocator_support.hpp"
#include "basic_semaphore.hpp"
#include "basic_thread_base.hpp"

namespace basic {

// Reads the counter always on one processor, so that readings taken by
// different threads compare. Built on the first reading, never destroyed.
class time_server : public thread_function {
public:
    time_server()
        : _thread(16384), _request_lock(1), _request(0), _reply(0) {}

    void start() {
        _thread.schedule(*this);
        _thread.release();
    }

    // Serves one request at a time.
    int64_t read() {
        _request_lock.acquire();
        _request.release();
        _reply.acquire();
        const int64_t ticks = _ticks;
        _request_lock.release();
        return ticks;
    }

    void operator()() override {
        // The first processor the process may use, which need not be 0.
        thread_support::thread_affinity(uint64_t(1) << thread_support::first_available_processor());
        for (;;) {
            _request.acquire();
            _ticks = time_support::time_now();
            _reply.release();
        }
    }

    BASIC_LIBRARY_NEW

private:
    thread_base _thread;
    semaphore _request_lock;
    semaphore _request;
    semaphore _reply;
    int64_t _ticks = 0;
};

// Process-wide: there is one clock for the process.
volatile unsigned time_server_once = 0;

namespace {

time_server* server = nullptr;

void start_server() {
    time_support::time_unit();
    server = new time_server;
    server->start();
}

} // namespace

time time::now() {
    call_once(start_server, time_server_once);
    return time(server->read());
}

} // namespace basic
