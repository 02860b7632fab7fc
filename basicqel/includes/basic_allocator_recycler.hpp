// Returns surplus empty blocks of the global allocator to the process heap,
// on request or periodically from a background thread.
#pragma once

#include "basic_thread_base.hpp"

#include <atomic>

namespace basic {

class BASIC_API allocator_recycler {
public:
    class BASIC_API recycler_function : public thread_function {
    public:
        recycler_function(std::atomic<bool>* stop, double period)
            : _stop(stop), _period(period) {}
        // Wakes every tenth of a second to notice a stop; once per period
        // returns at most 30 % of the empty capacity unused all period long.
        void operator()() override;
        double period() const { return _period; }

    private:
        friend class allocator_recycler;
        std::atomic<bool>* _stop;
        double _period;
    };

    static allocator_recycler* global() { return _global; }
    // Starts the recycler thread once per process, with a period of at
    // least 1 s; later calls only change the stored period.
    void release(double period);
    void recycle_capacity(double fraction);
    void recycle_minimum_capacity(double fraction);
    double period() const { return _period; }
    // The period the running thread uses.
    double running_period() const { return _function.period(); }
    bool started() const;
    ~allocator_recycler() = default;

    static allocator_recycler* _global;

protected:
    allocator_recycler()
        : _function(&_stop, 10.0) {}

private:
    friend struct library_startup;
    static void _release();
    void _acquire();

    cacheline _line0;
    std::atomic<bool> _stop{false};
    double _period = 10.0;
    recycler_function _function;
};

} // namespace basic
