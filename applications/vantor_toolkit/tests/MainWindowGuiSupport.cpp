#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"

#include <filesystem>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "qel_core/Exceptions.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

namespace vnttest {

void TestApplication::RegisterProgramNodes() {
    if (failNodeRegistration)
        throw QEL::InternalException(__FILE__, __LINE__, "node registration refused for the test");
    VNTApplication::RegisterProgramNodes();
}

void TestApplication::InitializeYOL_CLX_QEL(QEL::OGL::Context* viewContext, bool cpuMode, bool cpuFallback) {
    VNTApplication::InitializeYOL_CLX_QEL(viewContext, cpuMode || lumetraFallsBack, cpuFallback);
}

int TestApplication::ExecuteCardprobe(std::string& path) {
    return probeAnswer >= 0 ? probeAnswer : VNTApplication::ExecuteCardprobe(path);
}

TestApplication& App() {
    return static_cast<TestApplication&>(wxGetApp());
}

MainFrame* StartMainWindow(bool cpuMode) {
    TestApplication& app = App();
    app.PrepareStart();
    app.SetCPUMode(cpuMode);
    MainFrame* frame = app.CreateMainFrame();
    Pump(3);
    return frame;
}

void CloseMainWindow(MainFrame* frame) {
    frame->Destroy();
    Pump(3);
}

void Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        wxTheApp->Yield(true);
    }
}

void Command(MainFrame* frame, int id) {
    wxCommandEvent event(id == MainFrame::ID_NEW_BUTTON || id == MainFrame::ID_OPEN_BUTTON ? wxEVT_BUTTON : wxEVT_MENU,
                         id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
}

int ModalScript::Enter(wxDialog* dialog) {
    captions.push_back(std::string(dialog->GetTitle().utf8_str()));
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        messages.push_back(std::string(box->GetMessage().utf8_str()));
        const long style = box->GetMessageDialogStyle();
        wxString labels = (style & wxYES_NO) ? box->GetYesLabel() + "|" + box->GetNoLabel() : box->GetOKLabel();
        if (style & wxCANCEL) labels += "|" + box->GetCancelLabel();
        // without their mnemonic marks (GTK's '_' where it was given '&')
        labels.Replace("_", "&");
        buttons.push_back(wxStripMenuCodes(labels, wxStrip_Mnemonics).utf8_string());
    } else {
        messages.push_back("");
        buttons.push_back("");
    }
    if (answers_.empty()) return wxID_OK;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool ModalScript::saw(const std::string& message) const {
    for (const std::string& m : messages)
        if (m == message) return true;
    return false;
}

bool ModalScript::onlySlowKernelNotices() const {
    for (const std::string& m : messages)
        if (m.rfind("Your Kernel is taking a long time", 0) != 0) return false;
    return true;
}

FileDialogScript::FileDialogScript(MainFrame* frame)
    : frame_(frame) {
    frame_->SetFileDialogRunner([this](const FileDialogRequest& request) {
        requests.push_back(request);
        if (answers_.empty()) return FileDialogAnswer{wxID_CANCEL, "", "", "", 0};
        FileDialogAnswer a = answers_.front();
        answers_.pop_front();
        return a;
    });
}

FileDialogScript::~FileDialogScript() {
    if (frame_) frame_->SetFileDialogRunner(nullptr);
}

void FileDialogScript::Confirm(const std::string& path, int filterIndex) {
    const std::filesystem::path p(path);
    answers_.push_back(FileDialogAnswer{wxID_OK, wxString::FromUTF8(path), wxString::FromUTF8(p.filename().string()),
                                        wxString::FromUTF8(p.parent_path().string()), filterIndex});
}

void FileDialogScript::Cancel() {
    answers_.push_back(FileDialogAnswer{wxID_CANCEL, "", "", "", 0});
}

MainFrame* StartRenderWindow(bool cpuMode, bool renderOnIdle) {
    MainFrame* frame = StartMainWindow(cpuMode);
    App().GetUserPreferences()->SetRenderOnIdle(renderOnIdle);
    frame->SetSize(900, 700);
    Pump(3);
    return frame;
}

PreferencesScript::PreferencesScript(std::function<void(const UserPreferencesDialogBox::Controls&)> edit)
    : edit_(std::move(edit)) {
    Register();
}

PreferencesScript::~PreferencesScript() {
    Unregister();
}

int PreferencesScript::Enter(wxDialog* dialog) {
    if (auto* prefs = dynamic_cast<UserPreferencesDialogBox*>(dialog)) {
        ++opened;
        wxTheApp->CallAfter([this, prefs] {
            edit_(prefs->GetControls());
            prefs->EndModal(wxID_OK);
        });
        return wxID_NONE; // shown modally
    }
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        messages.push_back(std::string(box->GetMessage().utf8_str()));
    return wxID_OK;
}

void RunSampleBlur(MainFrame* frame, FileDialogScript& dialogs) {
    dialogs.Confirm(SamplePath("sample images", "bars.png"));
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    dialogs.Confirm(SamplePath("vantor files", "HorizontalBlur.vnk"));
    Command(frame, MainFrame::ID_OPEN_KERNEL);
    Command(frame, MainFrame::ID_RUN);
}

const char* const kEndlessKernel = R"(<languageVersion : 1.0;>
kernel Endless
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float s;
    void evaluatePixel()
    {
        float x = sampleNearest(src, outCoord()).r;
        while (x >= 0.0) x = x + s + 1.0;
        dst = float4(x, x, x, 1.0);
    }
}
)";

const char* const kLongGPUKernel = R"(<languageVersion : 1.0;>
kernel LongGPU
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float s;
    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        float x = c.r;
        for (int i = 0; i < 400000; ++i) x = fract(x * 1.37 + 0.11 + s);
        dst = float4(x, c.g, c.b, 1.0);
    }
}
)";

bool RunLongKernel(MainFrame* frame, bool cpuPath) {
    FileDialogScript dialogs(frame);
    dialogs.Confirm(SamplePath("sample images", "bars.png"));
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    frame->GetKernelEditor()->GetEditPanel()->SetText(cpuPath ? kEndlessKernel : kLongGPUKernel);
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->AppendText("\n"); // typed: not saved
    if (!frame->GetKernelEditor()->IsModified()) return false;
    Command(frame, MainFrame::ID_RUN);
    return App().GetGraphFacade()->HasFilter() && frame->RenderOnIdle();
}

std::string ArtefactPath(const std::string& name) {
    std::filesystem::create_directories(WXQEL_ARTEFACT_DIR);
    return std::string(WXQEL_ARTEFACT_DIR) + "/" + name;
}

std::string SamplePath(const std::string& folder, const std::string& name) {
    return std::string(VNT_SAMPLES_DIR) + "/" + folder + "/" + name;
}

std::string status(MainFrame* frame, int field) {
    return std::string(frame->GetStatusBar()->GetStatusText(field).utf8_str());
}

std::filesystem::path freshFolder(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path p = fs::temp_directory_path() / ("vnt_gui_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

} // namespace vnttest
