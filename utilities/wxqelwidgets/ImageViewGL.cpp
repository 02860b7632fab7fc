/*
 * Shows a display node's image in an OpenGL canvas under a 2D view transform. Mouse and key
 * handlers change view_ according to mode_ and request a repaint; OnPaint then has DisplayImage
 * clear the window, load view_ as the modelview matrix and let the node render through the view's
 * own texture. Zooming, moving, rotating and scaling each put one more step after the current
 * view.
 */
#include "utilities/wxqelwidgets/ImageViewGL.h"

#include <epoxy/gl.h>
#include <exception>
#include <wx/dcclient.h>

#include "qel_ogl/Context.h"
#include "utilities/lumetra_utils/sinks/DisplayTexture.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"

wxBEGIN_EVENT_TABLE(ImageViewGL, wxQELGLCanvas)
    EVT_SIZE(ImageViewGL::OnSize)
    EVT_PAINT(ImageViewGL::OnPaint)
    EVT_ERASE_BACKGROUND(ImageViewGL::OnEraseBackground)
    EVT_MOUSE_EVENTS(ImageViewGL::OnMouse)
    EVT_CHAR(ImageViewGL::OnKeyPress)
wxEND_EVENT_TABLE()

ImageViewGL::ImageViewGL(wxWindow* parent)
    : wxQELGLCanvas(parent, wxID_ANY, wxDefaultPosition, wxSize(720, 486), wxFULL_REPAINT_ON_RESIZE, "Scene View GL",
                    nullptr, wxNullPalette) {
    // the canvas left its context current: the libraries share with it
    if (GetContext() && GetContext()->GetRenderingContext())
        context_ = std::make_unique<QEL::OGL::ContextWrapped>();
    // Created even without a context, since TextureUploads() uses it without a check.
    texture_ = std::make_unique<QEL::DisplayTexture>();
    home_view();
}

// The texture is deleted here when the view's context is current; otherwise
// it goes with the context.
ImageViewGL::~ImageViewGL() = default;

std::uint64_t ImageViewGL::TextureUploads() const {
    return texture_->uploads();
}

void ImageViewGL::SetTransformMode(teTransformMode mode) {
    // Stored before the event goes out, so a handler that asks for the mode sees the new one. The
    // event is sent even if the mode stays the same.
    mode_ = mode;
    SendWidgetEvent(this, wxEVT_TRANSFORM_MODE_CHANGE, mode);
}

QEL::float2 ImageViewGL::centre() const {
    const wxSize s = GetClientSize();
    return QEL::float2(s.GetWidth() * 0.5f, s.GetHeight() * 0.5f);
}

void ImageViewGL::home_view() {
    view_ = ViewTransform::Identity();
}

void ImageViewGL::zoom_by(float z) {
    // Scales about the window's origin at the top left, unlike scale_by, which keeps the centre in
    // place.
    view_ = ViewTransform::Scale(view_.ClampScaleStep(z), view_.ClampScaleStep(z)).After(view_);
}

void ImageViewGL::translate_by(float x, float y) {
    view_ = ViewTransform::Translation(x, y).After(view_);
}

void ImageViewGL::rotate_by(float angle) {
    const QEL::float2 c = centre();
    // Read from the inside out: apply the current view, move the window's centre to the origin,
    // rotate, move it back. In a 720 by 486 client area the point (360, 243) stays where it is.
    view_ = ViewTransform::Translation(c.x, c.y).After(
        ViewTransform::Rotation(angle).After(ViewTransform::Translation(-c.x, -c.y).After(view_)));
}

void ImageViewGL::scale_by(float sx, float sy) {
    // a uniform step is clamped so the view stays invertible and bounded
    if (sx == sy)
        sx = sy = view_.ClampScaleStep(sx);
    const QEL::float2 c = centre();
    view_ = ViewTransform::Translation(c.x, c.y).After(
        ViewTransform::Scale(sx, sy).After(ViewTransform::Translation(-c.x, -c.y).After(view_)));
}

QEL::BoundingRegion ImageViewGL::regionOfInterest() const {
    const wxSize s = GetClientSize();
    return VisibleRegion(view_, s.GetWidth(), s.GetHeight(), &domain_);
}

void ImageViewGL::placeImage() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const QEL::float4x4 m = view_.ToMatrix4();
    GLfloat columns[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            columns[4 * c + r] = m(r, c);
    glLoadMatrixf(columns);
}

void ImageViewGL::DisplayImage() {
    const wxSize s = GetClientSize();
    // OpenGL calls need a current context, so without one nothing is drawn.
    if (GetContext() == nullptr || !GetContext()->SetCurrent())
        return;
    glViewport(0, 0, s.GetWidth(), s.GetHeight());
    glClearColor(background_.Red() / 255.0f, background_.Green() / 255.0f, background_.Blue() / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel and y grows downwards, as in mouse coordinates, which is why a drag
    // distance can be used directly as a translation. glOrtho multiplies the current matrix, hence
    // the projection mode and the identity before it.
    glOrtho(0, s.GetWidth(), s.GetHeight(), 0, 1, -1);
    placeImage();
    glViewport(0, 0, s.GetWidth(), s.GetHeight());
    // Without a display node there is nothing to draw: the view shows the
    // background (painting must not throw out of the paint handler). A draw
    // that fails leaves the background too, and its reason for the window.
    drawFailure_.clear();
    if (pDisplayNode_ == nullptr)
        return;
    try {
        pDisplayNode_->render(*texture_);
    } catch (const std::exception& e) {
        drawFailure_ = e.what();
    }
}

void ImageViewGL::OnPaint(wxPaintEvent&) {
    // Must be created even when nothing gets drawn: on Windows the area otherwise stays invalid
    // and paint events keep coming.
    wxPaintDC dc(this);
    if (GetContext() == nullptr)
        return;
    DisplayImage();
    // Also runs after a failed draw, which brings the cleared background to the screen.
    wxQELSwapBuffers();
}

// Left empty on purpose, as DisplayImage clears the whole window itself and a separate erase would
// flicker.
void ImageViewGL::OnEraseBackground(wxEraseEvent&) {}

void ImageViewGL::OnSize(wxSizeEvent& event) {
    // No Refresh is needed here, because the full-repaint style set in the constructor repaints
    // the window after a resize.
    wxQELGLCanvas::OnSize(event);
    if (GetContext() == nullptr || !GetContext()->SetCurrent())
        return;
    const wxSize s = GetClientSize();
    if (s.GetWidth() >= 0 && s.GetHeight() >= 0)
        glViewport(0, 0, s.GetWidth(), s.GetHeight());
}

void ImageViewGL::OnMouse(wxMouseEvent& event) {
    if (event.LeftDown())
        SetFocus();
    const QEL::int2 position(event.GetX(), event.GetY());
    if (event.Dragging() && (event.LeftIsDown() || event.MiddleIsDown() || event.RightIsDown())) {
        const int dx = position.x - lastMouse_.x, dy = position.y - lastMouse_.y;
        switch (mode_) {
        case QEL::Widgets::TRANSLATE_MODE:
            translate_by(static_cast<float>(dx), static_cast<float>(dy));
            break;
        case QEL::Widgets::ROTATE_MODE:
            // One pixel turns the view by one degree; a drag of 90 pixels is a quarter turn.
            rotate_by(static_cast<float>(dx * 0.017453292519943295));
            break;
        case QEL::Widgets::SCALE_MODE:
            // Ten pixels to the right scale by 1.1 and ten to the left by 1 / 1.1, so equal steps
            // cancel out and the factor stays positive. Vertical movement has no effect.
            if (dx > 0)
                scale_by(1.0f + 0.01f * dx);
            else if (dx < 0)
                scale_by(1.0f / (1.0f - 0.01f * dx));
            break;
        }
        Refresh(false);
    }
    // Updated on each mouse event, also without a button held, so a drag starts from where the
    // pointer is and the image doesn't jump.
    lastMouse_ = position;
}

void ImageViewGL::OnKeyPress(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const float degree = 0.017453292f;
    switch (key) {
    case 'r':
    case 's':
    case 't':
        // The three letters are consumed even when mode changes are switched off, and they leave
        // the picture as it is, so no repaint follows.
        if (keyModeChanges_)
            SetTransformMode(key == 'r'   ? QEL::Widgets::ROTATE_MODE
                             : key == 's' ? QEL::Widgets::SCALE_MODE
                                          : QEL::Widgets::TRANSLATE_MODE);
        return;
    case WXK_HOME:
        home_view();
        break;
    case WXK_LEFT:
        // Left and right do nothing in scale mode, just as up and down do nothing in rotate mode.
        if (mode_ == QEL::Widgets::TRANSLATE_MODE)
            translate_by(-2, 0);
        else if (mode_ == QEL::Widgets::ROTATE_MODE)
            rotate_by(-degree);
        break;
    case WXK_RIGHT:
        if (mode_ == QEL::Widgets::TRANSLATE_MODE)
            translate_by(2, 0);
        else if (mode_ == QEL::Widgets::ROTATE_MODE)
            rotate_by(degree);
        break;
    case WXK_UP:
        if (mode_ == QEL::Widgets::TRANSLATE_MODE)
            translate_by(0, -2);
        else if (mode_ == QEL::Widgets::SCALE_MODE)
            scale_by(kKeyZoomStep);
        break;
    case WXK_DOWN:
        if (mode_ == QEL::Widgets::TRANSLATE_MODE)
            translate_by(0, 2);
        else if (mode_ == QEL::Widgets::SCALE_MODE)
            scale_by(1.0f / kKeyZoomStep);
        break;
    default:
        // Passes keys not used here on to other handlers.
        event.Skip();
        return;
    }
    Refresh(false);
}
