#pragma once
// The toolkit's main window: the image view above the kernel editor, the
// parameter panel (or the instructions, or the compiler output) on the right,
// the menus, the status line and the render loop.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <wx/string.h>
#include <wx/timer.h>

#include "applications/vantor_toolkit/DocumentViewer.h"
#include "applications/vantor_toolkit/DropNote.h"
#include "applications/vantor_toolkit/FrameRule.h"
#include "utilities/wxqelwidgets/MainFrameBase.h"

class ImageViewGL;
class NodeEditor;
class NimbraKernelEditor;
class VNTApplication;
class wxBoxSizer;
class wxCommandEvent;
class wxUpdateUIEvent;
class wxIdleEvent;
class wxSizeEvent;
class wxMoveEvent;
class wxSplitterEvent;
class wxSplitterWindow;
class wxCloseEvent;
class wxKeyEvent;
class wxPanel;
class wxTextCtrl;
class ParameterChangeEvent;
struct ParameterChange;
struct ParameterChangeDrop;
class TransformModeChangeEvent;
class NimbraCompileEvent;
class DebugKernelEvent;
class SaveQBCEvent;
class NimbraCompilerOutputGotoNimbraLineEvent;
class FrameWorker;
class FrameEventGate;
class HeldCommands;
class ModalBoxWatch;
class VNTGraphFacade;
class DisplayInputLook;
namespace QEL {
class BoundingRegion;
}

// What a file dialog was asked for and what it answered.
struct FileDialogRequest {
    wxString message, directory, defaultFile, wildcard;
    long style = 0;
};
struct FileDialogAnswer {
    int code = 0; // wxID_OK when confirmed
    wxString path, fileName, directory;
    int filterIndex = 0;
};

class MainFrame : public MainFrameBase {
public:
    enum {
        ID_LOAD_IMAGE_1 = 6049,
        ID_LOAD_IMAGE_2 = 6050,
        ID_LOAD_IMAGE_3 = 6051,
        ID_SAVE_IMAGE = 6052,
        ID_NEW_KERNEL = 6053,
        ID_OPEN_KERNEL = 6054,
        ID_SAVE_KERNEL = 6055,
        ID_SAVE_KERNEL_AS = 6056,
        ID_EXPORT_BYTE_CODE = 6057,
        ID_UNDO = 6058,
        ID_REDO = 6059,
        ID_CUT = 6060,
        ID_COPY = 6061,
        ID_PASTE = 6062,
        ID_DELETE = 6063,
        ID_SELECT_ALL = 6064,
        ID_RUN = 6065,
        ID_ZEPHRA_TARGET = 6066,
        ID_TRANSLATE = 6067,
        ID_ROTATE = 6068,
        ID_SCALE = 6069,
        ID_HOME_VIEW = 6070,
        ID_ZOOM_50 = 6071,
        ID_ZOOM_100 = 6072,
        ID_ZOOM_200 = 6073,
        ID_ZOOM_400 = 6074,
        ID_ZOOM_FIT = 6075,
        ID_PRECISION_FIRST = 6076,
        ID_PRECISION_LAST = 6080,
        ID_LANGUAGE_REFERENCE = 6081,
        ID_TUTORIAL = 6082,
        ID_FPS_TIMER = 6083,
        ID_NEW_BUTTON = 6085,
        ID_OPEN_BUTTON = 6086,
        ID_VERTICAL_SPLITTER = 6087,
        ID_HORIZONTAL_SPLITTER = 6088
    };
    // Entries of the save-image dialog's type list.
    enum { SAVE_AS_JPEG = 0,
           SAVE_AS_PNG = 1,
           SAVE_AS_EXR = 2 };

    MainFrame(const wxString& title, const wxPoint& position, const wxSize& size, long style);
    ~MainFrame() override;

    void SetStatusBarText(unsigned int field, const wxString& text) override;
    QELAppBase* GetApplication() override;
    VNTApplication* App();

    virtual void ShowCompilerOutputText(const wxString& text);
    // Writes the output image for a confirmed save dialog: the typed path and
    // the chosen entry of the type list; asks before replacing a file under
    // a name other than the typed one. It renders as a frame does (on the
    // worker thread, or in bands), and Escape or a way out stops it before
    // anything is written. False when the graph threw (the command then
    // ends without a render).
    bool SaveImageAs(const std::string& typed, int filterIndex);
    // False when the file was not loaded (the editor says why).
    virtual bool OpenKernelFile(const wxString& path, bool askFirst);
    virtual void ShowInstructions();
    virtual void ShowCompilerOutput();
    virtual void ShowNodeEditor();
    virtual void CreateMenus();
    virtual void Render(bool process);
    virtual bool LoadImage(short index);
    // Loads a named image file into loader `index` (the dialog-free part of LoadImage).
    bool LoadImageFile(const wxString& path, short index);
    // Writes what the window shows (client area) as a PNG; false on failure.
    bool SaveScreenshot(const wxString& path);

    virtual void OnSize(wxSizeEvent& event);
    virtual void OnMove(wxMoveEvent& event);
    virtual void OnSplitterSashPosChanged(wxSplitterEvent& event);
    virtual void OnFileExit(wxCommandEvent& event);
    virtual void OnNewKernel(wxCommandEvent& event);
    virtual void OnOpenKernel(wxCommandEvent& event);
    virtual void OnSaveKernel(wxCommandEvent& event);
    virtual void OnUpdateSaveKernel(wxUpdateUIEvent& event);
    virtual void OnSaveKernelAs(wxCommandEvent& event);
    virtual void OnUpdateSaveKernelAs(wxUpdateUIEvent& event);
    virtual void OnExportByteCode(wxCommandEvent& event);
    virtual void OnUpdateExportByteCode(wxUpdateUIEvent& event);
    virtual void OnLoadImage(wxCommandEvent& event);
    virtual void OnUpdateLoadImage(wxUpdateUIEvent& event);
    virtual void OnSaveImage(wxCommandEvent& event);
    virtual void OnUpdateSaveImage(wxUpdateUIEvent& event);
    virtual void OnEditCommand(wxCommandEvent& event);
    virtual void OnUpdateEditCommand(wxUpdateUIEvent& event);
    virtual void OnPreferences(wxCommandEvent& event);
    virtual void OnRun(wxCommandEvent& event);
    virtual void OnZephraTarget(wxCommandEvent& event);
    virtual void OnUpdateZephraTarget(wxUpdateUIEvent& event);
    virtual void OnTransformMode(wxCommandEvent& event);
    virtual void OnUpdateTransformMode(wxUpdateUIEvent& event);
    virtual void OnPrecisionHint(wxCommandEvent& event);
    virtual void OnUpdatePrecisionHint(wxUpdateUIEvent& event);
    virtual void OnZoom(wxCommandEvent& event);
    virtual void OnUpdateZoom(wxUpdateUIEvent& event);
    virtual void OnAbout(wxCommandEvent& event);
    virtual void OnLanguageReference(wxCommandEvent& event);
    virtual void OnTutorial(wxCommandEvent& event);
    virtual void OnInstructionsButton(wxCommandEvent& event);
    virtual void OnParameterChange(ParameterChangeEvent& event);
    virtual void OnTransformModeChange(TransformModeChangeEvent& event);
    virtual void OnIdle(wxIdleEvent& event);
    virtual void OnTimer(wxTimerEvent& event);
    virtual void OnNimbraCompile(NimbraCompileEvent& event);
    virtual void OnDebugKernel(DebugKernelEvent& event);
    virtual void OnSaveQBC(SaveQBCEvent& event);

    void OnGotoNimbraLine(NimbraCompilerOutputGotoNimbraLineEvent& event);
    void UpdateTitle();
    // wxNO when the text is unchanged, else the button chosen in the prompt.
    int PromptSaveChanges();
    // True when the dialog was confirmed; `written` tells whether the file was.
    bool SaveKernelAs(bool* written = nullptr);
    void OpenDocument(const std::string& name);

    // Every file dialog runs through this; tests answer it in place of the user.
    using FileDialogRunner = std::function<FileDialogAnswer(const FileDialogRequest&)>;
    void SetFileDialogRunner(FileDialogRunner runner) { m_fileDialogRunner_ = std::move(runner); }
    FileDialogAnswer RunFileDialog(const FileDialogRequest& request);

    // For tests and the render benchmark.
    ImageViewGL* View() const { return m_pGLWindow; }
    NodeEditor* GetNodeEditor() const { return m_pNodeEditor; }
    NimbraKernelEditor* GetKernelEditor() const { return m_pKernelEditor; }
    bool RenderOnIdle() const { return m_bRenderOnIdle; }
    bool RenderSuspended() const { return m_bRenderSuspended; }
    bool FpsCounterOn() const { return m_bFpsCounterOn; }
    // A frame renders: the handler that runs now was called from its wait.
    bool FrameInProgress() const { return m_frameRule_.FrameRendering(); }
    // No frame starts while another renders, while a box, prompt or file
    // dialog is open, while a way out (the close box, Exit, New, Open) asked
    // for during a frame is being decided, while commands given during a
    // frame wait for their turn, while the slow-kernel notice waits, or
    // before the view has its real size.
    bool FrameMayStart() const { return m_frameRule_.MayStartFrame(); }
    // What decides which frame, command or box comes next (for tests).
    const FrameRule& Rule() const { return m_frameRule_; }
    // Stops the frame in progress as Escape does (nothing without one).
    void StopFrame();
    // The moments of a frame a test can act at, on the GUI thread: it has
    // started; the window answers its events (once a round); the graph is
    // done and the events that came meanwhile are about to be answered; the
    // frame is over (shown) and the event loop comes next. A save renders
    // through the same moments but Started and Ended. Band: a band of a GPU
    // frame is drawn and another follows (in a save, also a node of its
    // graph is done), or a GPU frame waits for the graphics driver or runs a
    // loop of a function run once a frame, as often as it may answer.
    enum class FrameMoment { Started, Answering, Processed, Ended, Band };
    void SetFrameMomentHook(std::function<void(FrameMoment)> hook) { m_frameMomentHook_ = std::move(hook); }
    // How many frames have started to process the graph.
    unsigned FramesStarted() const { return m_framesStarted_; }
    float ZoomFactor() const { return m_fZoomFactor; }
    wxWindow* RightPanelShown() const;
    const wxString& KernelFileName() const { return m_kernelFileName; }

protected:
    void InitializeStatusBar() override;
    void InitializeUI() override;
    void TerminateUI() override;
    void Exit() override;
    // A debug run named a screenshot file (VNT_SCREENSHOT): it is taken before the window closes.
    void OnExitTimer(wxTimerEvent& event) override;

    // The close box asks about unsaved changes as File > Exit does.
    void OnClose(wxCloseEvent& event);
    // The prompt gate of New, Open and Exit: false when the command must stop.
    bool PassPromptGate();

    ImageViewGL* m_pGLWindow = nullptr;
    NodeEditor* m_pNodeEditor = nullptr;
    NimbraKernelEditor* m_pKernelEditor = nullptr;
    wxTextCtrl* m_pAppInstructions_ = nullptr;
    wxPanel* m_pInstructionsPanel_ = nullptr;
    wxBoxSizer* m_pRightSizer = nullptr;
    bool m_bRenderOnIdle = false;
    bool m_bRenderSuspended = false;
    wxTimer m_fpsTimer;
    bool m_bFpsCounterOn = false;
    wxString m_kernelDirectory;
    wxString m_imageDirectory;
    wxString m_kernelFileName;
    float m_fZoomFactor = 1.0f;

private:
    using WayOut = FrameRule::WayOut;
    void RenderFrame(VNTGraphFacade& facade, const QEL::BoundingRegion& region, float pixelX, float pixelY);
    // Runs work on the graph (a frame, a save) keeping the window answering:
    // on the worker thread on the CPU path, in bands on the GPU path; the
    // gate takes Escape, holds commands and passes the ways out meanwhile.
    void RunOnGraph(VNTGraphFacade& facade, const std::function<void()>& job);
    // The gate of a frame in progress (see FrameEventGate).
    std::unique_ptr<FrameEventGate> FrameGate();
    // Runs the job on the worker thread and waits; once it takes longer than
    // a moment, the window answers through `answering` (made then, unless it
    // stands already) until the job is done. Rethrows what the job threw.
    void AnswerWhileWorking(const std::function<void()>& job, std::unique_ptr<FrameEventGate>& answering);
    const DisplayInputLook& InputLook();
    void FrameStopped();
    // What a stop does to the filter, after a frame or a save.
    void FilterStopped();
    // The message (a runtime condition's, or the failure's reason) in a box
    // of its own before the general one.
    void RenderFailed(const char* conditionMessage);
    // A back end or the graphics driver refused the kernel: no filter, and
    // the compiler output, the status line and the box say why.
    void FilterRefused(const wxString& box, const std::string& why);
    void AskAfterFrame(WayOut what);
    // Begins the step the rule answers next; false when there is none. The
    // idle handler calls it, and a command that asked for a step.
    bool GoOn();
    // The steps the rule may answer next.
    void RunWayOut();
    void RunHeldCommand();
    void RunSave();
    // What the rule needs to know of the graph and of continuous rendering.
    FrameRule::Graph GraphFacts();
    // Something may be due now: an idle event comes to look.
    void WakeUp();
    // The view has its real size once the window is shown at the size it
    // was made with, or at another size that has lasted a second.
    void CheckViewReady();
    // A command held during a frame: the status line says how many wait.
    void CommandHeld(const wxEvent& event);
    // A parameter editor's change given during a frame or a save: held, by
    // what it changes, for the node that stands when its turn comes. False
    // when it may be written now.
    bool HoldParameterChange(const ParameterChange& change);
    void SayWaiting(const wxString& text);
    // A held command could not run: the line says so after what was said
    // last in its own right (the command before it, whose work removed what
    // it was for).
    // `replacing`: the note said before it in the same place, which it
    // takes the place of.
    void SayDropped(const wxString& dropped, const wxString& replacing = wxString());
    // A held parameter change found nothing to go to: the one note of the
    // changes dropped since the commands began to wait says why, in the room
    // the status line has; the whole of it is the line's tooltip.
    void SayChangeDropped(const std::string& parameter, const ParameterChangeDrop& drop);
    // `text` after how the last save ended while the rule has the outcome
    // lead (unless it starts with it already).
    wxString BehindSaveOutcome(const wxString& text) const;
    // A frame asked for while the user has the filter stopped: the view is
    // only drawn again, and the status line says how to run the filter.
    void SayFilterStopped();
    // Escape between two frames of continuous rendering (or before an owed
    // one): the next frame does not start.
    void OnCharHook(wxKeyEvent& event);
    void ShowSlowKernelNotice();
    void Moment(FrameMoment moment) {
        if (m_frameMomentHook_) m_frameMomentHook_(moment);
    }

    FrameRule m_frameRule_;
    wxSize m_askedSize_; // the size the window was made with
    // when the window was shown, or resized after that; none before it is shown
    std::optional<std::chrono::steady_clock::time_point> m_sizedAt_;
    std::function<void(FrameMoment)> m_frameMomentHook_;
    unsigned m_framesStarted_ = 0;
    std::unique_ptr<ModalBoxWatch> m_boxWatch_;
    std::unique_ptr<HeldCommands> m_heldCommands_;
    wxString m_heldStatus_; // what the status line says while commands wait
    wxString m_statusBeforeHeld_;
    // The changes dropped while the held commands run, and their note as the
    // line shows it and whole.
    DropNote m_dropNote_;
    wxString m_dropShown_;
    wxString m_dropWhole_;
    // How the last save ended, as the status line said it: what the commands
    // held during it say goes after it while the rule says so.
    wxString m_saveOutcome_;
    int m_exitWaits_ = 0; // looks again of the debug run's exit timer
    std::unique_ptr<FrameWorker> m_frameWorker_;
    std::unique_ptr<DisplayInputLook> m_inputLook_;
    // the save confirmed last, until its turn comes
    struct PendingSave {
        std::string typed;
        int filterIndex = 0;
    };
    std::optional<PendingSave> m_pendingSave_;
    wxWindow* m_pRightPanel_ = nullptr;
    bool m_bTornDown_ = false;
    FileDialogRunner m_fileDialogRunner_;
    // Boxes that come from outside (the document viewer's launcher failed)
    // wait for the frame in progress (inside its wait Escape stops the
    // frame), for other boxes, ways out and held commands.
    WhenNotBusy m_whenFree_{[this] { return !m_frameRule_.MayOpenBox(); }};
    void showRight(wxWindow* shown);
    void bindEvents();
    // The right-hand pane keeps its width when the window is resized (what
    // the sash gravity of 1 is for), also through the tiny sizes a window
    // manager gives a new window for a moment, which would otherwise leave
    // the pane at its minimum for good.
    void OnVerticalSplitterSize(wxSizeEvent& event);
    void KeepRightPaneWidth();
    wxSplitterWindow* m_pVerticalSplitter_ = nullptr;
    int m_rightPaneWidth_ = 0; // from the sash to the right edge; 0 until known
    int m_splitterWidth_ = 0; // the splitter's width when the pane was last placed
};
