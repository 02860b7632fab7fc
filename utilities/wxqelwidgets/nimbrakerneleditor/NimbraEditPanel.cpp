/*
 * Holds the kernel source in a styled text control and moves it to and from files without changing
 * bytes nobody edited. Loading picks UTF-8 or Latin-1 from the bytes and remembers the choice in
 * encoding_; saving encodes the text itself, decodes the result again and writes it only if it
 * matches. The modified flag follows the control's save point, so each path that fills or writes
 * the text ends in MarkSaved. The remaining handlers add indentation, completion, folding and
 * brace highlighting as the user types or clicks, and the Run button hands over to the owning
 * editor.
 */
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

namespace {

// Well-formed UTF-8 only: no overlong forms, no surrogates (nor the CESU-8
// pairs of them), nothing beyond U+10FFFF. The toolkit's own decoder takes
// some of these, and their text then does not survive the way back.
bool isWellFormedUTF8(const std::string& bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // A plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // The bound on k comes first, so a sequence cut off by the end of the text fails instead of
    // reading past it. The narrower low and high are only for the second byte of some sequences.
    auto continuation = [&](std::size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < n && byte(k) >= low && byte(k) <= high;
    };
    while (i < n) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are kept out by the range above, since they could only begin an overlong
            // form of an ASCII character.
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // E0 needs A0 and up (else overlong), ED stops at 9F (else a surrogate)
            const unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
            // For example ED A0 80, which would be the surrogate U+D800, fails here because A0 is
            // above 9F.
            if (!continuation(i + 1, low, high) || !continuation(i + 2))
                return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // F0 needs 90 and up (else overlong), F4 stops at 8F (else beyond U+10FFFF)
            const unsigned char low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
            // F4 90 80 80 would be U+110000, one past the last code, and fails because 90 is above
            // 8F.
            if (!continuation(i + 1, low, high) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            i += 4;
        } else {
            // A continuation byte with no lead byte before it, C0, C1, or anything from F5 up.
            return false;
        }
    }
    // An empty text gets here at once and counts as well-formed.
    return true;
}

// Encoded here, not by the toolkit, whose converter stops on a character
// that has no UTF-8 form (a surrogate, a code beyond U+10FFFF) with an
// assertion; false for such a text.
bool encodeUTF8(const wxString& text, std::string& bytes) {
    // When the method returns false, bytes holds the part encoded so far, so the caller must not
    // use it.
    bytes.clear();
    bytes.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 u = c.GetValue();
        if (u < 0x80) {
            bytes += char(u);
        } else if (u < 0x800) {
            bytes += char(0xC0 | (u >> 6));
            bytes += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            if (u >= 0xD800 && u <= 0xDFFF)
                return false;
            // The top bits go in the lead byte and then six bits in each following byte: U+20AC
            // gives 2, 02 and 2C, so the bytes E2 82 AC.
            bytes += char(0xE0 | (u >> 12));
            bytes += char(0x80 | ((u >> 6) & 0x3F));
            bytes += char(0x80 | (u & 0x3F));
        } else if (u <= 0x10FFFF) {
            bytes += char(0xF0 | (u >> 18));
            bytes += char(0x80 | ((u >> 12) & 0x3F));
            bytes += char(0x80 | ((u >> 6) & 0x3F));
            bytes += char(0x80 | (u & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

// Used by both load and save, so the check before a write decodes exactly as a later load in that
// encoding would. The length is passed along, so nothing depends on a terminating NUL.
wxString decoded(const std::string& bytes, KernelFileEncoding encoding) {
    return encoding == KernelFileEncoding::Latin1 ? wxString(bytes.data(), wxConvISO8859_1, bytes.size())
                                                   : wxString::FromUTF8(bytes.data(), bytes.size());
}

} // namespace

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
    // These checks come before Create, so a refused call makes no window.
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
    // Room for a four-digit line number, with the underscore as padding.
    text_->SetMarginWidth(0, text_->TextWidth(wxSTC_STYLE_LINENUMBER, "_9999"));

    // Needs text_ to exist, as it does nothing but configure that control.
    setUpLanguage();

    sizer->Add(text_, 1, wxEXPAND | wxALL, 2);
    sizer->Add(5, 5);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    // The label is made long and told not to resize itself, so changing the status text does not
    // shift the row.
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

// Goes from general to particular: one fixed font for all the styles, then the lexer's own styles
// on top of it. Swapping the two would wipe out the particular settings.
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
    // Covers the lexer styles 0 to 31 and the predefined ones behind them, such as line numbers
    // and braces.
    for (int style = 0; style <= wxSTC_STYLE_LASTPREDEFINED - 1; ++style)
        text_->StyleSetFont(style, const_cast<wxFont&>(fixed));
    text_->StyleSetForeground(wxSTC_STYLE_DEFAULT, wxColour("DARK GREY"));
    text_->StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, wxColour("DARK GREY"));
    text_->StyleSetBackground(wxSTC_STYLE_BRACELIGHT, wxColour(255, 204, 0));
    text_->StyleSetBold(wxSTC_STYLE_BRACELIGHT, true);
    text_->StyleSetBackground(wxSTC_STYLE_BRACEBAD, wxColour(255, 51, 51));
    text_->StyleSetBold(wxSTC_STYLE_BRACEBAD, true);
    // This applies to line ends typed from now on; text already in the control keeps its own.
    text_->SetEOLMode(wxSTC_EOL_CRLF);

    const auto& records = EditorLanguage::StyleRecords();
    const auto& lists = EditorLanguage::KeywordLists();
    for (int style = 0; style < 32; ++style) {
        const EditorLanguage::LexerStyle& entry = EditorLanguage::LexerStyles()[style];
        // A negative record means the table has no entry for this style, which then keeps the font
        // set above.
        if (entry.record < 0)
            continue;
        const EditorLanguage::StyleRecord& r = records[entry.record];
        wxFont font(r.size, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
        // Setting a font also sets bold, italic and underline from it, so the flags have to be
        // applied after this call.
        text_->StyleSetFont(style, font);
        if (r.foreground)
            text_->StyleSetForeground(style, wxColour(r.foreground));
        if (r.background)
            text_->StyleSetBackground(style, wxColour(r.background));
        // The flags are bits: 1 bold, 2 italic, 4 underlined, 8 hidden. A value of 5 gives bold,
        // underlined and visible text.
        text_->StyleSetBold(style, (r.flags & 1) != 0);
        text_->StyleSetItalic(style, (r.flags & 2) != 0);
        text_->StyleSetUnderline(style, (r.flags & 4) != 0);
        text_->StyleSetVisible(style, (r.flags & 8) == 0);
        text_->StyleSetCase(style, 0);
        // A negative number means that no keyword list goes with this style.
        if (entry.keywordList >= 0)
            text_->SetKeyWords(entry.keywordList, wxString::FromUTF8(lists[entry.keywordList].c_str()));
    }

    text_->SetMarginType(1, wxSTC_MARGIN_SYMBOL);
    // Zero width hides this margin, leaving the line numbers in margin 0 and the fold marks in
    // margin 2.
    text_->SetMarginWidth(1, 0);
    text_->SetMarginType(2, wxSTC_MARGIN_SYMBOL);
    text_->SetMarginMask(2, wxSTC_MASK_FOLDERS);
    text_->StyleSetBackground(2, *wxWHITE);
    text_->SetMarginWidth(2, 16);
    // Without this the control sends no click events for the margin and OnMarginClick could not
    // fold anything.
    text_->SetMarginSensitive(2, true);

    // The lexer works out fold levels only with folding switched on, and OnMarginClick relies on
    // those levels.
    for (const char* p : {"fold", "fold.comment", "fold.compact", "fold.preprocessor"})
        text_->SetProperty(p, "1");
    text_->SetFoldFlags(wxSTC_FOLDFLAG_LINEBEFORE_CONTRACTED | wxSTC_FOLDFLAG_LINEAFTER_CONTRACTED);
    text_->SetTabWidth(4);
    // Indentation is made of spaces, one for each column, which the caret arithmetic in
    // OnCharAdded depends on.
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

// Text set this way counts as saved, so MarkSaved has to come after the change. encoding_ stays as
// it was, and with it the encoding of the next plain save.
void NimbraEditPanel::SetText(const wxString& text) {
    text_->SetText(text);
    MarkSaved();
}

wxString NimbraEditPanel::GetSelectedText() const {
    return text_->GetSelectedText();
}

void NimbraEditPanel::WriteTemplate() {
    // A new kernel has no file whose encoding must be kept, so a Latin-1 file opened earlier must
    // not decide how this one is saved.
    encoding_ = KernelFileEncoding::UTF8;
    text_->SetText(wxString::FromUTF8(EditorLanguage::KernelTemplate(namespace_, vendor_).c_str()));
    text_->ConvertEOLs(wxSTC_EOL_CRLF);
    // The offsets apply to the text with its line ends already converted, so this follows
    // ConvertEOLs. The name is left selected for the user to type over.
    text_->SetSelection(EditorLanguage::kTemplateNameStart, EditorLanguage::kTemplateNameEnd);
    text_->SetFocus();
    MarkSaved();
}

// Everything that can fail happens before the control is touched, so a failed load leaves the
// text, its encoding and the modified flag as they were.
bool NimbraEditPanel::LoadFile(const std::string& path) {
    // Binary mode keeps the line ends exactly as the file has them.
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
    const KernelFileEncoding encoding = isWellFormedUTF8(bytes) ? KernelFileEncoding::UTF8 : KernelFileEncoding::Latin1;
    const wxString text = decoded(bytes, encoding);
    text_->SetText(text);
    // Otherwise Undo could bring back the text of the file that was open before.
    text_->EmptyUndoBuffer();
    encoding_ = encoding;
    fileError_.clear();
    // Comes last because replacing the text can itself raise the event that sets the modified
    // flag.
    MarkSaved();
    return true;
}

bool NimbraEditPanel::SaveFile(const std::string& path) {
    // A plain save keeps the encoding found at load; only the other overload can change it.
    return SaveFile(path, encoding_);
}

bool NimbraEditPanel::SaveFile(const std::string& path, KernelFileEncoding encoding) {
    // A failed save leaves the text marked modified, so it is not lost on exit.
    const wxString text = text_->GetText();
    const char* const encodingName = encoding == KernelFileEncoding::Latin1 ? "Latin-1" : "UTF-8";
    // The control holds bytes its text cannot be read from: writing the
    // empty text would wipe the file.
    if (text.empty() && text_->GetLength() > 0) {
        fileError_ = "Cannot save \"" + path + "\": the editor's text cannot be read back as " + encodingName +
                     "; the file is left as it was";
        return false;
    }
    std::string bytes;
    if (encoding == KernelFileEncoding::Latin1) {
        bytes.reserve(text.length());
        for (wxUniChar c : text) {
            // Latin-1 covers the codes 0 to FF, each stored as the byte of the same value, so é
            // (E9) fits and the euro sign (20AC) does not.
            if (c.GetValue() > 0xFF) {
                fileError_ = "Cannot save \"" + path +
                             "\": the text holds characters that its file's encoding (Latin-1) has no byte for";
                return false;
            }
            bytes.push_back(char(c.GetValue()));
        }
    } else if (!encodeUTF8(text, bytes)) {
        // Drops the partly encoded bytes; a text with characters but no bytes is then refused by
        // the check below.
        bytes.clear();
    }
    // Only bytes that read back as this very text are written.
    if ((!text.empty() && bytes.empty()) ||
        (encoding == KernelFileEncoding::UTF8 && !isWellFormedUTF8(bytes)) || decoded(bytes, encoding) != text) {
        // A text that is really empty does not end up here: it has no bytes, decodes to itself and
        // is written as an empty file.
        fileError_ = "Cannot save \"" + path + "\": the text does not convert to " + encodingName +
                     " and back unchanged; the file is left as it was";
        return false;
    }
    try {
        QEL::replaceFileContents(path, bytes.data(), bytes.size());
    } catch (const QEL::ExceptionBase& e) {
        fileError_ = e.what();
        return false;
    }
    // Changed only once the file is written, so a failed save in another encoding leaves the next
    // plain save with the old one.
    encoding_ = encoding;
    fileError_.clear();
    MarkSaved();
    return true;
}

std::optional<NimbraEditPanel::UnencodableCharacter> NimbraEditPanel::FirstUnencodable() const {
    // UTF-8 has a form for every valid character, so only a Latin-1 file can limit the text.
    if (encoding_ != KernelFileEncoding::Latin1)
        return std::nullopt;
    const wxString text = text_->GetText();
    int line = 0;
    // Lets CR LF count once: in "a", CR, LF, "b" the CR raises the line to 1, and the LF, seeing a
    // CR before it, adds nothing. Starting from 0 makes an LF at the very beginning count.
    wxUniChar previous = 0;
    for (wxUniChar c : text) {
        if (c.GetValue() > 0xFF)
            return UnencodableCharacter{c, line};
        // a line ends at CR LF, LF or a lone CR
        if (c == '\r' || (c == '\n' && previous != '\r'))
            ++line;
        previous = c;
    }
    return std::nullopt;
}

// The flag is cleared directly as well, so it is right at once and does not hang on the control
// sending its save-point event.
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

// Each style takes its size, face, weight, slant and underline from this font, while the colours
// from setUpLanguage stay.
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
    // Compiles first and passes the kernel on only if that succeeds.
    pEditorParent->ReplaceStack();
}

void NimbraEditPanel::OnMarginClick(wxStyledTextEvent& event) {
    // Only the fold margin reacts; clicks in other margins are ignored.
    if (event.GetMargin() != 2)
        return;
    const int line = text_->LineFromPosition(event.GetPosition());
    // Only a line that starts a fold has something to open or close.
    if (text_->GetFoldLevel(line) & wxSTC_FOLDLEVELHEADERFLAG)
        text_->ToggleFold(line);
}

void NimbraEditPanel::OnCharAdded(wxStyledTextEvent& event) {
    const int key = event.GetKey();
    if (key == '\n') {
        const int line = text_->GetCurrentLine();
        // With nothing to copy, either no line above or no indentation on it, the new line stays
        // as it is.
        if (line < 1 || text_->GetLineIndentation(line - 1) <= 0)
            return;
        const int indent = text_->GetLineIndentation(line - 1);
        text_->SetLineIndentation(line, indent);
        // Indentation is counted in columns and positions in bytes; with spaces they agree, so
        // after a line indented by 8 the caret lands 8 behind the line start.
        text_->GotoPos(text_->PositionFromLine(line) + indent);
    } else {
        const int p = text_->GetCurrentPos();
        const int s = text_->WordStartPosition(p, true);
        // At least three characters must be typed before a list is offered, and a list already
        // open is left alone.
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
    // A zero stands for no character: here at the end of the text, and below while the caret is at
    // position 0 or 1.
    const char after = p < text->GetLength() ? static_cast<char>(text->GetCharAt(p)) : 0;
    const char before = p >= 2 ? static_cast<char>(text->GetCharAt(p - 1)) : 0;
    const int b = EditorLanguage::BraceToHighlight(p, before, after);
    if (b < 0)
        return {-1, -1};
    // BraceMatch gives -1 for a brace without a partner, which is how the caller tells an
    // unmatched brace from none at all.
    return {b, text->BraceMatch(b)};
}

// The invalid position removes a highlight left from an earlier caret place, so moving away from a
// brace clears it.
void NimbraEditPanel::OnUpdateUI(wxStyledTextEvent&) {
    const std::pair<int, int> h = BraceHighlightFor(text_);
    if (h.first < 0)
        text_->BraceBadLight(wxSTC_INVALID_POSITION);
    else if (h.second != wxSTC_INVALID_POSITION)
        text_->BraceHighlight(h.first, h.second);
    else
        text_->BraceBadLight(h.first);
}

// Together with the next handler this makes the flag follow Undo: stepping back to the saved state
// counts as unmodified again.
void NimbraEditPanel::OnSavePointLeft(wxStyledTextEvent&) {
    modified_ = true;
}

void NimbraEditPanel::OnSavePointReached(wxStyledTextEvent&) {
    modified_ = false;
}
