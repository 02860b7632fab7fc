#include "lumetra/yol/LazyTerminate.h"

namespace YOL_T_NMT {

namespace {
// Constant-initialised, so objects of other units can link themselves during
// static initialisation in any order.
constinit double_linked_list gRegistered;
constinit double_linked_list gPurgeable;
} // namespace

double_linked_list& RegisteredObjects() {
    return gRegistered;
}
double_linked_list& PurgeableObjects() {
    return gPurgeable;
}

double_linked_list_element::double_linked_list_element(double_linked_list& list)
    : list_(&list) {
    next_ = list.first;
    if (next_)
        next_->previous_ = this;
    list.first = this;
    ++list.count;
}

double_linked_list_element::~double_linked_list_element() {
    if (previous_)
        previous_->next_ = next_;
    else
        list_->first = next_;
    if (next_)
        next_->previous_ = previous_;
    --list_->count;
}

} // namespace YOL_T_NMT
