#include "applications/vantor_toolkit/DisplayInput.h"

// before the X headers, whose macros (None, Bool...) the toolkit's headers do not expect
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>

namespace {

struct Seen {
    const int inputOpcode;
    const Atom protocols, deleteWindow;
    DisplayInputLook::Queued queued;

    // Sees every queued event and takes none.
    static Bool see(Display*, XEvent* e, XPointer self) {
        auto* seen = reinterpret_cast<Seen*>(self);
        // keys come through the input extension (XI2) or as core events
        if (e->type == KeyPress || (e->type == GenericEvent && e->xcookie.extension == seen->inputOpcode &&
                                    e->xcookie.evtype == XI_KeyPress))
            ++seen->queued.keyPresses;
        if (e->type == ClientMessage && e->xclient.message_type == seen->protocols &&
            Atom(e->xclient.data.l[0]) == seen->deleteWindow)
            seen->queued.closeRequest = true;
        return False;
    }
};

} // namespace

DisplayInputLook::DisplayInputLook()
    : display_(wxGetX11Display()) {
    auto* d = static_cast<Display*>(display_);
    if (!d) return;
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &inputOpcode_, &event, &error)) inputOpcode_ = -1;
    protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    deleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
}

DisplayInputLook::Queued DisplayInputLook::Look(bool roundTrip) const {
    auto* d = static_cast<Display*>(display_);
    if (!d) return {};
    if (roundTrip) XSync(d, False);
    Seen seen{inputOpcode_, protocols_, deleteWindow_, {}};
    XEvent none;
    // reads what has arrived on the connection, then looks at every event queued
    XCheckIfEvent(d, &none, &Seen::see, reinterpret_cast<XPointer>(&seen));
    return seen.queued;
}

void FlushDisplay() {
    if (auto* d = static_cast<Display*>(wxGetX11Display())) XFlush(d);
}
