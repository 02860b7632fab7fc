// Run and the kernel editor's events: what the main window checks before a
// kernel goes into the graph, and what it shows afterwards.
#include <gtest/gtest.h>

#include <string>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraCompilerOutput.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

using namespace vnttest;

namespace {

const char* const kHeader = "<languageVersion : 1.0;>\nkernel K\n<\n    namespace : \"Test\";\n    vendor : "
                            "\"Test\";\n    version : 1;\n>\n{\n";

std::string kernelText(const std::string& body) {
    return std::string(kHeader) + body + "}\n";
}

const std::string kTwoInputs = kernelText("    input image4 a;\n    input image4 b;\n    output pixel4 dst;\n"
                                          "    void evaluatePixel()\n    {\n        dst = sampleNearest(a, "
                                          "outCoord()) + sampleNearest(b, outCoord());\n    }\n");
const std::string kGenerator = kernelText("    output pixel4 dst;\n    void evaluatePixel()\n    {\n        dst = "
                                          "float4(outCoord().x / 100.0, 0.5, 0.25, 1.0);\n    }\n");
// far more uniform values than a fragment shader may hold
const std::string kTooBigForTheCard =
    kernelText("    input image4 src;\n    output pixel4 dst;\n    parameter float table[65536];\n"
               "    void evaluatePixel()\n    {\n        float4 s = sampleNearest(src, outCoord());\n"
               "        dst = s * table[int(s.r * 65535.0)];\n    }\n");
const std::string kBroken = kernelText("    input image4 src;\n    output pixel4 dst;\n    void evaluatePixel()\n"
                                       "    {\n        dst = undefinedThing;\n    }\n");

class KernelRun : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { frame = StartMainWindow(GetParam()); }
    void TearDown() override {
        frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
        CloseMainWindow(frame);
    }
    void setKernel(const std::string& text) {
        frame->GetKernelEditor()->GetEditPanel()->SetText(wxString::FromUTF8(text));
    }
    void loadBars(FileDialogScript& dialogs, int id = MainFrame::ID_LOAD_IMAGE_1) {
        dialogs.Confirm(SamplePath("sample images", "bars.png"));
        Command(frame, id);
    }
    std::string editorStatus() const {
        return std::string(frame->GetKernelEditor()->GetEditPanel()->GetStatusText().utf8_str());
    }
    VNTGraphFacade* facade() const { return App().GetGraphFacade(); }
    MainFrame* frame = nullptr;
};

TEST_P(KernelRun, MissingImagesAreAskedForBeforeTheKernelRuns) {
    FileDialogScript dialogs(frame);
    setKernel(kTwoInputs);
    {
        ModalScript boxes;
        Command(frame, MainFrame::ID_RUN); // no image: two are missing
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0], "In order to run this kernel, you need to load 2 images.");
        EXPECT_EQ(boxes.captions[0], "Message");
        EXPECT_EQ(editorStatus(), "Select input images before running this filter");
        EXPECT_FALSE(facade()->HasFilter());
        EXPECT_TRUE(dialogs.requests.empty());
    }
    loadBars(dialogs);
    {
        ModalScript boxes;
        dialogs.Cancel(); // the one missing image is asked for, and not chosen
        Command(frame, MainFrame::ID_RUN);
        EXPECT_EQ(boxes.messages[0], "In order to run this kernel, you need to load an image.");
        EXPECT_EQ(dialogs.requests.size(), 2u);
        EXPECT_EQ(editorStatus(), "Select input images before running this filter");
        EXPECT_FALSE(facade()->HasFilter());
    }
    {
        ModalScript boxes;
        dialogs.Confirm(SamplePath("sample images", "sunset.png"));
        Command(frame, MainFrame::ID_RUN);
        EXPECT_EQ(facade()->imagesAvailable(), 2);
        EXPECT_TRUE(facade()->HasFilter());
        EXPECT_EQ(editorStatus(), "The filter is running");
        EXPECT_EQ(frame->RightPanelShown(), frame->GetNodeEditor());
    }
    EXPECT_EQ(frame->GetTitle(),
              "Morvane Vantor Toolkit (bars.png - 0.31MP; sunset.png - 0.31MP)");
}

TEST_P(KernelRun, GeneratorRunsWithoutImages) {
    ModalScript boxes;
    setKernel(kGenerator);
    Command(frame, MainFrame::ID_RUN);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_TRUE(facade()->HasFilter());
    EXPECT_TRUE(facade()->IsRunnable());
    EXPECT_TRUE(frame->GetKernelEditor()->IsRunnable());
}

TEST_P(KernelRun, FailedCompileShowsTheOutputAndRemovesTheFilter) {
    FileDialogScript dialogs(frame);
    ModalScript boxes;
    loadBars(dialogs);
    setKernel(kGenerator);
    Command(frame, MainFrame::ID_RUN);
    ASSERT_TRUE(facade()->HasFilter());
    setKernel(kBroken);
    Command(frame, MainFrame::ID_RUN);
    EXPECT_FALSE(facade()->HasFilter());
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Vantor Kernel Compile Failed!");
    EXPECT_EQ(frame->RightPanelShown(), (wxWindow*)frame->GetKernelEditor()->GetCompilerOutput());
    EXPECT_TRUE(boxes.messages.empty());
}

// A kernel the graphics card cannot run leaves no filter, and the editor does
// not claim that a filter is running; the CPU runs the same kernel. The
// driver's refusal comes with the first frame (its compile and link run off
// the window's thread), and says why in the window as a back end's does:
// the driver's log in the compiler output and the box, and the status line
// says the compile failed.
TEST_P(KernelRun, KernelTooBigForTheCardIsNotReportedAsRunning) {
    FileDialogScript dialogs(frame);
    loadBars(dialogs);
    ModalScript boxes;
    setKernel(kTooBigForTheCard);
    Command(frame, MainFrame::ID_RUN);
    const std::string kTooComplex = "This kernel is too complex for your graphics card";
    const auto refusal = [&] {
        for (const std::string& m : boxes.messages)
            if (m.rfind(kTooComplex + "\n\n", 0) == 0) return m.substr(kTooComplex.size() + 2);
        return std::string();
    };
    if (GetParam()) {
        pumpUntil([] { return false; }, 0.5);
        EXPECT_EQ(refusal(), "");
        EXPECT_TRUE(facade()->HasFilter());
        return;
    }
    ASSERT_TRUE(pumpUntil([&] { return !refusal().empty(); }, 60)) << "no refusal came";
    const std::string why = refusal();
    EXPECT_NE(why.find("the graphics driver cannot build the kernel's program"), std::string::npos) << why;
    EXPECT_NE(why.find("uniform"), std::string::npos) << "the driver's own words: " << why;
    const wxString output = frame->GetKernelEditor()->GetCompilerOutput()->TextControl()->GetValue();
    EXPECT_EQ(std::string(output.utf8_str()), why);
    EXPECT_EQ(status(frame, 0), "Vantor Kernel Compile Failed!");
    EXPECT_FALSE(facade()->HasFilter());
    EXPECT_EQ(editorStatus(), "Please simplify your kernel");
}

// A kernel of more parameters than the byte-code export takes (256) is not
// run: the message says the bound and how many it has, and the graph and the
// panel stay as they were. One of 256 runs, with a control for each.
TEST_P(KernelRun, AKernelOfMoreThan256ParametersIsRefusedWithTheBound) {
    const auto many = [](int n) {
        std::string body = "    input image4 src;\n    output pixel4 dst;\n";
        for (int i = 0; i < n; ++i)
            body += "    parameter float p" + std::to_string(i) +
                    " < minValue : 0.0; maxValue : 1.0; defaultValue : 0.5; >;\n";
        body += "    void evaluatePixel()\n    {\n        dst = sampleNearest(src, outCoord()) * p0;\n    }\n";
        return kernelText(body);
    };
    FileDialogScript dialogs(frame);
    loadBars(dialogs);
    {
        ModalScript boxes;
        setKernel(many(257));
        Command(frame, MainFrame::ID_RUN);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0], "This version of Morvane Vantor Toolkit does not support kernels with more than "
                                     "256 parameters (this one has 257).");
        EXPECT_FALSE(facade()->HasFilter());
        EXPECT_TRUE(frame->GetNodeEditor()->GetChildren().empty());
    }
    {
        ModalScript boxes;
        setKernel(many(256));
        Command(frame, MainFrame::ID_RUN);
        EXPECT_TRUE(boxes.messages.empty());
        EXPECT_TRUE(facade()->HasFilter());
        EXPECT_EQ(frame->GetNodeEditor()->Sizer()->GetItemCount(), 256u);
    }
}

namespace {

// `caller` (needed or evaluatePixel) calls a chain of helpers nested deeper
// than a back end inlines. Called from needed(), F5's compile (the GLSL of
// evaluatePixel) takes it, and the back end of the functions run once a
// frame (on either path) refuses it when the kernel goes into the graph;
// called from evaluatePixel, F5's GLSL back end refuses it.
std::string deepChainKernel(const std::string& caller) {
    std::string body = "    input image4 src;\n    output pixel4 dst;\n    float f0(float x) { return x + 1.0; }\n";
    for (int i = 1; i <= 140; ++i)
        body += "    float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) + "(x) * 0.5; }\n";
    if (caller == "needed")
        body += "    void evaluatePixel() { dst = sampleNearest(src, outCoord()); }\n"
                "    region needed(region r, imageRef i) { return outset(r, float2(f140(0.0) * 0.0, 0.0)); }\n";
    else
        body += "    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * f140(1.0); }\n";
    return kernelText(body);
}

// What the back end that refuses the kernel first says of it.
std::string refusalOf(const std::string& text, const std::string& caller) {
    QEL::Tansic::KernelFrontEndCompiler frontEnd(text, boost::shared_ptr<const QEL::Tansic::FunctionLibrary>(),
                                                 QEL::Tansic::Definitions());
    try {
        if (caller == "needed")
            QEL::Tansic::CPUPerFrameFunctionsBackEndCompiler backEnd(
                frontEnd.kernel(), QEL::Tansic::CPU_TARGET_BLOCK_INTERPRETER, QEL::Tansic::CPU_EXECUTION_INTERPRETED);
        else
            QEL::Tansic::GLSLPerPixelFunctionsBackEndCompiler backEnd(frontEnd.kernel());
    } catch (const QEL::ParameterException& e) {
        return e.what();
    }
    return "";
}

} // namespace

// A back end's refusal of a kernel says why in the window, whether F5's
// compile met it or the kernel's going into the graph: its reason, which
// names the line, in the compiler output and in the box; the status line
// says the compile failed, not that it succeeded; and no filter runs.
TEST_P(KernelRun, ABackEndsRefusalSaysWhyInTheWindow) {
    FileDialogScript dialogs(frame);
    loadBars(dialogs);
    for (const std::string caller : {"needed", "evaluatePixel"}) {
        SCOPED_TRACE(caller);
        const std::string text = deepChainKernel(caller);
        const std::string why = refusalOf(text, caller);
        ASSERT_NE(why, "") << "the back end takes the kernel";
        ASSERT_NE(why.find("line "), std::string::npos) << why;
        ModalScript boxes;
        setKernel(text);
        Command(frame, MainFrame::ID_RUN);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0], "Error attempting to run filter!\n\n" + why);
        EXPECT_EQ(boxes.captions[0], "Error!");
        const wxString output = frame->GetKernelEditor()->GetCompilerOutput()->TextControl()->GetValue();
        EXPECT_EQ(std::string(output.utf8_str()), why);
        EXPECT_EQ(frame->RightPanelShown(), (wxWindow*)frame->GetKernelEditor()->GetCompilerOutput());
        EXPECT_EQ(status(frame, 0), "Vantor Kernel Compile Failed!");
        EXPECT_EQ(editorStatus(), caller == "needed" ? "Please simplify your kernel" : "Internal error compiling the filter.");
        EXPECT_FALSE(facade()->HasFilter());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, KernelRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CPU" : "GPU"; });

} // namespace
