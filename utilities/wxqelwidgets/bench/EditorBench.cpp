// The kernel editor with a 30 KB kernel text: restyling the whole text after
// a keystroke, and a compile through the editor against the same compile
// (front end and GLSL back end) without it. The parameter panel built for a
// node of 200 to 2,000 parameters, shown in the window. Needs an X display
// (Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"
#include "tansic/Kernel.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

namespace {

std::string bigKernel() {
    std::string s = "<languageVersion : 1.0;>\r\nkernel Big\r\n<   namespace : \"Bench\"; vendor : \"Bench\"; version : 1; "
                    ">\r\n{\r\n    input image4 src;\r\n    output pixel4 dst;\r\n    parameter float gain < minValue : "
                    "0.0; maxValue : 4.0; defaultValue : 1.0; >;\r\n";
    int n = 0;
    while (s.size() < 30 * 1024 - 400) {
        char f[256];
        std::snprintf(f, sizeof f,
                      "    // helper %d\r\n    float helper%d(float x)\r\n    {\r\n        return clamp(x * %d.5 + "
                      "sin(x), 0.0, 1.0);\r\n    }\r\n",
                      n, n, n % 7);
        s += f;
        ++n;
    }
    s += "    void evaluatePixel()\r\n    {\r\n        float4 c = sampleNearest(src, outCoord());\r\n";
    for (int i = 0; i < n; i += 10) {
        char line[96];
        std::snprintf(line, sizeof line, "        c.r = helper%d(c.r) * gain;\r\n", i);
        s += line;
    }
    s += "        dst = c;\r\n    }\r\n}\r\n";
    return s;
}

struct EditorFixture {
    EditorFixture() {
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(900, 700));
        editor = new NimbraKernelEditor(frame, wxID_ANY, NimbraKernelEditor::NOTEBOOK_STYLE, nullptr);
        editor->SetShowGLSL(true);
        text = editor->GetEditPanel()->TextControl();
        source = bigKernel();
        text->SetText(wxString::FromUTF8(source.c_str()));
    }
    ~EditorFixture() { frame->Destroy(); }
    wxFrame* frame;
    NimbraKernelEditor* editor;
    wxStyledTextCtrl* text;
    std::string source;
};

EditorFixture* gFixture = nullptr;

void RestyleAfterKeystroke(benchmark::State& state) {
    wxStyledTextCtrl* text = gFixture->text;
    const int middle = text->GetLength() / 2;
    text->Colourise(0, -1);
    for (auto _ : state) {
        text->InsertText(middle, "x");
        text->Colourise(0, -1); // the whole text, not only what is visible
        state.PauseTiming();
        text->DeleteRange(middle, 1);
        text->Colourise(0, -1);
        state.ResumeTiming();
    }
    state.counters["bytes"] = text->GetLength();
}

// as the toolkit runs it: the generated GLSL is not shown
void CompileInEditor(benchmark::State& state) {
    gFixture->editor->SetShowGLSL(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(gFixture->editor->Compile());
    if (!gFixture->editor->GetKernel())
        state.SkipWithError("the benchmark kernel does not compile");
}

// with the generated GLSL written into the compiler output each time
void CompileInEditorShowingGLSL(benchmark::State& state) {
    gFixture->editor->SetShowGLSL(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(gFixture->editor->Compile());
}

void CompileAlone(benchmark::State& state) {
    const std::string source = gFixture->source;
    for (auto _ : state) {
        QEL::Tansic::KernelFrontEndCompiler frontEnd(source, boost::shared_ptr<const QEL::Tansic::FunctionLibrary>(),
                                                     QEL::Tansic::Definitions());
        boost::shared_ptr<QEL::Tansic::Kernel> kernel = frontEnd.kernel();
        if (!kernel->isValid()) {
            state.SkipWithError("the benchmark kernel does not compile");
            break;
        }
        QEL::Tansic::GLSLPerPixelFunctionsBackEndCompiler backEnd(kernel);
        benchmark::DoNotOptimize(backEnd.perPixelCompiledFunctions()->glslSource().size());
    }
}

// A node of N ranged float parameters, as a kernel's node holds them.
class ParameterNode : public QEL::Dravel::Node {
public:
    explicit ParameterNode(int n)
        : Node("parameters") {
        for (int i = 0; i < n; ++i) {
            kept_.push_back(
                QEL::Dravel::IntervalParameter<float>::create(0.5f, 0.0f, 1.0f, "p" + std::to_string(i)));
            registerParameter(kept_.back().get());
        }
    }

private:
    std::vector<boost::shared_ptr<QEL::Dravel::ParameterBase>> kept_;
};

// The panel of the main window's right-hand pane, shown: built for the node
// and drawn (the events its build leaves pending handled), then emptied.
void PanelBuild(benchmark::State& state) {
    ParameterNode node(int(state.range(0)));
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "panel", wxPoint(0, 0), wxSize(400, 700));
    NodeEditor* panel = new NodeEditor(frame);
    frame->Show();
    wxTheApp->Yield(true);
    for (auto _ : state) {
        panel->SetNode(&node);
        panel->Update();
        wxTheApp->Yield(true);
        state.PauseTiming();
        panel->SetNode(nullptr);
        wxTheApp->Yield(true);
        state.ResumeTiming();
    }
    frame->Destroy();
    wxTheApp->Yield(true);
    state.counters["parameters"] = double(state.range(0));
}

BENCHMARK(PanelBuild)->Arg(200)->Arg(256)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RestyleAfterKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(CompileInEditor)->Unit(benchmark::kMillisecond);
BENCHMARK(CompileInEditorShowingGLSL)->Unit(benchmark::kMillisecond);
BENCHMARK(CompileAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "the editor benchmark needs an X display (run it under xvfb-run)\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    gFixture = new EditorFixture();
    benchmark::RunSpecifiedBenchmarks();
    delete gFixture;
    wxEntryCleanup();
    return 0;
}
