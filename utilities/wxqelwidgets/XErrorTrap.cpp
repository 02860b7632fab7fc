#include "utilities/wxqelwidgets/XErrorTrap.h"

#include <mutex>

namespace {

// Xlib has one error handler per process and hands it no context, so the
// trapped connection, its first error and the handler it replaced live here;
// traps take the lock for their whole life, so one trap at a time owns them.
std::mutex gTrapMutex;
Display* gTrapDisplay = nullptr;
int gTrapped = 0;
int (*gPrevious)(Display*, XErrorEvent*) = nullptr;

// Errors of other connections (another thread's, another library's) are not
// the trap's: they go on to the handler that was there before.
int keep(Display* display, XErrorEvent* e) {
    if (display != gTrapDisplay) return gPrevious != nullptr ? gPrevious(display, e) : 0;
    if (gTrapped == 0) gTrapped = e->error_code;
    return 0;
}

} // namespace

XErrorTrap::XErrorTrap(Display* display)
    : display_(display) {
    gTrapMutex.lock();
    XSync(display_, False); // earlier errors belong to the earlier handler
    gTrapped = 0;
    gTrapDisplay = display_;
    previous_ = XSetErrorHandler(&keep);
    gPrevious = previous_;
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    gTrapped = 0;
    gTrapDisplay = nullptr;
    gPrevious = nullptr;
    gTrapMutex.unlock();
}

int XErrorTrap::Sync() {
    XSync(display_, False);
    const int code = gTrapped;
    gTrapped = 0;
    return code;
}
