/*
 * Drives the preferences dialog through its real controls and checks how a UserPreferences record
 * gets into and out of it. Sample builds a record with recognisable values, a dialog is
 * constructed on a pointer to it, and the tests compare or edit the controls that GetControls
 * hands out. Where the modal result matters, RunModal queues the edits and a button press so that
 * they run inside ShowModal, and the record is read once that has returned. The folder tests add a
 * hook that answers the chooser and a temporary tree of real folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clrpicker.h>
#include <wx/dirdlg.h>
#include <wx/fontpicker.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include "applications/vantor_toolkit/PreferencesDialog.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "qel_core/Exceptions.h"
#include "utilities/wxqelwidgets/tests/GuiSupport.h"
#include "utilities/wxqelwidgets/wxNumberValidator.h"

using guitest::Pump;
using Controls = UserPreferencesDialogBox::Controls;

namespace {

// The constructor takes the image folder first and the kernel folder second;
// FivePagesShowTheRecord would show them swapped.
UserPreferences Sample() {
    UserPreferences p("/pictures", "/kernels");
    p.SetZephraMode(true);
    p.SetCPUMode(false);
    p.SetAlphaBlending(false);
    p.SetRenderOnIdle(true);
    p.SetDefaultPremultiply(true);
    p.SetAddAlphaChannel(false);
    // The two components differ, so swapped axes would show, and both are exact in binary, so the
    // tests can compare floats with plain equality.
    p.SetDefaultPixelSize(QEL::float2(2.0f, 0.25f));
    p.SetBackgroundColor(wxColour(10, 200, 30));
    p.SetEditorFont(wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    p.SetDefaultVendor("Vendor A");
    p.SetDefaultNamespace("Space B");
    // The dialog has no controls for the window geometry set from here on.
    // OkWritesTheEditedValuesBack reads parts of it back to prove that OK leaves it alone.
    p.SetWindowPosition(QEL::int2(7, 8));
    p.SetWindowSize(QEL::int2(900, 600));
    p.SetVerticalSplitterPosition(-200);
    p.SetHorizontalSplitterPosition(321);
    return p;
}

// Runs the dialog modally; `act` runs inside the modal loop and ends it.
int RunModal(UserPreferencesDialogBox& dialog, std::function<void()> act) {
    // CallAfter merely queues the call, and the modal loop dispatches it. It has to come before
    // ShowModal, which blocks until the dialog ends; that blocking also keeps the callers' locals,
    // captured by reference, alive while `act` uses them.
    wxTheApp->CallAfter([act] { act(); });
    return dialog.ShowModal();
}

// Sends the dialog the event a click would cause, with the real button as its source. ProcessEvent
// runs the handler before it returns, so a test can check the effect on its next line, and no
// modal loop is needed.
void Press(wxDialog& dialog, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dialog.FindWindow(id));
    dialog.GetEventHandler()->ProcessEvent(click);
}

// Answers the folder chooser in place of the user: counts it
// and cancels.
class DirChooserHook : public wxModalDialogHook {
public:
    // The hook is in force from construction to destruction, so a test limits it by scope.
    DirChooserHook() { Register(); }
    ~DirChooserHook() override { Unregister(); }
    // wxWidgets calls this before a modal dialog appears. Returning wxID_NONE lets the dialog run
    // normally; another value becomes the result of its ShowModal and nothing is shown.
    int Enter(wxDialog* dialog) override {
        auto* chooser = dynamic_cast<wxDirDialog*>(dialog);
        // The preferences dialog passes through here too when it is run modally, and must not be
        // answered or counted.
        if (chooser == nullptr)
            return wxID_NONE;
        ++shown;
        message = chooser->GetMessage();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
    int shown = 0;
    wxString message;
};

// Real folders: the toolkit's folder chooser keeps only folders that exist.
class Folders {
public:
    Folders() {
        // mkdtemp overwrites the six X characters in place, so after success `pattern` itself
        // holds the name of the new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "vnt_dirs_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            root_ = pattern;
    }
    ~Folders() {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(root_, ignored);
    }
    wxString Make(const std::string& name) const {
        std::filesystem::create_directories(root_ / name);
        return wxString::FromUTF8((root_ / name).string());
    }

private:
    std::filesystem::path root_;
};

} // namespace

TEST(PreferencesDialog, NullRecordIsRefused) {
    try {
        UserPreferencesDialogBox dialog(nullptr, nullptr);
        // Reached when the constructor returns normally, which is the failure this test looks for.
        FAIL() << "no exception";
    } catch (const QEL::InternalException& e) {
        EXPECT_STREQ(e.message(), "Enforce prefs != NULL");
    }
    Pump(2);
}

// The constructor alone must fill the controls: this dialog is never shown.
TEST(PreferencesDialog, FivePagesShowTheRecord) {
    UserPreferences prefs = Sample();
    UserPreferencesDialogBox dialog(nullptr, &prefs);
    EXPECT_EQ(dialog.GetTitle(), "Preferences");
    auto* notebook = dynamic_cast<wxNotebook*>(dialog.FindWindow("notebook"));
    ASSERT_NE(notebook, nullptr);
    // The order counts as well as the names: the parent checks at the end use index 2 for Folders
    // and index 4 for Advanced.
    const char* pages[] = {"Zephra Player", "Editor", "Folders", "Image Window", "Advanced"};
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(notebook->GetPageText(i), pages[i]);
    EXPECT_EQ(notebook->GetSelection(), 0);

    const Controls& c = dialog.GetControls();
    EXPECT_TRUE(c.zephraMode->GetValue());
    EXPECT_FALSE(c.cpuMode->GetValue());
    EXPECT_FALSE(c.alphaBlending->GetValue());
    EXPECT_TRUE(c.renderOnIdle->GetValue());
    EXPECT_TRUE(c.premultiply->GetValue());
    EXPECT_FALSE(c.addAlphaChannel->GetValue());
    EXPECT_EQ(c.backgroundColor->GetColour(), wxColour(10, 200, 30));
    EXPECT_EQ(c.editorFont->GetSelectedFont().GetPointSize(), 12);
    EXPECT_EQ(c.vendor->GetValue(), "Vendor A");
    EXPECT_EQ(c.nameSpace->GetValue(), "Space B");
    EXPECT_EQ(c.nimbraDirectory->GetValue(), "/kernels");
    EXPECT_EQ(c.imageDirectory->GetValue(), "/pictures");
    EXPECT_EQ(c.pixelWidth->GetValue(), "2");
    EXPECT_EQ(c.pixelHeight->GetValue(), "0.25");
    EXPECT_NE(dynamic_cast<wxNumberValidator*>(c.pixelWidth->GetValidator()), nullptr);
    EXPECT_NE(dynamic_cast<wxNumberValidator*>(c.pixelHeight->GetValidator()), nullptr);
    // A control's parent tells which page it sits on, which its value alone would not.
    EXPECT_EQ(c.nimbraDirectory->GetParent(), notebook->GetPage(2));
    EXPECT_EQ(c.cpuMode->GetParent(), notebook->GetPage(4));
}

// Both conversions are static, so they are tested without building a dialog.
TEST(PreferencesDialog, PixelSizeTexts) {
    struct Case {
        float value;
        const char* text;
    } const cases[] = {{1.0f, "1"}, {0.5f, "0.5"}, {2.0f, "2"}, {0.25f, "0.25"}, {1234567.0f, "1.23457e+06"}};
    // Texts carry six significant digits and no trailing zeros: 2.0 gives "2", while 1234567 is
    // rounded to "1.23457e+06".
    for (const Case& c : cases) EXPECT_EQ(UserPreferencesDialogBox::FormatPixelSize(c.value), c.text) << c.value;

    // Parsing skips leading blanks and takes the number at the front, so "2.5abc" reads as 2.5.
    // Without a digit, as in "." or an empty text, it fails.
    struct Parse {
        const char* text;
        bool ok;
        float value;
    } const parses[] = {{"1.5", true, 1.5f}, {"  3", true, 3.0f}, {"2.5abc", true, 2.5f}, {".5", true, 0.5f}, {"", false, 0}, {"abc", false, 0}, {".", false, 0}};
    for (const Parse& p : parses) {
        // A marker that no case parses to. If it is still there after a failed parse, the output
        // argument was left untouched, which lets a caller keep its previous value.
        float value = -7.0f;
        EXPECT_EQ(UserPreferencesDialogBox::ParsePixelSize(p.text, value), p.ok) << p.text;
        EXPECT_EQ(value, p.ok ? p.value : -7.0f) << p.text;
    }
}

// Edited values come out on OK, and only the fourteen edited ones change.
TEST(PreferencesDialog, OkWritesTheEditedValuesBack) {
    UserPreferences prefs = Sample();
    UserPreferencesDialogBox dialog(nullptr, &prefs);
    const Controls& c = dialog.GetControls();
    const wxFont font(17, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL);
    const int result = RunModal(dialog, [&] {
        c.zephraMode->SetValue(false);
        c.cpuMode->SetValue(true);
        c.alphaBlending->SetValue(true);
        c.renderOnIdle->SetValue(false);
        c.premultiply->SetValue(false);
        c.addAlphaChannel->SetValue(true);
        c.backgroundColor->SetColour(wxColour(1, 2, 3));
        c.editorFont->SetSelectedFont(font);
        // The empty vendor and the blanks around "ns" must reach the record exactly as typed,
        // neither trimmed nor replaced by the old value.
        c.vendor->SetValue("");
        c.nameSpace->SetValue(" ns ");
        c.nimbraDirectory->SetValue("/new/kernels");
        c.imageDirectory->SetValue("");
        c.pixelWidth->SetValue("0.75");
        c.pixelHeight->SetValue("3");
        Pump(3);
        // a picture of the dialog on its last page, for the artefacts
        auto* notebook = dynamic_cast<wxNotebook*>(dialog.FindWindow("notebook"));
        notebook->SetSelection(4);
        // The newly selected page needs several rounds of painting and event handling before the
        // screen can be expected to show it.
        for (int i = 0; i < 5; ++i) {
            dialog.Refresh();
            dialog.Update();
            Pump(3);
        }
        const wxImage shot = guitest::CaptureWhenInView(&dialog, wxRect(dialog.GetScreenPosition(), dialog.GetSize()));
        ASSERT_TRUE(shot.IsOk()) << "the dialog never came into view";
        EXPECT_TRUE(shot.SaveFile(guitest::ArtefactPath("preferences_dialog.png"), wxBITMAP_TYPE_PNG));
        Press(dialog, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_FALSE(prefs.GetZephraMode());
    EXPECT_TRUE(prefs.GetCPUMode());
    EXPECT_TRUE(prefs.GetAlphaBlending());
    EXPECT_FALSE(prefs.GetRenderOnIdle());
    EXPECT_FALSE(prefs.GetDefaultPremultiply());
    EXPECT_TRUE(prefs.GetAddAlphaChannel());
    EXPECT_EQ(prefs.GetBackgroundColor(), wxColour(1, 2, 3));
    EXPECT_EQ(prefs.GetEditorFont().GetPointSize(), 17);
    EXPECT_EQ(prefs.GetEditorFont().GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(prefs.GetDefaultVendor(), "");
    EXPECT_EQ(prefs.GetDefaultNamespace(), " ns ");
    EXPECT_EQ(prefs.GetDefaultNimbraDirectory(), "/new/kernels");
    EXPECT_EQ(prefs.GetDefaultImageDirectory(), "");
    // 0.75 and 3 are exact in binary, so equality holds without a tolerance.
    EXPECT_EQ(prefs.GetDefaultPixelSize().x, 0.75f);
    EXPECT_EQ(prefs.GetDefaultPixelSize().y, 3.0f);
    // not edited by the dialog
    EXPECT_EQ(prefs.GetWindowPosition().x, 7);
    EXPECT_EQ(prefs.GetWindowSize().y, 600);
    EXPECT_EQ(prefs.GetVerticalSplitterPosition(), -200);
    EXPECT_EQ(prefs.GetHorizontalSplitterPosition(), 321);
}

// An emptied or non-numeric pixel field keeps the record's component.
TEST(PreferencesDialog, UnreadablePixelFieldKeepsThePreviousValue) {
    // Width and height fall back separately. With "" and "4" the width stays at the record's 2
    // while the height becomes 4; with "0.5" and "." the width changes and the height stays at
    // 0.25.
    struct Case {
        const char* width;
        const char* height;
        float x, y;
    } const cases[] = {{"", "", 2.0f, 0.25f}, {"", "4", 2.0f, 4.0f}, {"0.5", ".", 0.5f, 0.25f}};
    for (const Case& k : cases) {
        // A fresh record for each case, so that a value written by one case cannot pass for the
        // kept value of the next.
        UserPreferences prefs = Sample();
        UserPreferencesDialogBox dialog(nullptr, &prefs);
        const Controls& c = dialog.GetControls();
        const int result = RunModal(dialog, [&] {
            // Unlike SetValue, ChangeValue sends no text event, so the text is first looked at
            // when OK is pressed.
            c.pixelWidth->ChangeValue(k.width);
            c.pixelHeight->ChangeValue(k.height);
            Press(dialog, wxID_OK);
        });
        // An unreadable number does not hold the dialog open: OK still closes it.
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(prefs.GetDefaultPixelSize().x, k.x) << "'" << k.width << "'";
        EXPECT_EQ(prefs.GetDefaultPixelSize().y, k.y) << "'" << k.height << "'";
    }
}

// Cancel leaves the record as it was, folders chosen with "..." included.
TEST(PreferencesDialog, CancelLeavesTheRecord) {
    UserPreferences prefs = Sample();
    UserPreferencesDialogBox dialog(nullptr, &prefs);
    const Controls& c = dialog.GetControls();
    Folders folders;
    const wxString chosen = folders.Make("chosen folder");
    DirChooserHook chooser;
    const int result = RunModal(dialog, [&] {
        c.zephraMode->SetValue(false);
        c.vendor->SetValue("changed");
        c.pixelWidth->SetValue("9");
        c.nimbraDirectory->SetValue(chosen);
        // 6000 is the id of the "..." button beside the kernel folder; 6001 belongs to the image
        // folder.
        Press(dialog, 6000);
        EXPECT_EQ(chooser.shown, 1);
        // The field keeps the typed folder because the hook cancelled the chooser; the record is
        // checked after the dialog's own Cancel.
        EXPECT_EQ(c.nimbraDirectory->GetValue(), chosen);
        Press(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(prefs.GetZephraMode());
    EXPECT_EQ(prefs.GetDefaultVendor(), "Vendor A");
    EXPECT_EQ(prefs.GetDefaultNimbraDirectory(), "/kernels");
    EXPECT_EQ(prefs.GetDefaultPixelSize().x, 2.0f);
}

// The "..." buttons open the chooser with their own message; a cancelled
// chooser changes nothing (the native chooser shows its start folder only once shown).
TEST(PreferencesDialog, CancelledFolderChooserChangesNothing) {
    UserPreferences prefs = Sample();
    UserPreferencesDialogBox dialog(nullptr, &prefs);
    const Controls& c = dialog.GetControls();
    Folders folders;
    const wxString typedImages = folders.Make("typed images");
    const wxString typedKernels = folders.Make("typed kernels");
    {
        // Each button gets a hook of its own, so the count and the message start afresh.
        DirChooserHook chooser;
        c.imageDirectory->SetValue(typedImages);
        Press(dialog, 6001);
        EXPECT_EQ(chooser.shown, 1);
        EXPECT_EQ(chooser.message, "Choose the default image folder");
        EXPECT_EQ(c.imageDirectory->GetValue(), typedImages);
    }
    {
        DirChooserHook chooser;
        c.nimbraDirectory->SetValue(typedKernels);
        Press(dialog, 6000);
        EXPECT_EQ(chooser.message, "Choose the default Vantor folder");
        EXPECT_EQ(c.nimbraDirectory->GetValue(), typedKernels);
    }
    EXPECT_EQ(prefs.GetDefaultImageDirectory(), "/pictures"); // not until OK
}
