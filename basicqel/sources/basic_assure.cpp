/*
 * Reports a failed assertion on stderr, flushing first because abort need not flush open streams.
 */
#include "basic_config.hpp"

#include <cstdio>
#include <cstdlib>

namespace basic {

void assure_failed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "basic::assure_failed(%s, %s, %d)\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace basic
