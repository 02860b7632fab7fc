// The toolkit end to end, driven through the main window's own commands with
// its dialogs answered: load an image, open the blur kernel, run it, move its
// parameter, save PNG, EXR and JPEG; each file equals the same kernel run
// through the library directly. Then the window's screenshot, and the
// README's first command without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <wx/image.h>
#include <sstream>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/stc/stc.h>
#include <wx/utils.h>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "tansic/Kernel.h"
#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/qel_png/ImageFileData.h"
#include "utilities/qel_png/JPEG.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

using namespace vnttest;
namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The kernel run through the library directly on the CPU: loader, kernel
// node, saver; the same file written in each format.
void referenceRun(const std::string& kernelFile, const std::string& image, int radius, const fs::path& dir) {
    auto kernel = QEL::Tansic::KernelFrontEndCompiler(readText(kernelFile), nullptr, QEL::Tansic::Definitions()).kernel();
    ASSERT_TRUE(kernel && kernel->isValid());
    for (int format = 0; format < 3; ++format) {
        QEL::ControllerCPU controller;
        QEL::FileLoaderCPU loader;
        QEL::NimbraFilterCPU filter(kernel);
        QEL::FileSaverCPU saver;
        QEL::Bedding bed(controller);
        loader.loadImage(image, 4, QEL::float2(1.0f, 1.0f));
        ASSERT_TRUE(controller.addNode(&loader));
        ASSERT_TRUE(controller.addNode(&filter));
        ASSERT_TRUE(controller.addNode(&saver));
        ASSERT_TRUE(filter.imageInput(0u)->connect(loader.imageOutput()));
        ASSERT_TRUE(saver.imageInput(0u)->connect(filter.imageOutput()));
        auto* r = dynamic_cast<QEL::Dravel::Parameter<int>*>(filter.parameter("radius"));
        ASSERT_NE(r, nullptr);
        r->setValue(radius);
        if (format == 2) {
            auto* hint = dynamic_cast<QEL::Dravel::Parameter<QEL::ImageFilter::teOutputPrecisionHint>*>(
                filter.parameter("OutputPrecisionHint"));
            ASSERT_NE(hint, nullptr);
            hint->setValue(QEL::ImageFilter::PRECISION_FLOAT);
        }
        bed.plantMasterTree(saver);
        bed.computeRegions(QEL::BoundingRegion(0.0f, 0.0f, 640.0f, 480.0f)); // the image, as the window saves it
        loader.emit();
        bed.process();
        const char* names[3] = {"ref.jpg", "ref.png", "ref.exr"};
        ASSERT_TRUE(saver.saveImage((dir / names[format]).string(),
                                    format == 0 ? QEL::FileSaverCPU::FILE_8BIT_JPEG : QEL::FileSaverCPU::FILE_8BIT_PNG));
        controller.flushGraph();
        filter.disconnect();
        saver.disconnect();
        loader.disconnect();
        controller.removeAllNodes();
    }
}

struct Difference {
    double max = 0, mean = 0;
};

Difference compare8(const QEL::ImageFileData& a, const QEL::ImageFileData& b) {
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return {1e9, 1e9};
    const std::size_t n = std::size_t(a.width) * a.height * a.channels;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = std::abs(double(a.pixels[i]) - double(b.pixels[i]));
        d.max = std::max(d.max, e);
        d.mean += e;
    }
    d.mean /= double(n);
    return d;
}

class EndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { frame = StartMainWindow(GetParam()); }
    void TearDown() override {
        if (frame) CloseMainWindow(frame);
    }
    MainFrame* frame = nullptr;
};

TEST_P(EndToEnd, SavedOutputEqualsTheLibraryRun) {
    const bool cpu = GetParam();
    const fs::path dir = freshFolder(cpu ? "cpu" : "gpu");
    const std::string image = SamplePath("sample images", "bars.png");
    const std::string kernel = SamplePath("vantor files", "HorizontalBlur.vnk");
    VNTGraphFacade* facade = App().GetGraphFacade();
    ASSERT_NE(facade, nullptr);
    FileDialogScript dialogs(frame);
    ModalScript boxes;

    dialogs.Confirm(image);
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    dialogs.Confirm(kernel);
    Command(frame, MainFrame::ID_OPEN_KERNEL);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "loaded Vantor Kernel file: HorizontalBlur.vnk");
    EXPECT_EQ(frame->GetTitle(),
              "Morvane Vantor Toolkit (HorizontalBlur.vnk - bars.png: 640px, 480px - 0.307MP)");
    Command(frame, MainFrame::ID_RUN);
    ASSERT_TRUE(facade->HasFilter());
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Vantor Kernel Compile Succeeded!");
    EXPECT_EQ(frame->RightPanelShown(), frame->GetNodeEditor());
    Pump(5);

    // the radius through its slider, as the user moves it
    auto* editor = findChild<IntegerParameterEditor>(frame->GetNodeEditor());
    ASSERT_NE(editor, nullptr);
    editor->Slider()->SetValue(7);
    wxCommandEvent slide(wxEVT_SLIDER, editor->Slider()->GetId());
    slide.SetInt(7);
    slide.SetEventObject(editor->Slider());
    editor->Slider()->GetEventHandler()->ProcessEvent(slide);
    auto* radius = dynamic_cast<QEL::Dravel::Parameter<int>*>(facade->GetImageFilter()->parameter("radius"));
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(radius->value(), 7);

    dialogs.Confirm((dir / "out.png").string(), MainFrame::SAVE_AS_PNG);
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    dialogs.Confirm((dir / "out.exr").string(), MainFrame::SAVE_AS_EXR);
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    dialogs.Confirm((dir / "out.jpg").string(), MainFrame::SAVE_AS_JPEG);
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    // every save succeeded, EXR on the GPU path too (its 8-bit output widened)
    const bool exrWritten = fs::exists(dir / "out.exr");
    EXPECT_TRUE(exrWritten);
    EXPECT_TRUE(boxes.onlySlowKernelNotices()) << boxes.messages[0];
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "saved image file: out.jpg");

    referenceRun(kernel, image, 7, dir);
    // PNG: 8-bit rounding of the GPU's floats at most one level apart
    QEL::ImageFileData out, ref;
    ASSERT_TRUE(QEL::loadPNG4Channel((dir / "out.png").string().c_str(), &out));
    ASSERT_TRUE(QEL::loadPNG4Channel((dir / "ref.png").string().c_str(), &ref));
    const Difference png = compare8(out, ref);
    EXPECT_LE(png.max, 1.0);
    // EXR: float pixels
    if (exrWritten) {
        QEL::HDRImageData hout, href;
        QEL::loadEXRImageConvertFloat((dir / "out.exr").string(), hout);
        QEL::loadEXRImageConvertFloat((dir / "ref.exr").string(), href);
        ASSERT_EQ(hout.width_, href.width_);
        ASSERT_EQ(hout.height_, href.height_);
        ASSERT_EQ(hout.channels_, href.channels_);
        const auto* fo = reinterpret_cast<const float*>(hout.pixelData());
        const auto* fr = reinterpret_cast<const float*>(href.pixelData());
        double exrMax = 0;
        for (std::size_t i = 0; i < std::size_t(hout.width_) * hout.height_ * hout.channels_; ++i)
            exrMax = std::max(exrMax, double(std::abs(fo[i] - fr[i])));
        // the CPU path computes the save in float; the GPU path's output is
        // 8-bit, widened exactly, so it is off by its rounding at most
        EXPECT_LE(exrMax, cpu ? 1e-4 : 1.0 / 255 + 1e-4);
    }
    // JPEG: the same encoder on (nearly) the same pixels
    QEL::ImageFileData jout, jref;
    ASSERT_TRUE(QEL::loadJPG((dir / "out.jpg").string().c_str(), &jout));
    ASSERT_TRUE(QEL::loadJPG((dir / "ref.jpg").string().c_str(), &jref));
    const Difference jpg = compare8(jout, jref);
    EXPECT_LE(jpg.mean, 0.5);
    EXPECT_LE(jpg.max, 8.0);
    fs::remove_all(dir);
}

// What a region of a screenshot holds.
struct RegionStats {
    double colourful = 0; // share of strongly coloured pixels
    double dark = 0; // share of near-black pixels
    double light = 0; // share of near-white pixels
    double grey63 = 0; // share of the view's background grey
    int distinct = 0; // distinct colours (capped)
};

RegionStats statsOf(const wxImage& shot, const wxRect& r) {
    RegionStats s;
    std::set<unsigned> colours;
    const wxRect area = r.Intersect(wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
    for (int y = area.y; y < area.GetBottom(); ++y)
        for (int x = area.x; x < area.GetRight(); ++x) {
            const int R = shot.GetRed(x, y), G = shot.GetGreen(x, y), B = shot.GetBlue(x, y);
            const int hi = std::max({R, G, B}), lo = std::min({R, G, B});
            if (hi - lo > 90) s.colourful += 1;
            if (hi < 60) s.dark += 1;
            if (lo > 220) s.light += 1;
            if (std::abs(R - 63) < 3 && std::abs(G - 63) < 3 && std::abs(B - 63) < 3) s.grey63 += 1;
            if (colours.size() < 1000) colours.insert(unsigned(R) << 16 | unsigned(G) << 8 | unsigned(B));
        }
    const double n = std::max(1, area.width * area.height);
    s.colourful /= n;
    s.dark /= n;
    s.light /= n;
    s.grey63 /= n;
    s.distinct = int(colours.size());
    return s;
}

wxRect rectIn(MainFrame* frame, wxWindow* w) {
    return wxRect(w->GetScreenPosition() - frame->GetScreenPosition(), w->GetSize());
}

// After a run the window shows the blurred image in the view, the kernel in
// the editor and the parameter editor on the right.
TEST_P(EndToEnd, ScreenshotShowsImageKernelAndParameters) {
    FileDialogScript dialogs(frame);
    ModalScript boxes;
    RunSampleBlur(frame, dialogs);
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSelection(0, 0);
    const std::string path = ArtefactPath(GetParam() ? "main_window_cpu.png" : "main_window_gpu.png");
    RegionStats view, text, params;
    // A loaded machine may paint late: look again for a while before judging.
    for (int attempt = 0; attempt < 40; ++attempt) {
        Pump(10);
        ASSERT_TRUE(frame->SaveScreenshot(path));
        wxImage shot;
        ASSERT_TRUE(shot.LoadFile(path, wxBITMAP_TYPE_PNG));
        view = statsOf(shot, rectIn(frame, frame->View()));
        text = statsOf(shot, rectIn(frame, frame->GetKernelEditor()->GetEditPanel()->TextControl()));
        params = statsOf(shot, rectIn(frame, frame->GetNodeEditor()));
        if (view.colourful > 0.25 && text.dark + text.colourful > 0.005 && text.light > 0.4 && params.distinct > 8)
            break;
        wxMilliSleep(100);
    }
    EXPECT_GT(view.colourful, 0.25) << "the image in the view";
    EXPECT_GT(text.dark + text.colourful, 0.005) << "kernel text in the editor";
    EXPECT_GT(text.light, 0.4) << "the editor's background";
    EXPECT_GT(params.distinct, 8) << "the parameter editors";
    EXPECT_TRUE(boxes.onlySlowKernelNotices()) << boxes.messages[0];
}

// The README's first command on a machine without a display: it runs the
// toolkit under Xvfb, saves a screenshot and says where.
TEST(RunScript, HeadlessRunSavesAScreenshotOfTheRenderedSample) {
    const std::string shot = ArtefactPath("run_script_screenshot.png");
    std::remove(shot.c_str());
    const std::string log = ArtefactPath("run_script.log");
    const std::string command = "env -u DISPLAY VNT_RUN_SKIP_BUILD=1 VNT_BUILD_DIR='" +
                                fs::path(VNT_SAMPLES_DIR).parent_path().string() + "' VNT_SCREENSHOT='" + shot +
                                "' '" + VNT_SOURCE_DIR + "/../../scripts/run.sh' > '" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readText(log);
    const std::string said = readText(log);
    EXPECT_NE(said.find("Screenshot of its window: " + shot), std::string::npos) << said;
    wxImage image;
    ASSERT_TRUE(image.LoadFile(shot, wxBITMAP_TYPE_PNG));
    // the whole window: the menu bar on top and the status line at the
    // bottom, both light and without the image's colours
    const RegionStats menuBar = statsOf(image, wxRect(0, 0, image.GetWidth(), 20));
    EXPECT_GT(menuBar.light, 0.7) << "no menu bar on top";
    EXPECT_LT(menuBar.colourful, 0.01) << "no menu bar on top";
    EXPECT_GT(menuBar.dark, 0.0) << "the menu bar's labels";
    const RegionStats statusLine = statsOf(image, wxRect(0, image.GetHeight() - 18, image.GetWidth(), 18));
    EXPECT_GT(statusLine.light, 0.7) << "no status line at the bottom";
    EXPECT_GT(statusLine.dark, 0.0) << "the status line's texts";
    // the default layout: the view fills the top left below the menu bar,
    // 500 pixels high, the right-hand pane is 265 pixels wide
    const RegionStats view = statsOf(image, wxRect(0, 40, image.GetWidth() - 280, 440));
    EXPECT_GT(view.colourful, 0.25) << "no rendered image in the view";
    // the blur softened the bars' sharp edges: colours between two bars
    std::set<unsigned> ramps;
    const int y = 260;
    for (int x = 0; x + 1 < image.GetWidth() - 280; ++x) {
        const int d = std::abs(image.GetRed(x, y) - image.GetRed(x + 1, y)) +
                      std::abs(image.GetGreen(x, y) - image.GetGreen(x + 1, y));
        if (d > 0 && d < 120) ramps.insert(unsigned(x));
    }
    EXPECT_GT(ramps.size(), 20u) << "the edges are not blurred";
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CPU" : "GPU"; });

} // namespace
