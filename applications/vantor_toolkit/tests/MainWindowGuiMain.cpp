// Entry of the main-window tests: the toolkit's own application object for
// the process (without its start-up, which each test runs in part itself).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#ifdef VNT_PRIVATE_DISPLAY
#include <memory>
#include <stdexcept>

#include "applications/vantor_toolkit/tests/OutsideHand.h"
#endif

namespace {
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "toolkit assertion " << file << ":" << line << " " << func << ": " << cond << " " << msg;
}
} // namespace

int main(int argc, char** argv) {
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listOnly = true;
    ::testing::InitGoogleTest(&argc, argv);
    if (listOnly) return RUN_ALL_TESTS(); // test discovery needs no display
#ifdef VNT_PRIVATE_DISPLAY
    // Tests answering boxes from outside have a display and a window manager
    // of their own: no other test's window takes their keys.
    std::unique_ptr<vnttest::PrivateDisplay> display;
    try {
        display = std::make_unique<vnttest::PrivateDisplay>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    setenv("GDK_BACKEND", "x11", 1);
    // the file dialogs keep their settings in memory: no session bus here
    setenv("GSETTINGS_BACKEND", "memory", 1);
#endif
    // the toolkit reads its own command line: give it none of the test's
    int appArgc = 1;
    char name[] = "vantor_toolkit";
    char* appArgv[] = {name, nullptr};
    wxApp::SetInstance(new vnttest::TestApplication());
    // the display connection can fail for a moment on a loaded machine
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started = wxEntryStart(appArgc, appArgv);
        if (!started) usleep(200000);
    }
    if (!started) {
        std::fprintf(stderr, "no display for the window tests\n");
        return 2;
    }
    wxSetAssertHandler(&failOnAssert);
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
