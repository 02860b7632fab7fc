// The preferences dialog's layout at the default font: every tab, every
// explanation and every button shows, and the toolkit reports no GTK
// warning while the dialog is built and its pages are shown.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include "applications/vantor_toolkit/PreferencesDialog.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "utilities/wxqelwidgets/tests/GuiSupport.h"

namespace {


// Whether GTK shows the tab of every page (a tab row too narrow scrolls and
// hides some), asked of the toolkit's own library.
bool EveryTabShown(wxNotebook* notebook) {
    using PageFn = void* (*)(void*, int);
    using LabelFn = void* (*)(void*, void*);
    using VisibleFn = int (*)(void*);
    // Looks the functions up among the libraries already loaded into the process, so the test
    // needs no GTK headers. A name that is not found gives null, which is reported below as a
    // failure.
    auto nth = reinterpret_cast<PageFn>(::dlsym(RTLD_DEFAULT, "gtk_notebook_get_nth_page"));
    auto label = reinterpret_cast<LabelFn>(::dlsym(RTLD_DEFAULT, "gtk_notebook_get_tab_label"));
    auto visible = reinterpret_cast<VisibleFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_child_visible"));
    if (!nth || !label || !visible) {
        ADD_FAILURE() << "not a GTK build";
        return false;
    }
    // On GTK the handle is the native notebook widget, which these functions take as an untyped
    // pointer.
    void* widget = notebook->GetHandle();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        void* tab = label(widget, nth(widget, int(i)));
        // The child-visible flag is set by the parent container, here the notebook, which clears
        // it for tabs scrolled out of the row. The widget's own visible flag would stay set for
        // those.
        if (tab == nullptr || !visible(tab)) {
            ADD_FAILURE() << "tab hidden: " << notebook->GetPageText(i);
            return false;
        }
    }
    return true;
}

// Selects each page in turn, saves a picture of it and measures its direct children against the
// page and against their own best size.
TEST(PreferencesLayout, EveryTabTextAndButtonShowsWithoutGtkWarnings) {
    UserPreferences prefs("/pictures", "/kernels"); // the defaults
    // Capturing starts before the dialog is constructed, so that warnings from building it are
    // included.
    guitest::ErrorStreamCapture errors(guitest::ArtefactPath("preferences_layout_stderr.txt"));
    auto* dialog = new UserPreferencesDialogBox(nullptr, &prefs);
    // Shown without a modal loop, so the test keeps control and pumps events itself.
    dialog->Show();
    guitest::Pump();
    auto* notebook = dynamic_cast<wxNotebook*>(dialog->FindWindow("notebook"));
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        notebook->SetSelection(i);
        guitest::Pump();
        const std::string page(notebook->GetPageText(i).utf8_str());
        const wxImage shot =
            guitest::CaptureWhenInView(dialog, wxRect(dialog->GetScreenPosition(), dialog->GetSize()));
        ASSERT_TRUE(shot.IsOk()) << page;
        shot.SaveFile(guitest::ArtefactPath("preferences_tab_" + std::to_string(i) + ".png"), wxBITMAP_TYPE_PNG);
        // Asked again for every page, since the selected tab decides which part of a scrolling row
        // is in view.
        EXPECT_TRUE(EveryTabShown(notebook)) << page;
        wxWindow* panel = notebook->GetPage(i);
        const wxSize area = panel->GetClientSize();
        for (wxWindow* child : panel->GetChildren()) {
            const wxRect r = child->GetRect();
            // Child rectangles are relative to the page, so they compare directly with its client
            // size. GetRight is the last column inside: a child at 10 with a width of 190 ends at
            // 199.
            EXPECT_LE(r.GetRight(), area.x) << page << ": beyond the page's edge: " << child->GetLabel();
            EXPECT_LE(r.GetBottom(), area.y) << page << ": below the page's edge: " << child->GetLabel();
            if (auto* text = dynamic_cast<wxStaticText*>(child)) {
                // as large as the text needs: nothing cut off
                EXPECT_GE(r.width, text->GetBestSize().x) << page << ": cut: " << text->GetLabel();
                EXPECT_GE(r.height, text->GetBestSize().y) << page << ": cut: " << text->GetLabel();
                wxString flat = text->GetLabel();
                // Joins wrapped lines, so that a phrase broken across two of them is still found.
                flat.Replace("\n", " ");
                EXPECT_EQ(flat.Find("turn of "), wxNOT_FOUND) << page << ": " << flat;
            }
            if (auto* button = dynamic_cast<wxButton*>(child)) {
                EXPECT_GE(r.width, button->GetBestSize().x) << page << ": button too narrow for its label";
                EXPECT_GE(r.height, button->GetBestSize().y) << page;
            }
        }
    }
    // Destroy defers the deletion of a top-level window to the event loop, hence the pump. Both
    // come before Stop, so warnings from closing are captured too.
    dialog->Destroy();
    guitest::Pump();
    const std::string said = errors.Stop();
    // Other output on the error stream is tolerated; these two GTK severities fail the test.
    EXPECT_EQ(said.find("Gtk-CRITICAL"), std::string::npos) << said;
    EXPECT_EQ(said.find("Gtk-WARNING"), std::string::npos) << said;
}

} // namespace
