#include "utilities/wxqelwidgets/XErrorTrap.h"

#include <mutex>

namespace {

// Xlib has one error handler per process and hands it no context, so the
// trapped code lives here; traps take the lock for their whole life, so one
// trap at a time owns both.
std::mutex gTrapMutex;
int gTrapped = 0;

int keep(Display*, XErrorEvent* e) {
    if (gTrapped == 0) gTrapped = e->error_code;
    return 0;
}

} // namespace

XErrorTrap::XErrorTrap(Display* display)
    : display_(display) {
    gTrapMutex.lock();
    XSync(display_, False); // earlier errors belong to the earlier handler
    gTrapped = 0;
    previous_ = XSetErrorHandler(&keep);
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    gTrapped = 0;
    gTrapMutex.unlock();
}

int XErrorTrap::Sync() {
    XSync(display_, False);
    const int code = gTrapped;
    gTrapped = 0;
    return code;
}
