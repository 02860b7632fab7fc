// Main-window commands without tests elsewhere: the start-up path on a
// software rasteriser, the load error's reason, the zoom commands, applying
// preferences, the Edit menu's routing, File > Export and the Help documents.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <utility>
#include <vector>
#include <wx/checkbox.h>
#include <wx/clrpicker.h>
#include <wx/fontpicker.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "applications/vantor_toolkit/PreferencesDialog.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "utilities/qel_png/ImageFileData.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace vnttest;
namespace fs = std::filesystem;

namespace {

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t crc32Of(const std::string& bytes) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The tests run with the software rasteriser forced (LIBGL_ALWAYS_SOFTWARE):
// the real probe beside the program finds no graphics card.
TEST(StartPathOnSoftwareRendering, ProcessorPathAndTheReasonInTheStatusLine) {
    TestApplication& app = App();
    app.PrepareStart();
    ModalScript boxes;
    ASSERT_TRUE(app.ProbeCard(false));
    EXPECT_TRUE(app.IsCPUMode());
    MainFrame* frame = app.CreateMainFrame();
    Pump(3);
    EXPECT_TRUE(app.GetGraphFacade()->IsCPUMode());
    EXPECT_EQ(status(frame, 2), "CPU (no graphics card: software rendering)");
    const wxRect field = [&] {
        wxRect r;
        frame->GetStatusBar()->GetFieldRect(2, r);
        return r;
    }();
    EXPECT_GE(field.width, frame->GetStatusBar()->GetTextExtent(status(frame, 2)).x) << "the text is cut";
    CloseMainWindow(frame);
    EXPECT_TRUE(boxes.messages.empty()) << "a software rasteriser is no failed card test";

    // the graphics path asked for (-g): kept
    app.PrepareStart();
    ASSERT_TRUE(app.ProbeCard(true));
    EXPECT_FALSE(app.IsCPUMode());
    frame = app.CreateMainFrame();
    Pump(3);
    EXPECT_FALSE(app.GetGraphFacade()->IsCPUMode());
    EXPECT_EQ(status(frame, 2), "GPU");
    CloseMainWindow(frame);
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override { frame = StartMainWindow(true); }
    void TearDown() override {
        if (frame) CloseMainWindow(frame);
    }
    MainFrame* frame = nullptr;
};

// A damaged image names the loader's reason along with the file.
TEST_F(Commands, LoadErrorsGiveTheLoadersReason) {
    const fs::path dir = freshFolder("load");
    const std::string png = readBytes(SamplePath("sample images", "bars.png"));
    ASSERT_GT(png.size(), 200u);
    // a PNG header claiming 200000 x 200000 pixels, with nothing after it
    std::string huge = png.substr(0, 33);
    for (int at : {16, 20}) {
        huge[at] = 0;
        huge[at + 1] = char(0x03);
        huge[at + 2] = char(0x0d);
        huge[at + 3] = char(0x40);
    }
    const uint32_t crc = crc32Of(huge.substr(12, 17)); // over the chunk's type and data
    for (int i = 0; i < 4; ++i) huge[29 + i] = char(crc >> (24 - 8 * i));
    const struct {
        std::string name, bytes;
    } cases[] = {
        {"truncated.png", png.substr(0, png.size() / 3)},
        {"text.png", "neutral text, not an image\n"},
        {"empty.png", ""},
        {"huge.png", huge},
    };
    for (const auto& c : cases) {
        writeBytes(dir / c.name, c.bytes);
        ModalScript boxes;
        EXPECT_FALSE(frame->LoadImageFile(wxString::FromUTF8((dir / c.name).string()), 0)) << c.name;
        ASSERT_EQ(boxes.messages.size(), 1u) << c.name;
        const std::string& said = boxes.messages[0];
        const std::string head = "Error loading file: " + c.name + " (";
        EXPECT_EQ(said.rfind(head, 0), 0u) << said;
        EXPECT_GT(said.size(), head.size() + 3) << "no reason: " << said;
        EXPECT_EQ(status(frame, 0), said);
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

// A large image (drawn by the test) in the view, with a kernel on it or not.
class Zoom : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        dir = freshFolder("zoom");
        wxImage big(2400, 1600);
        for (int y = 0; y < big.GetHeight(); ++y)
            for (int x = 0; x < big.GetWidth(); ++x)
                big.SetRGB(x, y, (unsigned char)(x * 7), (unsigned char)(y * 3), 128);
        image = (dir / "large.png").string();
        ASSERT_TRUE(big.SaveFile(wxString::FromUTF8(image), wxBITMAP_TYPE_PNG));
        ASSERT_TRUE(frame->LoadImageFile(wxString::FromUTF8(image), 0));
    }
    void TearDown() override {
        Commands::TearDown();
        fs::remove_all(dir);
    }
    void RunKernel() {
        FileDialogScript dialogs(frame);
        dialogs.Confirm(SamplePath("vantor files", "HorizontalBlur.vnk"));
        Command(frame, MainFrame::ID_OPEN_KERNEL);
        Command(frame, MainFrame::ID_RUN);
        Pump(5);
    }
    // The fit of the image into the view's client area.
    float Fit() const {
        const wxSize client = frame->View()->GetClientSize();
        return std::min(float(client.x) / 2400.0f, float(client.y) / 1600.0f);
    }
    fs::path dir;
    std::string image;
    // A loaded machine gets the slow-kernel notice at any pump, also outside
    // the steps' own scripts; unanswered, it would hold the test for good.
    ModalScript unscripted_;
};

TEST_F(Zoom, FitAndTheFixedSteps) {
    for (bool kernel : {false, true}) {
        if (kernel) RunKernel();
        ModalScript boxes;
        const struct {
            int id;
            float factor;
        } steps[] = {{MainFrame::ID_ZOOM_50, 0.5f}, {MainFrame::ID_ZOOM_FIT, Fit()}, {MainFrame::ID_ZOOM_200, 2.0f},
                     {MainFrame::ID_ZOOM_FIT, Fit()}, {MainFrame::ID_ZOOM_100, 1.0f}};
        for (const auto& s : steps) {
            Command(frame, s.id);
            Pump(3);
            EXPECT_FLOAT_EQ(frame->ZoomFactor(), s.factor) << "kernel " << kernel << " command " << s.id;
        }
        EXPECT_TRUE(boxes.onlySlowKernelNotices()) << boxes.messages[0];
    }
    // fitted with the kernel on it, for a look (tests beside this one may
    // cover the window for longer than the capture waits: no verdict)
    Command(frame, MainFrame::ID_ZOOM_FIT);
    Pump(5);
    frame->SaveScreenshot(ArtefactPath("zoom_fit_with_kernel.png"));
}

} // namespace

namespace {

// The Help menu's documents open through the desktop's viewer (here a
// stand-in that notes what it was given); a document that is not there is
// named, and no viewer gives the program's message.
class HelpDocuments : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        dir = freshFolder("viewer");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        opened = dir / "opened";
        std::ofstream(dir / "xdg-open") << "#!/bin/sh\necho \"$1\" > '" << opened.string() << "'\n";
        fs::permissions(dir / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        Commands::TearDown();
        fs::remove_all(dir);
    }
    // What the viewer was given, once it ran (empty when it did not).
    std::string WaitForViewer() {
        for (int i = 0; i < 100 && !fs::exists(opened); ++i) {
            Pump(1);
            wxMilliSleep(50);
        }
        std::string text = readBytes(opened);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The command starts the viewer on `page`, and no box opens.
    void ExpectViewerOn(int command, const fs::path& page) {
        ModalScript boxes;
        Command(frame, command);
        const std::string given = WaitForViewer();
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0];
        ASSERT_FALSE(given.empty()) << "the viewer was not started";
        EXPECT_TRUE(fs::equivalent(fs::path(given.rfind("file://", 0) == 0 ? given.substr(7) : given), page)) << given;
    }
    fs::path dir, opened;
    std::string savedPath;
};

TEST_F(HelpDocuments, LanguageReferenceShipsAndOpens) {
    const fs::path page = fs::path(VNT_SAMPLES_DIR) / "docs" / "VantorLanguage10.html";
    ASSERT_TRUE(fs::exists(page)) << "the reference is not installed beside the program";
    const std::string html = readBytes(page);
    for (const char* part : {"evaluatePixel", "sampleNearest", "languageVersion", "region needed", "smoothStep"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    ExpectViewerOn(MainFrame::ID_LANGUAGE_REFERENCE, page);
}

// A document that is not there gives the program's message, and below it
// the file, with the folder it was looked for in; the viewer is not
// started for it.
TEST_F(HelpDocuments, AMissingDocumentIsNamed) {
    ModalScript boxes;
    frame->OpenDocument("no_such_page.html");
    Pump(3);
    const fs::path expected = App().GetApplicationPath() / "docs" / "no_such_page.html";
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], "could not launch Morvane Dorvel Viewer\nDocument not found: " + expected.string());
    EXPECT_FALSE(fs::exists(opened));
}

TEST_F(HelpDocuments, NoViewerGivesTheMessage) {
    fs::remove(dir / "xdg-open"); // no viewer on the desktop
    ::setenv("PATH", dir.string().c_str(), 1);
    ModalScript boxes;
    Command(frame, MainFrame::ID_LANGUAGE_REFERENCE);
    for (int i = 0; i < 40 && boxes.messages.empty(); ++i) {
        Pump(1);
        wxMilliSleep(50);
    }
    EXPECT_TRUE(boxes.saw("could not launch Morvane Dorvel Viewer"));
}

// A launcher that finds no viewer ends with an error (xdg-open: 3 when no
// method is available): the same message as no launcher at all, once it has
// ended; one that ends well gives none.
TEST_F(HelpDocuments, TheLaunchersErrorGivesTheMessage) {
    const fs::path pidFile = dir / "pid";
    struct Case {
        int status;
        bool message;
    };
    for (const Case c : {Case{3, true}, Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.status);
        fs::remove(pidFile);
        std::ofstream(dir / "xdg-open") << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".new'\nmv '"
                                        << pidFile.string() << ".new' '" << pidFile.string() << "'\nexit "
                                        << c.status << "\n";
        ModalScript boxes;
        Command(frame, MainFrame::ID_LANGUAGE_REFERENCE);
        // until the program has reaped the launcher, which is when it hears its status
        pid_t pid = 0;
        bool ended = false;
        for (int i = 0; i < 3000 && !ended; ++i) {
            Pump(1);
            if (pid == 0 && fs::exists(pidFile)) pid = std::stoi(readBytes(pidFile));
            ended = pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
            if (!ended) wxMilliSleep(20);
        }
        ASSERT_TRUE(ended) << "the launcher did not end";
        Pump(3);
        EXPECT_EQ(boxes.saw("could not launch Morvane Dorvel Viewer"), c.message);
        EXPECT_EQ(boxes.messages.size(), c.message ? 1u : 0u);
    }
}

// The launcher's error heard while another box is open (the preferences,
// opened while the launcher ran): its box opens once that one has closed,
// not on top of it.
TEST_F(HelpDocuments, TheLaunchersFailureBoxWaitsForAnOpenBox) {
    const fs::path pidFile = dir / "pid";
    // The launcher fails only once the preferences are open: one that ends
    // before them (a loaded machine may run it to its end inside the command
    // that starts it) is rightly answered at once, with no box to wait for.
    const fs::path go = dir / "go";
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".new'\nmv '"
                                    << pidFile.string() << ".new' '" << pidFile.string() << "'\n"
                                    << "i=0\nwhile [ ! -e '" << go.string() << "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                    << "exit 3\n";
    using Clock = std::chrono::steady_clock;
    // The preferences stay open until the launcher has ended and the
    // program has had a while to hear of it; the failure box is answered.
    struct Boxes : wxModalDialogHook {
        explicit Boxes(const fs::path& pids)
            : pidFile(pids) { Register(); }
        ~Boxes() override { Unregister(); }
        int Enter(wxDialog* dialog) override {
            auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
            opened.emplace_back(box ? box->GetMessage().utf8_string() : dialog->GetTitle().utf8_string(), open);
            auto* prefs = dynamic_cast<UserPreferencesDialogBox*>(dialog);
            if (!prefs) return wxID_OK;
            ++open;
            std::ofstream(pidFile.parent_path() / "go");
            closer = std::make_unique<Watch>(*this, prefs);
            return wxID_NONE; // shown
        }
        void Exit(wxDialog* dialog) override {
            if (dynamic_cast<UserPreferencesDialogBox*>(dialog)) --open;
        }
        struct Watch : wxTimer {
            Watch(Boxes& b, wxDialog* d)
                : boxes(b), dialog(d) { Start(20); }
            void Notify() override {
                if (!ended) {
                    pid_t pid = 0;
                    if (fs::exists(boxes.pidFile)) pid = std::stoi(readBytes(boxes.pidFile));
                    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ended = Clock::now();
                } else if (Clock::now() - *ended > std::chrono::milliseconds(1500)) {
                    Stop();
                    dialog->EndModal(wxID_CANCEL);
                }
            }
            Boxes& boxes;
            wxDialog* dialog;
            std::optional<Clock::time_point> ended;
        };
        fs::path pidFile;
        int open = 0;
        std::vector<std::pair<std::string, int>> opened; // each box, and how many were open when it came
        std::unique_ptr<Watch> closer;
    } boxes(pidFile);
    Command(frame, MainFrame::ID_LANGUAGE_REFERENCE);
    Command(frame, wxID_PREFERENCES); // open until the launcher's end has been heard
    for (int i = 0; i < 200 && boxes.opened.size() < 2; ++i) {
        Pump(1);
        wxMilliSleep(20);
    }
    using Opened = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(boxes.opened, (Opened{{"Preferences", 0}, {"could not launch Morvane Dorvel Viewer", 0}}));
}

// Such a box waits for the frame in progress (inside a frame's wait Escape
// stops the frame and would not reach the box): it comes once the window is free.
TEST(WhenNotBusy, RunsOnceFreeInTheOrderAsked) {
    bool busy = true;
    std::string ran;
    WhenNotBusy whenFree([&] { return busy; });
    whenFree.Run([&] { ran += "a"; });
    whenFree.Run([&] { ran += "b"; });
    for (int i = 0; i < 10; ++i) {
        Pump(1);
        wxMilliSleep(30);
    }
    EXPECT_EQ(ran, "");
    busy = false;
    for (int i = 0; i < 500 && ran.size() < 2; ++i) {
        Pump(1);
        wxMilliSleep(20);
    }
    EXPECT_EQ(ran, "ab");
    whenFree.Run([&] { ran += "c"; });
    EXPECT_EQ(ran, "abc");
}

// The kernels the tutorial lists, with the sample file each names.
std::vector<std::pair<std::string, std::string>> tutorialListings(const std::string& html) {
    static const std::regex listing(R"re(<pre class="kernel" data-file="([^"]+)">([\s\S]*?)</pre>)re");
    std::vector<std::pair<std::string, std::string>> out;
    for (std::sregex_iterator it(html.begin(), html.end(), listing), end; it != end; ++it) {
        std::string text = (*it)[2].str();
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
                text.replace(at, entity.size(), c);
        out.emplace_back((*it)[1].str(), text);
    }
    return out;
}

// The tutorial ships and opens; its kernels are the samples it names, and on
// the sample image they do what it says: the middle unchanged, the corners
// dark, the tuned kernel at its defaults the same picture as the first.
TEST_F(HelpDocuments, TutorialOpensAndItsKernelsRunOnTheSample) {
    const fs::path page = fs::path(VNT_SAMPLES_DIR) / "docs" / "filter_writing_tutorial.html";
    ASSERT_TRUE(fs::exists(page)) << "the tutorial is not installed beside the program";
    EXPECT_TRUE(fs::exists(page.parent_path() / "documents.css")) << "the pages' style sheet is not beside them";
    ExpectViewerOn(MainFrame::ID_TUTORIAL, page);
    const auto listings = tutorialListings(readBytes(page));
    ASSERT_EQ(listings.size(), 2u);
    const fs::path out = freshFolder("tutorial");
    FileDialogScript dialogs(frame);
    ModalScript boxes;
    const std::string sunset = SamplePath("sample images", "sunset.png");
    dialogs.Confirm(sunset);
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    QEL::ImageFileData input;
    ASSERT_TRUE(QEL::loadPNG4Channel(sunset.c_str(), &input));
    ASSERT_EQ(input.width, 640);
    ASSERT_EQ(input.height, 480);
    std::vector<std::string> pictures;
    for (const auto& [file, text] : listings) {
        SCOPED_TRACE(file);
        const std::string kernel = SamplePath("vantor files", file);
        EXPECT_EQ(text, readBytes(kernel)) << "the page and the sample differ";
        ASSERT_TRUE(frame->OpenKernelFile(wxString::FromUTF8(kernel), false));
        Command(frame, MainFrame::ID_RUN);
        ASSERT_TRUE(App().GetGraphFacade()->HasFilter());
        Pump(5);
        const fs::path png = out / (file + ".png");
        dialogs.Confirm(png.string(), MainFrame::SAVE_AS_PNG);
        Command(frame, MainFrame::ID_SAVE_IMAGE);
        QEL::ImageFileData result;
        ASSERT_TRUE(QEL::loadPNG4Channel(png.string().c_str(), &result));
        ASSERT_EQ(result.width, 640);
        ASSERT_EQ(result.height, 480);
        auto pixel = [](const QEL::ImageFileData& d, int x, int y, int c) {
            return int(d.pixelData()[(std::size_t(y) * d.width + x) * 4 + c]);
        };
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(pixel(result, 320, 240, c), pixel(input, 320, 240, c), 1) << "middle, channel " << c;
            for (auto [x, y] : {std::pair{0, 0}, {639, 479}})
                EXPECT_EQ(pixel(result, x, y, c), c == 3 ? pixel(input, x, y, c) : 0) << x << ", " << y << ", channel " << c;
        }
        pictures.emplace_back(reinterpret_cast<const char*>(result.pixelData()), std::size_t(640) * 480 * 4);
    }
    EXPECT_TRUE(pictures.size() == 2 && pictures[0] == pictures[1]);
    EXPECT_TRUE(boxes.onlySlowKernelNotices()) << boxes.messages[0];
}

} // namespace

namespace {

// The preferences the dialog edits, equal in both records.
bool sameEdited(const UserPreferences& a, const UserPreferences& b) {
    return a.GetZephraMode() == b.GetZephraMode() && a.GetCPUMode() == b.GetCPUMode() &&
           a.GetAlphaBlending() == b.GetAlphaBlending() && a.GetRenderOnIdle() == b.GetRenderOnIdle() &&
           a.GetDefaultPremultiply() == b.GetDefaultPremultiply() && a.GetAddAlphaChannel() == b.GetAddAlphaChannel() &&
           a.GetDefaultPixelSize().x == b.GetDefaultPixelSize().x &&
           a.GetDefaultPixelSize().y == b.GetDefaultPixelSize().y && a.GetBackgroundColor() == b.GetBackgroundColor() &&
           a.GetEditorFont().GetPointSize() == b.GetEditorFont().GetPointSize() &&
           a.GetDefaultNimbraDirectory() == b.GetDefaultNimbraDirectory() &&
           a.GetDefaultImageDirectory() == b.GetDefaultImageDirectory() &&
           a.GetDefaultVendor() == b.GetDefaultVendor() && a.GetDefaultNamespace() == b.GetDefaultNamespace();
}

// Where the next file dialog of a command starts.
wxString dialogFolder(MainFrame* frame, int command) {
    FileDialogScript dialogs(frame);
    dialogs.Cancel();
    Command(frame, command);
    return dialogs.requests.empty() ? wxString("(no dialog)") : dialogs.requests.back().directory;
}

// Applied preferences are stored at once: while it lives, the configuration
// lives in a home of its own and the application's record is given back at
// the end, so that the window tests beside it keep the defaults.
class PrivatePreferences {
public:
    PrivatePreferences()
        : dir_(freshFolder("config")), record_(*App().GetUserPreferences()) {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~PrivatePreferences() {
        *App().GetUserPreferences() = record_;
        if (hadOld_) ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }

private:
    fs::path dir_;
    UserPreferences record_;
    std::string old_;
    bool hadOld_ = false;
};

// One changed preference and its effect on the facade, the editor and the
// view, each stored at once.
TEST_F(Commands, ApplyingPreferences) {
    using Controls = UserPreferencesDialogBox::Controls;
    PrivatePreferences privateHome;
    const fs::path kernels = freshFolder("prefs_kernels"), images = freshFolder("prefs_images");
    const wxFont font(13, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    struct Case {
        const char* what;
        std::function<void(const Controls&)> edit;
        std::function<void()> check;
    };
    VNTGraphFacade* facade = App().GetGraphFacade();
    NimbraKernelEditor* editor = frame->GetKernelEditor();
    UserPreferences* prefs = App().GetUserPreferences();
    bool cpuMessage = false;
    const Case cases[] = {
        {"alpha blending", [](const Controls& c) { c.alphaBlending->SetValue(!c.alphaBlending->GetValue()); },
         [&] {
             EXPECT_EQ(facade->IsAlphaBlending(), prefs->GetAlphaBlending());
         }},
        {"background colour", [](const Controls& c) { c.backgroundColor->SetColour(wxColour(12, 34, 56)); },
         [&] {
             EXPECT_EQ(frame->View()->BackgroundColor(), wxColour(12, 34, 56));
             EXPECT_EQ(prefs->GetBackgroundColor(), wxColour(12, 34, 56));
         }},
        {"cpu mode", [](const Controls& c) { c.cpuMode->SetValue(!c.cpuMode->GetValue()); },
         [&] { EXPECT_TRUE(cpuMessage) << "the next start is not announced"; }},
        {"kernel folder", [&](const Controls& c) { c.nimbraDirectory->SetValue(wxString::FromUTF8(kernels.string())); },
         [&] {
             EXPECT_EQ(dialogFolder(frame, MainFrame::ID_OPEN_KERNEL), wxString::FromUTF8(kernels.string()));
         }},
        {"image folder", [&](const Controls& c) { c.imageDirectory->SetValue(wxString::FromUTF8(images.string())); },
         [&] {
             EXPECT_EQ(dialogFolder(frame, MainFrame::ID_LOAD_IMAGE_1), wxString::FromUTF8(images.string()));
         }},
        {"editor font", [&](const Controls& c) { c.editorFont->SetSelectedFont(font); },
         [&] {
             EXPECT_EQ(editor->GetFont().GetPointSize(), 13);
             EXPECT_EQ(prefs->GetEditorFont().GetPointSize(), 13);
         }},
        {"vendor and namespace",
         [](const Controls& c) {
             c.vendor->SetValue("Neutral Vendor");
             c.nameSpace->SetValue("Neutral Space");
         },
         [&] {
             ModalScript boxes({wxID_NO});
             Command(frame, MainFrame::ID_NEW_KERNEL);
             const std::string text(editor->GetEditPanel()->TextControl()->GetText().utf8_str());
             EXPECT_NE(text.find("Neutral Vendor"), std::string::npos) << text;
             EXPECT_NE(text.find("Neutral Space"), std::string::npos) << text;
         }},
        {"player target", [](const Controls& c) { c.zephraMode->SetValue(!c.zephraMode->GetValue()); },
         [&] { EXPECT_EQ(editor->IsZephraTarget(), prefs->GetZephraMode()); }},
        {"premultiply", [](const Controls& c) { c.premultiply->SetValue(!c.premultiply->GetValue()); },
         [&] { EXPECT_EQ(facade->Premultiply(), prefs->GetDefaultPremultiply()); }},
        {"alpha channel", [](const Controls& c) { c.addAlphaChannel->SetValue(!c.addAlphaChannel->GetValue()); },
         [&] { EXPECT_EQ(facade->AddAlphaChannel(), prefs->GetAddAlphaChannel()); }},
        {"render on idle", [](const Controls& c) { c.renderOnIdle->SetValue(!c.renderOnIdle->GetValue()); },
         [&] {
             EXPECT_EQ(frame->RenderOnIdle(), prefs->GetRenderOnIdle());
             EXPECT_EQ(frame->FpsCounterOn(), prefs->GetRenderOnIdle());
         }},
        {"pixel size",
         [](const Controls& c) {
             c.pixelWidth->SetValue("2");
             c.pixelHeight->SetValue("0.5");
         },
         [&] {
             EXPECT_FLOAT_EQ(prefs->GetDefaultPixelSize().x, 2.0f);
             EXPECT_FLOAT_EQ(prefs->GetDefaultPixelSize().y, 0.5f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UserPreferences before(*prefs);
        PreferencesScript script(c.edit);
        wxCommandEvent event(wxEVT_MENU, wxID_PREFERENCES);
        frame->GetEventHandler()->ProcessEvent(event);
        Pump(3);
        ASSERT_EQ(script.opened, 1);
        cpuMessage = false;
        for (const std::string& m : script.messages)
            if (m == "The CPU Mode setting will not take effect until the next time that you run this application")
                cpuMessage = true;
        c.check();
        EXPECT_FALSE(sameEdited(*prefs, before)) << "nothing changed in the record";
        // stored at once: a fresh record read from the configuration agrees
        UserPreferences stored("", "");
        stored.LoadFromRegistry();
        EXPECT_TRUE(sameEdited(stored, *prefs)) << "not saved";
    }
    fs::remove_all(kernels);
    fs::remove_all(images);
}

} // namespace

namespace {

bool enabled(MainFrame* frame, int id) {
    wxUpdateUIEvent event(id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
    return event.GetEnabled();
}

// Each Edit command reaches the kernel editor's text, and each item is
// enabled exactly when the text can do it.
TEST_F(Commands, EditMenuRoutesToTheKernelText) {
    wxStyledTextCtrl* text = frame->GetKernelEditor()->GetEditPanel()->TextControl();
    {
        ModalScript boxes({wxID_NO});
        Command(frame, MainFrame::ID_NEW_KERNEL);
    }
    text->SetText("alpha beta");
    text->EmptyUndoBuffer();
    text->SetSelection(0, 0);
    Pump(2);
    EXPECT_FALSE(enabled(frame, MainFrame::ID_UNDO));
    EXPECT_FALSE(enabled(frame, MainFrame::ID_REDO));
    EXPECT_FALSE(enabled(frame, MainFrame::ID_CUT)) << "nothing selected";
    EXPECT_FALSE(enabled(frame, MainFrame::ID_COPY)) << "nothing selected";
    EXPECT_TRUE(enabled(frame, MainFrame::ID_SELECT_ALL));

    const auto textIs = [&](const char* expected) { return std::string(text->GetText().utf8_str()) == expected; };
    const struct {
        const char* what;
        std::function<void()> before;
        int command;
        std::function<bool()> after;
    } steps[] = {
        {"select all", [] {}, MainFrame::ID_SELECT_ALL,
         [&] { return text->GetSelectionStart() == 0 && text->GetSelectionEnd() == text->GetLength(); }},
        {"copy", [&] { text->SetSelection(0, 5); }, MainFrame::ID_COPY, [&] { return textIs("alpha beta"); }},
        {"paste at the end", [&] { text->SetSelection(10, 10); }, MainFrame::ID_PASTE,
         [&] { return textIs("alpha betaalpha"); }},
        {"undo", [] {}, MainFrame::ID_UNDO, [&] { return textIs("alpha beta"); }},
        {"redo", [] {}, MainFrame::ID_REDO, [&] { return textIs("alpha betaalpha"); }},
        {"cut", [&] { text->SetSelection(0, 6); }, MainFrame::ID_CUT, [&] { return textIs("betaalpha"); }},
        {"delete", [&] { text->SetSelection(4, 9); }, MainFrame::ID_DELETE, [&] { return textIs("beta"); }},
    };
    for (const auto& s : steps) {
        s.before();
        Pump(1);
        EXPECT_TRUE(enabled(frame, s.command)) << s.what;
        Command(frame, s.command);
        Pump(2);
        EXPECT_TRUE(s.after()) << s.what << ": " << text->GetText();
    }
    EXPECT_TRUE(enabled(frame, MainFrame::ID_UNDO));
    EXPECT_TRUE(frame->GetKernelEditor()->IsModified());
}

// File > Export from the window: the proposed name follows the kernel file,
// the byte code is written where the user chose, and a kernel the player
// cannot run is refused with a message and no file.
TEST_F(Commands, ExportFromTheWindow) {
    const fs::path dir = freshFolder("export");
    {
        FileDialogScript dialogs(frame);
        dialogs.Confirm(SamplePath("vantor files", "ColourBalance.vnk"));
        Command(frame, MainFrame::ID_OPEN_KERNEL);
    }
    EXPECT_TRUE(enabled(frame, MainFrame::ID_EXPORT_BYTE_CODE));
    {
        FileDialogScript dialogs(frame);
        ModalScript boxes;
        dialogs.Cancel();
        Command(frame, MainFrame::ID_EXPORT_BYTE_CODE);
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].defaultFile, "ColourBalance.vnj");
        EXPECT_EQ(dialogs.requests[0].wildcard, "Vantor Byte Code files (*.vnj)|*.vnj");
        EXPECT_TRUE(boxes.messages.empty());
    }
    {
        FileDialogScript dialogs(frame);
        ModalScript boxes;
        dialogs.Confirm((dir / "balance.vnj").string());
        Command(frame, MainFrame::ID_EXPORT_BYTE_CODE);
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0];
        EXPECT_EQ(status(frame, 0), "saved Vantor Byte Code file: balance.vnj");
        EXPECT_GT(fs::file_size(dir / "balance.vnj"), 16u);
    }
    {
        // a loop: the player cannot run it
        FileDialogScript dialogs(frame);
        dialogs.Confirm(SamplePath("vantor files", "HorizontalBlur.vnk"));
        ModalScript boxes({wxID_NO});
        Command(frame, MainFrame::ID_OPEN_KERNEL);
    }
    {
        FileDialogScript dialogs(frame);
        ModalScript boxes;
        dialogs.Confirm((dir / "blur.vnj").string());
        Command(frame, MainFrame::ID_EXPORT_BYTE_CODE);
        EXPECT_EQ(dialogs.requests.at(0).defaultFile, "HorizontalBlur.vnj");
        EXPECT_EQ(status(frame, 0), "error saving Vantor Byte Code file: blur.vnj");
        EXPECT_TRUE(boxes.saw("error saving Vantor Byte Code file: blur.vnj"));
        EXPECT_FALSE(fs::exists(dir / "blur.vnj"));
    }
    // with no text there is nothing to export
    {
        ModalScript boxes({wxID_NO});
        Command(frame, MainFrame::ID_NEW_KERNEL);
    }
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetText("");
    EXPECT_FALSE(enabled(frame, MainFrame::ID_EXPORT_BYTE_CODE));
    fs::remove_all(dir);
}

} // namespace
