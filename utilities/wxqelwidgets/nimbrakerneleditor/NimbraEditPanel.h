// The source half of the kernel editor: a styled text control set up for the
// kernel language, a status line and the "Run" button.
#pragma once

#include <optional>
#include <string>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/stc/stc.h>

class NimbraKernelEditor;
class wxButton;
class wxStaticText;

// How the open kernel file holds its text: a save writes it the same way.
enum class KernelFileEncoding { UTF8,
                                Latin1 };

class NimbraEditPanel : public wxPanel {
public:
    enum { ID_COMPILE = 6109,
           ID_RUN = 6110,
           ID_TEXT = 6111 };

    NimbraEditPanel(NimbraKernelEditor* pEditorParent, wxWindow* pWindowParent, int id);

    wxString GetText() const;
    void SetText(const wxString& text);
    wxString GetSelectedText() const;
    void WriteTemplate();
    // Reads a kernel file; false with FileError() set when it cannot be read
    // or is no text (a NUL byte). Bytes that are not well-formed UTF-8
    // (overlong forms, surrogates, beyond U+10FFFF) are read as Latin-1.
    bool LoadFile(const std::string& path);
    // Writes the text in the encoding it was read in, through the file
    // replacement writer; false with FileError() set on failure.
    bool SaveFile(const std::string& path);
    // Writes the text in `encoding`, which is the text's from then on (a
    // Latin-1 text saved as UTF-8 stays UTF-8).
    bool SaveFile(const std::string& path, KernelFileEncoding encoding);
    // A character of the text that its file's encoding has no byte for.
    struct UnencodableCharacter {
        wxUniChar character;
        int line; // from 0
    };
    // The first such character; none in a UTF-8 text.
    std::optional<UnencodableCharacter> FirstUnencodable() const;
    // Why the last load or save failed.
    const std::string& FileError() const { return fileError_; }
    KernelFileEncoding Encoding() const { return encoding_; }
    void MarkSaved();
    void GotoLine(int line);
    void SetStatusText(const std::string& text);
    wxString GetStatusText() const;
    void SetVendor(const std::string& vendor) { vendor_ = vendor; }
    void SetNamespace(const std::string& nameSpace) { namespace_ = nameSpace; }
    bool SetFont(const wxFont& font) override;
    wxFont GetFont() const { return font_; }
    bool IsModified() const { return modified_; }

    void Redo() { text_->Redo(); }
    void Cut() { text_->Cut(); }
    void Copy() { text_->Copy(); }
    void Paste() { text_->Paste(); }
    void Clear() { text_->Clear(); }
    void SelectAll() { text_->SelectAll(); }
    bool CanRedo() const { return text_->CanRedo(); }
    bool CanPaste() const { return text_->CanPaste(); }

    wxStyledTextCtrl* TextControl() const { return text_; }
    wxButton* RunButton() const { return run_; }

    // The brace highlight for the caret: (b, m) matched, (b, -1) unmatched,
    // (-1, -1) none.
    static std::pair<int, int> BraceHighlightFor(wxStyledTextCtrl* text);

    void OnCompile(wxCommandEvent& event);
    void OnRun(wxCommandEvent& event);
    void OnMarginClick(wxStyledTextEvent& event);
    void OnCharAdded(wxStyledTextEvent& event);
    void OnUpdateUI(wxStyledTextEvent& event);
    void OnSavePointLeft(wxStyledTextEvent& event);
    void OnSavePointReached(wxStyledTextEvent& event);

private:
    void setUpLanguage();

    NimbraKernelEditor* pEditorParent;
    wxStyledTextCtrl* text_ = nullptr;
    wxButton* run_ = nullptr;
    bool modified_ = false;
    KernelFileEncoding encoding_ = KernelFileEncoding::UTF8;
    std::string fileError_;
    wxString completion_;
    wxString completionUpper_;
    wxFont font_;
    wxStaticText* status_ = nullptr;
    std::string vendor_ = "your vendor";
    std::string namespace_ = "your namespace";

    wxDECLARE_EVENT_TABLE();
};
