// The kernel editor: a source panel and a compiler-output panel; compiles the
// source with the kernel compiler, keeps the last kernel that compiled,
// registers kernels with the node library, exports byte code, and reports
// every outcome through its events.
#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>
#include <string>
#include <wx/font.h>
#include <wx/panel.h>

#include "utilities/wxqelwidgets/WidgetEvents.h"

class NimbraEditPanel;
class NimbraCompilerOutput;
enum class KernelFileEncoding;
class wxNotebook;

namespace QEL {
namespace Tansic {
class Kernel;
}
namespace Dravel {
class NodeMetaData;
}
} // namespace QEL

// Vendor, then namespace, written into the new-kernel template.
struct KernelDefaults {
    std::string vendor;
    std::string nameSpace;
};

class NimbraKernelEditor : public wxPanel {
public:
    enum { NOTEBOOK_STYLE = 0,
           SEPARATE_OUTPUT_STYLE = 1 };
    enum { ID_OUTPUT = 6099 };

    NimbraKernelEditor(wxWindow* parent, int id, int style, wxWindow* pOutputWindowParent);
    ~NimbraKernelEditor() override;

    bool SetFont(const wxFont& font) override;
    wxFont GetFont() const { return font_; }
    void SetKernelDefaults(KernelDefaults defaults);
    void SetShowGLSL(bool on) { showGLSL_ = on; }
    void SetAddToLibraryOnRun(bool on) { addToLibrary_ = on; }
    void SetZephraTarget(bool on) { zephraTarget_ = on; }
    bool IsZephraTarget() const { return zephraTarget_; }
    void SetRunnable(bool on) { runnable_ = on; }
    bool IsRunnable() const { return runnable_; }
    NimbraCompilerOutput* GetCompilerOutput() const { return m_pOutput; }
    NimbraEditPanel* GetEditPanel() const { return m_pEdit; }
    wxNotebook* GetNotebook() const { return m_pNoteBook_; }

    void NewKernel();
    bool LoadFile(const std::string& path);
    bool SaveFile(const std::string& path);
    // Saves in another encoding than the file's, which the text then keeps.
    bool SaveFile(const std::string& path, KernelFileEncoding encoding);
    std::string GetFileName() const { return fileName_; }
    // Why the last load, save or export of a file failed.
    const std::string& FileError() const { return fileError_; }
    // Why a back end refused the text the last compile took (with its line
    // in it); empty when it compiled or had diagnostics. Set before the
    // compile's event is sent.
    const std::string& Refusal() const { return refusal_; }
    bool IsModified() const;
    bool HasText() const;
    void SetOutputText(const std::string& text, bool show);
    void SetStatusText(const std::string& text);

    void Undo();
    void Redo();
    void Cut();
    void Copy();
    void Paste();
    void Clear();
    void SelectAll();
    bool CanUndo() const;
    bool CanRedo() const;
    bool CanPaste() const;
    bool CanCut() const;
    bool CanCopy() const;
    bool CanClear() const;
    bool CanSelectAll() const;

    bool Compile();
    void ReplaceStack();
    void PushToStack();
    bool SaveQBC(const std::string& path);
    boost::shared_ptr<QEL::Tansic::Kernel> GetKernel() const { return kernel_; }
    void ReleaseKernel() { kernel_.reset(); }
    int LibraryCounter() const { return libraryCounter_; }

    void OnGotoNimbraLine(NimbraCompilerOutputGotoNimbraLineEvent& event);

private:
    void AddToLibrary();
    std::string sourceText() const;
    void selectPage(int page);
    void showFailure(const std::exception& e);

    wxNotebook* m_pNoteBook_ = nullptr;
    NimbraEditPanel* m_pEdit = nullptr;
    NimbraCompilerOutput* m_pOutput = nullptr;
    boost::shared_ptr<QEL::Tansic::Kernel> kernel_;
    QEL::Dravel::NodeMetaData* m_pCurrentMetaData = nullptr;
    int libraryCounter_ = 1;
    std::string fileName_;
    std::string fileError_;
    std::string refusal_;
    bool runnable_ = false;
    bool showGLSL_ = true;
    bool addToLibrary_ = true;
    bool zephraTarget_ = false;
    wxFont font_;

    wxDECLARE_EVENT_TABLE();
};
