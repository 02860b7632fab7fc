/*
 * Checks the about box's header wrapping, its contents and the ways to end it. The box runs
 * modally while it is being constructed, so a test must arrange its reaction beforehand. One test
 * registers a hook that reads the finished dialog and answers for it; the other queues a call that
 * acts inside the real modal loop.
 */
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "applications/vantor_toolkit/AboutBox.h"
#include "utilities/wxqelwidgets/tests/GuiSupport.h"

using guitest::Pump;

namespace {

// Inspects the about box when it is run and ends it with OK.
class AboutHook : public wxModalDialogHook {
public:
    AboutHook() { Register(); }
    ~AboutHook() override { Unregister(); }
    int Enter(wxDialog* dialog) override {
        ++shown;
        title = dialog->GetTitle();
        if (auto* name = dynamic_cast<wxStaticText*>(dialog->FindWindow("staticText")))
            header = name->GetLabel();
        bitmap = dynamic_cast<wxStaticBitmap*>(dialog->FindWindow("staticBitmap")) != nullptr;
        auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
        // The null check keeps a missing OK button from matching a dialog that has no default
        // item.
        okIsDefault = ok != nullptr && dialog->GetDefaultItem() == ok;
        // The bar after each label keeps a search from matching across two neighbouring texts.
        for (wxWindow* child : dialog->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                texts += text->GetLabel() + "|";
        // Any value but wxID_NONE becomes the result of ShowModal, and the dialog is never shown.
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
    int shown = 0;
    bool bitmap = false, okIsDefault = false;
    wxString title, header, texts;
};

} // namespace

// Only the third blank turns into a line break: in "One Two Three Four Five" the blank before Five
// stays, and three words have just two blanks.
TEST(AboutBox, HeaderBreaksAtTheThirdBlank) {
    struct Case {
        const char* name;
        const char* header;
    } const cases[] = {{"Vantor Toolkit", "Vantor Toolkit"},
                       {"One Two Three", "One Two Three"},
                       {"One Two Three Four", "One Two Three\nFour"},
                       {"One Two Three Four Five", "One Two Three\nFour Five"},
                       {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(AboutBox::HeaderText(c.name), c.header) << c.name;
}

TEST(AboutBox, ShowsNameVersionAndOk) {
    guitest::TestFrame frame;
    AboutHook hook;
    { AboutBox box(frame.frame, "Neutral Test Program Name"); }
    EXPECT_EQ(hook.shown, 1);
    EXPECT_EQ(hook.title, "About...");
    EXPECT_EQ(hook.header, "Neutral Test Program\nName");
    EXPECT_TRUE(hook.bitmap);
    EXPECT_TRUE(hook.okIsDefault);
    for (const char* part : {"Thanks To: ", "Version: ", "1.0.352475, build 36"})
        EXPECT_NE(hook.texts.Find(part), wxNOT_FOUND) << part;
}

// Run for real: OK, Escape and the close box each end the modal run.
TEST(AboutBox, EndsWithOkEscapeOrClose) {
    guitest::TestFrame frame;
    frame.frame->Show();
    for (int way = 0; way < 3; ++way) {
        bool ran = false;
        // Queued before the box exists, since its constructor returns only after the modal run
        // ends; the call therefore finds the box among the top-level windows.
        wxTheApp->CallAfter([&ran, way] {
            ran = true;
            AboutBox* box = nullptr;
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<AboutBox*>(w)) box = d;
            ASSERT_NE(box, nullptr);
            if (way == 0) {
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                box->GetEventHandler()->ProcessEvent(click);
            } else if (way == 1) {
                wxKeyEvent key(wxEVT_CHAR_HOOK);
                key.m_keyCode = WXK_ESCAPE;
                key.SetEventObject(box);
                box->GetEventHandler()->ProcessEvent(key);
            } else {
                box->Close();
            }
        });
        { AboutBox box(frame.frame, "Test Name"); }
        // Shows that the modal loop really ran the queued call.
        EXPECT_TRUE(ran) << way;
        Pump(2);
    }
}
