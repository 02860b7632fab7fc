#pragma once
#include <boost/shared_ptr.hpp>

#include "qel_core/Exceptions.h"

namespace QEL {

// Deleter through which the owner of an image can take it back from the
// framework: once released, the last reference going deletes nothing.
template <class T>
struct ReleasableDeleter {
    bool released = false;
    void operator()(T* p) const {
        if (!released) delete p;
    }
};

namespace Dravel {

// Shared pointer held by connectors, sources and sinks, with the release
// operation through which a host takes its image back.
template <class T>
class ConstDataPointer : public boost::shared_ptr<T> {
public:
    ConstDataPointer() = default;
    ConstDataPointer(const boost::shared_ptr<T>& p)
        : boost::shared_ptr<T>(p) {}
    ConstDataPointer(boost::shared_ptr<T>&& p)
        : boost::shared_ptr<T>(std::move(p)) {}
    template <class D>
    ConstDataPointer(T* p, D d)
        : boost::shared_ptr<T>(p, d) {}

    // Hands the image back: on success the holder is empty and the image is no
    // longer deleted by the framework. An image still shared with other holders
    // cannot be handed back: the call reports false and changes nothing, so
    // the other holders neither dangle nor leak it.
    bool release() {
        if (!this->get()) return true;
        ReleasableDeleter<T>* deleter = boost::get_deleter<ReleasableDeleter<T>>(*this);
        QEL_ENFORCE(deleter != NULL);
        if (this->use_count() != 1) return false;
        deleter->released = true;
        this->reset();
        return true;
    }
};

// Holds `p` with a releasable deleter that is not released.
template <class T>
ConstDataPointer<T> makeReleasable(T* p) {
    return ConstDataPointer<T>(p, ReleasableDeleter<T>());
}

} // namespace Dravel
} // namespace QEL
