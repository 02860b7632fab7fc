#include "applications/vantor_toolkit/VNTApplication.h"

#include <cstdio>
#include <memory>
#include <wx/cmdline.h>
#include <wx/display.h>
#include <wx/msgdlg.h>

#include "applications/vantor_toolkit/CardProbeLauncher.h"
#include "applications/vantor_toolkit/MainFrame.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "cardprobe/CardProbe.h"
#include "qel_core/Exceptions.h"

wxIMPLEMENT_APP_NO_MAIN(VNTApplication);

namespace {
const char* const kVideoCardMessage =
    "There was an error testing your video card capabilities.\nPlease make sure your card is on the approved "
    "list.\n\nDuring this session Vantor filters will run on your CPU.\n\nTo always run filters on the CPU and "
    "avoid this check, \nchange the setting in the advanced tab of the preferences\nmenu.";
}

void CmdLineOptions::Parse(int argc, wxChar** argv) {
    static const wxCmdLineEntryDesc table[] = {
        {wxCMD_LINE_SWITCH, "d", "debug", "turn on the debug mode (exit immediately)", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "c", "cpu", "turn on the cpu mode", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "g", "gpu", "run on OpenGL even when it is a software renderer", wxCMD_LINE_VAL_NONE,
         0},
        {wxCMD_LINE_OPTION, "i", "image", "loads an image file on run", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "loads an filter file on run", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    wxCmdLineParser parser(table, argc, argv);
    if (parser.Parse(false) == -1) return; // help asked for: nothing taken
    if (parser.Found("d")) debug_ = true;
    if (parser.Found("c")) cpu_ = true;
    if (parser.Found("g")) gpu_ = true;
    wxString image;
    if (parser.Found("i", &image)) imageFile_ = image.utf8_string();
    if (parser.GetParamCount() > 0) kernelFile_ = parser.GetParam(0).utf8_string();
}

StartPath ChooseStartPath(int probeCode, bool gpuAsked) {
    StartPath path;
    if (probeCode == cardprobe::kUsable) return path;
    path.cpu = true;
    if (probeCode == cardprobe::kSoftwareOnly) {
        if (gpuAsked) path.cpu = false;
        else path.reason = "no graphics card: software rendering";
        return path;
    }
    path.failsDebugRun = true;
    path.warn = true;
    path.reason = probeCode == vnt::kCardprobeStillActive ? "card test gave no answer" : "card test failed";
    return path;
}

void FitWindowToScreen(QEL::int2& position, QEL::int2& size, const wxSize& screen) {
    const int W = screen.x;
    const int H = screen.y;
    if (position.x < 0 || position.x > W) position.x = 0;
    if (position.y < 0 || position.y > H) position.y = 0;
    if (size.x > W) size.x = W;
    if (size.y > H) size.y = H;
    if (position.x + size.x / 2 > W) position.x = W - size.x / 2;
    if (position.y + size.y / 2 > H) position.y = H - size.y / 2;
}

VNTApplication::VNTApplication() {
    SetAppName("Morvane Vantor Toolkit");
    SetAppDisplayName("Morvane Vantor Toolkit");
    SetVendorName("Morvane");
}

VNTApplication::~VNTApplication() {
    delete m_pOptions_;
    delete m_pGraphFacade_;
    delete m_pUserPrefs_;
}

void VNTApplication::PrepareStart() {
    std::string imageFolder, kernelFolder;
    try {
        const std::filesystem::path folder = GetApplicationPath();
        imageFolder = (folder / "sample images").string();
        kernelFolder = (folder / "vantor files").string();
    } catch (...) {
        // no folders: the dialogs start where the toolkit chooses
    }
    delete m_pUserPrefs_;
    m_pUserPrefs_ = new UserPreferences(imageFolder, kernelFolder);
    m_pUserPrefs_->LoadFromRegistry();
    delete m_pOptions_;
    m_pOptions_ = new CmdLineOptions(m_pUserPrefs_->GetCPUMode(), m_bDebug_);
    m_pOptions_->Parse(argc, argv);
    m_bDebug_ = m_pOptions_->IsDebug();
    AnswerBoxesInDebugMode();
    m_bCPUMode_ = m_pOptions_->IsCPU();
    m_pathReason_.clear();
    m_bCardWarning_ = false;
}

bool VNTApplication::ProbeCard(bool gpuAsked) {
    std::string probe = (GetApplicationPath() / "cardprobe").string();
    const int code = ExecuteCardprobe(probe);
    const StartPath path = ChooseStartPath(code, gpuAsked);
    m_pathReason_ = path.reason;
    if (path.failsDebugRun && m_bDebug_) {
        // the debug run fails, on the graphics path, and says why
        if (code == vnt::kCardprobeStillActive)
            std::fprintf(stderr, "The debug run failed: the card test %s gave no answer within %d s.\n",
                         probe.c_str(), vnt::kCardprobeTimeoutMs / 1000);
        else if (code == 0)
            std::fprintf(stderr, "The debug run failed: the card test %s did not run to an answer.\n",
                         probe.c_str());
        else
            std::fprintf(stderr, "The debug run failed: the card test %s answered %d (%d is a usable card).\n",
                         probe.c_str(), code, cardprobe::kUsable);
        return false;
    }
    m_bCPUMode_ = path.cpu;
    m_bCardWarning_ = path.warn;
    return true;
}

void VNTApplication::LibrariesStarted(bool cpuOnlyMode) {
    if (cpuOnlyMode && !m_bCPUMode_) {
        m_bCardWarning_ = true;
        m_pathReason_ = "the graphics path could not start";
    }
    m_bCPUMode_ = cpuOnlyMode;
}

void VNTApplication::ShowCardMessageIfDue() {
    if (m_bCardWarning_ && !m_bDebug_ && GetMainFrame()) GetMainFrame()->DisplayError(kVideoCardMessage);
}

MainFrame* VNTApplication::CreateMainFrame() {
    QEL::int2 position = GetUserPreferences()->GetWindowPosition();
    QEL::int2 size = GetUserPreferences()->GetWindowSize();
    FitWindowToScreen(position, size, wxGetDisplaySize());
    auto* frame = new MainFrame(wxString::FromUTF8(ApplicationName()), wxPoint(position.x, position.y),
                                wxSize(size.x, size.y), wxDEFAULT_FRAME_STYLE);
    frame->Show(true);
    m_pMainFrame_ = frame;
    SetTopWindow(frame);
    return frame;
}

bool VNTApplication::OnInit() {
    PrepareStart();
    bool result = true;
    if (!m_bCPUMode_) {
        try {
            result = ProbeCard(m_pOptions_->IsGPUAsked());
        } catch (const QEL::InternalException& e) {
            std::fprintf(stderr, "The toolkit could not start: %s\n", e.what());
            return false;
        }
    }
    try {
        CreateMainFrame();
    } catch (const std::exception& e) {
        // the libraries started so far have been stopped again
        const std::string text = std::string("The toolkit could not start: ") + e.what();
        std::fprintf(stderr, "%s\n", text.c_str());
        if (!m_bDebug_) wxMessageBox(wxString::FromUTF8(text), "Error!", wxOK | wxICON_EXCLAMATION);
        m_pMainFrame_ = nullptr;
        return false;
    }
    if (!ProcessInputOptions(*m_pOptions_)) result = false;
    ShowCardMessageIfDue();
    return result;
}

int VNTApplication::OnExit() {
    m_pMainFrame_ = nullptr;
    // No window is left to say it in: a refused or failed save goes to the
    // error stream, with the writer's reason.
    std::string why;
    if (m_pUserPrefs_ && !m_pUserPrefs_->SaveToRegistry(&why))
        std::fprintf(stderr, "error saving preferences: %s\n", why.c_str());
    return wxApp::OnExit();
}

bool VNTApplication::ProcessInputOptions(const CmdLineOptions& options) {
    const auto inputFailed = [this](const char* why) {
        if (m_bDebug_) {
            std::fprintf(stderr, "The debug run failed: %s\n", why);
            m_bDebugFailed_ = true;
        } else if (GetMainFrame()) {
            GetMainFrame()->DisplayError("Encountered error processing input options");
        }
    };
    try {
        MainFrame* frame = GetMainFrame();
        // the image of option i goes into the first loader; with a kernel as
        // well, the kernel is run on it, so the window opens on a result
        bool imageLoaded = false;
        if (!options.ImageFile().empty())
            imageLoaded = frame->LoadImageFile(wxString::FromUTF8(options.ImageFile()), 0);
        if (!options.KernelFile().empty()) {
            frame->OpenKernelFile(wxString::FromUTF8(options.KernelFile()), false);
            if (imageLoaded) {
                wxCommandEvent run(wxEVT_MENU, MainFrame::ID_RUN);
                frame->OnRun(run);
            }
        }
    } catch (const std::exception& e) {
        inputFailed(e.what());
    } catch (...) {
        inputFailed("an unknown error");
    }
    if (m_bDebug_) {
        if (!m_bDebugFailed_ && GetMainFrame()) GetMainFrame()->StartExitTimer();
        return !m_bDebugFailed_;
    }
    return true;
}

bool VNTApplication::ProcessCommandLine() {
    CmdLineOptions options(m_bCPUMode_, m_bDebug_);
    options.Parse(argc, argv);
    m_bCPUMode_ = options.IsCPU();
    m_bDebug_ = options.IsDebug();
    return ProcessInputOptions(options);
}

int VNTApplication::ExecuteCardprobe(std::string& path) {
    return vnt::ExecuteCardprobe(path);
}

void VNTApplication::OpenKernelFile(const wxString& path) {
    if (GetMainFrame()) GetMainFrame()->OpenKernelFile(path, true);
}

void VNTApplication::CreateGraphFacade(QEL::OGL::Context* viewContext) {
    if (!viewContext || m_pGraphFacade_) {
        ShowApplicationError("Couldn't create the graph facade!\nEither an invalid context was passed or it has "
                             "already been created.");
        return;
    }
    m_pGraphFacade_ = new VNTGraphFacade(viewContext, m_bCPUMode_);
    m_pGraphFacade_->SetBlendMode(GetUserPreferences()->GetAlphaBlending());
}

void VNTApplication::DeleteGraphFacade() {
    delete m_pGraphFacade_;
    m_pGraphFacade_ = nullptr;
}

UserPreferences* VNTApplication::GetUserPreferences() {
    if (!m_pUserPrefs_) throw QEL::InternalException(__FILE__, __LINE__, "Enforce m_pUserPrefs_ != NULL");
    return m_pUserPrefs_;
}

MainFrame* VNTApplication::GetMainFrame() {
    return dynamic_cast<MainFrame*>(m_pMainFrame_);
}

void VNTApplication::ShowApplicationError(const wxString& text) {
    if (m_pMainFrame_)
        m_pMainFrame_->DisplayError(text);
    else
        wxMessageBox(text, "Error!", wxOK | wxICON_EXCLAMATION);
}
