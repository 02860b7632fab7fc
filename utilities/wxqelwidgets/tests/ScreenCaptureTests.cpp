// Screen capture: what an OpenGL window drew and what an ordinary window
// shows, and a window of another program over the area.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "GuiSupport.h"
#include "utilities/wxqelwidgets/XErrorTrap.h"
#include "utilities/wxqelwidgets/wxQELGLCanvas.h"

using namespace guitest;

namespace {

const wxColour kDrawn(200, 40, 120); // what the OpenGL window clears to
const wxColour kPanel(30, 180, 60);

bool near(const wxImage& image, int x, int y, const wxColour& c) {
    return std::abs(image.GetRed(x, y) - c.Red()) <= 2 && std::abs(image.GetGreen(x, y) - c.Green()) <= 2 &&
           std::abs(image.GetBlue(x, y) - c.Blue()) <= 2;
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas = new wxQELGLCanvas(frame.frame);
        canvas->SetMinSize(wxSize(300, 200));
        canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(canvas);
            canvas->SetCurrent();
            glClearColor(kDrawn.Red() / 255.0f, kDrawn.Green() / 255.0f, kDrawn.Blue() / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            canvas->wxQELSwapBuffers();
            ++framesDrawn;
        });
        panel = new wxPanel(frame.frame);
        panel->SetBackgroundColour(kPanel);
        panel->SetMinSize(wxSize(300, 100));
        panel->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            ++panelPaints;
            event.Skip();
        });
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(canvas, 0, wxEXPAND);
        sizer->Add(panel, 0, wxEXPAND);
        frame.frame->SetSizerAndFit(sizer);
        frame.frame->Show();
        Pump();
    }

    wxRect screenRect(wxWindow* w) const { return wxRect(w->GetScreenPosition(), w->GetClientSize()); }

    // The screen's pixels of `area` (as CaptureWhenInView) once the canvas's
    // own frame is the last thing drawn there. Until the canvas has drawn,
    // and again where another client's window (tests run side by side on one
    // display) has just uncovered it, the area shows the server's background:
    // a shot that a new frame of the canvas (or a new paint of the panel)
    // follows may predate it, and is taken again. Frames are counted after
    // the swap; no time is waited on.
    wxImage shotOfDrawnCanvas(wxWindow* window, const wxRect& area) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const wxImage shot = CaptureWhenInView(window, area);
            const int drawnAtShot = framesDrawn, panelAtShot = panelPaints;
            // the exposures the server sent up to the read are handled now
            XSync(static_cast<Display*>(wxGetDisplay()), False);
            Pump();
            if (!shot.IsOk() || (drawnAtShot > 0 && framesDrawn == drawnAtShot && panelPaints == panelAtShot))
                return shot;
        }
        return wxImage();
    }

    TestFrame frame{wxSize(320, 340)};
    wxQELGLCanvas* canvas = nullptr;
    wxPanel* panel = nullptr;
    int framesDrawn = 0; // frames the canvas has swapped onto the screen
    int panelPaints = 0;
};

TEST_F(ScreenCaptureTest, ReadsWhatTheOpenGLWindowAndThePanelShow) {
    const wxRect area = screenRect(frame.frame).Union(screenRect(canvas)).Union(screenRect(panel));
    const wxImage shot = shotOfDrawnCanvas(frame.frame, area);
    ASSERT_TRUE(shot.IsOk());
    ASSERT_EQ(shot.GetSize(), area.GetSize());
    const wxPoint c = screenRect(canvas).GetPosition() - area.GetPosition();
    const wxPoint p = screenRect(panel).GetPosition() - area.GetPosition();
    EXPECT_TRUE(near(shot, c.x + 150, c.y + 100, kDrawn));
    EXPECT_TRUE(near(shot, c.x + 5, c.y + 5, kDrawn));
    EXPECT_TRUE(near(shot, p.x + 150, p.y + 50, kPanel));
}

// A window of another client over the area is reported, not read; once it
// goes and the program draws again, the drawing is read.
TEST_F(ScreenCaptureTest, AnotherClientsWindowOverTheAreaIsReported) {
    const wxRect area = screenRect(canvas);
    ASSERT_TRUE(CaptureWhenInView(canvas, area).IsOk());

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(other, DefaultScreen(other));
    const Window cover =
        XCreateWindow(other, DefaultRootWindow(other), area.x + 20, area.y + 20, 50, 50, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(other, cover);
    XSync(other, False);
    wxImage image;
    EXPECT_EQ(CaptureScreenArea(area, image), ScreenCaptureResult::Covered);
    // beside it the area is read (a window of a test running beside this one
    // may lie there for a while)
    ScreenCaptureResult beside = ScreenCaptureResult::Covered;
    for (int attempt = 0; attempt < 100 && beside == ScreenCaptureResult::Covered; ++attempt) {
        if (attempt > 0) wxMilliSleep(100);
        beside = CaptureScreenArea(wxRect(area.x + 80, area.y + 80, 20, 20), image);
    }
    EXPECT_EQ(beside, ScreenCaptureResult::Captured);

    XDestroyWindow(other, cover);
    XCloseDisplay(other);
    const wxImage shot = shotOfDrawnCanvas(canvas, area);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_TRUE(near(shot, 45, 45, kDrawn)) << "where the other window was";
}

// The top-level X window of this process that holds `area`.
Window ownTopLevel(Display* display, const wxRect& area) {
    Window rootReturn = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data);
        const bool ours = data != nullptr && n == 1 && *reinterpret_cast<long*>(data) == long(::getpid());
        if (data != nullptr) XFree(data);
        if (ours && wxRect(a.x, a.y, a.width, a.height).Contains(area)) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

// A reparenting window manager puts the program's window into a frame of its
// own, which names no process: the capture finds the client in the frame.
TEST_F(ScreenCaptureTest, WindowInsideAWindowManagersFrameIsOurs) {
    const wxRect area = screenRect(canvas);
    ASSERT_TRUE(CaptureWhenInView(canvas, area).IsOk());
    Display* wm = XOpenDisplay(nullptr);
    ASSERT_NE(wm, nullptr);
    const Window client = ownTopLevel(wm, area);
    ASSERT_NE(client, 0u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(wm, client, &a));
    // the frame lies where the client was, a border wider; the client keeps its place
    XSetWindowAttributes attributes;
    attributes.background_pixel = WhitePixel(wm, DefaultScreen(wm));
    const Window frameWindow = XCreateWindow(wm, DefaultRootWindow(wm), a.x, a.y, unsigned(a.width + 8),
                                             unsigned(a.height + 8), 0, CopyFromParent, InputOutput, CopyFromParent,
                                             CWBackPixel, &attributes);
    XMapRaised(wm, frameWindow);
    XAddToSaveSet(wm, client); // back to the root if this connection goes first
    XReparentWindow(wm, client, frameWindow, 0, 0);
    const Atom wmState = XInternAtom(wm, "WM_STATE", False);
    const long state[2] = {1 /* normal */, 0};
    XChangeProperty(wm, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state),
                    2);
    XSync(wm, False);
    Pump();

    const wxImage shot = shotOfDrawnCanvas(canvas, area);
    EXPECT_TRUE(shot.IsOk()) << "the frame around the program's own window counted as another program's";
    if (shot.IsOk()) {
        EXPECT_TRUE(near(shot, 150, 100, kDrawn));
    }

    XReparentWindow(wm, client, DefaultRootWindow(wm), a.x, a.y);
    XDestroyWindow(wm, frameWindow);
    XSync(wm, False);
    XCloseDisplay(wm);
    Pump();
}

// The trap keeps the errors of its own connection only; another
// connection's go on to the handler it replaced.
TEST(XErrorTrapTest, KeepsOnlyItsOwnConnectionsErrors) {
    static int othersSeen = 0;
    othersSeen = 0;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        ++othersSeen;
        return 0;
    });
    Display* mine = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);
    const Window missing = 0x1fffffe; // no such window
    {
        XErrorTrap trap(mine);
        XMapWindow(other, missing);
        XSync(other, False);
        EXPECT_EQ(trap.Sync(), 0) << "another connection's error was kept";
        EXPECT_EQ(othersSeen, 1);
        XMapWindow(mine, missing);
        EXPECT_EQ(trap.Sync(), BadWindow);
        EXPECT_EQ(othersSeen, 1);
    }
    XCloseDisplay(other);
    XCloseDisplay(mine);
    XSetErrorHandler(previous);
}

TEST(ScreenCapture, AreasOffTheScreenFail) {
    wxImage image;
    EXPECT_EQ(CaptureScreenArea(wxRect(-5, 0, 10, 10), image), ScreenCaptureResult::Failed);
    EXPECT_EQ(CaptureScreenArea(wxRect(0, 0, 0, 10), image), ScreenCaptureResult::Failed);
    const wxSize screen = wxGetDisplaySize();
    EXPECT_EQ(CaptureScreenArea(wxRect(screen.x - 5, 0, 10, 10), image), ScreenCaptureResult::Failed);
}

} // namespace
