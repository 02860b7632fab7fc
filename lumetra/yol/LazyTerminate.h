// Objects that take part in the start and stop of the base-library client:
// they hold what they obtained from YOL and give it back (terminate) or drop
// it (forget) when YOL goes away.
#pragma once

namespace YOL_T_NMT {

class double_linked_list_element;

struct double_linked_list {
    double_linked_list_element* first = nullptr;
    int count = 0;
};

class double_linked_list_element {
public:
    // Links the element at the head of `list`.
    explicit double_linked_list_element(double_linked_list& list);
    virtual ~double_linked_list_element();
    double_linked_list_element(const double_linked_list_element&) = delete;
    double_linked_list_element& operator=(const double_linked_list_element&) = delete;

    double_linked_list_element* next() const { return next_; }

private:
    double_linked_list_element* next_ = nullptr;
    double_linked_list_element* previous_ = nullptr;
    double_linked_list* list_;
};

class LazyTerminate : public double_linked_list_element {
public:
    explicit LazyTerminate(double_linked_list& list)
        : double_linked_list_element(list) {}
    ~LazyTerminate() override = default;

    virtual bool purge() = 0; // true on success
    virtual void terminate() = 0; // release everything obtained from YOL
    virtual void forget() = 0; // drop everything without calling YOL
};

// Objects linked at static initialisation; purged at client start, terminated at stop.
double_linked_list& RegisteredObjects();
// Objects purged when YOL's cache asks (and at client stop).
double_linked_list& PurgeableObjects();

} // namespace YOL_T_NMT
