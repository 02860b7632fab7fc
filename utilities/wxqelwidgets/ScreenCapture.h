#pragma once
#include <functional>

#include <wx/gdicmn.h>
#include <wx/image.h>

class wxWindow;

// What the screen shows of an area, read from the X server's own frame
// buffer. wxScreenDC is not used: after a window had been covered and shown
// again, its copy of an OpenGL window came back as the toolkit's background
// while the screen showed the drawing.
enum class ScreenCaptureResult {
    Captured,
    Covered, // another program's window lies over part of the area
    Failed // no X display, or the area is off the screen
};

// Reads `area` (screen coordinates) as the screen shows it. The check that no
// other program's window lies over the area and the read happen under one
// server grab, so they agree. Windows of this process may lie over one
// another: that is what the user sees of the program.
ScreenCaptureResult CaptureScreenArea(const wxRect& area, wxImage& image);

// The same, while another program's window lies over the area: raises the
// top-level window of `window`, has it drawn (`redraw`) and reads again, for
// up to `attempts` tries 100 ms apart.
ScreenCaptureResult CaptureWhenInView(wxWindow* window, const wxRect& area, int attempts,
                                      const std::function<void()>& redraw, wxImage& image);
