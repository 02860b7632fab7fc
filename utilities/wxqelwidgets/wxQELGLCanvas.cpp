#include "utilities/wxqelwidgets/wxQELGLCanvas.h"

#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/utils.h>
#include <X11/Xlib.h>

#include "utilities/wxqelwidgets/XErrorTrap.h"

wxBEGIN_EVENT_TABLE(wxQELGLCanvas, wxGLCanvas)
    EVT_SIZE(wxQELGLCanvas::OnSize)
wxEND_EVENT_TABLE()

namespace {

Display* xDisplay() {
    return static_cast<Display*>(wxGetDisplay());
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(wxQELGLApp, wxApp);

bool wxQELGLApp::InitGLVisual(int* attribList) {
    const GLAttributes::PixelFormatRequest request =
        GLAttributes::ApplyAttributeList(GLAttributes::DisplayTestDefaults(), attribList);
    const std::vector<int> attributes = GLAttributes::ToCanvasAttributes(request);
    if (request.iPixelType == GLAttributes::PFD_TYPE_RGBA && wxGLCanvas::IsDisplaySupported(attributes.data()))
        return true;
    wxLogError(_("Failed to initialize OpenGL"));
    return false;
}

wxQELGLContext::wxQELGLContext(bool, wxQELGLCanvas* canvas, const wxPalette&)
    : canvas_(canvas) {
    create(nullptr);
}

wxQELGLContext::wxQELGLContext(bool, wxQELGLCanvas* canvas, const wxPalette&, const wxQELGLContext* other)
    : canvas_(canvas) {
    create(other);
}

void wxQELGLContext::create(const wxQELGLContext* other) {
    Display* display = xDisplay();
    GLXFBConfig* configs = canvas_ ? canvas_->GetGLXFBConfig() : nullptr;
    if (display == nullptr || configs == nullptr)
        return;
    display_ = display;
    if (other != nullptr && other->context_ == nullptr) {
        // sharing was asked for with a context that does not exist: say so,
        // rather than show a view whose textures stay black
        wxLogError("The OpenGL context cannot share objects: the other context has no rendering context.");
    }
    GLXContext share = other ? static_cast<GLXContext>(other->context_) : nullptr;
    GLXContext context = nullptr;
    {
        XErrorTrap trap(display);
        context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, share, True);
        if (trap.Sync() != 0 && context != nullptr) {
            glXDestroyContext(display, context);
            context = nullptr;
        }
        if (context == nullptr && share != nullptr) {
            wxLogError("The OpenGL context cannot share objects with the given context.");
            context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
            share = nullptr;
        }
        const int unshared = trap.Sync();
        int pbufferType = 0;
        glXGetFBConfigAttrib(display, configs[0], GLX_DRAWABLE_TYPE, &pbufferType);
        if (context != nullptr && (pbufferType & GLX_PBUFFER_BIT)) {
            const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
            pbuffer_ = glXCreatePbuffer(display, configs[0], size);
            if (trap.Sync() != 0 || unshared != 0)
                pbuffer_ = 0;
        }
    }
    context_ = context;
    shared_ = context_ != nullptr && share != nullptr;
    if (context_ != nullptr)
        SetCurrent();
}

wxQELGLContext::~wxQELGLContext() {
    Display* display = static_cast<Display*>(display_);
    if (context_ != nullptr) {
        if (glXGetCurrentContext() == static_cast<GLXContext>(context_))
            glXMakeContextCurrent(display, None, None, nullptr);
        glXDestroyContext(display, static_cast<GLXContext>(context_));
    }
    if (pbuffer_ != 0)
        glXDestroyPbuffer(display, pbuffer_);
}

bool wxQELGLContext::SetCurrent() {
    if (context_ == nullptr)
        return false;
    Display* display = static_cast<Display*>(display_);
    // X cannot make a context current on a window that is not on screen
    const unsigned long window = canvas_->IsShownOnScreen() ? canvas_->GetXWindow() : 0;
    const GLXDrawable drawable = window != 0 ? window : pbuffer_;
    if (drawable == 0)
        return false;
    return glXMakeContextCurrent(display, drawable, drawable, static_cast<GLXContext>(context_)) == True;
}

void wxQELGLContext::SwapBuffers() {
    if (context_ == nullptr || !SetCurrent())
        return;
    const unsigned long window = canvas_->IsShownOnScreen() ? canvas_->GetXWindow() : 0;
    if (window != 0)
        glXSwapBuffers(static_cast<Display*>(display_), window);
}

void wxQELGLContext::SetColour(const char* colour) {
    // without a context of its own the canvas touches no other context
    if (!SetCurrent())
        return;
    const wxColour c = wxTheColourDatabase->Find(colour ? colour : "");
    if (c.IsOk())
        glColor3f(c.Red() / 256.0f, c.Green() / 256.0f, c.Blue() / 256.0f);
}

wxQELGL::Attributes::Attributes(const int* attribList)
    : request(GLAttributes::ApplyAttributeList(GLAttributes::CanvasDefaults(), attribList)) {
    canvas = GLAttributes::ToCanvasAttributes(request);
    // GLX through the toolkit makes RGBA contexts only
    supported = request.iPixelType == GLAttributes::PFD_TYPE_RGBA && wxGLCanvas::IsDisplaySupported(canvas.data());
    // no configuration matches: a window without a rendering context
    if (!supported)
        canvas = GLAttributes::ToCanvasAttributes(GLAttributes::CanvasDefaults());
}

wxQELGLCanvas::wxQELGLCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                             const wxString& name, int* attribList, const wxPalette& palette)
    : wxQELGL::Attributes(attribList), wxGLCanvas(parent, id, canvas.data(), pos, size, style, name, palette),
      palette_(palette) {
    build(nullptr);
}

wxQELGLCanvas::wxQELGLCanvas(wxWindow* parent, const wxQELGLContext* shared, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style, const wxString& name, int* attribList,
                             const wxPalette& palette)
    : wxQELGL::Attributes(attribList), wxGLCanvas(parent, id, canvas.data(), pos, size, style, name, palette),
      palette_(palette) {
    build(shared);
}

wxQELGLCanvas::wxQELGLCanvas(wxWindow* parent, const wxQELGLCanvas* shared, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style, const wxString& name, int* attribList,
                             const wxPalette& palette)
    : wxQELGL::Attributes(attribList), wxGLCanvas(parent, id, canvas.data(), pos, size, style, name, palette),
      palette_(palette) {
    build(shared ? shared->GetContext() : nullptr);
}

void wxQELGLCanvas::build(const wxQELGLContext* shared) {
    if (GetHandle() == nullptr)
        return; // the window could not be made
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Pixel formats on this platform need no palette: the palette is kept
    // and never realised.
    if (supported)
        context_ = new wxQELGLContext(true, this, palette_, shared);
}

wxQELGLCanvas::~wxQELGLCanvas() {
    delete context_;
}

void wxQELGLCanvas::SetCurrent() {
    if (context_)
        context_->SetCurrent();
}

void wxQELGLCanvas::wxQELSwapBuffers() {
    if (context_)
        context_->SwapBuffers();
}

void wxQELGLCanvas::SetColour(const char* colour) {
    if (context_)
        context_->SetColour(colour);
}

void wxQELGLCanvas::OnSize(wxSizeEvent&) {}
