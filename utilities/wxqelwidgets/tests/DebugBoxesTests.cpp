// The debug mode's answer to boxes: each kind of box returns at once with
// the answer of a user who declines, its text is written out, and only an
// error box fails the run. A box shown while the answer stands would wait
// for a user and never return: the test would not end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "GuiSupport.h"
#include "utilities/wxqelwidgets/DebugBoxes.h"

using namespace guitest;

namespace {

std::string written(std::FILE* out) {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    return text;
}

} // namespace

TEST(DebugBoxes, EveryBoxIsAnsweredAtOnceAndSaidAndAnErrorFailsTheRun) {
    struct Case {
        long style;
        const char* caption;
        int answer;
        bool fails;
    } cases[] = {
        {wxOK | wxICON_INFORMATION, "Message", wxID_OK, false},
        {wxOK | wxICON_EXCLAMATION, "Error!", wxID_OK, true},
        {wxOK | wxICON_ERROR, "Fatal", wxID_OK, true},
        {wxYES_NO | wxICON_QUESTION, "Question", wxID_NO, false},
        {wxYES_NO | wxCANCEL | wxICON_QUESTION, "Save File?", wxID_CANCEL, false},
        {wxOK | wxCANCEL | wxICON_QUESTION, "Save Kernel File", wxID_CANCEL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        int failures = 0;
        {
            DebugBoxes answer([&failures] { ++failures; }, out);
            wxMessageDialog box(nullptr, "first line\nsecond line", c.caption, c.style);
            EXPECT_EQ(box.ShowModal(), c.answer);
        }
        EXPECT_EQ(failures, c.fails ? 1 : 0);
        EXPECT_EQ(written(out), std::string("box \"") + c.caption + "\": first line\nsecond line\n");
        std::fclose(out);
    }
    // a dialog of another kind is cancelled
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TestFrame frame;
        DebugBoxes answer(nullptr, out);
        wxFileDialog dialog(frame.frame, "Open Image File");
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    }
    EXPECT_EQ(written(out), "dialog \"Open Image File\" not shown in the debug mode: cancelled\n");
    std::fclose(out);
}
