/*
 * Defines the virtual destructor of the listener interface out of line.
 */
#include "pellor/VideoMemory.h"

namespace QEL::VideoMemory {

VideoMemoryListener::~VideoMemoryListener() = default;

} // namespace QEL::VideoMemory
