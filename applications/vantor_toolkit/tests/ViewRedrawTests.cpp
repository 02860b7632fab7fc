// What the view does per frame in the window: a new frame (a parameter
// change, a zoom) is drawn exactly once and a CPU frame is uploaded once; a
// paint without a new frame (expose, a plain refresh) uploads nothing and
// shows the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <wx/image.h>

#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "dravel/parameters/Parameter.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/ScreenCapture.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

using namespace vnttest;

namespace {

bool sameImage(const wxImage& a, const wxImage& b) {
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + std::size_t(a.GetWidth()) * a.GetHeight() * 3, b.GetData());
}

class ViewRedraw : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        frame = StartRenderWindow(GetParam(), false);
    }
    void TearDown() override {
        frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
        CloseMainWindow(frame);
    }
    // The parameter editor's path: the value is set and announced.
    void changeRadius(int value) {
        auto* radius =
            dynamic_cast<QEL::Dravel::Parameter<int>*>(App().GetGraphFacade()->GetImageFilter()->parameter("radius"));
        ASSERT_NE(radius, nullptr);
        radius->setValue(value);
        ParameterChangeEvent change(wxEVT_PARAMETER_CHANGE, 0);
        change.SetEventObject(frame->GetNodeEditor());
        frame->GetNodeEditor()->GetEventHandler()->ProcessEvent(change);
    }
    // The view as the screen shows it; false when another program's window
    // covers it.
    bool viewOnScreen(wxImage& shot) {
        const ScreenCaptureResult result = CaptureScreenArea(frame->View()->GetScreenRect(), shot);
        EXPECT_NE(result, ScreenCaptureResult::Failed);
        return result == ScreenCaptureResult::Captured;
    }

    MainFrame* frame = nullptr;
};

TEST_P(ViewRedraw, ANewFrameIsDrawnOnceAndARepaintUploadsNothing) {
    const bool cpu = GetParam();
    ModalScript boxes;
    FileDialogScript dialogs(frame);
    RunSampleBlur(frame, dialogs);
    ASSERT_TRUE(App().GetGraphFacade()->HasFilter());
    ASSERT_FALSE(frame->RenderOnIdle());
    Pump(5);
    const std::string path = cpu ? "cpu" : "gpu";
    // what the user sees before and after the zoom, kept for a look
    EXPECT_TRUE(frame->SaveScreenshot(ArtefactPath("view_redraw_" + path + ".png")));

    ImageViewGL* view = frame->View();
    int painted = 0;
    view->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& e) {
        ++painted;
        e.Skip();
    });
    const auto repaint = [view] {
        view->Refresh(false);
        view->Update();
    };
    // A CPU frame goes through the view's texture; a GPU frame is drawn
    // from the graph's own texture.
    const std::uint64_t perFrame = cpu ? 1 : 0;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint64_t uploads;
    };
    const Step steps[] = {
        {"parameter change", [this] { changeRadius(7); }, perFrame},
        {"plain repaint", repaint, 0},
        {"second plain repaint", repaint, 0},
        {"zoom 200%", [this] { Command(frame, MainFrame::ID_ZOOM_200); }, perFrame},
        {"repaint after the zoom", repaint, 0},
        {"parameter change back", [this] { changeRadius(4); }, perFrame},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t before = view->TextureUploads();
        painted = 0;
        step.act();
        EXPECT_EQ(painted, 1) << "redraws";
        EXPECT_EQ(view->TextureUploads() - before, step.uploads) << "uploads";
    }

    // a repaint shows what the frame's own paint showed
    changeRadius(9);
    wxImage drawn, again;
    const bool seen = viewOnScreen(drawn);
    const std::uint64_t uploads = view->TextureUploads();
    repaint();
    if (viewOnScreen(again) && seen)
        EXPECT_TRUE(sameImage(drawn, again));
    else
        std::cout << "the view was covered by another window: the screen was not compared\n";
    EXPECT_EQ(view->TextureUploads(), uploads);
    EXPECT_TRUE(frame->SaveScreenshot(ArtefactPath("view_redraw_zoom200_" + path + ".png")));
    EXPECT_TRUE(boxes.messages.empty() || boxes.onlySlowKernelNotices());
}

INSTANTIATE_TEST_SUITE_P(Paths, ViewRedraw, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });

} // namespace
