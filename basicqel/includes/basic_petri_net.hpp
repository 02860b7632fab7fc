// Petri nets whose transitions run user functions on thread groups and whose
// places are bounded channels of type-erased tokens.
#pragma once

#include "basic_any.hpp"
#include "basic_condition.hpp"
#include "basic_list.hpp"
#include "basic_skip_list.hpp"
#include "basic_thread.hpp"
#include "basic_thread_group.hpp"
#include "basic_triple.hpp"

namespace basic {

// Declares a scheduler driven by tokens: a transition's user function runs on a worker when its
// input places hold enough tokens and its output places have enough room. Wiring starts at
// petri_transition::input or output, whose connector is passed to insert_input_arc or
// insert_output_arc. Transitions queue in _ready, ordered by petri_ready_order, for the loop on
// the queue thread. A place is split between two locks: its reservation counts, which decide what
// may fire, belong to the net lock, and its channel, which holds the tokens, to the place lock. A
// net is built stopped, so release must come before firing.
class petri_net;
class petri_transition;
class petri_place;
class petri_arc;

// The user's work for one firing. Belongs to the user and must outlive the net.
class BASIC_API petri_function : public thread_function {
public:
    // The back pointer is null until petri_net, the one friend, sets it, so transition() has no
    // use before then.
    petri_function() = default;
    petri_transition* transition() const { return _transition; }

private:
    friend class petri_net;
    petri_transition* _transition = nullptr;
};

// Names one end of an arc before the net creates it.
class BASIC_API petri_connector {
public:
    // Keeps the address of the caller's petri_place* variable, not its value, so that variable
    // must stay alive and in place for as long as the connector is used.
    petri_connector(bool input, petri_transition* transition, petri_place*& place_reference, unsigned size = 1, unsigned capacity = 1)
        : _input(input), _transition(transition), _place_reference(&place_reference), _size(size), _capacity(capacity) {}

    bool input() const { return _input; }
    bool output() const { return !_input; }
    petri_transition* transition() const { return _transition; }
    petri_place*& place_reference() const { return *_place_reference; }
    unsigned size() const { return _size; }
    unsigned capacity() const { return _capacity; }
    // Returns a changed copy and leaves this connector alone, so settings chain:
    // t->input(p).size(2).capacity(8) has size 2 and capacity 8, while a call whose result is
    // dropped changes nothing.
    petri_connector size(unsigned n) const {
        petri_connector c(*this);
        c._size = n;
        return c;
    }
    petri_connector capacity(unsigned n) const {
        petri_connector c(*this);
        c._capacity = n;
        return c;
    }
    // The place of the transition's arc that has this connector's reference.
    petri_place* place() const;

private:
    bool _input;
    petri_transition* _transition;
    petri_place** _place_reference;
    unsigned _size;
    unsigned _capacity;
};

// Ties one place to one transition in one direction; size is the number of tokens a firing moves
// across it. place() is the net's object, while place_reference() is the user's variable, by which
// a connector finds its arc again.
class BASIC_API petri_arc {
public:
    petri_arc(bool input, petri_place* place, petri_transition* transition, petri_place*& place_reference, unsigned size)
        : _input(input), _place(place), _transition(transition), _place_reference(&place_reference), _size(size) {}
    bool input() const { return _input; }
    bool output() const { return !_input; }
    petri_place* place() const { return _place; }
    petri_transition* transition() const { return _transition; }
    petri_place*& place_reference() const { return *_place_reference; }
    unsigned size() const { return _size; }
    BASIC_LIBRARY_NEW

private:
    bool _input;
    petri_place* _place;
    petri_transition* _transition;
    petri_place** _place_reference;
    unsigned _size;
};

class BASIC_API petri_place {
public:
    explicit petri_place(unsigned capacity);
    ~petri_place();
    petri_place(const petri_place&) = delete;
    petri_place& operator=(const petri_place&) = delete;

    unsigned capacity() const { return _channel._capacity; }
    // The channel operations a firing's function uses; each takes the place
    // lock only. Inside a firing each counts against the transition's arc on
    // this place, and a firing that handles more or fewer tokens than its
    // arcs' sizes ends the process.
    void send(const any& a);
    void receive(any& a);
    void peek(any& a);
    void receive_skip();
    void send_skip();
    BASIC_LIBRARY_NEW

private:
    friend class petri_net;
    friend class petri_transition;

    struct channel {
        cacheline _line0;
        unsigned _capacity;
        unsigned _size = 0;
        any::holder** _start;
        any::holder** _end;
        any::holder** _write;
        any::holder** _read;
    };

    // With the net lock held.
    bool receive_enabled(unsigned n) const { return _size - _receive_size >= n; }
    // With capacity 4, 2 tokens present and room for 1 reserved, 1 slot is left: n = 1 passes and
    // n = 2 does not. The arithmetic is unsigned, so _send_size + _size must never exceed the
    // capacity, or the difference wraps to a huge number and the test passes.
    bool send_enabled(unsigned n) const { return _channel._capacity - _send_size - _size >= n; }
    void reserve_receive(unsigned n);
    void reserve_send(unsigned n);
    void commit_receive(unsigned n);
    void commit_send(unsigned n);
    // The channel itself, under the place lock.
    void _send(const any& a);
    void _receive(any& a);
    void _peek(any& a);

    channel _channel;
    // Keeps the channel, worked under the place lock, off the cache lines of the counters below,
    // which are read under the net lock.
    cacheline _line1;
    // The net's own token count, read with the net lock held. channel::_size has the same name but
    // belongs to the place lock, so one cannot stand in for the other.
    unsigned _size = 0;
    // Tokens already promised: with _size 5 and _receive_size 2, receive_enabled(3) holds and
    // receive_enabled(4) does not. It must not exceed _size, since that unsigned subtraction would
    // wrap as well.
    unsigned _receive_size = 0;
    unsigned _send_size = 0;
    unsigned _receive_skips = 0;
    unsigned _send_skips = 0;
    list<petri_arc*> _arcs;
    // Serves as a lock, which takes a starting value of one unit; a default-constructed semaphore
    // has none and its first acquire would block.
    semaphore _lock;
};

// Ready-queue order: larger space, then larger time, then larger random key.
struct BASIC_API petri_ready_order {
    // skip_list::erase finds a node again through this order, so the space, time and random key of
    // a transition must not change while it is queued.
    bool operator()(const petri_transition* a, const petri_transition* b) const;
};

// Is a thread_function itself, so a worker runs the transition rather than the user's function
// directly, which leaves room for bookkeeping on both sides of the user's call.
class BASIC_API petri_transition : public thread_function {
public:
    petri_transition(petri_function& function, bool reentrant, double time, double space, unsigned group, petri_net& net);

    petri_connector input(petri_place*& place_reference) { return petri_connector(true, this, place_reference); }
    petri_connector output(petri_place*& place_reference) { return petri_connector(false, this, place_reference); }
    petri_function& function() const { return _function; }
    bool reentrant() const { return _reentrant; }
    double time() const { return _time; }
    double space() const { return _space; }
    unsigned group() const { return _group; }
    petri_net& net() const { return _net; }
    void activate();
    void deactivate();
    // One firing, on a worker of the transition's group.
    void operator()() override;
    BASIC_LIBRARY_NEW

private:
    friend class petri_net;
    friend class petri_connector;
    friend class petri_place;
    friend struct petri_ready_order;
    friend class petri_queue_function;

    bool enabled() const;
    unsigned input_size() const;
    unsigned output_size() const;
    petri_place* find_place(petri_place*& place_reference);
    void insert_arc(petri_arc* arc);
    list<petri_arc*>& arcs() { return _arcs; }
    bool activated() const { return _activated; }
    // Only a default-constructed iterator counts as not queued. The ready queue's end() holds the
    // address of its end node and would read as queued, so a transition leaving the queue needs
    // _position reset to an empty iterator.
    bool queued() const { return bool(_position); }
    uint32_t random() const { return _random; }
    void begin_fire();
    void end_fire();

    cacheline _line0;
    petri_function& _function;
    bool _reentrant;
    double _time;
    double _space;
    unsigned _group;
    petri_net& _net;
    bool _activated = true;
    unsigned _firing = 0;
    uint32_t _random = 1;
    list<petri_arc*> _arcs;
    skip_list<petri_transition*, petri_ready_order>::iterator _position;
    cacheline _line1;
};

// The dispatch loop, on the net's queue thread.
class BASIC_API petri_queue_function : public thread_function {
public:
    explicit petri_queue_function(petri_net& net)
        : _net(net) {}
    void operator()() override;

private:
    cacheline _line0;
    petri_net& _net;
    cacheline _line1;
};

class BASIC_API petri_net {
public:
    using group_description = triple<unsigned int, double, unsigned int>;

    explicit petri_net(size_t stack_size = thread_base::default_stack_size);
    petri_net(unsigned threads, double space, size_t stack_size);
    petri_net(const group_description* first, const group_description* last);
    ~petri_net();
    // Transitions and the dispatcher hold the net by reference, so it has to keep its address for
    // life.
    petri_net(const petri_net&) = delete;
    petri_net& operator=(const petri_net&) = delete;

    petri_place* insert_place(unsigned capacity);
    petri_transition* insert_transition(petri_function& function, bool reentrant, double time, double space, unsigned group);
    // The argument order follows the token: from place to transition here, from transition to
    // place in insert_output_arc.
    petri_arc* insert_input_arc(petri_place* place, petri_connector connector);
    petri_arc* insert_output_arc(petri_connector connector, petri_place* place);

    // These iterators are handed out without taking the net lock, so the caller must keep other
    // threads from inserting during a walk.
    list<petri_place*>::iterator begin_places() { return _places.begin(); }
    list<petri_place*>::iterator end_places() { return _places.end(); }
    list<petri_transition*>::iterator begin_transitions() { return _transitions.begin(); }
    list<petri_transition*>::iterator end_transitions() { return _transitions.end(); }
    list<petri_arc*>::iterator begin_arcs() { return _arcs.begin(); }
    list<petri_arc*>::iterator end_arcs() { return _arcs.end(); }

    void release();
    // Requests a stop and waits until the net is quiet and stopped.
    void acquire();
    bool try_acquire();
    bool timed_acquire(const time& deadline);
    void activate(petri_transition* t);
    void deactivate(petri_transition* t);

    // For threads outside a firing. A firing's function uses the operations of petri_place
    // instead, which count against its arcs.
    void send(petri_place* place, const any& a);
    bool try_send(petri_place* place, const any& a);
    void receive(petri_place* place, any& a);
    bool try_receive(petri_place* place, any& a);
    void peek(petri_place* place, any& a);
    bool try_peek(petri_place* place, any& a);

private:
    friend class petri_transition;
    friend class petri_queue_function;
    using ready_queue = skip_list<petri_transition*, petri_ready_order>;

    void _build_groups(const group_description* first, const group_description* last);
    // The queue thread and every group must have been joined as well: with 3 groups and
    // _thread_group_acquireds at 2, the net is not yet stopped.
    bool _stopped() const { return _acquired && _queue_thread_acquired && _thread_group_acquireds == _groups; }
    void _queue(petri_transition* t);
    void _unqueue(petri_transition* t);
    void _enqueue_initial_transitions();
    void _enqueue_arcs(petri_transition* t);
    void _dequeue_arcs(petri_transition* t);
    void _enqueue_receive_arcs(petri_place* p);
    void _enqueue_send_arcs(petri_place* p);
    void _dequeue_receive_arcs(petri_place* p);
    void _dequeue_send_arcs(petri_place* p);
    void _initiate_transition(petri_transition* t);
    void _terminate_transition(petri_transition* t);
    // The joins come in as callables, one for a group and one for the queue thread, so a blocking,
    // a trying and a timed stop can share the remaining steps.
    template <class JoinGroup, class JoinThread>
    bool _stop(JoinGroup join_group, JoinThread join_thread);
    bool _send(petri_place* place, const any& a, bool wait);
    bool _receive(petri_place* place, any& a, bool wait, bool take);

    semaphore _lock;
    unsigned _groups = 0;
    unsigned _firings = 0;
    bool _acquired = true;
    uint32_t _random = 1;
    bool _queue_thread_acquired = true;
    unsigned _thread_group_acquireds = 0;
    bool* _thread_group_acquired = nullptr;
    // Declared before the thread and so destroyed after it. The lists, ready queue and condition
    // further down are destroyed before the thread, so the dispatch loop must have ended before
    // the members are torn down.
    petri_queue_function _dispatcher;
    thread _queue_thread;
    thread_group** _thread_groups = nullptr;
    list<petri_place*> _places;
    list<petri_transition*> _transitions;
    list<petri_arc*> _arcs;
    ready_queue _ready;
    condition _condition;
};

} // namespace basic
