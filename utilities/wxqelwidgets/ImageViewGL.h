// The window that shows the kernel graph's output: an OpenGL canvas that
// clears to a background colour, sets a pixel-exact projection, loads the
// view transform and asks a display node to draw its last image. The view
// keeps the texture a CPU image is drawn from, so a paint without a new frame
// uploads nothing. The mouse and keyboard move, rotate and scale the view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <wx/colour.h>

#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"
#include "utilities/wxqelwidgets/TransformMode.h"
#include "utilities/wxqelwidgets/ViewTransform.h"
#include "utilities/wxqelwidgets/wxQELGLCanvas.h"

namespace QEL {
class DisplayTexture;
class ImageDisplayBase;
namespace OGL {
class Context;
}
} // namespace QEL

class ImageViewGL : public wxQELGLCanvas {
public:
    typedef QEL::Widgets::teTransformMode teTransformMode;
    static constexpr teTransformMode TRANSLATE_MODE = QEL::Widgets::TRANSLATE_MODE;
    static constexpr teTransformMode ROTATE_MODE = QEL::Widgets::ROTATE_MODE;
    static constexpr teTransformMode SCALE_MODE = QEL::Widgets::SCALE_MODE;
    // one keyboard zoom step
    static constexpr float kKeyZoomStep = 1.0125f;

    explicit ImageViewGL(wxWindow* parent);
    ~ImageViewGL() override;

    QEL::OGL::Context* ContextGL() { return context_.get(); }
    const QEL::OGL::Context* ContextGL() const { return context_.get(); }
    QEL::ImageDisplayBase* DisplayNode() { return pDisplayNode_; }
    const QEL::ImageDisplayBase* DisplayNode() const { return pDisplayNode_; }
    void SetDisplayNode(QEL::ImageDisplayBase* node) { pDisplayNode_ = node; }
    wxColour BackgroundColor() const { return background_; }
    void SetBackgroundColor(const wxColour& colour) { background_ = colour; }
    teTransformMode transformMode() const { return mode_; }
    void SetTransformMode(teTransformMode mode);
    void setChangeModeWithKey(bool allowed) { keyModeChanges_ = allowed; }
    // The image's domain, which bounds the region of interest; an empty
    // region means the image has none.
    void SetImageDomain(const QEL::BoundingRegion& domain) { domain_ = domain; }

    void home_view();
    void zoom_by(float z);
    QEL::BoundingRegion regionOfInterest() const;
    void DisplayImage();
    const ViewTransform& View() const { return view_; }
    // Frames uploaded into the view's texture so far (a CPU image's frames;
    // a GPU image is drawn from its own texture).
    std::uint64_t TextureUploads() const;
    // Why the last paint could not draw the image (the card or its driver
    // refused it); empty when it drew.
    const std::string& DrawFailure() const { return drawFailure_; }

    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnKeyPress(wxKeyEvent& event);

private:
    void translate_by(float x, float y);
    void rotate_by(float angle);
    void scale_by(float sx, float sy);
    void scale_by(float s) { scale_by(s, s); }
    void placeImage();
    QEL::float2 centre() const;

    std::unique_ptr<QEL::OGL::Context> context_;
    std::unique_ptr<QEL::DisplayTexture> texture_;
    std::string drawFailure_;
    QEL::ImageDisplayBase* pDisplayNode_ = nullptr;
    teTransformMode mode_ = QEL::Widgets::TRANSLATE_MODE;
    ViewTransform view_;
    QEL::int2 lastMouse_{0, 0};
    bool keyModeChanges_ = true;
    wxColour background_{63, 63, 63, 255};
    QEL::BoundingRegion domain_;

    wxDECLARE_EVENT_TABLE();
};
