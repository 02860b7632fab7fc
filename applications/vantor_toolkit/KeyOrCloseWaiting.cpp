// The look into the display connection's queue behind KeyOrCloseWaiting.
#include "applications/vantor_toolkit/FrameWait.h"

// before the X headers, whose macros (None, Bool...) the toolkit's headers do not expect
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>

namespace {

struct Look {
    int inputOpcode = -1;
    Atom protocols = 0, deleteWindow = 0;
    bool found = false;

    // Sees every queued event and takes none.
    static Bool see(Display*, XEvent* e, XPointer self) {
        auto* look = reinterpret_cast<Look*>(self);
        // keys come through the input extension (XI2) or as core events
        if (e->type == KeyPress || (e->type == GenericEvent && e->xcookie.extension == look->inputOpcode &&
                                    e->xcookie.evtype == XI_KeyPress))
            look->found = true;
        if (e->type == ClientMessage && e->xclient.message_type == look->protocols &&
            Atom(e->xclient.data.l[0]) == look->deleteWindow)
            look->found = true;
        return False;
    }
};

} // namespace

bool KeyOrCloseWaiting() {
    auto* d = static_cast<Display*>(wxGetX11Display());
    if (!d) return false;
    // A round trip: the server has then done what the program sent (the
    // last frame's drawing) and sent what it took in before, such as a key
    // pressed while it drew.
    XSync(d, False);
    Look look;
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &look.inputOpcode, &event, &error)) look.inputOpcode = -1;
    look.protocols = XInternAtom(d, "WM_PROTOCOLS", True);
    look.deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", True);
    XEvent none;
    XCheckIfEvent(d, &none, &Look::see, reinterpret_cast<XPointer>(&look));
    return look.found;
}
