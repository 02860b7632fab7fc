// A fixed set of worker threads running queued functions, largest space
// first, each started only when its space fits what is left of the budget.
#pragma once

#include "basic_condition.hpp"
#include "basic_skip_list.hpp"
#include "basic_thread.hpp"
#include "basic_triple.hpp"

namespace basic {

namespace detail {

// A queued item: function, time (estimated run time), space (held while it runs).
using thread_group_item = triple<thread_function*, double, double>;

// Larger space first; then larger time; then the earlier scheduled.
struct thread_group_order {
    bool operator()(const thread_group_item& a, const thread_group_item& b) const {
        if (a.third != b.third)
            return a.third > b.third;
        return a.second > b.second;
    }
};

using thread_group_queue = skip_list<thread_group_item, thread_group_order>;

// The worker loop of a group's thread.
class BASIC_API thread_group_function_base : public thread_function {
public:
    thread_group_function_base(mutex& lock, condition& c, double& space, bool& concluded, thread_group_queue& queue)
        : _lock(lock), _condition(c), _space(space), _concluded(concluded), _queue(queue) {}
    thread_group_function_base(const thread_group_function_base& o)
        : thread_function(o), _lock(o._lock), _condition(o._condition), _space(o._space), _concluded(o._concluded), _queue(o._queue) {}
    void operator()() override;

private:
    thread_group_queue::iterator find_element();

    mutex& _lock;
    condition& _condition;
    double& _space;
    bool& _concluded;
    thread_group_queue& _queue;
};

} // namespace detail

class BASIC_API thread_group {
public:
    // As many threads as the process may run on at once, and a space of 0.
    explicit thread_group(size_t stack_size = thread_base::default_stack_size);
    thread_group(unsigned threads, double space, size_t stack_size);
    ~thread_group();
    thread_group(const thread_group&) = delete;
    thread_group& operator=(const thread_group&) = delete;

    unsigned threads() const { return _threads; }
    size_t stack_size() const { return _stack_size; }
    // The space given at construction: no item may need more.
    double space() const { return _budget; }

    // Queues f (not owned; it must outlive its run). time > 0 and
    // 0 <= space <= the group's space, or the process ends.
    void schedule(thread_function& f, double time, double space);
    void release();
    void conclude();
    void acquire();
    bool try_acquire();
    bool timed_acquire(const time& deadline);
    void clear();

private:
    void _build();
    void _destruct();
    template <class Join>
    bool _join(Join join);

    mutex _lock;
    unsigned _threads;
    size_t _stack_size;
    unsigned _acquired;
    double _space;
    double _budget;
    bool _concluded = false;
    detail::thread_group_queue _queue;
    detail::thread_group_function_base* _function = nullptr;
    thread* _thread = nullptr;
    bool* _joined = nullptr;
    condition _condition;
};

} // namespace basic
