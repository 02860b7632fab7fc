#pragma once
// Application base of the toolkit's programs: starts and stops the libraries
// for the main window, runs the event loop inside a catch-all, and knows the
// main window and the executable's folder.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>

class DebugBoxes;
class MainFrameBase;
namespace QEL::OGL {
class Context;
}

class QELAppBase : public wxApp {
public:
    QELAppBase();
    ~QELAppBase() override;

    // Starts YOL, CLX and then the QEL libraries in order. When a library
    // fails to start, every library already started is stopped again (YOL
    // and CLX included) and the exception goes on to the caller.
    virtual void InitializeYOL_CLX_QEL(QEL::OGL::Context* viewContext, bool cpuMode, bool cpuFallback);
    virtual MainFrameBase* AppMainFrame() { return m_pMainFrame_; }
    virtual std::string ApplicationName() const = 0;
    virtual bool ProcessCommandLine() = 0;
    virtual void LoadNimbraFilesAndMetadata();
    // Exit code of the graphics-card probe; this base has no probe and answers 0.
    virtual int ExecuteCardprobe(std::string& path);

    int OnRun() override;
    bool OnInit() override = 0;
    int OnExit() override = 0;

    // Stops the libraries in the reverse order of their start.
    void TerminateYOL_CLX_QEL();
    // The folder of the running executable.
    std::filesystem::path GetApplicationPath();

    // Called by a main window as it goes, so that no stale pointer stays.
    void ForgetMainFrame(MainFrameBase* frame) {
        if (m_pMainFrame_ == frame) m_pMainFrame_ = nullptr;
    }
    bool IsDebug() const { return m_bDebug_; }
    bool DebugFailed() const { return m_bDebugFailed_; }
    // The libraries' starts and stops of this run, in order ("YOL", "CLX",
    // ... for a start, "-YOL" for a stop): what the shut-down order is checked by.
    const std::vector<std::string>& LibraryTrace() const { return m_LibraryTrace_; }

protected:
    // The program's own node kinds, registered last.
    virtual void RegisterProgramNodes();
    // In the debug mode (from its switch on) no box waits for a user: its
    // text goes to the error stream, and an error box fails the run.
    void AnswerBoxesInDebugMode();

    MainFrameBase* m_pMainFrame_ = nullptr;
    bool m_bDebug_ = false;
    bool m_bDebugFailed_ = false;
    std::map<std::string, std::string> m_LoadErrors_;
    std::string m_ApplicationPath_;

private:
    std::unique_ptr<DebugBoxes> m_debugBoxes_;
    std::vector<std::string> m_LibraryTrace_;
    bool m_bLibrariesRunning_ = false;
};

// What YOL calls on a fatal error: the "Fatal Error!" box.
extern "C" void QELFatalErrorCallback(void);
