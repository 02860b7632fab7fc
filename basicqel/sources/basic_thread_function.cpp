/*
 * Gives thread_function an empty default run and a defaulted destructor.
 */
#include "basic_thread_function.hpp"

namespace basic {

thread_function::~thread_function() = default;

void thread_function::operator()() {}

} // namespace basic
