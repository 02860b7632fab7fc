#include "utilities/wxqelwidgets/ScreenCapture.h"

#include <unistd.h>
#include <vector>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "utilities/wxqelwidgets/XErrorTrap.h"

namespace {

// The process that made a top-level window, as its toolkit records it.
long windowPid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<const long*>(data);
    if (data != nullptr) XFree(data);
    return pid;
}

// The window a window manager's frame holds (WM_STATE marks client windows),
// searched breadth first as such frames are shallow; the window itself when
// it is a client or holds none.
Window clientOf(Display* display, Window window, Atom wmState) {
    std::vector<Window> level{window};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool marked = XGetWindowProperty(display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                                   &count, &after, &data) == Success &&
                                type != None;
            if (data != nullptr) XFree(data);
            if (marked) return w;
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(display, w, &rootReturn, &parent, &children, &n) && children != nullptr) {
                next.insert(next.end(), children, children + n);
                XFree(children);
            }
        }
        level.swap(next);
    }
    return window;
}

// The process of a top-level window: its own record, or under a reparenting
// window manager (whose frames carry none) that of the client it frames.
long topLevelPid(Display* display, Window window, Atom pidAtom, Atom wmState) {
    const long pid = windowPid(display, window, pidAtom);
    if (pid != -1) return pid;
    const Window client = clientOf(display, window, wmState);
    return client == window ? -1 : windowPid(display, client, pidAtom);
}

wxRect outline(const XWindowAttributes& a) {
    return wxRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
}

// True when a window of another process, drawn and stacked above the topmost
// window of ours that holds the whole area, covers part of it.
bool coveredByOthers(Display* display, Window root, const wxRect& area) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return true;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const long self = long(getpid());
    bool covered = false;
    // children run from the bottom of the stack to the top
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        if (a.map_state != IsViewable || a.c_class == InputOnly || !outline(a).Intersects(area)) continue;
        if (topLevelPid(display, children[i], pidAtom, wmState) != self)
            covered = true;
        else if (outline(a).Contains(area))
            covered = false; // ours, drawn over whatever lay below
    }
    if (children != nullptr) XFree(children);
    return covered;
}

// One colour channel of the visual's pixels, scaled to 0..255; the shift is
// found once, not per pixel.
class Channel {
public:
    explicit Channel(unsigned long mask)
        : mask_(mask) {
        if (mask_ == 0) return;
        while (((mask_ >> shift_) & 1UL) == 0) ++shift_;
        max_ = mask_ >> shift_;
    }
    unsigned char operator()(unsigned long pixel) const {
        return static_cast<unsigned char>(((pixel & mask_) >> shift_) * 255UL / max_);
    }

private:
    unsigned long mask_;
    int shift_ = 0;
    unsigned long max_ = 1; // a missing channel reads 0
};

} // namespace

ScreenCaptureResult CaptureScreenArea(const wxRect& area, wxImage& image) {
    auto* display = static_cast<Display*>(wxGetDisplay());
    if (display == nullptr) return ScreenCaptureResult::Failed;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes rootAttributes;
    if (!XGetWindowAttributes(display, root, &rootAttributes)) return ScreenCaptureResult::Failed;
    const wxRect screen(0, 0, rootAttributes.width, rootAttributes.height);
    if (area.IsEmpty() || !screen.Contains(area)) return ScreenCaptureResult::Failed;

    ScreenCaptureResult result = ScreenCaptureResult::Covered;
    XImage* pixels = nullptr;
    {
        // a window can still go while it is looked at (its program ended):
        // its calls fail and it is passed over
        XErrorTrap trap(display);
        XGrabServer(display);
        if (!coveredByOthers(display, root, area)) {
            pixels = XGetImage(display, root, area.x, area.y, unsigned(area.width), unsigned(area.height),
                               AllPlanes, ZPixmap);
            result = pixels ? ScreenCaptureResult::Captured : ScreenCaptureResult::Failed;
        }
        XUngrabServer(display);
    }
    if (pixels == nullptr) return result;

    image.Create(area.width, area.height, false);
    unsigned char* out = image.GetData();
    const Visual* visual = rootAttributes.visual;
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long p = XGetPixel(pixels, x, y);
            *out++ = red(p);
            *out++ = green(p);
            *out++ = blue(p);
        }
    XDestroyImage(pixels);
    return ScreenCaptureResult::Captured;
}

ScreenCaptureResult CaptureWhenInView(wxWindow* window, const wxRect& area, int attempts,
                                      const std::function<void()>& redraw, wxImage& image) {
    ScreenCaptureResult result = ScreenCaptureResult::Covered;
    for (int attempt = 0; attempt < attempts && result == ScreenCaptureResult::Covered; ++attempt) {
        if (attempt > 0) wxMilliSleep(100);
        wxGetTopLevelParent(window)->Raise();
        redraw();
        result = CaptureScreenArea(area, image);
    }
    return result;
}
