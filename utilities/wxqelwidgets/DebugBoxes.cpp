/*
 * Answers modal dialogs in place of a user. The object is registered as a wxWidgets hook for its
 * whole lifetime, and Enter runs before a dialog appears; returning a button's ID makes that the
 * dialog's result without showing it.
 */
#include "utilities/wxqelwidgets/DebugBoxes.h"

#include <utility>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

DebugBoxes::DebugBoxes(std::function<void()> failed, std::FILE* out)
    : failed_(std::move(failed)), out_(out) {
    Register();
}

DebugBoxes::~DebugBoxes() {
    Unregister();
}

int DebugBoxes::Enter(wxDialog* dialog) {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box) {
        wxString title = dialog->GetTitle();
        // a file dialog keeps its title as its message
        if (auto* files = dynamic_cast<wxFileDialogBase*>(dialog); files && title.empty()) title = files->GetMessage();
        std::fprintf(out_, "dialog \"%s\" not shown in the debug mode: cancelled\n", title.utf8_string().c_str());
        std::fflush(out_);
        return wxID_CANCEL;
    }
    wxString text = box->GetMessage();
    if (!box->GetExtendedMessage().empty()) text += "\n" + box->GetExtendedMessage();
    std::fprintf(out_, "box \"%s\": %s\n", box->GetTitle().utf8_string().c_str(), text.utf8_string().c_str());
    std::fflush(out_);
    const long style = box->GetMessageDialogStyle();
    if ((style & (wxICON_ERROR | wxICON_EXCLAMATION)) != 0 && failed_) failed_();
    // Tested before Yes/No, so a box offering Yes, No and Cancel is answered with Cancel.
    if (style & wxCANCEL) return wxID_CANCEL;
    if (style & wxYES_NO) return wxID_NO;
    return wxID_OK;
}
