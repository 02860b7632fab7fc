// A plain record of three fields.
#pragma once

namespace basic {

template <class T1, class T2, class T3>
struct triple {
    T1 first;
    T2 second;
    T3 third;
};

} // namespace basic
