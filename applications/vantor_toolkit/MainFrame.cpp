// Construction, layout, menus, status line, title and tear-down of the main window.
#include "applications/vantor_toolkit/MainFrame.h"

#include "applications/vantor_toolkit/DisplayInput.h"
#include "applications/vantor_toolkit/FrameWait.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTApplication.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "lumetra/Library.h"
#include "qel_core/Exceptions.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"
#include "utilities/lumetra_utils/sources/ImageFileLoaderInterface.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraCompilerOutput.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

namespace {
// Checks in every build, unlike an assert. The line number passed on is the one in this helper, so
// the text is what tells which check failed.
void enforce(bool condition, const char* text) {
    if (!condition) throw QEL::InternalException("MainFrame", __LINE__, text);
}

// Without std::fixed the precision counts significant digits, not decimals, and trailing zeros are
// left out: 12.3456 with 3 digits gives "12.3", and 12.0 gives "12".
std::string significant(double value, int digits) {
    std::ostringstream out;
    out << std::setprecision(digits) << value;
    return out.str();
}
} // namespace

// The order of the steps matters. The handlers are bound before the widgets exist, so events sent
// while the window is built already find them, and the status bar comes after InitializeUI because
// it asks the graph facade which processor path is in use. The asked size is kept for
// CheckViewReady.
MainFrame::MainFrame(const wxString& title, const wxPoint& position, const wxSize& size, long style)
    : MainFrameBase(title, position, size, style), m_fpsTimer(this, ID_FPS_TIMER), m_askedSize_(size) {
    // before anything below can show a box
    m_boxWatch_ = std::make_unique<ModalBoxWatch>([this] { m_frameRule_.BoxOpened(); },
                                                  [this] {
                                                      m_frameRule_.BoxClosed();
                                                      WakeUp();
                                                  });
    m_heldCommands_ = std::make_unique<HeldCommands>();
    UserPreferences* prefs = App()->GetUserPreferences();
    // An empty preference leaves the directory as it was initialised; the stored paths are UTF-8.
    if (!prefs->GetDefaultNimbraDirectory().empty())
        m_kernelDirectory = wxString::FromUTF8(prefs->GetDefaultNimbraDirectory());
    if (!prefs->GetDefaultImageDirectory().empty())
        m_imageDirectory = wxString::FromUTF8(prefs->GetDefaultImageDirectory());
    m_bRenderOnIdle = prefs->GetRenderOnIdle();
    // The fps counter follows the render-on-idle preference; it has no setting of its own here.
    m_bFpsCounterOn = prefs->GetRenderOnIdle();
    bindEvents();
    // The calls are qualified because virtual dispatch does not reach a subclass during
    // construction: these are the versions that run in any case.
    MainFrame::CreateMenus();
    MainFrame::InitializeUI();
    MainFrame::InitializeStatusBar();
    // One tick a second, delivered to OnTimer through the id the timer was constructed with.
    m_fpsTimer.Start(1000);
}

MainFrame::~MainFrame() {
    // Stopped first, so no tick can arrive while the widgets and the graph are being taken down.
    // TerminateUI then does nothing if the tear-down has already happened.
    m_fpsTimer.Stop();
    MainFrame::TerminateUI();
}

QELAppBase* MainFrame::GetApplication() {
    return &wxGetApp();
}
VNTApplication* MainFrame::App() {
    return &wxGetApp();
}

// Builds the widget tree, then starts the libraries, then splits the panes. The vertical splitter
// has the image view above the kernel editor on its left and one panel on its right, where the
// node editor, the instructions and the compiler output take turns. The image view must exist
// before the libraries start, because they are given its GL context. The parents own the child
// windows, so nothing here is deleted by hand.
void MainFrame::InitializeUI() {
    auto* vertical = new wxSplitterWindow(this, ID_VERTICAL_SPLITTER, wxDefaultPosition, wxDefaultSize, wxSP_3D,
                                          "splitter");
    auto* horizontal = new wxSplitterWindow(vertical, ID_HORIZONTAL_SPLITTER, wxDefaultPosition, wxDefaultSize,
                                            wxSP_3D, "splitter");
    m_pGLWindow = new ImageViewGL(horizontal);
    enforce(m_pGLWindow != nullptr, "Enforce m_pGLWindow != NULL");
    auto* panel = new wxPanel(vertical, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                              "panel");
    enforce(panel != nullptr, "Enforce panel != NULL");
    m_pRightPanel_ = panel;
    m_pRightSizer = new wxBoxSizer(wxVERTICAL);
    enforce(m_pRightSizer != nullptr, "Enforce m_pRightSizer != NULL");
    m_pNodeEditor = new NodeEditor(panel);
    enforce(m_pNodeEditor != nullptr, "Enforce m_pNodeEditor != NULL");
    // Gives the window the chance to hold a parameter change while a frame is using the graph, so
    // that it waits its turn with the held commands.
    m_pNodeEditor->SetChangeKeeper([this](const ParameterChange& change) { return HoldParameterChange(change); });
    m_pInstructionsPanel_ = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    enforce(m_pInstructionsPanel_ != nullptr, "Enforce m_pInstructionsPanel_ != NULL");
    auto* instructionsSizer = new wxBoxSizer(wxVERTICAL);
    m_pAppInstructions_ = new wxTextCtrl(m_pInstructionsPanel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                         wxTE_RICH2 | wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    enforce(m_pAppInstructions_ != nullptr, "Enforce m_pAppInstructions_ != NULL");
    const wxColour grey(100, 100, 100);
    m_pAppInstructions_->AppendText(wxString::FromUTF8(App()->ApplicationName()));
    m_pAppInstructions_->AppendText("\n\n");
    // A default style applies only to text appended after it, so each colour has to be set just
    // before the lines it is meant for.
    m_pAppInstructions_->SetDefaultStyle(wxTextAttr(grey));
    m_pAppInstructions_->AppendText("This application enables you to create, edit and play with Vantor filters.");
    m_pAppInstructions_->AppendText("\n\n\n");
    m_pAppInstructions_->SetDefaultStyle(wxTextAttr(*wxBLACK));
    m_pAppInstructions_->AppendText("To create your Vantor filter:");
    m_pAppInstructions_->AppendText("\n\n");
    m_pAppInstructions_->SetDefaultStyle(wxTextAttr(grey));
    m_pAppInstructions_->AppendText("1. Create a new or open an existing Vantor filter.\n\n");
    m_pAppInstructions_->AppendText("2. Select the input images you'd like to use.\n\n");
    m_pAppInstructions_->AppendText("3. Click Run and use the parameter options to see your filter in action.\n\n");
    instructionsSizer->Add(m_pAppInstructions_, 1, wxEXPAND | wxALL, 0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(m_pInstructionsPanel_, ID_NEW_BUTTON, "Create a new filter", wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, wxRIGHT, 5);
    buttons->Add(new wxButton(m_pInstructionsPanel_, ID_OPEN_BUTTON, "Open a filter...", wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, wxALL, 0);
    instructionsSizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 5);
    m_pInstructionsPanel_->SetSizer(instructionsSizer, true);
    // The two buttons side by side need more than the pane's default width
    // on some desktops: then they stand one above the other, whole.
    m_pInstructionsPanel_->Bind(wxEVT_SIZE, [buttons](wxSizeEvent& event) {
        int row = 5; // the first button's border
        // Best sizes are used, not current ones, because the current widths depend on the layout
        // being chosen. With buttons of 150 and 130 pixels the row needs 5 + 150 + 130 = 285, so a
        // panel 280 wide stacks them. The sizer pointer stays valid because the panel's own sizer
        // owns it.
        for (wxSizerItem* item : buttons->GetChildren())
            if (item->GetWindow()) row += item->GetWindow()->GetBestSize().x;
        const int orientation = event.GetSize().x >= row ? wxHORIZONTAL : wxVERTICAL;
        if (buttons->GetOrientation() != orientation) buttons->SetOrientation(orientation);
        event.Skip(); // lays the panel out
    });

    // The editor itself sits on the left, but the right panel is passed in as well, since the
    // editor's compiler output is laid out in that panel's sizer below.
    m_pKernelEditor = new NimbraKernelEditor(horizontal, wxID_ANY, 1, panel);
    enforce(m_pKernelEditor != nullptr, "Enforce m_pKernelEditor != NULL");
    UserPreferences* prefs = App()->GetUserPreferences();
    m_pKernelEditor->SetAddToLibraryOnRun(false);
    m_pKernelEditor->SetShowGLSL(false);
    m_pKernelEditor->SetZephraTarget(prefs->GetZephraMode());
    m_pKernelEditor->SetFont(prefs->GetEditorFont());
    m_pKernelEditor->SetKernelDefaults(KernelDefaults{prefs->GetDefaultVendor(), prefs->GetDefaultNamespace()});
    m_pGLWindow->SetBackgroundColor(prefs->GetBackgroundColor());

    m_pNodeEditor->Show(true);
    m_pAppInstructions_->Show(true);
    m_pInstructionsPanel_->Show(true);
    m_pKernelEditor->GetCompilerOutput()->Show(true);
    // All three views share the sizer with the same proportion, and just one is visible at a time,
    // so that one fills the panel. The window starts with the instructions; showRight switches
    // later.
    m_pRightSizer->Add(m_pNodeEditor, 1, wxEXPAND, 0);
    m_pRightSizer->Add(m_pInstructionsPanel_, 1, wxEXPAND, 0);
    m_pRightSizer->Add(m_pKernelEditor->GetCompilerOutput(), 1, wxEXPAND, 0);
    m_pRightSizer->Hide(m_pNodeEditor, true);
    m_pRightSizer->Hide(m_pKernelEditor->GetCompilerOutput(), true);
    m_pRightSizer->Show(m_pInstructionsPanel_, true);
    panel->SetSizer(m_pRightSizer);
    m_pRightSizer->Layout();

    VNTApplication* app = App();
    // Outside the try block on purpose: the clean-up in the catch is for libraries that have
    // already started.
    app->InitializeYOL_CLX_QEL(m_pGLWindow->ContextGL(), app->IsCPUMode(), true);
    try {
        // Asks the library which mode is in effect now that it runs, not the application which
        // mode was wanted; the two can differ.
        app->LibrariesStarted(QEL::Lumetra::Library::cpuOnlyMode());
        app->CreateGraphFacade(m_pGLWindow->ContextGL());
        VNTGraphFacade* facade = app->GetGraphFacade();
        enforce(facade != nullptr, "Enforce m_pGraphFacade_ != NULL");
        facade->SetPremultiply(prefs->GetDefaultPremultiply());
        facade->SetAddAlphaChannel(prefs->GetAddAlphaChannel());
        // The view now refers to a node of the facade, so TerminateUI has to clear it before the
        // facade is deleted.
        m_pGLWindow->SetDisplayNode(facade->GetImageDisplay());
    } catch (...) {
        // the libraries are up: stop them before the window goes
        app->DeleteGraphFacade();
        app->TerminateYOL_CLX_QEL();
        // A later TerminateUI then returns at once and does not stop the libraries a second time.
        m_bTornDown_ = true;
        throw;
    }
    m_pGLWindow->setChangeModeWithKey(false);
    m_pGLWindow->Show(true);
    m_pKernelEditor->Show(true);

    vertical->SplitVertically(horizontal, panel, prefs->GetVerticalSplitterPosition());
    vertical->SetMinimumPaneSize(200);
    // All width gained or lost goes to the left pane, so the right one keeps its size when the
    // window is resized.
    vertical->SetSashGravity(1.0);
    // Set only once the splitter is split; KeepRightPaneWidth does nothing while it is null.
    m_pVerticalSplitter_ = vertical;
    vertical->Bind(wxEVT_SIZE, &MainFrame::OnVerticalSplitterSize, this);
    horizontal->SplitHorizontally(m_pGLWindow, m_pKernelEditor, prefs->GetHorizontalSplitterPosition());
    horizontal->SetMinimumPaneSize(100);
}

void MainFrame::OnVerticalSplitterSize(wxSizeEvent& event) {
    event.Skip(); // the splitter lays itself out first
    // Skip() lets the splitter's own handler run only after this one returns, so the sash is
    // corrected later from the event loop. Set right here, the position could be changed again by
    // that layout.
    CallAfter([this] { KeepRightPaneWidth(); });
}

// Puts the sash where the right pane gets its remembered width, as far as both panes keep their
// minimum.
void MainFrame::KeepRightPaneWidth() {
    wxSplitterWindow* splitter = m_pVerticalSplitter_;
    if (!splitter || !splitter->IsSplit()) return;
    const int width = splitter->GetClientSize().x;
    const int least = splitter->GetMinimumPaneSize();
    // The rightmost sash position that still leaves the right pane its minimum: a width of 1000, a
    // minimum of 200 and a sash of 5 give 795.
    const int most = width - least - splitter->GetSashSize();
    if (most < least) return; // too small for both panes: a passing size
    if (m_rightPaneWidth_ <= 0) {
        // as the stored position means it: from the right edge when negative
        const int stored = App()->GetUserPreferences()->GetVerticalSplitterPosition();
        // Done once, at the first width with room for both panes. In a splitter 1000 wide, a
        // stored -300 and a stored 700 both mean a right pane of 300.
        m_rightPaneWidth_ = stored < 0 ? -stored : width - stored;
    }
    // With 300 remembered, a width of 1000 puts the sash at 700 and a width of 1200 at 900. At 450
    // the wish is 150, which is raised to the minimum of 200. The remembered width itself is not
    // changed, so the pane gets it back when the window grows again.
    const int position = std::clamp(width - m_rightPaneWidth_, least, most);
    if (position != splitter->GetSashPosition()) splitter->SetSashPosition(position);
    m_splitterWidth_ = width;
}

// Tells the frame rule, once, that the window has a size worth rendering for. Until the window is
// first shown m_sizedAt_ is empty and nothing happens.
void MainFrame::CheckViewReady() {
    if (m_frameRule_.IsViewReady() || !m_sizedAt_) return;
    // A window manager shows a new window at passing sizes first (a few
    // pixels while it learns the border sizes, then the least the content
    // asks for) before the one asked for; a size other than that one counts
    // once it has lasted a second.
    const bool asked = GetSize() == m_askedSize_;
    // Every size event restarts m_sizedAt_, so the second is counted from the last change of size,
    // not from the first showing. The steady clock keeps a change of the system time from cutting
    // it short.
    if (asked || std::chrono::steady_clock::now() - *m_sizedAt_ > std::chrono::seconds(1)) {
        m_frameRule_.ViewReady();
        WakeUp();
    }
}

void MainFrame::CreateMenus() {
    // In a label, the part after the tab is the keyboard shortcut and the ampersand marks the
    // letter that picks the item in the open menu.
    auto add = [](wxMenu* menu, int id, const wxString& label, const wxString& help = "",
                  wxItemKind kind = wxITEM_NORMAL) { menu->Append(wxMenuItem::New(menu, id, label, help, kind)); };
    auto* file = new wxMenu;
    add(file, ID_LOAD_IMAGE_1, "Load Image &1...\tCtrl+1");
    add(file, ID_LOAD_IMAGE_2, "Load Image &2...\tCtrl+2");
    add(file, ID_SAVE_IMAGE, "Save &Image As...\tCtrl+Shift+S");
    file->AppendSeparator();
    add(file, ID_NEW_KERNEL, "&New Kernel Filter\tCtrl+N");
    add(file, ID_OPEN_KERNEL, "&Open Kernel Filter...\tCtrl+O");
    add(file, ID_SAVE_KERNEL, "&Save Kernel Filter\tCtrl+S");
    add(file, ID_SAVE_KERNEL_AS, "Save Kernel Filter &As...");
    add(file, ID_EXPORT_BYTE_CODE, "&Export Kernel Filter for Zephra Player...");
    file->AppendSeparator();
    add(file, wxID_EXIT, "E&xit\tCtrl+Q");
    auto* edit = new wxMenu;
    // The ids from ID_UNDO to ID_SELECT_ALL are bound as one range in bindEvents, so an edit
    // command added here needs an id inside it. Preferences has a standard id and a handler of its
    // own.
    add(edit, ID_UNDO, "&Undo\tCtrl+Z");
    add(edit, ID_REDO, "&Redo\tCtrl+Y");
    edit->AppendSeparator();
    add(edit, ID_CUT, "&Cut\tCtrl+X");
    add(edit, ID_COPY, "C&opy\tCtrl+C");
    add(edit, ID_PASTE, "&Paste\tCtrl+V");
    add(edit, ID_DELETE, "Delete");
    add(edit, ID_SELECT_ALL, "Select &All\tCtrl+A");
    edit->AppendSeparator();
    add(edit, wxID_PREFERENCES, "Pr&eferences...\tCtrl+K");
    auto* build = new wxMenu;
    add(build, ID_RUN, "&Run\tF5");
    build->AppendSeparator();
    add(build, ID_ZEPHRA_TARGET, "&Turn on Zephra Player Warnings and Errors", "", wxITEM_CHECK);
    auto* zoom = new wxMenu;
    // These are check items, not radio items, so choosing one does not untick the others by
    // itself. Their ids too are bound as one range, from ID_ZOOM_50 to ID_ZOOM_FIT.
    add(zoom, ID_ZOOM_50, "&50%", "", wxITEM_CHECK);
    add(zoom, ID_ZOOM_100, "&100%", "", wxITEM_CHECK);
    add(zoom, ID_ZOOM_200, "&200%", "", wxITEM_CHECK);
    add(zoom, ID_ZOOM_400, "&400%", "", wxITEM_CHECK);
    zoom->AppendSeparator();
    add(zoom, ID_ZOOM_FIT, "&Fit to Screen", "", wxITEM_CHECK);
    auto* help = new wxMenu;
    add(help, wxID_ABOUT, "&About...", "Show about dialog");
    add(help, ID_LANGUAGE_REFERENCE, "&Vantor Language Reference...\tF1", "Show the Vantor language reference");
    add(help, ID_TUTORIAL, "Vantor Kernel Tutorial...", "Show Vantor Kernel tutorial");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(build, "&Build");
    bar->Append(zoom, "&Zoom");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    // Under a window manager the GUI library first lays a new window out at
    // a few pixels (while it learns the border sizes), and the menu bar
    // complains on the terminal that its items do not fit. It stays hidden
    // until the window is shown.
    bar->Hide();
    Bind(wxEVT_SHOW, [this, bar](wxShowEvent& event) {
        // The bar is shown with the first showing of the window. The same event starts the clock
        // that CheckViewReady reads; later showings leave both alone.
        if (event.IsShown() && !bar->IsShown()) bar->Show();
        if (event.IsShown() && !m_sizedAt_) m_sizedAt_ = std::chrono::steady_clock::now();
        event.Skip();
    });
}

// Connects menu commands, their state updates, widget events and window events to the handlers.
// Where two ids are given, every id between them goes to the same handler, so the ids of such a
// group must stay consecutive and no unrelated id may be put among them.
void MainFrame::bindEvents() {
    // every entry goes through the virtual handler, so a subclass may override any
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnLoadImage(e); }, ID_LOAD_IMAGE_1, ID_LOAD_IMAGE_3);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateLoadImage(e); }, ID_LOAD_IMAGE_1, ID_LOAD_IMAGE_3);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnSaveImage(e); }, ID_SAVE_IMAGE);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateSaveImage(e); }, ID_SAVE_IMAGE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnNewKernel(e); }, ID_NEW_KERNEL);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnOpenKernel(e); }, ID_OPEN_KERNEL);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnSaveKernel(e); }, ID_SAVE_KERNEL);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateSaveKernel(e); }, ID_SAVE_KERNEL);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnSaveKernelAs(e); }, ID_SAVE_KERNEL_AS);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateSaveKernelAs(e); }, ID_SAVE_KERNEL_AS);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnExportByteCode(e); }, ID_EXPORT_BYTE_CODE);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateExportByteCode(e); }, ID_EXPORT_BYTE_CODE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnFileExit(e); }, wxID_EXIT);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnEditCommand(e); }, ID_UNDO, ID_SELECT_ALL);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateEditCommand(e); }, ID_UNDO, ID_SELECT_ALL);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnPreferences(e); }, wxID_PREFERENCES);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnRun(e); }, ID_RUN);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnZephraTarget(e); }, ID_ZEPHRA_TARGET);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateZephraTarget(e); }, ID_ZEPHRA_TARGET);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnPrecisionHint(e); }, ID_PRECISION_FIRST, ID_PRECISION_LAST);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdatePrecisionHint(e); }, ID_PRECISION_FIRST,
        ID_PRECISION_LAST);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnTransformMode(e); }, ID_TRANSLATE, ID_HOME_VIEW);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateTransformMode(e); }, ID_TRANSLATE, ID_HOME_VIEW);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnZoom(e); }, ID_ZOOM_50, ID_ZOOM_FIT);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateZoom(e); }, ID_ZOOM_50, ID_ZOOM_FIT);
    Bind(wxEVT_PARAMETER_CHANGE, [this](ParameterChangeEvent& e) { OnParameterChange(e); });
    Bind(wxEVT_TRANSFORM_MODE_CHANGE, [this](TransformModeChangeEvent& e) { OnTransformModeChange(e); });
    // Idle events come when the event queue runs empty, and the loop then sleeps until something
    // wakes it. WakeUp is called elsewhere when a box closes or the view becomes ready.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) { OnIdle(e); });
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent& e) { OnTimer(e); }, ID_FPS_TIMER);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // Only a clock already started by the first showing is restarted; sizes set while the
        // window is still hidden do not count.
        if (m_sizedAt_) m_sizedAt_ = std::chrono::steady_clock::now();
        OnSize(e);
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) { OnMove(e); });
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& e) { OnSplitterSashPosChanged(e); });
    Bind(wxEVT_NIMBRA_COMPILE, [this](NimbraCompileEvent& e) { OnNimbraCompile(e); });
    Bind(wxEVT_DEBUG_KERNEL, [this](DebugKernelEvent& e) { OnDebugKernel(e); });
    Bind(wxEVT_SAVE_QBC, [this](SaveQBCEvent& e) { OnSaveQBC(e); });
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnAbout(e); }, wxID_ABOUT);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnLanguageReference(e); }, ID_LANGUAGE_REFERENCE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnTutorial(e); }, ID_TUTORIAL);
    Bind(wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE,
         [this](NimbraCompilerOutputGotoNimbraLineEvent& e) { OnGotoNimbraLine(e); });
    // The buttons sit deep in the right panel, but button events are command events and travel up
    // through the parents, so binding them on the window is enough.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent& e) { OnInstructionsButton(e); }, ID_NEW_BUTTON, ID_OPEN_BUTTON);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    // The hook gets a key before the focused control does, so a key the handler does not skip
    // never reaches the text being edited.
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
}

// Makes three fields: messages, frame rate and processor path. Needs the facade from InitializeUI;
// without one the path reads "GPU".
void MainFrame::InitializeStatusBar() {
    CreateStatusBar(3, wxSTB_SIZEGRIP, 0, "status_line");
    VNTGraphFacade* facade = App()->GetGraphFacade();
    const bool cpu = facade && facade->IsCPUMode();
    // the processor path chosen against the user's wish says why
    const std::string& reason = App()->PathReason();
    const wxString path = !cpu ? "GPU" : reason.empty() ? "CPU" : "CPU (" + wxString::FromUTF8(reason) + ")";
    // The first field takes whatever width is left, the second has 100 pixels, and the third fits
    // its text with 24 pixels to spare but at least 50: a text 20 pixels wide gets 50, one 60 wide
    // gets 84.
    const int widths[3] = {-1, 100, std::max(50, GetTextExtent(path).x + 24)};
    SetStatusWidths(3, widths);
    SetStatusText("ready", 0);
    SetStatusText("fps: no data", 1);
    // Written directly because SetStatusBarText refuses this field.
    SetStatusText(path, 2);
}

void MainFrame::SetStatusBarText(unsigned int field, const wxString& text) {
    if (field > 1) return; // field 2 (GPU or CPU) never changes
    // A line that begins with the waiting text is that text or an addition to it. With "waiting:
    // Run" held, "waiting: Run, Save" passes unchanged, while "ready" counts as a line in its own
    // right, gets the save outcome in front and is remembered for later.
    const bool ownRight = field == 0 && (m_heldStatus_.empty() || !text.StartsWith(m_heldStatus_));
    // the waiting text and its additions have the outcome in front already
    const wxString line = ownRight ? BehindSaveOutcome(text) : text;
    // While commands wait, a line said in its own right (not the waiting text
    // or an addition to it) is what comes back once they have run.
    if (ownRight && !m_heldStatus_.empty()) m_statusBeforeHeld_ = line;
    MainFrameBase::SetStatusBarText(field, line);
    // A note of dropped changes shortened to the line's room: the whole
    // line, with the whole note, is the line's tooltip.
    if (wxStatusBar* bar = field == 0 ? GetStatusBar() : nullptr) {
        // True only if the note was really cut and this line contains it. The tooltip then shows
        // the line with the short note replaced, once, by the whole one.
        const bool shortened = !m_dropShown_.empty() && m_dropShown_ != m_dropWhole_ && line.Contains(m_dropShown_);
        if (shortened) {
            wxString whole = line;
            whole.Replace(m_dropShown_, m_dropWhole_, false);
            bar->SetToolTip(whole);
        } else if (bar->GetToolTip()) {
            // The last tooltip belonged to an earlier line and would no longer match what is
            // shown.
            bar->UnsetToolTip();
        }
    }
}

// Puts the outcome of a save in front of a status text for as long as the frame rule lets it lead.
// With the outcome "saved", "ready" becomes "saved - ready" and an empty text becomes just
// "saved". A text that already starts with the outcome is returned as it is, so passing a line
// through twice does not double it.
wxString MainFrame::BehindSaveOutcome(const wxString& text) const {
    if (!m_frameRule_.SaveOutcomeLeads() || m_saveOutcome_.empty() || text.StartsWith(m_saveOutcome_)) return text;
    return text.empty() ? m_saveOutcome_ : m_saveOutcome_ + " - " + text;
}

void MainFrame::ShowCompilerOutputText(const wxString& text) {
    m_pKernelEditor->SetOutputText(text.utf8_string(), true);
}

// `shown` must be one of the three views in the list. The others are hidden before it is shown, so
// the layout at the end has a single visible view to give the whole panel to.
void MainFrame::showRight(wxWindow* shown) {
    wxWindow* all[3] = {m_pNodeEditor, m_pInstructionsPanel_, m_pKernelEditor->GetCompilerOutput()};
    for (wxWindow* w : all)
        if (w != shown) m_pRightSizer->Hide(w, true);
    m_pRightSizer->Show(shown, true);
    m_pRightSizer->Layout();
}

void MainFrame::ShowInstructions() {
    showRight(m_pInstructionsPanel_);
}
void MainFrame::ShowCompilerOutput() {
    showRight(m_pKernelEditor->GetCompilerOutput());
}
void MainFrame::ShowNodeEditor() {
    showRight(m_pNodeEditor);
}

// Reads the answer from the widgets themselves, so there is no separate state to keep in step with
// showRight. IsShown is the view's own flag: it can be true while the main window is hidden. Null
// means all three are hidden.
wxWindow* MainFrame::RightPanelShown() const {
    wxWindow* all[3] = {m_pNodeEditor, m_pInstructionsPanel_, m_pKernelEditor->GetCompilerOutput()};
    for (wxWindow* w : all)
        if (w->IsShown()) return w;
    return nullptr;
}

// Composes the title from the application's name, the kernel's file name and the loaded images. A
// missing facade, a missing loader and a loader without a file name all count as no image.
void MainFrame::UpdateTitle() {
    wxString title = wxString::FromUTF8(App()->ApplicationName());
    VNTGraphFacade* facade = App()->GetGraphFacade();
    QEL::ImageFileLoaderInterface* l0 = facade ? facade->GetFileLoader(0) : nullptr;
    QEL::ImageFileLoaderInterface* l1 = facade ? facade->GetFileLoader(1) : nullptr;
    const bool image1 = l0 && !l0->fileName().empty();
    const bool image2 = l1 && !l1->fileName().empty();
    auto leaf = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
    auto megapixels = [](const QEL::ImageFileLoaderInterface* l) {
        // Converted to double before multiplying, so a large image cannot overflow an integer
        // product.
        return double(l->size().x) * double(l->size().y) / 1000000.0;
    };
    if (image1) {
        std::string part = " (";
        if (!m_kernelFileName.empty()) part += m_kernelFileName.utf8_string() + " - ";
        // The second image is looked at only when the first is loaded; alone it does not appear in
        // the title. One image of 4000 by 3000 gives "a.png: 4000px, 3000px - 12MP". With two, the
        // pixel sizes are left out and the megapixels cut to two digits: 1920 by 1080 is 2.0736
        // and reads "2.1MP".
        if (!image2) {
            part += leaf(l0->fileName()) + ": " + std::to_string(l0->size().x) + "px, " +
                    std::to_string(l0->size().y) + "px - " + significant(megapixels(l0), 3) + "MP";
        } else {
            part += leaf(l0->fileName()) + " - " + significant(megapixels(l0), 2) + "MP; " + leaf(l1->fileName()) +
                    " - " + significant(megapixels(l1), 2) + "MP";
        }
        // The part is gathered as UTF-8, the kernel's name included, and converted once here.
        title += wxString::FromUTF8(part + ")");
    } else if (!m_kernelFileName.empty()) {
        title += " (" + m_kernelFileName + ")";
    }
    SetTitle(title);
}

// Takes down everything that refers to the graph, then the graph, then what the base class holds.
// It may be called more than once; the flag is set before the work starts, so a call made during
// the tear-down also returns at once.
void MainFrame::TerminateUI() {
    if (m_bTornDown_) return;
    m_bTornDown_ = true;
    // The libraries' stop waits for a compile under way (the graphics
    // driver's, LLVM's), which nothing can stop: the window is off the
    // screen meanwhile.
    if (IsShown()) {
        Hide();
        // No event loop runs while the stop blocks, so the request to hide must go out to the
        // display now.
        FlushDisplay();
    }
    // The editor, the node editor and the view each let go of the graph before the facade that
    // owns it is deleted; the other way round they would be left pointing at destroyed nodes. The
    // checks allow for widgets that were never made.
    if (m_pKernelEditor) m_pKernelEditor->ReleaseKernel();
    if (m_pNodeEditor) m_pNodeEditor->SetNode(nullptr);
    if (m_pGLWindow) m_pGLWindow->SetDisplayNode(nullptr);
    App()->DeleteGraphFacade();
    MainFrameBase::TerminateUI();
}

void MainFrame::Exit() {
    // No more ticks once the exit has begun. The destructor stops the timer again, which does
    // nothing to one already stopped.
    m_fpsTimer.Stop();
    MainFrameBase::Exit();
}
