// The OpenGL drawing window of the widgets: a canvas of the toolkit (GLX on
// X11) that owns one rendering context (optionally sharing objects with
// another), makes it current, swaps buffers and sets the GL colour from a
// colour name. Until the window is shown on screen the context is current on
// a 1x1 pbuffer of the same configuration, so libraries can start on it.
#pragma once

// the GL dispatch header comes before the toolkit's GL headers
#include <epoxy/gl.h>
#include <wx/glcanvas.h>
#include <vector>
#include <wx/app.h>
#include <wx/palette.h>

#include "utilities/wxqelwidgets/GLAttributes.h"

class wxQELGLCanvas;

// An application class that can test whether the display offers a
// configuration for an attribute list.
class wxQELGLApp : public wxApp {
public:
    wxQELGLApp() = default;
    // False, with the error "Failed to initialize OpenGL", when none matches.
    // (static: it needs no application state, so it can be asked before or
    // without this application object)
    static bool InitGLVisual(int* attribList);

private:
    wxDECLARE_DYNAMIC_CLASS(wxQELGLApp);
};

class wxQELGLContext : public wxObject {
public:
    wxQELGLContext(bool flag, wxQELGLCanvas* canvas, const wxPalette& palette);
    wxQELGLContext(bool flag, wxQELGLCanvas* canvas, const wxPalette& palette, const wxQELGLContext* other);
    ~wxQELGLContext() override;

    // Current on the window when it is shown, else on the pbuffer; false
    // without a rendering context.
    bool SetCurrent();
    void SwapBuffers();
    void SetColour(const char* colour);
    // The native rendering context (a GLXContext); null when none could be made.
    void* GetRenderingContext() const { return context_; }
    // False when sharing with the other context was asked for and refused.
    bool IsShared() const { return shared_; }

private:
    void create(const wxQELGLContext* other);

    void* context_ = nullptr;
    unsigned long pbuffer_ = 0;
    void* display_ = nullptr;
    wxQELGLCanvas* canvas_;
    bool shared_ = false;
};

namespace wxQELGL {
// The request and the toolkit attributes, made before the toolkit's canvas
// base is built from them.
struct Attributes {
    explicit Attributes(const int* attribList);
    GLAttributes::PixelFormatRequest request;
    bool supported;
    std::vector<int> canvas;
};
} // namespace wxQELGL

// The toolkit's canvas needs a parent window: every canvas has one.
class wxQELGLCanvas : private wxQELGL::Attributes, public wxGLCanvas {
public:
    explicit wxQELGLCanvas(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "GLCanvas",
                           int* attribList = nullptr, const wxPalette& palette = wxNullPalette);
    wxQELGLCanvas(wxWindow* parent, const wxQELGLContext* shared, wxWindowID id = wxID_ANY,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxString& name = "GLCanvas", int* attribList = nullptr,
                  const wxPalette& palette = wxNullPalette);
    wxQELGLCanvas(wxWindow* parent, const wxQELGLCanvas* shared, wxWindowID id = wxID_ANY,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxString& name = "GLCanvas", int* attribList = nullptr,
                  const wxPalette& palette = wxNullPalette);
    ~wxQELGLCanvas() override;

    // Makes the rendering context current on the calling thread (no effect without one).
    void SetCurrent();
    void wxQELSwapBuffers();
    void SetColour(const char* colour);
    wxQELGLContext* GetContext() const { return context_; }
    const wxPalette* GetPalette() const { return &palette_; }
    // The pixel-format request the canvas was built with.
    const GLAttributes::PixelFormatRequest& Request() const { return request; }

    void OnSize(wxSizeEvent& event);

private:
    void build(const wxQELGLContext* shared);

    wxQELGLContext* context_ = nullptr;
    wxPalette palette_;

    wxDECLARE_EVENT_TABLE();
};
