/*
 * Joins the source panel and the output panel into one kernel editor and runs the compiler between
 * them. The source text goes through the front end; a valid kernel is kept in kernel_ and
 * announced by widget events, while errors go to the output panel, from which a double click leads
 * back to the source line. kernel_ and m_pCurrentMetaData describe the latest compile or export,
 * so both are cleared before each new one. Running or pushing a kernel can first register it with
 * the librarian under a numbered name, and exporting does its own compile and writes byte code to
 * a file.
 */
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

#include <map>
#include <memory>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stc/stc.h>

#include "dravel/NodeMetaData.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "qel_core/Exceptions.h"
#include "tansic/Analyzers.h"
#include "tansic/Kernel.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/ByteCodeExport.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraCompilerOutput.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"

wxBEGIN_EVENT_TABLE(NimbraKernelEditor, wxPanel)
    wx__DECLARE_EVT1(wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE, NimbraKernelEditor::ID_OUTPUT,
                     wxEVENT_HANDLER_CAST(void(wxEvtHandler::*)(NimbraCompilerOutputGotoNimbraLineEvent&),
                                          NimbraKernelEditor::OnGotoNimbraLine))
wxEND_EVENT_TABLE()

NimbraKernelEditor::NimbraKernelEditor(wxWindow* parent, int id, int style, wxWindow* pOutputWindowParent) {
    // refuse a mismatched style before any window exists
    if (style == NOTEBOOK_STYLE && pOutputWindowParent != nullptr)
        QEL_THROW_PARAMETER("Invalid output window parent with NOTEBOOK_STYLE set");
    if (style != NOTEBOOK_STYLE && pOutputWindowParent == nullptr)
        QEL_THROW_PARAMETER("pOutputWindowParent is NULL");
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    // Page 0 is the editor and page 1 the output; selectPage is called with these numbers, so the
    // order of the AddPage calls matters.
    if (style == NOTEBOOK_STYLE) {
        m_pNoteBook_ = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_BOTTOM, "notebook");
        sizer->Add(m_pNoteBook_, 1, wxEXPAND, 0);
        m_pEdit = new NimbraEditPanel(this, m_pNoteBook_, wxID_ANY);
        m_pOutput = new NimbraCompilerOutput(this, m_pNoteBook_, ID_OUTPUT, 0);
        m_pNoteBook_->AddPage(m_pEdit, "editor", true);
        m_pNoteBook_->AddPage(m_pOutput, "Compiler Output", false);
    } else {
        m_pEdit = new NimbraEditPanel(this, this, wxID_ANY);
        sizer->Add(m_pEdit, 1, wxEXPAND);
        // Here the output panel is a child of the caller's window, so that window's lifetime
        // decides how long m_pOutput can be used.
        m_pOutput = new NimbraCompilerOutput(this, pOutputWindowParent, ID_OUTPUT, 1);
    }
    SetSizer(sizer);
    SetAutoLayout(true);
    Layout();
    // SetFont passes the font to both panels, so it can only be called once they exist.
    SetFont(wxFont(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString,
                   wxFONTENCODING_DEFAULT));
}

NimbraKernelEditor::~NimbraKernelEditor() = default;

bool NimbraKernelEditor::SetFont(const wxFont& font) {
    m_pEdit->SetFont(font);
    m_pOutput->SetFont(font);
    font_ = font;
    return true;
}

// The values are used when a template is next written; text already in the editor does not change.
void NimbraKernelEditor::SetKernelDefaults(KernelDefaults defaults) {
    m_pEdit->SetVendor(defaults.vendor);
    m_pEdit->SetNamespace(defaults.nameSpace);
}

// Without a notebook both panels have their own place and there is no page to switch.
void NimbraKernelEditor::selectPage(int page) {
    if (m_pNoteBook_)
        m_pNoteBook_->SetSelection(page);
}

void NimbraKernelEditor::NewKernel() {
    // Numbering starts again, so the first version of the new kernel added to the library ends in
    // ".V1".
    libraryCounter_ = 1;
    m_pEdit->WriteTemplate();
    fileName_.clear();
    selectPage(0);
    SetStatusText("Click Run to test this filter");
}

bool NimbraKernelEditor::LoadFile(const std::string& path) {
    // the file name changes only when the file was read
    fileError_.clear();
    if (!m_pEdit->LoadFile(path)) {
        fileError_ = m_pEdit->FileError();
        return false;
    }
    fileName_ = path;
    selectPage(0);
    SetStatusText("Click Run to test this filter");
    return true;
}

// Saves in the encoding the text has now, so a Latin-1 file stays Latin-1.
bool NimbraKernelEditor::SaveFile(const std::string& path) {
    return SaveFile(path, m_pEdit->Encoding());
}

bool NimbraKernelEditor::SaveFile(const std::string& path, KernelFileEncoding encoding) {
    fileError_.clear();
    if (!m_pEdit->SaveFile(path, encoding)) {
        fileError_ = m_pEdit->FileError();
        return false;
    }
    // The name moves to the new path only after a successful write; after a failure the editor
    // still refers to the earlier file.
    fileName_ = path;
    return true;
}

bool NimbraKernelEditor::IsModified() const {
    return m_pEdit->IsModified();
}

bool NimbraKernelEditor::HasText() const {
    return !m_pEdit->GetText().empty();
}

void NimbraKernelEditor::SetOutputText(const std::string& text, bool show) {
    m_pOutput->SetText(text);
    if (show)
        selectPage(1);
}

void NimbraKernelEditor::SetStatusText(const std::string& text) {
    m_pEdit->SetStatusText(text);
}

void NimbraKernelEditor::Undo() {
    m_pEdit->TextControl()->Undo();
}
void NimbraKernelEditor::Redo() {
    m_pEdit->TextControl()->Redo();
}
void NimbraKernelEditor::Cut() {
    m_pEdit->TextControl()->Cut();
}
void NimbraKernelEditor::Copy() {
    m_pEdit->TextControl()->Copy();
}
void NimbraKernelEditor::Paste() {
    m_pEdit->TextControl()->Paste();
}
void NimbraKernelEditor::Clear() {
    m_pEdit->TextControl()->Clear();
}
void NimbraKernelEditor::SelectAll() {
    m_pEdit->TextControl()->SelectAll();
}
bool NimbraKernelEditor::CanUndo() const {
    return m_pEdit->TextControl()->CanUndo();
}
bool NimbraKernelEditor::CanRedo() const {
    return m_pEdit->TextControl()->CanRedo();
}
bool NimbraKernelEditor::CanPaste() const {
    return m_pEdit->TextControl()->CanPaste();
}
// Cut, copy and clear are offered only with a selection, while select all needs just some text.
bool NimbraKernelEditor::CanCut() const {
    return !m_pEdit->GetSelectedText().empty();
}
bool NimbraKernelEditor::CanCopy() const {
    return !m_pEdit->GetSelectedText().empty();
}
bool NimbraKernelEditor::CanClear() const {
    return !m_pEdit->GetSelectedText().empty();
}
bool NimbraKernelEditor::CanSelectAll() const {
    return !m_pEdit->GetText().empty();
}

std::string NimbraKernelEditor::sourceText() const {
    return std::string(m_pEdit->GetText().utf8_str());
}

// A back end's refusal of a valid text (a program too large once its calls
// are inlined, a file the player cannot hold) says why in the output, which
// would otherwise show what an earlier compile left there.
void NimbraKernelEditor::showFailure(const std::exception& e) {
    m_pOutput->SetText(e.what());
    selectPage(1);
}

// Returns true only with kernel_ set. Each other way out leaves kernel_ and the metadata empty, so
// an older kernel cannot be run by mistake after a failed compile.
bool NimbraKernelEditor::Compile() {
    kernel_.reset();
    m_pCurrentMetaData = nullptr;
    refusal_.clear();
    const std::string source = sourceText();
    try {
        QEL::Tansic::Definitions definitions;
        // Defined only for this target, so a kernel's source can test for it and choose other
        // code.
        if (zephraTarget_)
            definitions["QEL_ZEPHRA_TARGET"] = "1";
        QEL::Tansic::KernelFrontEndCompiler frontEnd(source, boost::shared_ptr<const QEL::Tansic::FunctionLibrary>(),
                                                     definitions);
        boost::shared_ptr<QEL::Tansic::Kernel> kernel = frontEnd.kernel();
        bool valid = kernel->isValid();
        if (zephraTarget_) {
            QEL::Tansic::QBCKernelAnalyzer analyzer;
            analyzer.analyze(kernel);
            // Validity is asked again because the analyzer may add errors of its own to a kernel
            // that the front end accepted.
            valid = kernel->isValid();
        }
        if (valid) {
            // The back end runs before kernel_ is set, so a text it refuses with an exception
            // never becomes the current kernel.
            QEL::Tansic::GLSLPerPixelFunctionsBackEndCompiler backEnd(kernel);
            if (showGLSL_)
                m_pOutput->SetText("GLSL OUTPUT:\n" + backEnd.perPixelCompiledFunctions()->glslSource());
            else
                m_pOutput->SetText("");
            // Set before the event goes out, so a handler that asks for the kernel finds the new
            // one.
            kernel_ = kernel;
            SendWidgetEvent(this, wxEVT_NIMBRA_COMPILE, true);
            return true;
        }
        // The outcome is announced first and the messages are shown after it, so the list is what
        // remains in the output panel.
        SendWidgetEvent(this, wxEVT_NIMBRA_COMPILE, false);
        m_pOutput->ShowErrorsAndWarnings(kernel->errorsAndWarnings());
        selectPage(1);
        SetStatusText("Correct the compiler errors and then click Run");
        return false;
    } catch (const QEL::LogicalException& e) {
        // Needed for an exception that arrives after kernel_ was already set, for instance from an
        // event handler.
        kernel_.reset();
        // said before the event: its handler may show it too
        refusal_ = e.what();
        showFailure(e);
        SendWidgetEvent(this, wxEVT_NIMBRA_COMPILE, false);
        SetStatusText("Internal error compiling the filter.");
        return false;
    }
}

// With addToLibrary_ off the event carries null metadata, because Compile has just cleared it.
void NimbraKernelEditor::ReplaceStack() {
    if (!Compile())
        return;
    if (addToLibrary_) {
        AddToLibrary();
        // AddToLibrary reports a refused add only by leaving the metadata null, so it has to be
        // tested here.
        if (m_pCurrentMetaData == nullptr)
            QEL_THROW_INTERNAL("error replacing stack, no current valid metadata, adding to library failed");
    }
    // The number tells the receiver what to do: 0 replaces the stack, 1 in PushToStack adds to it.
    SendWidgetEvent(this, wxEVT_DEBUG_KERNEL, 0, m_pCurrentMetaData, kernel_);
}

// Does not compile: it sends the kernel left by the last compile or export. Failures of type
// ExceptionBase end here as a message, whereas ReplaceStack lets them through to its caller.
void NimbraKernelEditor::PushToStack() {
    try {
        if (addToLibrary_) {
            AddToLibrary();
            if (m_pCurrentMetaData == nullptr)
                QEL_THROW_INTERNAL("error adding to stack, no current valid metadata, adding to library failed");
        }
        SendWidgetEvent(this, wxEVT_DEBUG_KERNEL, 1, m_pCurrentMetaData, kernel_);
    } catch (const QEL::ExceptionBase&) {
        m_pOutput->SetText("Error pushing to the stack");
        selectPage(1);
        m_pCurrentMetaData = nullptr;
    }
}

void NimbraKernelEditor::AddToLibrary() {
    if (!kernel_) {
        m_pCurrentMetaData = nullptr;
        QEL_THROW_INTERNAL("error adding to library, no current valid program compiled, should not have been called");
    }
    // The counter keeps repeated adds of one kernel apart: "blur" with the counter at 3 becomes
    // "blur.V3".
    const std::string nodeName = kernel_->name() + ".V" + std::to_string(libraryCounter_);
    // This object is only a source of fields and is deleted when the method ends; a separate one
    // with the numbered name goes to the librarian.
    std::unique_ptr<QEL::Dravel::NodeMetaData> fromKernel(
        QEL::NimbraFilters::NimbraLibrarian::GetMetaDataFromKernel(kernel_));
    if (fromKernel)
        m_pCurrentMetaData =
            new QEL::Dravel::NodeMetaData(nodeName, fromKernel->nameSpace(), fromKernel->vendor(), libraryCounter_,
                                          fromKernel->description(), fromKernel->clientID());
    else
        m_pCurrentMetaData = new QEL::Dravel::NodeMetaData(nodeName, "testing", "morvane", libraryCounter_, "", "");
    // Raised before the add, so a failed attempt also uses up its number.
    ++libraryCounter_;
    try {
        // the librarian owns the metadata from here on
        QEL::NimbraFilters::NimbraLibrarian::add(kernel_, m_pCurrentMetaData);
    } catch (const QEL::ExceptionBase& e) {
        m_pOutput->SetText(std::string("Error adding to librarian: ") + e.what());
        selectPage(1);
        // The null tells ReplaceStack and PushToStack that the add failed, and it drops a pointer
        // this class does not own.
        m_pCurrentMetaData = nullptr;
    }
}

// Compiles the text afresh instead of using kernel_, so the file matches what is in the editor
// now. On success the exported kernel becomes the current one; on failure there is none.
bool NimbraKernelEditor::SaveQBC(const std::string& path) {
    fileError_.clear();
    kernel_.reset();
    m_pCurrentMetaData = nullptr;
    const std::string source = sourceText();
    try {
        // No definitions are passed, so the target symbol that Compile may set is not defined for
        // an export.
        QEL::Tansic::KernelFrontEndCompiler frontEnd(source, boost::shared_ptr<const QEL::Tansic::FunctionLibrary>(),
                                                     QEL::Tansic::Definitions());
        boost::shared_ptr<QEL::Tansic::Kernel> kernel = frontEnd.kernel();
        bool valid = kernel->isValid();
        if (valid) {
            QEL::Tansic::SwizzleSimplifier simplifier;
            simplifier.analyze(kernel);
            // The simplifier gets a valid kernel and has to return a valid one; anything else is
            // an internal error, not a mistake in the user's text.
            if (!kernel->isValid())
                QEL_THROW_INTERNAL("SwizzleSimplifier broke the kernel!");
            QEL::Tansic::QBCKernelAnalyzer analyzer;
            analyzer.analyze(kernel);
            // Read again, since this analyzer can reject a kernel that is otherwise valid; its
            // messages are then shown like compile errors.
            valid = kernel->isValid();
        }
        if (valid) {
            const std::vector<unsigned char> program = KernelExport::ByteCode(kernel);
            // a file that cannot be written is a failed export, not a success
            try {
                QEL::replaceFileContents(path, program.data(), program.size());
            } catch (const QEL::ExceptionBase& e) {
                // Keeps the writer's reason for callers. kernel_ was cleared at the start and is
                // not set on this path.
                fileError_ = e.what();
                SendWidgetEvent(this, wxEVT_SAVE_QBC, false);
                m_pOutput->SetText("Unable to write the byte-code file " + path + "\n" + fileError_);
                selectPage(1);
                SetStatusText("The byte-code file could not be written.");
                return false;
            }
            m_pOutput->SetText("");
            // Goes back to the editor only if the output page is showing, which has just been
            // emptied.
            if (m_pNoteBook_ && m_pNoteBook_->GetSelection() == 1)
                m_pNoteBook_->SetSelection(0);
            kernel_ = kernel;
            SendWidgetEvent(this, wxEVT_SAVE_QBC, true);
            SetStatusText("");
            return true;
        }
        SendWidgetEvent(this, wxEVT_SAVE_QBC, false);
        m_pOutput->ShowErrorsAndWarnings(kernel->errorsAndWarnings());
        selectPage(1);
        SetStatusText("Correct the compiler errors and then attempt to save again.");
        return false;
    } catch (const QEL::LogicalException& e) {
        // an export failure, not a compile failure: the running filter stays
        kernel_.reset();
        SendWidgetEvent(this, wxEVT_SAVE_QBC, false);
        showFailure(e);
        SetStatusText("Internal error compiling the filter.");
        return false;
    }
}

void NimbraKernelEditor::OnGotoNimbraLine(NimbraCompilerOutputGotoNimbraLineEvent& event) {
    // The editor page comes first, because GotoLine gives the focus to the text control.
    selectPage(0);
    m_pEdit->GotoLine(event.GetLine() - 1);
}
