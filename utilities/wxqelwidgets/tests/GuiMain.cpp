// Entry of the window tests: one wxWidgets application for the process;
// assertions of the toolkit become test failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <wx/app.h>
#include <wx/init.h>

#include "GuiSupport.h"

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

namespace guitest {
std::string ArtefactPath(const std::string& name) {
    std::filesystem::create_directories(WXQEL_ARTEFACT_DIR);
    return std::string(WXQEL_ARTEFACT_DIR) + "/" + name;
}
} // namespace guitest

namespace {
bool WaitForDisplay() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Display* d = XOpenDisplay(nullptr)) {
            XCloseDisplay(d);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "toolkit assertion " << file << ":" << line << " " << func << ": " << cond << " " << msg;
}
} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return RUN_ALL_TESTS();
    // The display may be briefly unreachable while the server starts or
    // resets under a loaded machine: wait for it before giving up.
    if (!WaitForDisplay()) {
        std::fprintf(stderr, "no display for the window tests\n");
        return 2;
    }
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display for the window tests\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    wxSetAssertHandler(&failOnAssert);
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
