/*
 * Runs a Petri net whose transitions fire as tasks on thread groups and move tokens between places
 * of bounded capacity. A dispatcher on its own thread takes transitions from the ordered set
 * _ready, reserves their tokens and room under the net lock, and schedules them. The worker then
 * runs the user's function and commits the reservations, which may make further transitions ready.
 * The net lock guards the token counts, reservations and _ready, while each place's own lock
 * guards its ring and skip counters; where both are needed, the net lock is taken first. Places,
 * transitions and arcs can be added only while the net is stopped; release starts it, and it must
 * be joined again before destruction.
 */
#include "basic_petri_net.hpp"

#include <new>

namespace basic {

namespace {

// The tokens a firing has handled so far, per arc of its transition (in
// the transition's arc order), so that a function that takes or puts the
// wrong number is caught at the place, or at the end of its run.
struct firing_record {
    petri_transition* transition;
    list<petri_arc*>* arcs;
    unsigned* handled;
};

// Points at a record on the worker's stack while that worker runs a transition's function. It is
// null at other times, and then count_token checks nothing.
thread_local firing_record* current_firing = nullptr;

// Finds the arc by place and direction, which is unambiguous because insert_arc refuses a second
// arc with the same pair. With an arc of size 2, the third receive finds handled at 2 and fails.
void count_token(petri_place* place, bool input) {
    firing_record* f = current_firing;
    if (!f)
        return;
    unsigned i = 0;
    for (auto it = f->arcs->begin(); it != f->arcs->end(); ++it, ++i) {
        petri_arc* arc = *it;
        if (arc->place() == place && arc->input() == input) {
            BASIC_ASSURE_TEXT(f->handled[i] < arc->size(), "a firing handles no more tokens than its arc's size");
            ++f->handled[i];
            return;
        }
    }
    assure_failed(input ? "a firing takes tokens only from places of its input arcs"
                        : "a firing puts tokens only into places of its output arcs",
                  __FILE__, __LINE__);
}

} // namespace

// Ranks the greater value first: a transition needing space 4 is dispatched before one needing 2,
// then the longer time wins, then the larger random number. None of these keys may change while
// the transition is in _ready, or the set's order breaks.
bool petri_ready_order::operator()(const petri_transition* a, const petri_transition* b) const {
    if (a->space() != b->space())
        return a->space() > b->space();
    if (a->time() != b->time())
        return a->time() > b->time();
    return a->random() > b->random();
}

// ---- connector

petri_place* petri_connector::place() const {
    petri_place* place = _transition->find_place(*_place_reference);
    BASIC_ASSURE(place != 0);
    return place;
}

// ---- place

petri_place::petri_place(unsigned capacity)
    : _lock(1) {
    _channel._capacity = capacity;
    // The slots are raw memory until a token is written to them, so _send must assign to a slot
    // without deleting what was there.
    _channel._start = static_cast<any::holder**>(allocator_support::allocate(sizeof(any::holder*) * capacity));
    _channel._end = _channel._start + capacity;
    _channel._write = _channel._read = _channel._start;
}

petri_place::~petri_place() {
    // Counts by _size rather than comparing _read with _write, because the two pointers are equal
    // both when the ring is empty and when it is full.
    any::holder** p = _channel._read;
    for (unsigned i = 0; i < _channel._size; ++i) {
        delete *p;
        if (++p == _channel._end)
            p = _channel._start;
    }
    allocator_support::deallocate(_channel._start);
}

// Stores a clone, so the caller keeps its own value; an empty any travels as a null pointer and
// still counts as a token.
void petri_place::_send(const any& a) {
    BASIC_ASSURE_TEXT(_channel._size != _channel._capacity, "_size != _capacity");
    *_channel._write = a._content() ? a._content()->clone() : nullptr;
    if (++_channel._write == _channel._end)
        _channel._write = _channel._start;
    ++_channel._size;
}

void petri_place::_receive(any& a) {
    BASIC_ASSURE_TEXT(_channel._size != 0, "_size != 0");
    // The swap hands the token over without cloning it and leaves the receiver's previous content
    // in the slot, where it is deleted.
    std::swap(a._content(), *_channel._read);
    delete *_channel._read;
    *_channel._read = nullptr;
    if (++_channel._read == _channel._end)
        _channel._read = _channel._start;
    --_channel._size;
}

void petri_place::_peek(any& a) {
    BASIC_ASSURE_TEXT(_channel._size != 0, "_size != 0");
    any::holder*& slot = *_channel._read;
    // When a already is the slot itself, deleting its content would destroy the token being read.
    if (&a._content() == &slot)
        return;
    // Cloned before the old content is deleted, so a clone that throws leaves a unchanged.
    any::holder* copy = slot ? slot->clone() : nullptr;
    delete a._content();
    a._content() = copy;
}

// Moves the token into the ring during the firing, but the place's _size follows only in
// commit_send. Room is certain because the dispatcher reserved it before scheduling the firing.
void petri_place::send(const any& a) {
    count_token(this, false);
    scoped_lock<semaphore> hold(_lock);
    _send(a);
}

void petri_place::receive(any& a) {
    count_token(this, true);
    scoped_lock<semaphore> hold(_lock);
    _receive(a);
}

void petri_place::peek(any& a) {
    scoped_lock<semaphore> hold(_lock);
    _peek(a);
}

// Accounts for an input token without taking it from the ring. The skip is remembered so that
// commit_receive lowers _size by one less.
void petri_place::receive_skip() {
    count_token(this, true);
    scoped_lock<semaphore> hold(_lock);
    ++_receive_skips;
}

void petri_place::send_skip() {
    count_token(this, false);
    scoped_lock<semaphore> hold(_lock);
    ++_send_skips;
}

// Sets aside a number of tokens, not particular ones; whoever calls _receive first gets the front
// of the ring. The caller holds the net lock, which guards _size, _receive_size and _send_size.
void petri_place::reserve_receive(unsigned n) {
    _receive_size += n;
    BASIC_ASSURE(_size >= _receive_size);
}

void petri_place::reserve_send(unsigned n) {
    _send_size += n;
    // Tokens being received still count in _size until their commit, so their room is not yet
    // free. With capacity 4, _size 3 and one send reserved the sum is 4, and another reservation
    // would fail.
    BASIC_ASSURE_TEXT(_size + _send_size <= _channel._capacity, "_size + _send_size <= _channel.capacity()");
}

// Drops the reservation and removes from _size only the tokens that really left: size 3 with one
// skip lowers it by 2. Skips are pooled per place, so a concurrent firing may use up this one's
// skip, but the sum is right once both have committed. Taking the smaller value keeps size - k
// from wrapping.
void petri_place::commit_receive(unsigned size) {
    BASIC_ASSURE(_receive_size >= size);
    _receive_size -= size;
    scoped_lock<semaphore> hold(_lock);
    const unsigned k = _receive_skips < size ? _receive_skips : size;
    _receive_skips -= k;
    _size -= size - k;
}

void petri_place::commit_send(unsigned size) {
    BASIC_ASSURE(_send_size >= size);
    _send_size -= size;
    scoped_lock<semaphore> hold(_lock);
    const unsigned k = _send_skips < size ? _send_skips : size;
    _send_skips -= k;
    _size += size - k;
}

// ---- transition

petri_transition::petri_transition(petri_function& function, bool reentrant, double time, double space, unsigned group, petri_net& net)
    : _function(function), _reentrant(reentrant), _time(time), _space(space), _group(group), _net(net) {}

void petri_transition::activate() {
    _net.activate(this);
}

void petri_transition::deactivate() {
    _net.deactivate(this);
}

// A transition that is not reentrant counts as disabled from begin_fire to end_fire, so it can be
// queued again only after end_fire.
bool petri_transition::enabled() const {
    if (!_activated || (!_reentrant && _firing != 0))
        return false;
    for (auto it = const_cast<list<petri_arc*>&>(_arcs).begin(); it != const_cast<list<petri_arc*>&>(_arcs).end(); ++it) {
        const petri_arc* arc = *it;
        if (arc->input() ? !arc->place()->receive_enabled(arc->size()) : !arc->place()->send_enabled(arc->size()))
            return false;
    }
    return true;
}

unsigned petri_transition::input_size() const {
    unsigned n = 0;
    for (auto it = const_cast<list<petri_arc*>&>(_arcs).begin(); it != const_cast<list<petri_arc*>&>(_arcs).end(); ++it)
        n += (*it)->input() ? 1 : 0;
    return n;
}

unsigned petri_transition::output_size() const {
    return unsigned(_arcs.size()) - input_size();
}

// Compares the addresses of the place pointer variables, not the places they point to, so each
// variable identifies one arc. Returns null for a variable that no arc was connected to.
petri_place* petri_transition::find_place(petri_place*& place_reference) {
    for (auto it = _arcs.begin(); it != _arcs.end(); ++it)
        if (&(*it)->place_reference() == &place_reference)
            return (*it)->place();
    return nullptr;
}

// Two arcs of a transition may share a place only in opposite directions, which count_token relies
// on. They may not share a reference variable, since find_place looks arcs up by its address.
void petri_transition::insert_arc(petri_arc* arc) {
    for (auto i = _arcs.begin(); i != _arcs.end(); ++i) {
        BASIC_ASSURE(arc->input() != (*i)->input() || arc->place() != (*i)->place());
        BASIC_ASSURE(&arc->place_reference() != &(*i)->place_reference());
    }
    _arcs.push_back(arc);
}

void petri_transition::begin_fire() {
    BASIC_ASSURE(_reentrant || _firing == 0);
    ++_firing;
}

void petri_transition::end_fire() {
    --_firing;
    BASIC_ASSURE(_reentrant || _firing == 0);
}

// Runs on a worker thread, possibly several times at once for a reentrant transition, so the token
// counts live on this call's stack or in its own allocation. An exception from the function ends
// in BASIC_UNEXPECTED, since the reservations could not be settled by a half-finished firing.
void petri_transition::operator()() {
    unsigned local[16] = {};
    const size_t n = _arcs.size();
    unsigned* handled = local;
    try {
        if (n > 16) {
            handled = static_cast<unsigned*>(allocator_support::allocate(sizeof(unsigned) * n));
            for (size_t i = 0; i < n; ++i)
                handled[i] = 0;
        }
        firing_record record{this, &_arcs, handled};
        current_firing = &record;
        _function();
        current_firing = nullptr;
    } catch (...) {
        BASIC_UNEXPECTED();
    }
    // Checked before the commit, which settles whole arc sizes: a firing that moved one token on
    // an arc of size 2 would leave _size out of step with the ring.
    unsigned i = 0;
    for (auto it = _arcs.begin(); it != _arcs.end(); ++it, ++i)
        BASIC_ASSURE_TEXT(handled[i] == (*it)->size(), "a firing handles exactly its arc's size in tokens, each moved or skipped");
    if (handled != local)
        allocator_support::deallocate(handled);
    try {
        _net._terminate_transition(this);
    } catch (...) {
        BASIC_UNEXPECTED();
    }
}

// ---- dispatcher

void petri_queue_function::operator()() {
    // Fires ready transitions until a stop is requested, nothing is ready and no firing is under
    // way. A running firing may still enable others, so a stop request lets the net run dry
    // instead of cutting it off; a net that keeps enabling transitions goes on firing.
    petri_net& net = _net;
    net._lock.acquire();
    for (;;) {
        while (net._ready.empty()) {
            if (net._firings == 0 && net._acquired)
                break;
            net._condition.wait(net._lock);
        }
        if (net._ready.empty()) {
            // No task can follow from here, as this loop is what schedules the firings, so the
            // groups can be concluded.
            net._lock.release();
            for (unsigned g = 0; g < net._groups; ++g)
                net._thread_groups[g]->conclude();
            return;
        }
        petri_transition* t = net._ready.front();
        net._ready.erase(net._ready.begin());
        // Marks t as no longer queued, so that _queue can insert it again later.
        t->_position = {};
        thread_group* g = net._thread_groups[t->group()];
        unsigned n = 0;
        // Starts several firings of a reentrant transition at once, at most one per thread of its
        // group. With 3 tokens, an input arc of size 1 and 2 threads, n becomes 2; the third token
        // is picked up when a firing ends and _terminate_transition queues t again.
        while (n < g->threads() && t->enabled()) {
            net._initiate_transition(t);
            ++n;
        }
        // The reservations are already made, so nobody else can claim these tokens. Scheduling
        // without the lock lets workers finish earlier firings meanwhile.
        net._lock.release();
        try {
            for (unsigned i = 0; i < n; ++i)
                g->schedule(*t, t->time(), t->space());
        } catch (...) {
            BASIC_UNEXPECTED();
        }
        net._lock.acquire();
    }
}

// ---- net

petri_net::petri_net(size_t stack_size)
    : _lock(1), _dispatcher(*this), _queue_thread(stack_size) {
    _groups = 1;
    _thread_groups = static_cast<thread_group**>(allocator_support::allocate(sizeof(thread_group*)));
    _thread_groups[0] = new (allocator_support::allocate(sizeof(thread_group))) thread_group(stack_size);
    _thread_group_acquired = static_cast<bool*>(allocator_support::allocate(sizeof(bool)));
    // True means joined or not yet started, so a new net counts as stopped and can be built up.
    _thread_group_acquired[0] = true;
    _thread_group_acquireds = 1;
}

petri_net::petri_net(unsigned threads, double space, size_t stack_size)
    : _lock(1), _dispatcher(*this), _queue_thread(stack_size) {
    const group_description d{threads, space, unsigned(stack_size)};
    _build_groups(&d, &d + 1);
}

// The queue thread is constructed before _build_groups rejects an empty range, so first must not
// be dereferenced here without the test.
petri_net::petri_net(const group_description* first, const group_description* last)
    : _lock(1), _dispatcher(*this), _queue_thread(first != last ? first->third : thread_base::default_stack_size) {
    _build_groups(first, last);
}

void petri_net::_build_groups(const group_description* first, const group_description* last) {
    _groups = unsigned(last - first);
    BASIC_ASSURE(_groups != 0);
    _thread_groups = static_cast<thread_group**>(allocator_support::allocate(sizeof(thread_group*) * _groups));
    _thread_group_acquired = static_cast<bool*>(allocator_support::allocate(sizeof(bool) * _groups));
    for (unsigned i = 0; i < _groups; ++i, ++first) {
        _thread_groups[i] = new (allocator_support::allocate(sizeof(thread_group))) thread_group(first->first, first->second, first->third);
        _thread_group_acquired[i] = true;
    }
    _thread_group_acquireds = _groups;
}

petri_net::~petri_net() {
    BASIC_ASSURE_TEXT(_stopped(), "_acquired && _queue_thread_acquired && _thread_group_acquireds == _groups");
    for (auto it = _places.begin(); it != _places.end(); ++it)
        delete *it;
    for (auto it = _transitions.begin(); it != _transitions.end(); ++it)
        delete *it;
    for (auto it = _arcs.begin(); it != _arcs.end(); ++it)
        delete *it;
    // The groups were built by placement new in allocator memory, so each needs an explicit
    // destructor call before its memory is given back.
    for (unsigned i = 0; i < _groups; ++i) {
        _thread_groups[i]->~thread_group();
        allocator_support::deallocate(_thread_groups[i]);
    }
    allocator_support::deallocate(_thread_groups);
    allocator_support::deallocate(_thread_group_acquired);
}

#define BASIC_ASSURE_STOPPED() BASIC_ASSURE_TEXT(_stopped(), "_acquired && _queue_thread_acquired && _thread_group_acquireds == _groups")

petri_place* petri_net::insert_place(unsigned capacity) {
    BASIC_ASSURE_STOPPED();
    BASIC_ASSURE(capacity != 0);
    petri_place* p = new petri_place(capacity);
    _places.push_back(p);
    return p;
}

petri_transition* petri_net::insert_transition(petri_function& function, bool reentrant, double time, double space, unsigned group) {
    BASIC_ASSURE_STOPPED();
    BASIC_ASSURE(time > 0 && space >= 0 && group < _groups);
    // A function knows one transition only; a second one would overwrite it.
    BASIC_ASSURE(function.transition() == 0);
    // Its group could never start a transition that needs more than its space.
    BASIC_ASSURE(space <= _thread_groups[group]->space());
    petri_transition* t = new petri_transition(function, reentrant, time, space, group, *this);
    _transitions.push_back(t);
    function._transition = t;
    return t;
}

petri_arc* petri_net::insert_input_arc(petri_place* place, petri_connector connector) {
    BASIC_ASSURE_STOPPED();
    BASIC_ASSURE(connector.input());
    // An arc of size 3 on a place of capacity 2 could never be satisfied, so its transition would
    // never fire.
    BASIC_ASSURE(connector.size() != 0 && connector.size() <= place->capacity());
    petri_arc* arc = new petri_arc(true, place, connector.transition(), connector.place_reference(), connector.size());
    _arcs.push_back(arc);
    place->_arcs.push_back(arc);
    connector.transition()->insert_arc(arc);
    // Fills in the function's own place pointer, which is how its code reaches the place during a
    // firing.
    connector.place_reference() = place;
    return arc;
}

petri_arc* petri_net::insert_output_arc(petri_connector connector, petri_place* place) {
    BASIC_ASSURE_STOPPED();
    BASIC_ASSURE(connector.output());
    BASIC_ASSURE(connector.size() != 0 && connector.size() <= place->capacity());
    petri_arc* arc = new petri_arc(false, place, connector.transition(), connector.place_reference(), connector.size());
    _arcs.push_back(arc);
    place->_arcs.push_back(arc);
    connector.transition()->insert_arc(arc);
    connector.place_reference() = place;
    return arc;
}

// ---- queuing (net lock held)

void petri_net::_queue(petri_transition* t) {
    // Does nothing for a transition that is already queued or not fully enabled, so callers may
    // offer one after checking a single arc.
    if (t->queued() || !t->enabled())
        return;
    // Drawn afresh at each queueing, so ties in space and time do not keep the same order. It must
    // be set before the insert because it is part of the sort key.
    _random = detail::park_miller(_random);
    t->_random = _random;
    t->_position = _ready.insert(t);
}

void petri_net::_unqueue(petri_transition* t) {
    if (!t->queued())
        return;
    _ready.erase(t->_position);
    t->_position = {};
}

void petri_net::_enqueue_receive_arcs(petri_place* p) {
    for (auto it = p->_arcs.begin(); it != p->_arcs.end(); ++it)
        if ((*it)->input() && p->receive_enabled((*it)->size()))
            _queue((*it)->transition());
}

void petri_net::_enqueue_send_arcs(petri_place* p) {
    for (auto it = p->_arcs.begin(); it != p->_arcs.end(); ++it)
        if ((*it)->output() && p->send_enabled((*it)->size()))
            _queue((*it)->transition());
}

// One input arc that can no longer be served is enough to disable a transition, so the others need
// no check.
void petri_net::_dequeue_receive_arcs(petri_place* p) {
    for (auto it = p->_arcs.begin(); it != p->_arcs.end(); ++it)
        if ((*it)->input() && !p->receive_enabled((*it)->size()))
            _unqueue((*it)->transition());
}

void petri_net::_dequeue_send_arcs(petri_place* p) {
    for (auto it = p->_arcs.begin(); it != p->_arcs.end(); ++it)
        if ((*it)->output() && !p->send_enabled((*it)->size()))
            _unqueue((*it)->transition());
}

void petri_net::_enqueue_initial_transitions() {
    for (auto i = _transitions.begin(); i != _transitions.end(); ++i) {
        // A transition without arcs would have nothing to limit it: it would be enabled again
        // after each firing, and the net could not run dry.
        BASIC_ASSURE((*i)->input_size() != 0 || (*i)->output_size() != 0);
        _queue(*i);
    }
}

// Reserves for each arc of t, then drops from _ready the transitions that competed for the same
// tokens or room and can no longer fire.
void petri_net::_dequeue_arcs(petri_transition* t) {
    for (auto it = t->_arcs.begin(); it != t->_arcs.end(); ++it) {
        petri_arc* arc = *it;
        if (arc->input()) {
            arc->place()->reserve_receive(arc->size());
            _dequeue_receive_arcs(arc->place());
        } else {
            arc->place()->reserve_send(arc->size());
            _dequeue_send_arcs(arc->place());
        }
    }
}

// Committing an input arc frees room, so transitions that send to that place are offered;
// committing an output arc adds tokens, so those that receive from it are.
void petri_net::_enqueue_arcs(petri_transition* t) {
    for (auto it = t->_arcs.begin(); it != t->_arcs.end(); ++it) {
        petri_arc* arc = *it;
        if (arc->input()) {
            arc->place()->commit_receive(arc->size());
            _enqueue_send_arcs(arc->place());
        } else {
            arc->place()->commit_send(arc->size());
            _enqueue_receive_arcs(arc->place());
        }
    }
}

void petri_net::_initiate_transition(petri_transition* t) {
    ++_firings;
    t->begin_fire();
    _dequeue_arcs(t);
}

// Everything up to the unlock is one step for the dispatcher, which must not see _firings at 0
// before the newly enabled transitions are queued. t itself is offered after end_fire, because a
// transition that is not reentrant is disabled until then.
void petri_net::_terminate_transition(petri_transition* t) {
    _lock.acquire();
    _enqueue_arcs(t);
    t->end_fire();
    --_firings;
    _queue(t);
    _lock.release();
    // The dispatcher and outside senders and receivers wait on the same condition, so all are
    // woken and each tests its own case.
    _condition.release_all();
}

// ---- running

void petri_net::release() {
    BASIC_ASSURE_STOPPED();
    _lock.acquire();
    _enqueue_initial_transitions();
    _lock.release();
    for (unsigned i = 0; i < _groups; ++i) {
        _thread_groups[i]->release();
        _thread_group_acquired[i] = false;
        --_thread_group_acquireds;
    }
    _lock.acquire();
    // Cleared before the dispatcher is scheduled; otherwise it could find nothing ready and a stop
    // already requested, and quit at once.
    _acquired = false;
    _lock.release();
    _queue_thread.schedule(_dispatcher);
    _queue_thread.release();
    _queue_thread_acquired = false;
}

// Requests the stop, then joins the groups and the queue thread in turn;
// false at the first one that has not finished (later calls go on from there).
template <class JoinGroup, class JoinThread>
bool petri_net::_stop(JoinGroup join_group, JoinThread join_thread) {
    // Fails on a net that is already fully stopped, so acquire must not be called again once a
    // join has succeeded.
    BASIC_ASSURE(!_queue_thread_acquired || _thread_group_acquireds != _groups);
    _lock.acquire();
    _acquired = true;
    _lock.release();
    _condition.release_all();
    // The groups come first; they are concluded by the dispatcher just before it returns, and then
    // its own thread is joined.
    for (unsigned i = 0; i < _groups; ++i) {
        if (_thread_group_acquired[i])
            continue;
        if (!join_group(*_thread_groups[i]))
            return false;
        _thread_group_acquired[i] = true;
        ++_thread_group_acquireds;
    }
    if (!_queue_thread_acquired) {
        if (!join_thread(_queue_thread))
            return false;
        _queue_thread_acquired = true;
    }
    return true;
}

void petri_net::acquire() {
    _stop(
        [](thread_group& g) {
            g.acquire();
            return true;
        },
        [](thread& t) {
            t.acquire();
            return true;
        });
}

// A false result does not withdraw the stop request: the net goes on winding down, and a later
// call resumes the joining.
bool petri_net::try_acquire() {
    return _stop([](thread_group& g) { return g.try_acquire(); }, [](thread& t) { return t.try_acquire(); });
}

// All joins share one absolute deadline, so their waiting times do not add up.
bool petri_net::timed_acquire(const time& deadline) {
    return _stop([&](thread_group& g) { return g.timed_acquire(deadline); }, [&](thread& t) { return t.timed_acquire(deadline); });
}

void petri_net::activate(petri_transition* t) {
    _lock.acquire();
    t->_activated = true;
    _queue(t);
    _lock.release();
    _condition.release_all();
}

// Firings already initiated still run to their end. No waiter is woken, since this makes nothing
// ready.
void petri_net::deactivate(petri_transition* t) {
    scoped_lock<semaphore> hold(_lock);
    t->_activated = false;
    _unqueue(t);
}

// ---- tokens from outside

bool petri_net::_send(petri_place* p, const any& a, bool wait) {
    _lock.acquire();
    while (!p->send_enabled(1)) {
        if (!wait) {
            _lock.release();
            return false;
        }
        _condition.wait(_lock);
    }
    // Reserve and commit happen under one hold of the net lock, so an outside token goes through
    // the same accounting as a firing's.
    p->reserve_send(1);
    {
        // Needed although the net lock is held, because running firings use the ring under the
        // place lock alone.
        scoped_lock<semaphore> hold(p->_lock);
        p->_send(a);
    }
    p->commit_send(1);
    _dequeue_send_arcs(p);
    _enqueue_receive_arcs(p);
    _lock.release();
    _condition.release_all();
    return true;
}

bool petri_net::_receive(petri_place* p, any& a, bool wait, bool take) {
    _lock.acquire();
    while (!p->receive_enabled(1)) {
        if (!wait) {
            _lock.release();
            return false;
        }
        _condition.wait(_lock);
    }
    // A peek copies the front token and changes no counts, so no transition has to be offered and
    // nobody woken.
    if (!take) {
        {
            scoped_lock<semaphore> hold(p->_lock);
            p->_peek(a);
        }
        _lock.release();
        return true;
    }
    p->reserve_receive(1);
    {
        scoped_lock<semaphore> hold(p->_lock);
        p->_receive(a);
    }
    p->commit_receive(1);
    _dequeue_receive_arcs(p);
    // The token's room is free only after the commit, so waiting senders are offered here and
    // outside ones woken below.
    _enqueue_send_arcs(p);
    _lock.release();
    _condition.release_all();
    return true;
}

void petri_net::send(petri_place* place, const any& a) {
    _send(place, a, true);
}

bool petri_net::try_send(petri_place* place, const any& a) {
    return _send(place, a, false);
}

void petri_net::receive(petri_place* place, any& a) {
    _receive(place, a, true, true);
}

bool petri_net::try_receive(petri_place* place, any& a) {
    return _receive(place, a, false, true);
}

void petri_net::peek(petri_place* place, any& a) {
    _receive(place, a, true, false);
}

bool petri_net::try_peek(petri_place* place, any& a) {
    return _receive(place, a, false, false);
}

} // namespace basic
