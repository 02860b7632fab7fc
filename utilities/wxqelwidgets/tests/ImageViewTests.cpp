// The image view: its transform under mouse and keys, the region it asks
// for, painting without a display node, and a capture of a real display
// node's image after a zoom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <epoxy/gl.h>
#include <vector>
#include <wx/sizer.h>

#include "GuiSupport.h"
#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "pellor/ImageCPU.h"
#include "qel_ogl/Context.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayCPU.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"

using namespace guitest;

namespace {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame.frame->SetClientSize(720, 486);
        view = new ImageViewGL(frame.frame);
        view->SetClientSize(720, 486);
    }
    void mouse(wxEventType type, int x, int y, bool left) {
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = y;
        e.m_leftDown = left;
        e.SetEventObject(view);
        view->GetEventHandler()->ProcessEvent(e);
    }
    bool key(int code) {
        wxKeyEvent e(wxEVT_CHAR);
        e.m_keyCode = code;
        e.SetEventObject(view);
        // true when the view handled the key (did not pass it on)
        return view->GetEventHandler()->ProcessEvent(e);
    }
    QEL::float2 centre() const { return QEL::float2(360, 243); }
    TestFrame frame{wxSize(800, 600)};
    ImageViewGL* view = nullptr;
};

TEST_F(ViewTest, NewViewShowsTheImageAtOnePixelPerPixel) {
    ASSERT_EQ(view->GetClientSize(), wxSize(720, 486));
    ASSERT_NE(view->ContextGL(), nullptr);
    EXPECT_EQ(view->ContextGL()->backend(), QEL::OGL::BACKEND_GLX);
    const QEL::float4 r = view->regionOfInterest().bounds();
    EXPECT_EQ(r, QEL::float4(0, 0, 720, 486));
    EXPECT_EQ(view->BackgroundColor(), wxColour(63, 63, 63));
    EXPECT_EQ(view->transformMode(), ImageViewGL::TRANSLATE_MODE);
}

// Painting before a display node is set draws the background only.
TEST_F(ViewTest, PaintWithoutADisplayNodeDrawsNothing) {
    EXPECT_NO_THROW(view->DisplayImage());
    // a real paint of the shown window goes through the handler too
    frame.frame->Show();
    view->Refresh();
    EXPECT_NO_THROW(view->Update());
    EXPECT_NO_THROW(Pump(3));
}

TEST_F(ViewTest, ScaleDragsAboutTheCentre) {
    view->SetTransformMode(ImageViewGL::SCALE_MODE);
    mouse(wxEVT_LEFT_DOWN, 100, 100, true);
    mouse(wxEVT_MOTION, 200, 100, true);
    EXPECT_NEAR(view->View().ScaleFactor(), 2.0f, 1e-5f);
    const QEL::float2 c = view->View().Apply(centre());
    EXPECT_NEAR(c.x, 360, 1e-3);
    EXPECT_NEAR(c.y, 243, 1e-3);
    mouse(wxEVT_MOTION, 100, 100, true);
    EXPECT_NEAR(view->View().ScaleFactor(), 1.0f, 1e-5f);
    mouse(wxEVT_MOTION, 100, 300, true); // vertical movement: no change
    EXPECT_NEAR(view->View().ScaleFactor(), 1.0f, 1e-5f);
}

TEST_F(ViewTest, RotateDragOfNinetyPixelsIsAQuarterTurn) {
    view->SetTransformMode(ImageViewGL::ROTATE_MODE);
    mouse(wxEVT_LEFT_DOWN, 10, 10, true);
    mouse(wxEVT_MOTION, 100, 10, true);
    const ViewTransform& v = view->View();
    EXPECT_NEAR(v.M(0, 0), 0, 1e-5f);
    EXPECT_NEAR(v.M(0, 1), -1, 1e-5f);
    EXPECT_NEAR(v.M(1, 0), 1, 1e-5f);
    // a 45-degree turn shows more of the plane than the window's area
    view->home_view();
    mouse(wxEVT_MOTION, 145, 10, true);
    const QEL::float4 b = view->regionOfInterest().bounds();
    EXPECT_GT((b.z - b.x) * (b.w - b.y), 720.0f * 486.0f);
}

// The keyboard zooms by 1.0125 per press about the centre, and any number of
// presses keeps the view invertible and the region bounded.
TEST_F(ViewTest, KeyboardZoomStepsAndIsClamped) {
    view->SetTransformMode(ImageViewGL::SCALE_MODE);
    EXPECT_TRUE(key(WXK_UP));
    EXPECT_NEAR(view->View().ScaleFactor(), 1.0125f, 1e-6f);
    EXPECT_TRUE(key(WXK_DOWN));
    EXPECT_NEAR(view->View().ScaleFactor(), 1.0f, 1e-5f);
    for (int i = 0; i < 3000; ++i)
        key(WXK_DOWN);
    EXPECT_NEAR(view->View().ScaleFactor(), ViewTransform::kMinScale, 1e-6f);
    const QEL::float4 open = view->regionOfInterest().bounds();
    EXPECT_TRUE(std::isfinite(open.x) && std::isfinite(open.z));
    view->SetImageDomain(QEL::BoundingRegion(0, 0, 640, 480));
    EXPECT_EQ(view->regionOfInterest().bounds(), QEL::float4(0, 0, 640, 480));
    for (int i = 0; i < 3000; ++i)
        key(WXK_UP);
    EXPECT_NEAR(view->View().ScaleFactor(), ViewTransform::kMaxScale, 1e-2f);
    EXPECT_FALSE(view->regionOfInterest().isEmpty());
    view->zoom_by(0.0f); // a bad factor changes nothing
    EXPECT_NEAR(view->View().ScaleFactor(), ViewTransform::kMaxScale, 1e-2f);
}

TEST_F(ViewTest, ModesKeysAndHome) {
    EventCounter<TransformModeChangeEvent> modes(frame.frame, wxEVT_TRANSFORM_MODE_CHANGE);
    view->SetTransformMode(ImageViewGL::TRANSLATE_MODE);
    EXPECT_EQ(modes.count, 1); // sent even when the mode does not change
    EXPECT_TRUE(key('r'));
    EXPECT_EQ(view->transformMode(), ImageViewGL::ROTATE_MODE);
    EXPECT_EQ(modes.last->GetTransformMode(), ImageViewGL::ROTATE_MODE);
    view->setChangeModeWithKey(false);
    EXPECT_TRUE(key('s')); // swallowed
    EXPECT_EQ(view->transformMode(), ImageViewGL::ROTATE_MODE);
    EXPECT_EQ(modes.count, 2);
    EXPECT_FALSE(key('x')); // passed on
    for (auto mode : {ImageViewGL::TRANSLATE_MODE, ImageViewGL::ROTATE_MODE, ImageViewGL::SCALE_MODE}) {
        view->SetTransformMode(mode);
        key(WXK_LEFT);
        key(WXK_UP);
        key(WXK_HOME);
        EXPECT_EQ(view->regionOfInterest().bounds(), QEL::float4(0, 0, 720, 486));
    }
    view->SetTransformMode(ImageViewGL::TRANSLATE_MODE);
    key(WXK_RIGHT);
    key(WXK_DOWN);
    EXPECT_EQ(view->View().t, QEL::float2(2, 2));
}

// A real display node with a 64 x 48 four-colour test image, moved to the
// window centre and zoomed 4 times; read back with glReadPixels.
TEST_F(ViewTest, CaptureShowsTheImageColoursAtTheCentreAfterAZoom) {
    frame.frame->Show();
    Pump(5);
    const int w = 64, h = 48;
    QEL::ControllerCPU controller;
    QEL::ImageCPUInput source;
    QEL::ImageDisplayCPU display;
    QEL::Bedding bed(controller);
    controller.addNode(&source);
    controller.addNode(&display);
    QEL::Dravel::Connect(source.imageOutput(), display.imageInput(0u));
    bed.plantMasterTree(display);
    auto* image = new QEL::ImageCPU(QEL::ImageCPU::PIXEL_FORMAT_RGBA8, w, h, QEL::float2(1, 1), 0, 0, w, 0);
    const unsigned char quadrant[4][4] = {{220, 30, 30, 255}, {30, 200, 30, 255}, {30, 30, 220, 255}, {240, 240, 240, 255}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(static_cast<unsigned char*>(image->pixels()) + y * image->rowBytes() + 4 * x,
                        quadrant[(y >= h / 2) * 2 + (x >= w / 2)], 4);
    source.setImageCPUWithRegularOwnership(image);
    bed.computeRegions(QEL::BoundingRegion::everywhere());
    source.emit();
    bed.process();
    view->SetDisplayNode(&display);

    // move the image's centre to the window's centre, then zoom 4x about it
    mouse(wxEVT_LEFT_DOWN, 0, 0, true);
    mouse(wxEVT_MOTION, 360 - w / 2, 243 - h / 2, true);
    view->SetTransformMode(ImageViewGL::SCALE_MODE);
    mouse(wxEVT_LEFT_DOWN, 0, 0, true);
    mouse(wxEVT_MOTION, 300, 0, true);
    ASSERT_NEAR(view->View().ScaleFactor(), 4.0f, 1e-4f);

    view->DisplayImage();
    glFinish();
    std::vector<unsigned char> pixels(720 * 486 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 720, 486, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    wxImage shot(720, 486);
    for (int y = 0; y < 486; ++y)
        for (int x = 0; x < 720; ++x) {
            const unsigned char* p = &pixels[4 * ((485 - y) * 720 + x)];
            shot.SetRGB(x, y, p[0], p[1], p[2]);
        }
    ASSERT_TRUE(shot.SaveFile(ArtefactPath("image_view_zoomed.png"), wxBITMAP_TYPE_PNG));

    auto expectColour = [&](int x, int y, const unsigned char* c, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_NEAR(shot.GetRed(x, y), c[0], 2);
        EXPECT_NEAR(shot.GetGreen(x, y), c[1], 2);
        EXPECT_NEAR(shot.GetBlue(x, y), c[2], 2);
    };
    // the image now covers 256 x 192 pixels around the centre
    expectColour(360 - 64, 243 - 48, quadrant[0], "top left");
    expectColour(360 + 64, 243 - 48, quadrant[1], "top right");
    expectColour(360 - 64, 243 + 48, quadrant[2], "bottom left");
    expectColour(360 + 64, 243 + 48, quadrant[3], "bottom right");
    expectColour(360 - 120, 243 - 90, quadrant[0], "inside near the corner");
    const unsigned char background[3] = {63, 63, 63};
    expectColour(360 - 140, 243, background, "left of the image");
    expectColour(20, 20, background, "window corner");
    view->SetDisplayNode(nullptr);
}

} // namespace
