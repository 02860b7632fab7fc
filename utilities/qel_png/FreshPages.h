#pragma once
// Memory a decoder is about to fill whole: its pages are made present in
// one call instead of one fault each as the decoder reaches them (a fault
// costs more than the page's bytes take to write). Contents are left as
// they are; a kernel that cannot do it leaves the pages to their faults.
#include <cstddef>

namespace QEL {

void makePagesPresent(void* at, std::size_t bytes);

} // namespace QEL
