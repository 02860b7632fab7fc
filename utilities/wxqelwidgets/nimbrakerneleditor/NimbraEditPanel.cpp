#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <wx/button.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "qel_core/Exceptions.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/EditorLanguage.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

wxBEGIN_EVENT_TABLE(NimbraEditPanel, wxPanel)
    EVT_BUTTON(NimbraEditPanel::ID_COMPILE, NimbraEditPanel::OnCompile)
    EVT_BUTTON(NimbraEditPanel::ID_RUN, NimbraEditPanel::OnRun)
    EVT_STC_MARGINCLICK(NimbraEditPanel::ID_TEXT, NimbraEditPanel::OnMarginClick)
    EVT_STC_CHARADDED(NimbraEditPanel::ID_TEXT, NimbraEditPanel::OnCharAdded)
    EVT_STC_UPDATEUI(NimbraEditPanel::ID_TEXT, NimbraEditPanel::OnUpdateUI)
    EVT_STC_SAVEPOINTLEFT(NimbraEditPanel::ID_TEXT, NimbraEditPanel::OnSavePointLeft)
    EVT_STC_SAVEPOINTREACHED(NimbraEditPanel::ID_TEXT, NimbraEditPanel::OnSavePointReached)
wxEND_EVENT_TABLE()

NimbraEditPanel::NimbraEditPanel(NimbraKernelEditor* pEditor, wxWindow* pWindowParent, int id)
    : pEditorParent(pEditor) {
    if (pEditor == nullptr)
        QEL_THROW_INTERNAL("Enforce pEditorParent != NULL");
    if (pWindowParent == nullptr)
        QEL_THROW_INTERNAL("Enforce pWindowParent != NULL");
    Create(pWindowParent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");

    completion_ = wxString::FromUTF8(EditorLanguage::CompletionList().c_str());
    completionUpper_ = completion_.Upper();

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    text_ = new wxStyledTextCtrl(this, ID_TEXT, wxDefaultPosition, wxDefaultSize, 0, wxSTCNameStr);

    text_->StyleSetForeground(wxSTC_STYLE_LINENUMBER, wxColour("DARK GREY"));
    text_->StyleSetBackground(wxSTC_STYLE_LINENUMBER, *wxLIGHT_GREY);
    text_->SetMarginType(0, wxSTC_MARGIN_NUMBER);
    text_->SetMarginWidth(0, text_->TextWidth(wxSTC_STYLE_LINENUMBER, "_9999"));

    setUpLanguage();

    sizer->Add(text_, 1, wxEXPAND | wxALL, 2);
    sizer->Add(5, 5);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    status_ = new wxStaticText(this, wxID_ANY, wxString(' ', 96), wxDefaultPosition, wxSize(300, 10),
                               wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "staticText");
    status_->SetFont(*wxITALIC_FONT);
    row->Add(status_, 1, wxEXPAND | wxRIGHT, 5);
    run_ = new wxButton(this, ID_RUN, "Run", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    row->Add(run_, 0, wxALIGN_BOTTOM | wxRIGHT, 5);
    sizer->Add(row, 0, wxALIGN_RIGHT | wxBOTTOM, 5);
    SetSizer(sizer);
    SetAutoLayout(true);
    Layout();
}

void NimbraEditPanel::setUpLanguage() {
    struct Marker {
        int number, symbol;
        const char *foreground, *background;
    };
    const Marker markers[] = {
        {wxSTC_MARKNUM_FOLDER, wxSTC_MARK_DOTDOTDOT, "BLACK", "BLACK"},
        {wxSTC_MARKNUM_FOLDEROPEN, wxSTC_MARK_ARROWDOWN, "BLACK", "BLACK"},
        {wxSTC_MARKNUM_FOLDERSUB, wxSTC_MARK_EMPTY, "BLACK", "BLACK"},
        {wxSTC_MARKNUM_FOLDEREND, wxSTC_MARK_DOTDOTDOT, "BLACK", "WHITE"},
        {wxSTC_MARKNUM_FOLDEROPENMID, wxSTC_MARK_ARROWDOWN, "BLACK", "WHITE"},
        {wxSTC_MARKNUM_FOLDERMIDTAIL, wxSTC_MARK_EMPTY, "BLACK", "BLACK"},
        {wxSTC_MARKNUM_FOLDERTAIL, wxSTC_MARK_EMPTY, "BLACK", "BLACK"},
    };
    for (const Marker& m : markers)
        text_->MarkerDefine(m.number, m.symbol, wxColour(m.foreground), wxColour(m.background));
    text_->SetMarginLeft(0);
    text_->SetMarginRight(0);
    text_->SetLexer(EditorLanguage::kLexer);

    const wxFont fixed(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
    for (int style = 0; style <= wxSTC_STYLE_LASTPREDEFINED - 1; ++style)
        text_->StyleSetFont(style, const_cast<wxFont&>(fixed));
    text_->StyleSetForeground(wxSTC_STYLE_DEFAULT, wxColour("DARK GREY"));
    text_->StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, wxColour("DARK GREY"));
    text_->StyleSetBackground(wxSTC_STYLE_BRACELIGHT, wxColour(255, 204, 0));
    text_->StyleSetBold(wxSTC_STYLE_BRACELIGHT, true);
    text_->StyleSetBackground(wxSTC_STYLE_BRACEBAD, wxColour(255, 51, 51));
    text_->StyleSetBold(wxSTC_STYLE_BRACEBAD, true);
    text_->SetEOLMode(wxSTC_EOL_CRLF);

    const auto& records = EditorLanguage::StyleRecords();
    const auto& lists = EditorLanguage::KeywordLists();
    for (int style = 0; style < 32; ++style) {
        const EditorLanguage::LexerStyle& entry = EditorLanguage::LexerStyles()[style];
        if (entry.record < 0)
            continue;
        const EditorLanguage::StyleRecord& r = records[entry.record];
        wxFont font(r.size, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
        text_->StyleSetFont(style, font);
        if (r.foreground)
            text_->StyleSetForeground(style, wxColour(r.foreground));
        if (r.background)
            text_->StyleSetBackground(style, wxColour(r.background));
        text_->StyleSetBold(style, (r.flags & 1) != 0);
        text_->StyleSetItalic(style, (r.flags & 2) != 0);
        text_->StyleSetUnderline(style, (r.flags & 4) != 0);
        text_->StyleSetVisible(style, (r.flags & 8) == 0);
        text_->StyleSetCase(style, 0);
        if (entry.keywordList >= 0)
            text_->SetKeyWords(entry.keywordList, wxString::FromUTF8(lists[entry.keywordList].c_str()));
    }

    text_->SetMarginType(1, wxSTC_MARGIN_SYMBOL);
    text_->SetMarginWidth(1, 0);
    text_->SetMarginType(2, wxSTC_MARGIN_SYMBOL);
    text_->SetMarginMask(2, wxSTC_MASK_FOLDERS);
    text_->StyleSetBackground(2, *wxWHITE);
    text_->SetMarginWidth(2, 16);
    text_->SetMarginSensitive(2, true);

    for (const char* p : {"fold", "fold.comment", "fold.compact", "fold.preprocessor"})
        text_->SetProperty(p, "1");
    text_->SetFoldFlags(wxSTC_FOLDFLAG_LINEBEFORE_CONTRACTED | wxSTC_FOLDFLAG_LINEAFTER_CONTRACTED);
    text_->SetTabWidth(4);
    text_->SetUseTabs(false);
    text_->SetTabIndents(true);
    text_->SetBackSpaceUnIndents(true);
    text_->SetIndent(4);
    // completions are offered case-blind: the list must not hide itself when
    // the typed prefix is in capitals
    text_->AutoCompSetIgnoreCase(true);
}

wxString NimbraEditPanel::GetText() const {
    return text_->GetText();
}

void NimbraEditPanel::SetText(const wxString& text) {
    text_->SetText(text);
    MarkSaved();
}

wxString NimbraEditPanel::GetSelectedText() const {
    return text_->GetSelectedText();
}

void NimbraEditPanel::WriteTemplate() {
    encoding_ = KernelFileEncoding::UTF8;
    text_->SetText(wxString::FromUTF8(EditorLanguage::KernelTemplate(namespace_, vendor_).c_str()));
    text_->ConvertEOLs(wxSTC_EOL_CRLF);
    text_->SetSelection(EditorLanguage::kTemplateNameStart, EditorLanguage::kTemplateNameEnd);
    text_->SetFocus();
    MarkSaved();
}

bool NimbraEditPanel::LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        fileError_ = QEL::fileErrorText("Cannot open", path, errno);
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fileError_ = QEL::fileErrorText("Cannot read", path, errno);
        return false;
    }
    // The control ends its text at a NUL byte: what follows would be lost
    // on the next save.
    if (bytes.find('\0') != std::string::npos) {
        fileError_ = "Cannot open \"" + path + "\": it holds a NUL byte, so it is not a kernel text";
        return false;
    }
    // UTF-8 where the bytes are UTF-8; anything else is taken as Latin-1,
    // one character a byte, and saved in it again, so that a save changes no
    // byte nobody edited.
    KernelFileEncoding encoding = KernelFileEncoding::UTF8;
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty()) {
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
        encoding = KernelFileEncoding::Latin1;
    }
    text_->SetText(text);
    text_->EmptyUndoBuffer();
    encoding_ = encoding;
    fileError_.clear();
    MarkSaved();
    return true;
}

bool NimbraEditPanel::SaveFile(const std::string& path) {
    // A failed save leaves the text marked modified, so it is not lost on exit.
    const wxString text = text_->GetText();
    std::string bytes;
    if (encoding_ == KernelFileEncoding::Latin1) {
        bytes.reserve(text.length());
        for (wxUniChar c : text) {
            if (c.GetValue() > 0xFF) {
                fileError_ = "Cannot save \"" + path +
                             "\": the text holds characters that its file's encoding (Latin-1) has no byte for";
                return false;
            }
            bytes.push_back(char(c.GetValue()));
        }
    } else {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        bytes.assign(utf8.data(), utf8.length());
    }
    try {
        QEL::replaceFileContents(path, bytes.data(), bytes.size());
    } catch (const QEL::ExceptionBase& e) {
        fileError_ = e.what();
        return false;
    }
    fileError_.clear();
    MarkSaved();
    return true;
}

void NimbraEditPanel::MarkSaved() {
    text_->SetSavePoint();
    modified_ = false;
}

void NimbraEditPanel::GotoLine(int line) {
    text_->GotoLine(line);
    // the whole line selected, the caret at its start
    text_->SetAnchor(text_->PositionFromLine(line + 1));
    text_->SetCurrentPos(text_->PositionFromLine(line));
    text_->SetFocus();
}

void NimbraEditPanel::SetStatusText(const std::string& text) {
    status_->SetLabel(wxString::FromUTF8(text.c_str()));
}

wxString NimbraEditPanel::GetStatusText() const {
    return status_->GetLabel();
}

bool NimbraEditPanel::SetFont(const wxFont& font) {
    font_ = font;
    for (int style = 0; style < wxSTC_STYLE_LASTPREDEFINED; ++style)
        text_->StyleSetFont(style, font_);
    return true;
}

void NimbraEditPanel::OnCompile(wxCommandEvent&) {
    pEditorParent->Compile();
}

void NimbraEditPanel::OnRun(wxCommandEvent&) {
    pEditorParent->ReplaceStack();
}

void NimbraEditPanel::OnMarginClick(wxStyledTextEvent& event) {
    if (event.GetMargin() != 2)
        return;
    const int line = text_->LineFromPosition(event.GetPosition());
    if (text_->GetFoldLevel(line) & wxSTC_FOLDLEVELHEADERFLAG)
        text_->ToggleFold(line);
}

void NimbraEditPanel::OnCharAdded(wxStyledTextEvent& event) {
    const int key = event.GetKey();
    if (key == '\n') {
        const int line = text_->GetCurrentLine();
        if (line < 1 || text_->GetLineIndentation(line - 1) <= 0)
            return;
        const int indent = text_->GetLineIndentation(line - 1);
        text_->SetLineIndentation(line, indent);
        text_->GotoPos(text_->PositionFromLine(line) + indent);
    } else {
        const int p = text_->GetCurrentPos();
        const int s = text_->WordStartPosition(p, true);
        if (p - s > 2 && !text_->AutoCompActive()) {
            const std::string word(text_->GetTextRange(s, p).utf8_str());
            const std::string c = EditorLanguage::Completions(word);
            if (!c.empty())
                text_->AutoCompShow(p - s, wxString::FromUTF8(c.c_str()));
        }
    }
    SetStatusText("Click Run to test the changes you've made");
}

std::pair<int, int> NimbraEditPanel::BraceHighlightFor(wxStyledTextCtrl* text) {
    const int p = text->GetCurrentPos();
    const char after = p < text->GetLength() ? static_cast<char>(text->GetCharAt(p)) : 0;
    const char before = p >= 2 ? static_cast<char>(text->GetCharAt(p - 1)) : 0;
    const int b = EditorLanguage::BraceToHighlight(p, before, after);
    if (b < 0)
        return {-1, -1};
    return {b, text->BraceMatch(b)};
}

void NimbraEditPanel::OnUpdateUI(wxStyledTextEvent&) {
    const std::pair<int, int> h = BraceHighlightFor(text_);
    if (h.first < 0)
        text_->BraceBadLight(wxSTC_INVALID_POSITION);
    else if (h.second != wxSTC_INVALID_POSITION)
        text_->BraceHighlight(h.first, h.second);
    else
        text_->BraceBadLight(h.first);
}

void NimbraEditPanel::OnSavePointLeft(wxStyledTextEvent&) {
    modified_ = true;
}

void NimbraEditPanel::OnSavePointReached(wxStyledTextEvent&) {
    modified_ = false;
}
