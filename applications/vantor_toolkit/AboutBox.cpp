/*
 * Builds an About dialog out of fixed strings, the running application's name and a picture, then
 * shows it from within its own constructor. Both constructors end in the one taking a name, which
 * sets the title, has Build create the controls and sizers, and enters the modal loop last. The
 * helpers in the unnamed namespace supply the picture and the default name, each with a fallback
 * for when its source is absent. The dialog keeps no fields of its own: the controls belong to it
 * as child windows.
 */
#include "applications/vantor_toolkit/AboutBox.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

namespace {

const char* const kTitle = "About...";
const char* const kCreditsLabel = "Written by the Vantor team: ";
const char* const kCredits = "Image-flow engine group\nKernel language group\nEditor and views group";
const char* const kThanksLabel = "Thanks To: ";
const char* const kThanks =
    "Everyone who wrote kernels for the first releases\n"
    "The testers of the image-flow engine\n"
    "The authors of the sample kernels\n"
    "The documentation writers\n"
    "Our users who sent bug reports\n"
    "Friends and families of the team";
const char* const kVersionLabel = "Version: ";
const char* const kVersion = "1.0.352475, build 36";
const char* const kNoticeLabel = "Notice: ";
const char* const kNotice = "This program is provided as is, without warranty of any kind.";
const char* const kMarker = "Vantor Toolkit for writing image-processing kernels";

// The program's icon when its main window has one; a stock picture otherwise.
wxBitmap ProgramBitmap(wxWindow* parent) {
    // Both sources aim at this size, which is also the size given to the static bitmap in Build.
    const wxSize size(48, 48);
    // A null parent, or one whose top-level window is not a wxTopLevelWindow, gives a null `top`
    // and leads to the stock picture.
    if (auto* top = wxDynamicCast(parent ? wxGetTopLevelParent(parent) : nullptr, wxTopLevelWindow)) {
        const wxIcon icon = top->GetIcon();
        if (icon.IsOk()) {
            wxBitmap bitmap(icon);
            // A 32x32 icon is scaled up to 48x48 through wxImage; one already 48x48 skips the
            // conversion.
            if (bitmap.GetSize() != size)
                bitmap = wxBitmap(bitmap.ConvertToImage().Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH));
            return bitmap;
        }
    }
    return wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX, size);
}

// Without an application object the name is empty, and the header then shows the picture beside an
// empty text.
wxString AppName() {
    return wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
}

} // namespace

AboutBox::AboutBox(wxWindow* parent)
    : AboutBox(parent, AppName()) {}

AboutBox::AboutBox(wxWindow* parent, const wxString& applicationName)
    : wxDialog(parent, -1, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
    SetTitle(kTitle);
    Build(applicationName);
    // Returns only once the dialog has been dismissed, so a caller's constructor expression blocks
    // until then. Build has to come first, since nothing is added afterwards.
    ShowModal();
}

wxString AboutBox::HeaderText(const wxString& applicationName) {
    wxString text = applicationName;
    int blanks = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        // The count goes up only on a blank, because && tests the character first. In "One Two
        // Three Four Five" the blanks are at 3, 7 and 13, so index 13 becomes the break; a name
        // with fewer than three blanks comes back unchanged.
        if (text[i] == ' ' && ++blanks == 3) {
            text[i] = '\n';
            break;
        }
    }
    return text;
}

void AboutBox::Build(const wxString& applicationName) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->AddSpacer(20);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    auto* bitmap = new wxStaticBitmap(this, wxID_ANY, ProgramBitmap(GetParent()), wxDefaultPosition, wxSize(48, 48), 0,
                                      "staticBitmap");
    header->Add(bitmap, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 20);
    auto* name = new wxStaticText(this, wxID_ANY, HeaderText(applicationName), wxDefaultPosition, wxDefaultSize, 0,
                                  "staticText");
    name->SetFont(wxFont(24, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    header->Add(name, 0, wxRIGHT, 20);
    top->Add(header, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 20);
    top->AddSpacer(10);

    // Two columns, no vertical gap and 2 pixels between columns. The row count is left to the
    // sizer, so another pair in `rows` needs no change here.
    auto* grid = new wxFlexGridSizer(2, 0, 2);
    const char* const rows[][2] = {{kCreditsLabel, kCredits},
                                   {kThanksLabel, kThanks},
                                   {kVersionLabel, kVersion},
                                   {kNoticeLabel, kNotice}};
    for (const auto& row : rows) {
        grid->Add(new wxStaticText(this, wxID_ANY, row[0]), 0, wxALIGN_RIGHT);
        grid->Add(new wxStaticText(this, wxID_ANY, row[1]), 1, wxEXPAND);
    }
    auto* gridRow = new wxBoxSizer(wxHORIZONTAL);
    gridRow->Add(grid, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(gridRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 4);

    auto* marker = new wxStaticText(this, wxID_ANY, kMarker);
    marker->SetFont(*wxITALIC_FONT);
    top->Add(marker, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

    // The standard wxID_OK lets wxDialog's own handling end the modal loop, which is why no
    // handler is bound.
    auto* ok = new wxButton(this, wxID_OK, wxGetTranslation("OK"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "button");
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // The dialog takes ownership of the sizer tree here. Fit needs every item in place to compute
    // the size, and Centre needs that final size to place the dialog.
    SetSizer(top);
    top->Fit(this);
    Centre(wxBOTH);
}
