#pragma once
// Counts what this process asks of the heap: the largest single request and
// the peak of the bytes held at once. Every allocation goes through it
// (malloc and its kin in the plain build, the sanitizer's allocator hooks in
// the sanitizer builds), whoever makes it: the loader, OpenEXR, zlib. It is
// linked only into the test executable that measures with it.
#include <cstddef>

namespace qelpng_test {

struct AllocationFigures {
    std::size_t largest = 0; // bytes of the largest single request, granted or not
    std::size_t peak = 0;    // bytes held at once beyond those held at the start
};

// Starts counting afresh (in a child process, so that nothing else runs).
// Blocks held before and freed since lower the start's figure a little.
void startCountingAllocations();
AllocationFigures countedAllocations();
// How this build counts, for the test's log.
const char* allocationCountingMethod();

// Fills every block malloc and its kin hand out from now on with `byte`
// (0 to 255), as if it were what the memory held before; -1 stops it.
// calloc's blocks stay zero. The address sanitizer's build fills blocks up
// to 124 KiB; larger ones are fresh mappings there, zero. Two loads of one file under two fills give the
// same bytes unless some byte of a fresh block reaches the result unwritten.
void fillNewAllocations(int byte);
// False where fresh blocks cannot be filled without harm (the thread
// sanitizer's build): there fillNewAllocations changes nothing.
bool allocationsFilled();

} // namespace qelpng_test
