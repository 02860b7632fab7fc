// The main window: its start and tear-down with the libraries, the status
// line and right-hand panel, the unsaved-changes gate at every way out, and
// the file commands' failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/stc/stc.h>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "cardprobe/CardProbe.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "dravel/Library.h"
#include "lumetra/Library.h"
#include "nimbra_filters/Library.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Library.h"
#include "tansic/Library.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace vnttest;
namespace fs = std::filesystem;

namespace {

bool anyLibraryRunning() {
    return QEL::NimbraFilters::Library::isInitialized() || QEL::Lumetra::Library::isInitialized() ||
           QEL::Tansic::Library::isInitialized() || QEL::Dravel::Library::isInitialized() ||
           QEL::OGL::Library::isExtensionatorInitialized();
}

// A window whose kernel text differs from what is on disk.
void modifyText(MainFrame* frame) {
    wxStyledTextCtrl* text = frame->GetKernelEditor()->GetEditPanel()->TextControl();
    text->AppendText("\n// changed\n");
    ASSERT_TRUE(frame->GetKernelEditor()->IsModified());
}

class MainWindow : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { frame = StartMainWindow(GetParam()); }
    void TearDown() override {
        if (frame) CloseMainWindow(frame);
    }
    MainFrame* frame = nullptr;
};

TEST_P(MainWindow, OpensWithInstructionsStatusLineAndMenus) {
    EXPECT_EQ(frame->GetTitle(), "Morvane Vantor Toolkit");
    EXPECT_EQ(status(frame, 0), "ready");
    EXPECT_EQ(status(frame, 1), "fps: no data");
    EXPECT_EQ(status(frame, 2), GetParam() ? "CPU" : "GPU");
    frame->SetStatusBarText(2, "other");
    frame->SetStatusBarText(7, "other");
    EXPECT_EQ(status(frame, 2), GetParam() ? "CPU" : "GPU");
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    EXPECT_EQ(bar->GetMenuLabelText(3), "Zoom");
    EXPECT_NE(bar->FindItem(MainFrame::ID_EXPORT_BYTE_CODE), nullptr);
    EXPECT_TRUE(bar->FindItem(MainFrame::ID_ZEPHRA_TARGET)->IsCheckable());
    EXPECT_EQ(frame->RightPanelShown()->GetName(), "panel"); // the instructions
    ASSERT_NE(App().GetGraphFacade(), nullptr);
    EXPECT_EQ(App().GetGraphFacade()->IsCPUMode(), GetParam());
}

// The libraries start in the documented order and stop in the reverse one
// when the window goes.
TEST_P(MainWindow, LibrariesStartAndStopInOrder) {
    const std::vector<std::string> started = {"YOL", "CLX", "qel_ogl", "dravel",
                                              "tansic", "lumetra", "nimbra_filters", "program nodes"};
    std::vector<std::string> trace = App().LibraryTrace();
    ASSERT_GE(trace.size(), started.size());
    EXPECT_EQ(std::vector<std::string>(trace.end() - started.size(), trace.end()), started);
    EXPECT_TRUE(QEL::NimbraFilters::Library::isInitialized());
    CloseMainWindow(frame);
    frame = nullptr;
    EXPECT_EQ(App().GetGraphFacade(), nullptr);
    const std::vector<std::string> stopped = {"-nimbra_filters", "-lumetra", "-tansic", "-dravel",
                                              "-qel_ogl", "-CLX", "-YOL"};
    trace = App().LibraryTrace();
    ASSERT_GE(trace.size(), stopped.size());
    EXPECT_EQ(std::vector<std::string>(trace.end() - stopped.size(), trace.end()), stopped);
    EXPECT_FALSE(anyLibraryRunning());
}

// The title-bar close box goes through the same gate as File > Exit.
TEST_P(MainWindow, CloseBoxAsksAboutUnsavedChanges) {
    modifyText(frame);
    {
        ModalScript boxes({wxID_CANCEL});
        EXPECT_FALSE(frame->Close(false));
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0], "You have an unsaved file. Would you like to save it now?");
        EXPECT_EQ(boxes.captions[0], "Save File?");
    }
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    {
        ModalScript boxes({wxID_NO});
        EXPECT_TRUE(frame->Close(false));
        EXPECT_EQ(boxes.messages.size(), 1u);
    }
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    Pump(3);
    frame = nullptr;
}

// "Yes" saves first; the window stays when the kernel could not be written,
// and closes once it is.
TEST_P(MainWindow, YesAtExitClosesOnlyAfterASuccessfulSave) {
    const fs::path dir = freshFolder("exit");
    modifyText(frame);
    {
        // the script goes before the window does
        FileDialogScript dialogs(frame);
        {
            dialogs.Confirm((dir / "missing" / "k.vnk").string());
            ModalScript boxes({wxID_YES});
            Command(frame, wxID_EXIT);
            ASSERT_FALSE(boxes.messages.empty());
            EXPECT_EQ(boxes.messages.back().rfind("error saving Vantor Kernel file: k.vnk\n", 0), 0u);
        }
        EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
        {
            ModalScript boxes({wxID_YES});
            dialogs.Cancel();
            Command(frame, wxID_EXIT); // cancelled save: stays too
        }
        EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
        {
            dialogs.Confirm((dir / "k.vnk").string());
            ModalScript boxes({wxID_YES});
            Command(frame, wxID_EXIT);
        }
    }
    EXPECT_TRUE(fs::exists(dir / "k.vnk"));
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    Pump(3);
    frame = nullptr;
    fs::remove_all(dir);
}

// Ctrl+S on a kernel with a file name tells when the file could not be written.
TEST_P(MainWindow, SaveReportsAFailedWrite) {
    const fs::path dir = freshFolder("save");
    FileDialogScript dialogs(frame);
    Command(frame, MainFrame::ID_NEW_KERNEL);
    dialogs.Confirm((dir / "sub" / "k.vnk").string());
    fs::create_directories(dir / "sub");
    Command(frame, MainFrame::ID_SAVE_KERNEL); // no name yet: save as
    ASSERT_TRUE(fs::exists(dir / "sub" / "k.vnk"));
    modifyText(frame);
    {
        ModalScript boxes;
        Command(frame, MainFrame::ID_SAVE_KERNEL);
        EXPECT_TRUE(boxes.messages.empty());
    }
    // the folder becomes a file: the next write cannot succeed
    fs::remove_all(dir / "sub");
    std::ofstream(dir / "sub") << "not a folder";
    modifyText(frame);
    {
        ModalScript boxes;
        Command(frame, MainFrame::ID_SAVE_KERNEL);
        ASSERT_EQ(boxes.messages.size(), 1u);
        // the box says why, after the message of the status line
        EXPECT_EQ(boxes.messages[0].rfind("error saving Vantor Kernel file: k.vnk\nCannot", 0), 0u) << boxes.messages[0];
        EXPECT_EQ(boxes.captions[0], "Error!");
    }
    EXPECT_EQ(status(frame, 0), "error saving Vantor Kernel file: k.vnk");
    EXPECT_TRUE(frame->GetKernelEditor()->IsModified());
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
    fs::remove_all(dir);
}

// Both image dialogs offer EXR; the save dialog's third entry writes it.
TEST_P(MainWindow, ImageDialogsOfferEXR) {
    FileDialogScript dialogs(frame);
    Command(frame, MainFrame::ID_LOAD_IMAGE_1); // cancelled
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_NE(dialogs.requests[0].wildcard.Find("*.exr"), wxNOT_FOUND);
    EXPECT_NE(dialogs.requests[0].wildcard.Find("*.png"), wxNOT_FOUND);
    dialogs.Confirm(SamplePath("sample images", "bars.png"));
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    Command(frame, MainFrame::ID_SAVE_IMAGE); // cancelled
    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_EQ(dialogs.requests[2].wildcard,
              "JPG files(*.jpg)|*.jpg|PNG files (*.png)|*.png|EXR files (*.exr)|*.exr");
}

// A `$` in a folder name is part of the name, never an environment variable.
TEST_P(MainWindow, PathsWithDollarSignsAreTakenLiterally) {
    const fs::path dir = freshFolder("dollar") / "$HOME x";
    fs::create_directories(dir);
    fs::copy_file(SamplePath("sample images", "bars.png"), dir / "b$PATH.png");
    fs::copy_file(SamplePath("vantor files", "HorizontalBlur.vnk"), dir / "k$USER.vnk");
    FileDialogScript dialogs(frame);
    dialogs.Confirm((dir / "b$PATH.png").string());
    dialogs.Confirm((dir / "k$USER.vnk").string());
    ModalScript boxes;
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    Command(frame, MainFrame::ID_OPEN_KERNEL);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(App().GetGraphFacade()->imagesAvailable(), 1);
    EXPECT_EQ(frame->KernelFileName(), "k$USER.vnk");
    EXPECT_EQ(frame->GetKernelEditor()->GetFileName(), (dir / "k$USER.vnk").string());
    EXPECT_EQ(frame->GetTitle(), "Morvane Vantor Toolkit (k$USER.vnk - b$PATH.png: 640px, 480px - 0.307MP)");
    fs::remove_all(dir.parent_path());
}

INSTANTIATE_TEST_SUITE_P(Modes, MainWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CPU" : "GPU"; });

namespace {

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KernelFileEncoding : public ::testing::Test {
protected:
    void SetUp() override { frame = StartMainWindow(true); }
    void TearDown() override {
        frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
        CloseMainWindow(frame);
    }
    MainFrame* frame = nullptr;
};

} // namespace

// A Latin-1 file whose text gains a character Latin-1 has no byte for. Save
// asks, naming the character, and offers UTF-8: Cancel leaves the file byte
// for byte and the text unsaved; Save as UTF-8 writes bytes that read back
// as the text, which stays UTF-8 from then on. Save As to a new name writes
// UTF-8 at once and says so; Save As over its own file asks as Save does.
TEST_F(KernelFileEncoding, ATextLatin1CannotHoldIsKeptAsUTF8WhenTheUserSays) {
    wxStyledTextCtrl* text = frame->GetKernelEditor()->GetEditPanel()->TextControl();
    const fs::path dir = freshFolder("latin1");
    const std::string latin1 = "// caf\xe9 cr\xe8me\r\n// \xff\r\n";
    const std::string asUTF8 = "// caf\xc3\xa9 cr\xc3\xa8me\r\n// \xc3\xbf\r\n// 5 \xe2\x82\xac";
    const std::string offer = "\"k.vnk\" is a Latin-1 file, and Latin-1 has no byte for \"\xe2\x82\xac\" (line 3), so "
                              "the text cannot be saved in it.\n\nSave the file as UTF-8? It then stays UTF-8. Cancel "
                              "leaves the file as it is.";
    // the Latin-1 file opened and "5 €" typed on its third line
    const auto openAndAddEuro = [&](const fs::path& file) {
        std::ofstream(file, std::ios::binary) << latin1;
        FileDialogScript dialogs(frame);
        ModalScript unsaved({wxID_NO}); // an earlier step that failed left the text unsaved
        dialogs.Confirm(file.string());
        Command(frame, MainFrame::ID_OPEN_KERNEL);
        ASSERT_EQ(frame->GetKernelEditor()->GetFileName(), file.string());
        text->AppendText(wxString::FromUTF8("// 5 \xe2\x82\xac"));
        ASSERT_TRUE(frame->GetKernelEditor()->IsModified());
    };

    const fs::path file = dir / "k.vnk";
    openAndAddEuro(file);
    const wxString typed = text->GetText();
    {
        ModalScript boxes({wxID_CANCEL});
        Command(frame, MainFrame::ID_SAVE_KERNEL);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0], offer);
        EXPECT_EQ(boxes.buttons[0], "Save as UTF-8|Cancel");
        EXPECT_EQ(bytesOf(file), latin1);
        EXPECT_TRUE(frame->GetKernelEditor()->IsModified());
        EXPECT_EQ(status(frame, 0), "Vantor Kernel file not saved: k.vnk");
    }
    {
        ModalScript boxes; // Save as UTF-8
        Command(frame, MainFrame::ID_SAVE_KERNEL);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(bytesOf(file), asUTF8);
        EXPECT_FALSE(frame->GetKernelEditor()->IsModified());
        EXPECT_EQ(status(frame, 0), "saved Vantor Kernel file: k.vnk, as UTF-8");
    }
    {
        // the text is UTF-8 now: saved again without a question
        ModalScript boxes;
        text->AppendText("\r\n");
        Command(frame, MainFrame::ID_SAVE_KERNEL);
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0];
        EXPECT_EQ(bytesOf(file), asUTF8 + "\r\n");
        ASSERT_TRUE(frame->OpenKernelFile(wxString::FromUTF8(file.string()), false));
        EXPECT_EQ(text->GetText(), typed + "\r\n");
    }

    const fs::path other = dir / "other.vnk", fresh = dir / "fresh.vnk";
    openAndAddEuro(other);
    {
        FileDialogScript dialogs(frame);
        ModalScript boxes;
        dialogs.Confirm(fresh.string());
        Command(frame, MainFrame::ID_SAVE_KERNEL_AS);
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0];
        EXPECT_EQ(bytesOf(fresh), asUTF8);
        EXPECT_EQ(bytesOf(other), latin1);
        EXPECT_EQ(status(frame, 0),
                  "saved Vantor Kernel file: fresh.vnk, as UTF-8 (Latin-1 has no byte for \"\xe2\x82\xac\" (line 3))");
        EXPECT_EQ(frame->GetKernelEditor()->GetFileName(), fresh.string());
        EXPECT_FALSE(frame->GetKernelEditor()->IsModified());
        Pump(3);
        frame->SaveScreenshot(ArtefactPath("latin1-saved-as-utf8.png"));
    }

    const fs::path own = dir / "own.vnk";
    openAndAddEuro(own);
    for (const int answer : {wxID_CANCEL, wxID_OK}) {
        FileDialogScript dialogs(frame);
        ModalScript boxes({answer});
        dialogs.Confirm(own.string());
        Command(frame, MainFrame::ID_SAVE_KERNEL_AS);
        ASSERT_EQ(boxes.messages.size(), 1u) << answer;
        EXPECT_EQ(boxes.buttons[0], "Save as UTF-8|Cancel");
        EXPECT_EQ(bytesOf(own), answer == wxID_OK ? asUTF8 : latin1);
        EXPECT_EQ(frame->GetKernelEditor()->IsModified(), answer != wxID_OK);
    }
    fs::remove_all(dir);
}

// A library that refuses to start: everything started before it, YOL and CLX
// included, is stopped again and the window is not made.
TEST(MainWindowStart, FailedLibraryStopsThoseAlreadyStarted) {
    App().failNodeRegistration = true;
    App().PrepareStart();
    App().SetCPUMode(true);
    EXPECT_THROW(App().CreateMainFrame(), QEL::ExceptionBase);
    App().failNodeRegistration = false;
    const std::vector<std::string> expected = {"YOL", "CLX", "qel_ogl", "dravel", "tansic",
                                               "lumetra", "nimbra_filters", "-CLX", "-YOL"};
    const std::vector<std::string>& trace = App().LibraryTrace();
    ASSERT_GE(trace.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(trace.end() - expected.size(), trace.end()), expected);
    EXPECT_FALSE(anyLibraryRunning());
    EXPECT_EQ(App().GetGraphFacade(), nullptr);
    // and the libraries can start again afterwards
    MainFrame* frame = StartMainWindow(true);
    EXPECT_TRUE(QEL::NimbraFilters::Library::isInitialized());
    CloseMainWindow(frame);
    EXPECT_FALSE(anyLibraryRunning());
}

// The card message comes when this start switched to the CPU against a card
// test, or because lumetra fell back from the graphics path during its start
// after the test passed; a software rasteriser gets its reason in the status
// line and no box.
TEST(MainWindowStart, CardMessageOnEveryFallBackButASoftwareRasteriser) {
    const char* const message =
        "There was an error testing your video card capabilities.\nPlease make sure your card is on the approved "
        "list.\n\nDuring this session Vantor filters will run on your CPU.\n\nTo always run filters on the CPU and "
        "avoid this check, \nchange the setting in the advanced tab of the preferences\nmenu.";
    const struct {
        int probe;
        bool fallsBack;
        bool box;
        std::string path;
    } cases[] = {
        {cardprobe::kUsable, false, false, "GPU"},
        {cardprobe::kUsable, true, true, "CPU (the graphics path could not start)"},
        {cardprobe::kSoftwareOnly, false, false, "CPU (no graphics card: software rendering)"},
        {cardprobe::kNotCapable, false, true, "CPU (card test failed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.probe) + (c.fallsBack ? " with the fall-back" : ""));
        App().probeAnswer = c.probe;
        App().lumetraFallsBack = c.fallsBack;
        App().PrepareStart();
        ASSERT_TRUE(App().ProbeCard(false));
        MainFrame* frame = App().CreateMainFrame();
        App().lumetraFallsBack = false;
        ModalScript boxes;
        App().ShowCardMessageIfDue();
        EXPECT_EQ(boxes.saw(message), c.box);
        EXPECT_EQ(boxes.messages.size(), c.box ? 1u : 0u);
        EXPECT_EQ(App().IsCPUMode(), c.path != "GPU");
        EXPECT_EQ(status(frame, 2), c.path);
        CloseMainWindow(frame);
    }
    App().probeAnswer = -1;
}

// An exception that leaves the event loop ends the run with a failure code
// (and the fatal-error box outside debug mode).
TEST(MainWindowStart, EscapedExceptionGivesANonZeroExitCode) {
    ModalScript boxes;
    App().CallAfter([] { throw std::runtime_error("escaped"); });
    EXPECT_NE(App().OnRun(), 0);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], "Unhandled Exception Caught!");
    EXPECT_EQ(boxes.captions[0], "Fatal Error!");
    App().CallAfter([] { wxTheApp->ExitMainLoop(); });
    EXPECT_EQ(App().OnRun(), 0);
}

} // namespace
