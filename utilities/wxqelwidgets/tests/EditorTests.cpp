// The kernel editor, its source panel and the compiler output, driven
// through their operations and the events of the styled text control.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "GuiSupport.h"
#include "dravel/NodeLibrarian.h"
#include "qel_core/Exceptions.h"
#include "tansic/Analyzers.h"
#include "tansic/Kernel.h"
#include "tansic/backends/QBCBackEnd.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraCompilerOutput.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace guitest;

namespace {

// Lines end in CRLF, as in the editor's own template. The metadata block gives version 3, so a run
// that numbers its node kinds by a counter can be told apart from one that copies the text's
// version.
const char* const kGood = "<languageVersion : 1.0;>\r\nkernel Good\r\n<   namespace : \"NS\"; vendor : \"V\"; version : 3; "
                          ">\r\n{\r\n    input image4 src;\r\n    output pixel4 dst;\r\n    void evaluatePixel()\r\n    "
                          "{\r\n        dst = sampleNearest(src, outCoord());\r\n    }\r\n}\r\n";
// undeclared identifier on line 5
const char* const kBad = "<languageVersion : 1.0;>\r\nkernel Bad\r\n{\r\n    output pixel4 dst;\r\n"
                         "    void evaluatePixel() { dst = radus; }\r\n}\r\n";
// the player has no loops
const char* const kLoop = "<languageVersion : 1.0;>\r\nkernel Loop\r\n{\r\n    output pixel4 dst;\r\n"
                          "    void evaluatePixel() { float a = 0.0; for (int i = 0; i < 3; i++) { a = a + 1.0; } "
                          "dst = float4(a); }\r\n}\r\n";

// Builds a notebook-style editor in a shown frame, with shortcuts to its edit panel and text
// control. The id 4242 is there to be recognised in the compile event.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor = new NimbraKernelEditor(frame.frame, 4242, NimbraKernelEditor::NOTEBOOK_STYLE, nullptr);
        frame.frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame.frame->GetSizer()->Add(editor, 1, wxEXPAND);
        frame.frame->Layout();
        panel = editor->GetEditPanel();
        text = panel->TextControl();
        frame.frame->Show();
    }
    // The librarian is reached through a shared instance that outlives the editor, so node kinds
    // registered by one test's runs are cleared before the next test.
    void TearDown() override { QEL::Dravel::NodeLibrarian::Instance().clearAll(); }
    void setText(const char* t) {
        text->SetText(wxString::FromUTF8(t));
        // Styles and fold levels are otherwise worked out only as the control needs them for
        // drawing. Colouring the whole text at once lets a test read them straight away.
        text->Colourise(0, -1);
    }
    // a character typed at the caret, as the control reports it
    void type(char c) {
        if (c == '\n')
            text->AddText("\r\n");
        else
            text->AddText(wxString(c));
        // AddText does not raise the event that a typed character does, so it is sent by hand
        // after the text is in place. The handler then sees the caret behind the new character, as
        // in real typing. Enter inserts two characters but reports the single key '\n'.
        wxStyledTextEvent added(wxEVT_STC_CHARADDED, NimbraEditPanel::ID_TEXT);
        added.SetKey(c);
        added.SetEventObject(text);
        text->GetEventHandler()->ProcessEvent(added);
    }
    int styleOf(const char* word) {
        // Finds the first whole-word match and reads the style of its first character only. A word
        // that occurs more than once is therefore judged by its earliest place in the text.
        const int at = text->FindText(0, text->GetLength(), word, wxSTC_FIND_WHOLEWORD | wxSTC_FIND_MATCHCASE);
        EXPECT_GE(at, 0) << word;
        return text->GetStyleAt(at);
    }
    TestFrame frame;
    // The windows belong to the frame, so these pointers are not deleted here and are valid only
    // while the frame lives.
    NimbraKernelEditor* editor = nullptr;
    NimbraEditPanel* panel = nullptr;
    wxStyledTextCtrl* text = nullptr;
};

TEST_F(EditorTest, NewKernelWritesTheTemplateSelectingTheNameAndItCompiles) {
    // The first default goes to the vendor and the second to the namespace, as the template text
    // checked below shows.
    editor->SetKernelDefaults({"Acme Labs", "Tests"});
    editor->NewKernel();
    // The name is left selected, so typing at once replaces it. Writing the template does not
    // count as a change by the user.
    EXPECT_EQ(text->GetSelectedText(), "NewFilter");
    EXPECT_FALSE(editor->IsModified());
    EXPECT_EQ(text->GetEOLMode(), wxSTC_EOL_CRLF);
    EXPECT_NE(text->GetText().Find("\r\n<   namespace : \"Tests\";\r\n    vendor : \"Acme Labs\";"), wxNOT_FOUND);
    // Attached only now, so that the count covers the Compile call alone.
    EventCounter<NimbraCompileEvent> compiled(editor, wxEVT_NIMBRA_COMPILE);
    EXPECT_TRUE(editor->Compile());
    ASSERT_EQ(compiled.count, 1);
    EXPECT_TRUE(compiled.last->Succeeded());
    EXPECT_EQ(compiled.last->GetId(), 4242);
    ASSERT_TRUE(editor->GetKernel());
    EXPECT_EQ(editor->GetKernel()->name(), "NewFilter");
    text->AddText("x");
    EXPECT_TRUE(editor->IsModified());
}

TEST_F(EditorTest, KeywordColouringFromTheCompilerTables) {
    setText("kernel K\r\n{\r\n    parameter float2 r;\r\n    void evaluateDependents() { float x = sin(1.0); }\r\n"
            "    // note\r\n    region needed(region o, imageRef i) { return o; }\r\n}\r\n");
    // Type names share style 5, the words that declare the parts of a kernel share 16, and the
    // built-in function and return share 19. The plain identifier x must fall outside all three
    // groups, or the colouring would say nothing.
    EXPECT_EQ(styleOf("float2"), 5);
    EXPECT_EQ(styleOf("region"), 5);
    EXPECT_EQ(styleOf("imageRef"), 5);
    EXPECT_EQ(styleOf("kernel"), 16);
    EXPECT_EQ(styleOf("parameter"), 16);
    EXPECT_EQ(styleOf("evaluateDependents"), 16);
    EXPECT_EQ(styleOf("needed"), 16);
    EXPECT_EQ(styleOf("sin"), 19);
    EXPECT_EQ(styleOf("return"), 19);
    EXPECT_EQ(styleOf("note"), 2);
    EXPECT_EQ(styleOf("1.0"), 4);
    EXPECT_EQ(styleOf("x"), 11);
    EXPECT_EQ(text->StyleGetForeground(16), wxColour("BLUE"));
    EXPECT_EQ(text->StyleGetForeground(2), wxColour("FOREST GREEN"));
}

TEST_F(EditorTest, MarginClickFoldsAndUnfoldsAHeaderOnly) {
    setText("kernel K\r\n{\r\n    void f()\r\n    {\r\n        a;\r\n    }\r\n}\r\n");
    ASSERT_TRUE(text->GetFoldLevel(1) & wxSTC_FOLDLEVELHEADERFLAG);
    auto click = [&](int margin, int line) {
        wxStyledTextEvent e(wxEVT_STC_MARGINCLICK, NimbraEditPanel::ID_TEXT);
        e.SetMargin(margin);
        e.SetPosition(text->PositionFromLine(line));
        e.SetEventObject(text);
        text->GetEventHandler()->ProcessEvent(e);
    };
    click(2, 1);
    EXPECT_FALSE(text->GetFoldExpanded(1));
    EXPECT_FALSE(text->GetLineVisible(4));
    click(2, 1);
    EXPECT_TRUE(text->GetFoldExpanded(1));
    // The same line clicked in margin 0 must change nothing.
    click(0, 1);
    EXPECT_TRUE(text->GetFoldExpanded(1));
    click(2, 4); // not a header
    EXPECT_TRUE(text->GetFoldExpanded(1));
}

TEST_F(EditorTest, BraceHighlightChoice) {
    setText("a(b)c{d}e");
    text->GotoPos(4); // just after ")"
    // The pair holds the position of the brace and that of its partner: in this text ")" is at 3
    // and "(" at 1. The brace just before the caret is the one chosen.
    EXPECT_EQ(NimbraEditPanel::BraceHighlightFor(text), std::make_pair(3, 1));
    text->GotoPos(7); // before "}", a letter before the caret
    // A closing brace to the right of the caret is not taken, while the opening brace at 5 in the
    // next case is.
    EXPECT_EQ(NimbraEditPanel::BraceHighlightFor(text), std::make_pair(-1, -1));
    text->GotoPos(5); // before "{"
    EXPECT_EQ(NimbraEditPanel::BraceHighlightFor(text), std::make_pair(5, 7));
    setText("x(y");
    text->GotoPos(1);
    // An unmatched brace is still reported, with -1 as its partner, so the caller can tell it from
    // no brace at all, which has -1 in both places.
    EXPECT_EQ(NimbraEditPanel::BraceHighlightFor(text), std::make_pair(1, -1)); // unmatched
    text->GotoPos(1);
    setText("(y)");
    text->GotoPos(1); // a caret at 1 does not look at the first character
    EXPECT_EQ(NimbraEditPanel::BraceHighlightFor(text).first, -1);
}

TEST_F(EditorTest, ThreeLettersOfferCompletionsTwoDoNot) {
    setText("");
    type('s');
    type('a');
    EXPECT_FALSE(text->AutoCompActive());
    type('m');
    EXPECT_TRUE(text->AutoCompActive());
    // The list is closed here so that the second check cannot pass on a list left over from the
    // first.
    text->AutoCompCancel();
    setText("");
    // Capitals must offer completions too, although the same three letters were accepted in lower
    // case.
    for (char c : std::string("SAM"))
        type(c);
    EXPECT_TRUE(text->AutoCompActive());
    text->AutoCompCancel();
}

TEST_F(EditorTest, EnterKeepsTheIndentation) {
    setText("        x = 1;");
    text->GotoPos(text->GetLength());
    type('\n');
    EXPECT_EQ(text->GetLineIndentation(1), 8);
    // The caret stands behind the copied indentation, 8 positions into the new line, so typing
    // goes on in the same column.
    EXPECT_EQ(text->GetCurrentPos(), text->PositionFromLine(1) + 8);
    EXPECT_EQ(panel->GetStatusText(), "Click Run to test the changes you've made");

    setText("");
    // A marker text: if Enter on an empty text wrote a status, this would be gone.
    panel->SetStatusText("before");
    type('\n'); // no indented line above: the status text stays
    EXPECT_EQ(panel->GetStatusText(), "before");
}

TEST_F(EditorTest, BoldFontMakesEveryStyleBold) {
    wxFont bold(12, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    editor->SetFont(bold);
    // The range runs past the lexer's own styles into the predefined ones, such as the default and
    // line-number styles, so a style left in the normal weight anywhere below the limit is caught.
    for (int style = 0; style < wxSTC_STYLE_LASTPREDEFINED; ++style)
        EXPECT_TRUE(text->StyleGetBold(style)) << style;
    EXPECT_EQ(editor->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
}

TEST_F(EditorTest, FailedCompileDropsTheKernelAndListsMessages) {
    // A good compile comes first so that there is a kernel for the failed one to drop. The event
    // counter is attached after it and sees only the failure.
    setText(kGood);
    ASSERT_TRUE(editor->Compile());
    setText(kBad);
    EventCounter<NimbraCompileEvent> compiled(editor, wxEVT_NIMBRA_COMPILE);
    EXPECT_FALSE(editor->Compile());
    EXPECT_FALSE(editor->GetKernel());
    ASSERT_EQ(compiled.count, 1);
    EXPECT_FALSE(compiled.last->Succeeded());
    // Page 1 holds the compiler output, which is brought to the front on failure.
    EXPECT_EQ(editor->GetNotebook()->GetSelection(), 1);
    EXPECT_EQ(panel->GetStatusText(), "Correct the compiler errors and then click Run");
    ASSERT_FALSE(editor->GetCompilerOutput()->LineMap().empty());
    // Message lines count from 1: the faulty evaluatePixel is the fifth line of the text.
    EXPECT_EQ(editor->GetCompilerOutput()->LineMap()[0].line, 5);
    EXPECT_TRUE(editor->GetCompilerOutput()->TextControl()->GetValue().StartsWith("ERROR: (line 5): "));
}

// A valid text that a back end refuses: 24 helpers, each calling the one
// before twice, stand for a program of 185 million instructions. The compile
// fails at once and the output says why, not what the compile before left.
TEST_F(EditorTest, TextABackEndRefusesFailsWithTheReasonInTheOutput) {
    std::string source = "<languageVersion : 1.0;>\r\nkernel Doubling\r\n{\r\n    input image4 src;\r\n"
                         "    output pixel4 dst;\r\n    float f0(float x) { return x * 1.5 + 0.25; }\r\n";
    // Each helper doubles the work of the one before, so f24 expands to 2^24 = 16,777,216 copies
    // of f0 although the source grows by only one line per step.
    for (int i = 1; i <= 24; ++i) {
        const std::string j = std::to_string(i - 1);
        source += "    float f" + std::to_string(i) + "(float x) { return f" + j + "(x) + f" + j + "(x * 0.5); }\r\n";
    }
    source += "    void evaluatePixel() { dst = float4(f24(sampleNearest(src, outCoord()).r)); }\r\n}\r\n";
    // Leaves a kernel and a listing behind, which the refused compile has to replace.
    setText(kGood);
    ASSERT_TRUE(editor->Compile());
    setText(source.c_str());
    EventCounter<NimbraCompileEvent> compiled(editor, wxEVT_NIMBRA_COMPILE);
    EXPECT_FALSE(editor->Compile());
    EXPECT_FALSE(editor->GetKernel());
    ASSERT_EQ(compiled.count, 1);
    EXPECT_FALSE(compiled.last->Succeeded());
    // A refusal by the back end has its own status text, unlike the request to correct errors that
    // follows a faulty source.
    EXPECT_EQ(panel->GetStatusText(), "Internal error compiling the filter.");
    EXPECT_EQ(editor->GetNotebook()->GetSelection(), 1);
    const wxString out = editor->GetCompilerOutput()->TextControl()->GetValue();
    EXPECT_TRUE(out.Contains("kernel 'Doubling', line 19: the program is too large for the graphics driver")) << out;
}

// A double click on a message moves the editor's caret to the message's line.
TEST_F(EditorTest, CompilerMessagesJumpToTheirLine) {
    setText(kBad);
    ASSERT_FALSE(editor->Compile());
    NimbraCompilerOutputTextCtrl* out = editor->GetCompilerOutput()->TextControl();
    const auto entry = editor->GetCompilerOutput()->LineMap()[0];
    // Three characters past the start lies inside the first message, so the double click belongs
    // to that entry.
    out->SetInsertionPoint(entry.start + 3);
    wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
    dclick.SetEventObject(out);
    out->GetEventHandler()->ProcessEvent(dclick);
    EXPECT_EQ(editor->GetNotebook()->GetSelection(), 0);
    EXPECT_EQ(text->GetCurrentLine(), 4); // the caret is on the line
    EXPECT_EQ(text->GetSelectionStart(), text->PositionFromLine(4));
    // The selection ends where the next line starts, so it takes in the line break.
    EXPECT_EQ(text->GetSelectionEnd(), text->PositionFromLine(5));
}

TEST_F(EditorTest, ZephraTargetRejectsWhatThePlayerCannotRun) {
    setText(kLoop);
    // The same text passes before the target is set, so the later failure can only come from the
    // target's limits.
    EXPECT_TRUE(editor->Compile());
    editor->SetZephraTarget(true);
    EXPECT_FALSE(editor->Compile());
    // The refusal is listed as messages with line numbers, so the user can jump to the loop.
    EXPECT_FALSE(editor->GetCompilerOutput()->LineMap().empty());
}

TEST_F(EditorTest, ShowGLSLOffEmptiesTheOutput) {
    setText(kGood);
    ASSERT_TRUE(editor->Compile());
    // The listing is on without being asked for. Once it is switched off, a successful compile
    // leaves the output empty instead of keeping the old listing.
    EXPECT_TRUE(editor->GetCompilerOutput()->TextControl()->GetValue().StartsWith("GLSL OUTPUT:\n"));
    editor->SetShowGLSL(false);
    ASSERT_TRUE(editor->Compile());
    EXPECT_TRUE(editor->GetCompilerOutput()->TextControl()->GetValue().empty());
}

TEST_F(EditorTest, RunRegistersNumberedNodeKinds) {
    setText(kGood);
    EventCounter<DebugKernelEvent> runs(editor, wxEVT_DEBUG_KERNEL);
    // Each run registers a new kind instead of replacing the last. The counter is added to the
    // name and also becomes the version, so the second run gives "Good.V2" with version 2, not the
    // 3 written in the source.
    editor->ReplaceStack();
    editor->ReplaceStack();
    ASSERT_EQ(runs.count, 2);
    ASSERT_NE(runs.last->GetMetaData(), nullptr);
    EXPECT_EQ(runs.last->GetMetaData()->name(), "Good.V2");
    EXPECT_EQ(runs.last->GetMetaData()->version(), 2u);
    EXPECT_EQ(runs.last->GetMetaData()->nameSpace(), "NS");
    EXPECT_EQ(runs.last->GetStackMode(), 0);
    EXPECT_EQ(runs.last->GetKernel(), editor->GetKernel());
    editor->NewKernel();
    // A new kernel starts the numbering again at 1, which is why the next run is called "Loop.V1".
    EXPECT_EQ(editor->LibraryCounter(), 1);
    setText(kLoop); // no metadata block
    editor->ReplaceStack();
    EXPECT_EQ(runs.last->GetMetaData()->name(), "Loop.V1");
    // Without a metadata block the namespace and vendor are filled in with defaults, so a run
    // needs neither in the source.
    EXPECT_EQ(runs.last->GetMetaData()->nameSpace(), "testing");
    EXPECT_EQ(runs.last->GetMetaData()->vendor(), "morvane");
}

// Adds a scratch directory to the editor fixture. The process id in its name keeps test processes
// that run at the same time out of each other's files.
class FileTest : public EditorTest {
protected:
    void SetUp() override {
        // The base set-up has to be called explicitly, because overriding hides it and the editor
        // pointers would stay null.
        EditorTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("wxqel_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        EditorTest::TearDown();
    }
    std::string bytesOf(const std::filesystem::path& p) {
        // Binary mode keeps line ends and byte code as they are on disk. A file that cannot be
        // opened reads as an empty string.
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir;
};

TEST_F(FileTest, SaveAndLoadRoundTripUtf8) {
    const std::string path = (dir / "k.vnk").string();
    setText("// caf\xc3\xa9\r\n");
    EXPECT_TRUE(editor->SaveFile(path));
    EXPECT_FALSE(editor->IsModified());
    // The accented letter is two bytes in UTF-8. An exact comparison also shows that no byte order
    // mark was added and that CRLF was kept.
    EXPECT_EQ(bytesOf(path), "// caf\xc3\xa9\r\n");
    // Different text is put in first, so the load must really replace it.
    setText("other");
    EXPECT_TRUE(editor->LoadFile(path));
    EXPECT_EQ(std::string(text->GetText().utf8_str()), "// caf\xc3\xa9\r\n");
    EXPECT_EQ(editor->GetFileName(), path);
}

// A failed save is a failure: the text stays modified and keeps its file.
TEST_F(FileTest, FailedSaveKeepsTheTextModified) {
    const std::string good = (dir / "k.vnk").string();
    setText(kGood);
    ASSERT_TRUE(editor->SaveFile(good));
    text->AddText("// more");
    ASSERT_TRUE(editor->IsModified());
    // The directory "missing" is never created, so the file cannot be opened for writing.
    EXPECT_FALSE(editor->SaveFile((dir / "missing" / "k.vnk").string()));
    EXPECT_TRUE(editor->IsModified());
    EXPECT_EQ(editor->GetFileName(), good);
}

// A failed load keeps the old path, the text and its modified state.
TEST_F(FileTest, FailedLoadKeepsTheOldPath) {
    const std::string good = (dir / "k.vnk").string();
    setText(kGood);
    ASSERT_TRUE(editor->SaveFile(good));
    // An unsaved addition makes a loss visible: a load that cleared the text before opening the
    // file would remove it.
    text->AppendText("// unsaved");
    EXPECT_FALSE(editor->LoadFile((dir / "nothing.vnk").string()));
    EXPECT_EQ(editor->GetFileName(), good);
    EXPECT_TRUE(editor->IsModified());
    EXPECT_TRUE(text->GetText().EndsWith("// unsaved"));
}

TEST_F(FileTest, ExportWritesTheBackEndBytesUnchanged) {
    setText(kGood);
    EventCounter<SaveQBCEvent> saved(editor, wxEVT_SAVE_QBC);
    const std::filesystem::path path = dir / "k.vnj";
    // The export compiles the text itself, so no call to Compile is needed before it.
    ASSERT_TRUE(editor->SaveQBC(path.string()));
    ASSERT_EQ(saved.count, 1);
    EXPECT_TRUE(saved.last->Succeeded());
    ASSERT_TRUE(editor->GetKernel());
    // The expected bytes come from running the back end again on the editor's kernel, so the test
    // holds whatever the byte code looks like.
    const std::vector<unsigned char> expected =
        QEL::Tansic::QBCPerPixelFunctionsBackEndCompiler(editor->GetKernel()).perPixelCompiledFunctions().binaryProgram();
    const std::string written = bytesOf(path);
    // Two empty strings would compare equal, so an empty result has to be ruled out first.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(written, std::string(expected.begin(), expected.end()));
}

TEST_F(FileTest, ExportOfAKernelThePlayerCannotTakeFails) {
    setText(kLoop);
    EventCounter<SaveQBCEvent> saved(editor, wxEVT_SAVE_QBC);
    // The loop is refused here although SetZephraTarget was not called: an export applies the
    // player's limits by itself.
    EXPECT_FALSE(editor->SaveQBC((dir / "k.vnj").string()));
    ASSERT_EQ(saved.count, 1);
    EXPECT_FALSE(saved.last->Succeeded());
    EXPECT_EQ(panel->GetStatusText(), "Correct the compiler errors and then attempt to save again.");
    // Nothing is left on disk, not even an empty file.
    EXPECT_FALSE(std::filesystem::exists(dir / "k.vnj"));
}

// An export that cannot write its file is a failure, not a success event.
TEST_F(FileTest, ExportToAnUnwritablePathFails) {
    setText(kGood);
    EventCounter<SaveQBCEvent> saved(editor, wxEVT_SAVE_QBC);
    EventCounter<NimbraCompileEvent> compiled(editor, wxEVT_NIMBRA_COMPILE);
    EXPECT_FALSE(editor->SaveQBC((dir / "missing" / "k.vnj").string()));
    ASSERT_EQ(saved.count, 1);
    EXPECT_FALSE(saved.last->Succeeded());
    EXPECT_EQ(compiled.count, 0);
    // A successful export leaves its kernel in the editor; when writing fails, none is kept.
    EXPECT_FALSE(editor->GetKernel());
}

// An internal failure of the export (here: a description longer than the
// byte code can hold) is an export failure: no compile event, which would
// make the owner drop the running filter.
TEST_F(FileTest, InternalExportErrorIsNotACompileFailure) {
    // The kernel is otherwise valid, so the length of the description is the only reason to fail.
    const std::string longText(5000, 'd');
    const std::string source = "<languageVersion : 1.0;>\r\nkernel Long\r\n< description : \"" + longText +
                               "\"; >\r\n{\r\n    output pixel4 dst;\r\n    void evaluatePixel() { dst = "
                               "float4(1.0); }\r\n}\r\n";
    setText(source.c_str());
    EventCounter<SaveQBCEvent> saved(editor, wxEVT_SAVE_QBC);
    EventCounter<NimbraCompileEvent> compiled(editor, wxEVT_NIMBRA_COMPILE);
    EXPECT_FALSE(editor->SaveQBC((dir / "long.vnj").string()));
    EXPECT_EQ(compiled.count, 0);
    ASSERT_EQ(saved.count, 1);
    EXPECT_FALSE(saved.last->Succeeded());
    EXPECT_EQ(panel->GetStatusText(), "Internal error compiling the filter.");
    // The reason still reaches the output panel, although no compile event is sent.
    EXPECT_TRUE(editor->GetCompilerOutput()->TextControl()->GetValue().Contains("longer than"));
}

// Has only a frame, because each test creates its editor with a style and output parent of its
// own.
class OutputTest : public ::testing::Test {
protected:
    TestFrame frame;
};

TEST_F(OutputTest, ListingHeadersColoursAndDoubleClicks) {
    NimbraKernelEditor* editor =
        new NimbraKernelEditor(frame.frame, wxID_ANY, NimbraKernelEditor::SEPARATE_OUTPUT_STYLE, frame.frame);
    NimbraCompilerOutput* out = editor->GetCompilerOutput();
    QEL::Tansic::ErrorWarningInfoList list = {
        QEL::Tansic::ErrorWarningInfo(0, 12, "look here", QEL::Tansic::INFO_WARNING),
        QEL::Tansic::ErrorWarningInfo(0, 3, "broken", QEL::Tansic::INFO_ERROR)};
    out->ShowErrorsAndWarnings(list);
    const wxString value = out->TextControl()->GetValue();
    EXPECT_EQ(value, "WARNING: (line 12): look here\n\nERROR: (line 3): broken\n\n");
    ASSERT_EQ(out->LineMap().size(), 2u);
    wxTextAttr header, message, error;
    // The three positions fall in the heading of the warning, the text of the warning and the
    // heading of the error. Headings are bold, messages are not, and errors are red.
    out->TextControl()->GetStyle(2, header);
    out->TextControl()->GetStyle(out->LineMap()[0].end - 2, message);
    out->TextControl()->GetStyle(out->LineMap()[1].start + 2, error);
    EXPECT_EQ(header.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_NE(message.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(error.GetTextColour(), *wxRED);

    EventCounter<NimbraCompilerOutputGotoNimbraLineEvent> go(out, wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE);
    auto dclick = [&](int position) {
        // Sends the control's own double-click event with a chosen character position, so the
        // lookup of entries is tested without depending on mouse coordinates or font sizes.
        NimbraCompilerOutputTextCtrlDblClickEvent e(0, position, wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK,
                                                    NimbraCompilerOutput::ID_TEXT);
        e.SetEventObject(out->TextControl());
        out->TextControl()->GetEventHandler()->ProcessEvent(e);
    };
    dclick(out->LineMap()[1].end); // the last character of the message counts
    ASSERT_EQ(go.count, 1);
    long from = 0, to = 0;
    out->TextControl()->GetSelection(&from, &to);
    // A hit also selects the whole entry in the output, so the user sees which message was
    // followed.
    EXPECT_EQ(from, out->LineMap()[1].start);
    EXPECT_EQ(to, out->LineMap()[1].end);
    EXPECT_EQ(go.last->GetLine(), 3);
    EXPECT_EQ(go.last->GetId(), NimbraKernelEditor::ID_OUTPUT);
    dclick(out->LineMap()[1].end + 1); // the blank line between entries
    EXPECT_EQ(go.count, 1);
    // Plain text clears the line map. Without that, the click at position 1 would still hit the
    // old first entry.
    out->SetText("plain");
    EXPECT_TRUE(out->LineMap().empty());
    dclick(1);
    EXPECT_EQ(go.count, 1);
    out->ShowErrorsAndWarnings({});
    EXPECT_TRUE(out->TextControl()->GetValue().empty());
}

TEST_F(OutputTest, MismatchedStylesAreRefused) {
    // The notebook style keeps the output on a page of its own and accepts no output parent, while
    // the separate style cannot do without one.
    EXPECT_THROW(NimbraKernelEditor(frame.frame, wxID_ANY, NimbraKernelEditor::NOTEBOOK_STYLE, frame.frame),
                 QEL::ParameterException);
    EXPECT_THROW(NimbraKernelEditor(frame.frame, wxID_ANY, NimbraKernelEditor::SEPARATE_OUTPUT_STYLE, nullptr),
                 QEL::ParameterException);
    // A refused editor must leave no child window behind in the frame.
    EXPECT_TRUE(frame.frame->GetChildren().empty());
}

// The edit panel with the template, captured from the screen: text pixels
// where the text is, keyword blue on line 3, white right of the text.
TEST(EditPanelScreenshot, TemplateIsDrawnWhereItShouldBe) {
    TestFrame frame(wxSize(700, 500));
    NimbraKernelEditor* editor =
        new NimbraKernelEditor(frame.frame, wxID_ANY, NimbraKernelEditor::NOTEBOOK_STYLE, nullptr);
    frame.frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    frame.frame->GetSizer()->Add(editor, 1, wxEXPAND);
    editor->NewKernel();
    frame.frame->Show();
    frame.frame->Raise();
    frame.frame->Layout();
    wxStyledTextCtrl* text = editor->GetEditPanel()->TextControl();
    text->SetSelection(0, 0); // no selection colour over the name
    text->Colourise(0, -1);
    // Redraws several times and lets pending events run in between, so that the capture does not
    // depend on a single paint having reached the screen.
    for (int i = 0; i < 10; ++i) {
        text->Refresh();
        text->Update();
        Pump(5);
    }
    const wxRect r(text->GetScreenPosition(), text->GetClientSize());
    const wxImage image = CaptureWhenInView(text, r);
    ASSERT_TRUE(image.IsOk()) << "the editor never came into view";
    ASSERT_TRUE(image.SaveFile(ArtefactPath("edit_panel_template.png"), wxBITMAP_TYPE_PNG));

    const int lineHeight = text->TextHeight(0);
    // The three margins lie side by side, so their sum is the x at which the text begins.
    const int margin = text->GetMarginWidth(0) + text->GetMarginWidth(1) + text->GetMarginWidth(2);
    // Counts the pixels that satisfy pred in a rectangle whose right and bottom edges are
    // excluded. It stops at the image's edge, so a rectangle that reaches outside gives a smaller
    // count instead of a bad read.
    auto count = [&](int x0, int y0, int x1, int y1, auto pred) {
        int n = 0;
        for (int y = y0; y < y1 && y < image.GetHeight(); ++y)
            for (int x = x0; x < x1 && x < image.GetWidth(); ++x)
                n += pred(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
        return n;
    };
    // The limits are loose because smoothed glyph edges blend with the background. Pure blue sums
    // to 255 and therefore counts as dark too.
    auto dark = [](int r, int g, int b) { return r + g + b < 300; };
    auto blue = [](int r, int g, int b) { return b > 150 && r < 100 && g < 100; };
    auto white = [](int r, int g, int b) { return r > 245 && g > 245 && b > 245; };
    // line 1 "<languageVersion : 1.0;>" has dark text pixels
    EXPECT_GT(count(margin, 0, margin + 200, lineHeight, dark), 20);
    // line 3 "kernel NewFilter": the keyword is blue
    EXPECT_GT(count(margin, 2 * lineHeight, margin + 100, 3 * lineHeight, blue), 10);
    // line 2 is empty: white
    const int line2 = count(margin + 2, lineHeight + 1, margin + 300, 2 * lineHeight - 1, white);
    // The rectangle is 298 pixels wide and lineHeight - 2 high, and more than nine tenths of it
    // must be white. For a line height of 16 that is 298 * 14 = 4172 pixels, of which more than
    // 3754 are needed.
    EXPECT_GT(line2, (298 * (lineHeight - 2)) * 9 / 10);
    // far right of every line is white
    EXPECT_EQ(count(r.width - 80, 0, r.width - 20, 17 * lineHeight, dark), 0);
    // the line-number margin is grey, not white
    EXPECT_LT(count(2, 0, margin - 20, lineHeight, white), 5);
}

} // namespace
