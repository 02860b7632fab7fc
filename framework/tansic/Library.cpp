#include "tansic/Library.h"

#include <atomic>

#include "tansic/Builtins.h"

namespace QEL {
namespace Tansic {

namespace {
std::atomic<int> gStarts(0);
}

void Library::initialize() {
    builtinTable();
    ++gStarts;
}

void Library::terminate() {
    int n = gStarts.load();
    while (n > 0 && !gStarts.compare_exchange_weak(n, n - 1)) {
    }
}

bool Library::isInitialized() {
    return gStarts.load() > 0;
}

} // namespace Tansic
} // namespace QEL
