// Keeps the X errors of the calls made while it lives, instead of letting the
// toolkit's handler end the program: a refused context share, or a window of
// another program that went away while it was being looked at. Only the
// errors of its own connection are kept; those of others go on to the handler
// it replaced.
#pragma once

#include <X11/Xlib.h>

class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to answer what was sent, then gives the code of
    // the first error since the last call (0 for none) and forgets it.
    int Sync();

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};
