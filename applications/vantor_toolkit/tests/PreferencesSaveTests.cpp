// Preferences > OK stores the record at once, and the program's exit again.
// When the writer refuses the file (a dotfile manager's hard link, a
// write-protected file), the user is told why (in a box, or at exit on the
// error stream) and the file stays as it was; the changes still hold for the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "applications/vantor_toolkit/PreferencesDialog.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"

using namespace vnttest;
namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PreferencesSave : public ::testing::Test {
protected:
    void SetUp() override {
        frame = StartMainWindow(true);
        home = freshFolder("prefs_save");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) oldHome = old;
        hadHome = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        record = std::make_unique<UserPreferences>(*App().GetUserPreferences());
    }
    void TearDown() override {
        // the window tests beside this one keep their own record and home
        *App().GetUserPreferences() = *record;
        if (hadHome) ::setenv("XDG_CONFIG_HOME", oldHome.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        if (frame) CloseMainWindow(frame);
        fs::remove_all(home);
    }
    MainFrame* frame = nullptr;
    fs::path home;
    std::string oldHome;
    bool hadHome = false;
    std::unique_ptr<UserPreferences> record;
};

} // namespace

TEST_F(PreferencesSave, ARefusedFileIsReportedWithTheWritersReasonAndKept) {
    struct Case {
        const char* what;
        bool hardLinked; // else write-protected
        const char* reason;
    };
    const Case cases[] = {
        {"linked by a dotfile manager", true, "the file has other hard links"},
        {"write-protected", false, "the file is write-protected"},
    };
    const fs::path file = UserPreferences::ConfigFilePath(), dotfiles = home / "dotfiles" / "vantor_toolkit.conf";
    const std::string stored = "defaultVendor=Old Vendor\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(file.parent_path());
        fs::create_directories(dotfiles.parent_path());
        std::ofstream(file) << stored;
        if (c.hardLinked)
            fs::create_hard_link(file, dotfiles);
        else
            ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

        PreferencesScript answer([](const UserPreferencesDialogBox::Controls& controls) {
            controls.vendor->SetValue("New Vendor");
        });
        wxCommandEvent event(wxEVT_MENU, wxID_PREFERENCES);
        frame->GetEventHandler()->ProcessEvent(event);
        Pump(3);

        ASSERT_EQ(answer.messages.size(), 1u);
        EXPECT_EQ(answer.messages[0].rfind("error saving preferences\n", 0), 0u) << answer.messages[0];
        EXPECT_NE(answer.messages[0].find(c.reason), std::string::npos) << answer.messages[0];
        EXPECT_NE(answer.messages[0].find(file.string()), std::string::npos) << answer.messages[0];
        EXPECT_EQ(status(frame, 0), "error saving preferences");
        EXPECT_EQ(bytesOf(file), stored);
        if (c.hardLinked) {
            EXPECT_EQ(bytesOf(dotfiles), stored);
        }
        // the change holds for this run
        EXPECT_EQ(App().GetUserPreferences()->GetDefaultVendor(), "New Vendor");
        *App().GetUserPreferences() = *record;
    }
}

namespace {

// Runs the program (a debug run: it closes itself a second after start) with
// the configuration home `home`, its error stream into `errors`; its exit code.
int runProgram(const fs::path& home, const fs::path& errors) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + home.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = std::string(VNT_SAMPLES_DIR) + "/vantor_toolkit";
    char name[] = "vantor_toolkit", debug[] = "-d", cpu[] = "-c";
    char* argv[] = {name, debug, cpu, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// At exit no window is left to tell: a refused save of the preferences says
// why on the error stream, naming the file, and the file stays as it was.
TEST(PreferencesSaveAtExit, ARefusedFileIsReportedOnTheErrorStream) {
    struct Case {
        const char* what;
        bool hardLinked; // else write-protected
        const char* reason;
    };
    const Case cases[] = {
        {"linked by a dotfile manager", true, "the file has other hard links"},
        {"write-protected", false, "the file is write-protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder("prefs_exit"), home = folder / "config";
        const fs::path file = home / "vantor_toolkit" / "vantor_toolkit.conf";
        const std::string stored = "defaultVendor=Old Vendor\n";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << stored;
        if (c.hardLinked)
            fs::create_hard_link(file, folder / "dotfiles.conf");
        else
            ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

        EXPECT_EQ(runProgram(home, folder / "errors.txt"), 0);
        const std::string said = bytesOf(folder / "errors.txt");
        EXPECT_NE(said.find("error saving preferences: Cannot save \"" + file.string() + "\": " + c.reason),
                  std::string::npos)
            << said;
        EXPECT_EQ(bytesOf(file), stored);
        fs::remove_all(folder);
    }
}
