#pragma once
// The toolkit's application object: default folders, preferences, command
// line, graphics-card probe, window geometry, the main window, and the
// graph facade it owns for the main window.
#include <string>
#include <wx/app.h>
#include <wx/gdicmn.h>

#include "qel_core/Vectors.h"
#include "utilities/wxqelwidgets/QELAppBase.h"

class UserPreferences;
class VNTGraphFacade;
class MainFrame;

// The command line: switches d (debug), c (cpu) and g (gpu: the graphics path
// even where only a software rasteriser offers OpenGL), option i (image), and
// an optional kernel file.
class CmdLineOptions {
public:
    CmdLineOptions(bool cpuDefault, bool debugDefault)
        : cpu_(cpuDefault), debug_(debugDefault) {}
    virtual ~CmdLineOptions() = default;
    void Parse(int argc, wxChar** argv);
    bool IsDebug() const { return debug_; }
    bool IsCPU() const { return cpu_; }
    bool IsGPUAsked() const { return gpu_; }
    const std::string& KernelFile() const { return kernelFile_; }
    const std::string& ImageFile() const { return imageFile_; }

private:
    std::string kernelFile_;
    std::string imageFile_;
    bool cpu_;
    bool debug_;
    bool gpu_ = false;
};

// What start-up makes of the card probe's answer.
struct StartPath {
    bool cpu = false; // the kernels run on the processor
    bool failsDebugRun = false; // a debug run reports failure
    bool warn = false; // the card message box tells the user
    std::string reason; // why the processor path: for the status line
};
// A software rasteriser means the processor path (said in the status line,
// no box, not a failure) unless the graphics path was asked for; any other
// answer but a usable card is a failed test of the card.
StartPath ChooseStartPath(int probeCode, bool gpuAsked);

// Fits a stored window position and size to a screen of `screen` pixels so
// that at least half of the window's width and height are on it.
void FitWindowToScreen(QEL::int2& position, QEL::int2& size, const wxSize& screen);

class VNTApplication : public QELAppBase {
public:
    VNTApplication();
    ~VNTApplication() override;

    bool OnInit() override;
    int OnExit() override;
    std::string ApplicationName() const override { return "Morvane Vantor Toolkit"; }
    bool ProcessCommandLine() override;
    int ExecuteCardprobe(std::string& path) override;
    virtual void OpenKernelFile(const wxString& path);

    void CreateGraphFacade(QEL::OGL::Context* viewContext);
    VNTGraphFacade* GetGraphFacade() { return m_pGraphFacade_; }
    void DeleteGraphFacade();
    UserPreferences* GetUserPreferences();
    bool IsCPUMode() const { return m_bCPUMode_; }
    void SetCPUMode(bool on) { m_bCPUMode_ = on; }
    // Why start-up chose the processor path against the user's wish (empty
    // when it did not).
    const std::string& PathReason() const { return m_pathReason_; }
    // Runs the card probe beside the program and chooses the path from its
    // answer; false when a debug run must report failure.
    bool ProbeCard(bool gpuAsked);
    // The libraries have started, lumetra in CPU-only mode or not: the CPU
    // flag follows it. Its fall-back from the graphics path, after a card
    // test that passed, makes the card message due as a failed test does.
    void LibrariesStarted(bool cpuOnlyMode);
    // The card message, when this start switched to the CPU against a card
    // test or a fall-back (not for a software rasteriser; never in debug runs).
    void ShowCardMessageIfDue();
    MainFrame* GetMainFrame();
    bool ProcessInputOptions(const CmdLineOptions& options);
    void ShowApplicationError(const wxString& text);

    // Start-up without the window: folders, preferences and command line
    // (steps the tests share with OnInit).
    void PrepareStart();
    // Creates and shows the main window at the stored, screen-fitted place.
    MainFrame* CreateMainFrame();

protected:
    VNTGraphFacade* m_pGraphFacade_ = nullptr;
    bool m_bCPUMode_ = false;
    UserPreferences* m_pUserPrefs_ = nullptr;
    bool m_bCPUModeAsked_ = false;
    std::string m_startError_;
    std::string m_pathReason_;
    bool m_bCardWarning_ = false; // the probe failed or lumetra fell back: the card message box is due
    CmdLineOptions* m_pOptions_ = nullptr;
};

wxDECLARE_APP(VNTApplication);
