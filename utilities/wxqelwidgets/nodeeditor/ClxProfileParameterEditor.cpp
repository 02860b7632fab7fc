/*
 * Lets the user pick a colour profile from a fixed table and writes the chosen code into the
 * edited parameter. The constructor copies the table into m_Profiles_, fills the combo box with
 * its names and shows the entry whose code matches the parameter's current value. A selection
 * travels the other way: the name shown is looked up in the table, its description goes into the
 * text box, and its code is passed to Give in a change made by MakeParameterChange. Since the name
 * is the key on the way back, names must stay unique in the table.
 */
#include "utilities/wxqelwidgets/nodeeditor/ClxProfileParameterEditor.h"

#include <wx/arrstr.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "qel_core/Exceptions.h"

namespace {

// Packs four characters into one code, the first in the highest byte: "sRGB" (0x73, 0x52, 0x47,
// 0x42) becomes 0x73524742. The parameter is an array of exactly five chars, four plus the
// terminator, so a literal of another length does not compile.
constexpr CLX_ProfileCode fourCC(const char (&c)[5]) {
    // Going through uint8_t first stops a character above 127 from sign-extending into the higher
    // bytes where char is signed.
    return (CLX_ProfileCode(uint8_t(c[0])) << 24) | (CLX_ProfileCode(uint8_t(c[1])) << 16) |
           (CLX_ProfileCode(uint8_t(c[2])) << 8) | CLX_ProfileCode(uint8_t(c[3]));
}

const char* const kNone = "no description available";
const char* const kVersion4 = "The profile conforms to the version 4 colour profile format.";

} // namespace

// Builds the whole table anew on each call, and the caller owns the result. The order here is the
// order of the list on screen. Codes are case-sensitive: r6ns is the 8-bit swing and r6nS the
// 16-bit one. Both lookups stop at the first match, so a second entry with the same code or name
// would never be found by it.
std::vector<ClxProfileEntry> ClxProfileParameterEditor::ProfileTable() {
    // A std::string, because two plain character pointers cannot be joined with + in the entries
    // below.
    const std::string v4 = kVersion4;
    return {
        {fourCC("esRG"), "esRGB", "An RGB profile based on extended sRGB (e-sRGB). " + v4},
        {fourCC("sRGB"), "sRGB", "The standard sRGB profile. The usual default monitor profile."},
        {fourCC("aRGB"), "Legacy RGB", "A legacy default RGB space of photo-editing hosts and a former default monitor profile."},
        {fourCC("AS98"), "Wide RGB 1998", "A wider gamut RGB space."},
        {fourCC("cmat"), "Print Match RGB",
         "A simplified version of a print-matching RGB space, without its non-zero black point."},
        {fourCC("rRGB"), "ROMM RGB", "An RGB profile based on ROMM-RGB. " + v4},
        {fourCC("scF4"), "scRGB Float 4.0",
         "An RGB profile based on scRGB. The encoding range of this profile is [-4.0, 4.0). scRGB -4.0 is encoded "
         "as 0 in the profile. scRGB 4.0 - 1/2^13 i.e. 3.9998779296875 is encoded as 1."},
        {fourCC("r6nf"), "Rec. 601 NTSC RGB Full Swing",
         "An RGB Profile for ITU-R Rec. 601 NTSC RGB Full Swing. Uses SMPTE RP 145 primaries and ITU-R Rec. 709 "
         "TRCs. Black is encoded at 0 and White is encoded at 1."},
        {fourCC("r6ns"), "Rec. 601 NTSC RGB 8 Bit Swing",
         "An RGB Profile for ITU-R Rec. 601 NTSC RGB 8-bit Swing. Uses SMPTE RP 145 primaries and ITU-R Rec. 709 "
         "TRCs. Black is encoded at 16/255 and White is encoded at 235/255."},
        {fourCC("r6nS"), "Rec. 601 NTSC RGB 16 Bit Swing",
         "An RGB Profile for ITU-R Rec. 601 NTSC RGB 16-bit Swing. Uses SMPTE RP 145 primaries and ITU-R Rec. 709 "
         "TRCs. Black is encoded at 4096/65535 and White is encoded at 60160/65535."},
        {fourCC("r6pf"), "Rec. 601 PAL RGB Full Swing",
         "An RGB Profile for ITU-R Rec. 601 PAL RGB Full Swing. Uses EBU Tech. 3213 primaries and ITU-R Rec. 709 "
         "TRCs. Black is encoded at 0 and White is encoded at 1."},
        {fourCC("r6ps"), "Rec. 601 PAL RGB 8 Bit Swing",
         "An RGB Profile for ITU-R Rec. 601 PAL RGB 8-bit Swing. Uses EBU Tech. 3213 primaries and ITU-R Rec. 709 "
         "TRCs. Black is encoded at 16/255 and White is encoded at 235/255."},
        {fourCC("r6pS"), "Rec. 601 PAL RGB 16 Bit Swing",
         "An RGB Profile for ITU-R Rec. 601 PAL RGB 16-bit Swing. Uses EBU Tech. 3213 primaries and ITU-R Rec. 709 "
         "TRCs. Black is encoded at 4096/65535 and White is encoded at 60160/65535."},
        {fourCC("r7hf"), "Rec. 709 RGB Full Swing",
         "An RGB Profile for ITU-R Rec. 709 RGB Full Swing. This profile uses ITU-R Rec. 709 primaries and TRCs. "
         "Black is encoded at 0 and White is encoded at 1."},
        {fourCC("r7hs"), "Rec. 709 RGB 8 Bit Swing",
         "An RGB Profile for ITU-R Rec. 709 RGB 8-bit Swing. This profile uses ITU-R Rec. 709 primaries and TRCs. "
         "Black is encoded at 16/255 and White is encoded at 235/255."},
        // White at 60160/65535 like the other 16-bit swings (a white above 1 cannot be encoded).
        {fourCC("r7hS"), "Rec. 709 RGB 16 Bit Swing",
         "An RGB Profile for ITU-R Rec. 709 RGB 16-bit Swing. This profile uses ITU-R Rec. 709 primaries and TRCs. "
         "Black is encoded at 4096/65535 and White is encoded at 60160/65535."},
        {fourCC("mRGB"), "Monitor RGB",
         "The system \"Monitor RGB\" profile, which is the same profile as that returned by "
         "CLX_MainMonitorProfile."},
        {fourCC("sysR"), "System RGB", kNone},
        {fourCC("LD50"), "- Lab D50",
         "The standard Lab profile.  It has a white point of D50, and exactly matches the Lab profile connection "
         "space."},
        {fourCC("pXYZ"), "- PCS XYZ", "An XYZ profile that exactly matches the XYZ profile connection space."},
        {fourCC("fXYZ"), "- Flat XYZ",
         "An XYZ profile with a \"flat\" white point encoding (X = Y = Z = 1.0). Photo-editing hosts use this as an "
         "intermediate space in their display loop."},
        {fourCC("sYC8"), "- sYCC 8",
         "A YCC profile based on 8-bit sYCC. " + v4 + " The profile is Input-Capable but not Output-Capable."},
        {fourCC("esY8"), "- esYCC 8",
         "A YCC profile based on 8-bit e-sYCC. " + v4 + " The profile is Input-Capable but not Output-Capable."},
        {fourCC("GG18"), "- Gamma 1.8", kNone},
        {fourCC("GG22"), "- Gamma 2.2", kNone},
        {fourCC("sGra"), "- sGray", "A gray profile based on the sRGB non-linearity."},
        {fourCC("DG10"), "- Dot Gain 10%", kNone},
        {fourCC("DG15"), "- Dot Gain 15%", kNone},
        {fourCC("DG20"), "- Dot Gain 20%", kNone},
        {fourCC("DG25"), "- Dot Gain 25%", kNone},
        {fourCC("DG30"), "- Dot Gain 30%", kNone},
        {fourCC("sysC"), "- System CMYK", kNone},
        {fourCC("sysG"), "- System Gray", kNone},
        {fourCC("sysI"), "- System Input", kNone},
        {fourCC("sysO"), "- System Output", kNone},
        {fourCC("sysP"), "- System Proofer", kNone},
    };
}

// Reads the parameter's value once to set up the controls. The pointer is kept and used again in
// OnSelect, so the parameter has to outlive the editor.
ClxProfileParameterEditor::ClxProfileParameterEditor(wxWindow* parent,
                                                     QEL::Dravel::Parameter<CLX_ProfileCode>* p_Parameter)
    : ParameterEditorBase(parent), p_Parameter_(p_Parameter) {
    // Has to come before the name and the value are read through the pointer.
    if (p_Parameter_ == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter_ != NULL");
    // The name alone: unlike the other editors, no type suffix.
    m_pSizer_ = new wxStaticBoxSizer(wxVERTICAL, this, wxString::FromUTF8(p_Parameter_->name().c_str()));
    // Must be filled before FindByCode is called below, since that searches this member and not
    // the static table.
    m_Profiles_ = ProfileTable();
    wxArrayString names;
    for (const ClxProfileEntry& e : m_Profiles_)
        names.Add(wxString::FromUTF8(e.name.c_str()));
    // A code that is not in the table leaves both strings empty; the parameter still keeps that
    // code until the user picks an entry.
    wxString initialName, initialDescription;
    if (const ClxProfileEntry* e = FindByCode(p_Parameter_->value())) {
        initialName = wxString::FromUTF8(e->name.c_str());
        initialDescription = wxString::FromUTF8(e->description.c_str());
    }
    // Read-only, so the user can choose a name but not type one, and the text OnSelect looks up
    // comes from the table.
    m_pComboBox_ = new wxComboBox(this, ID_COMBO, initialName, wxDefaultPosition, wxSize(200, -1), names,
                                  wxCB_READONLY, wxDefaultValidator, "comboBox");
    m_pSizer_->Add(m_pComboBox_, 0, wxALL, 5);
    m_pDescription_ = new wxTextCtrl(this, ID_DESCRIPTION, initialDescription, wxDefaultPosition, wxSize(200, -1),
                                     wxTE_MULTILINE | wxTE_READONLY | wxTE_CHARWRAP, wxDefaultValidator, "text");
    m_pSizer_->Add(m_pDescription_, 0, wxALL, 5);
    // From here the window owns the sizer and deletes it; m_pSizer_ is only a reference to it.
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    // Bound last, when both controls that OnSelect uses exist.
    Bind(wxEVT_COMMAND_COMBOBOX_SELECTED, &ClxProfileParameterEditor::OnSelect, this, ID_COMBO);
}

// Linear search by code. The result points into m_Profiles_, so it is valid only while that vector
// is left unchanged; null means no entry has the code.
const ClxProfileEntry* ClxProfileParameterEditor::FindByCode(CLX_ProfileCode code) const {
    for (const ClxProfileEntry& e : m_Profiles_)
        if (e.code == code)
            return &e;
    return nullptr;
}

// Compares the UTF-8 bytes exactly, including the leading "- " of names such as "- sGray". Null
// means no match.
const ClxProfileEntry* ClxProfileParameterEditor::FindByName(const std::string& name) const {
    for (const ClxProfileEntry& e : m_Profiles_)
        if (e.name == name)
            return &e;
    return nullptr;
}

void ClxProfileParameterEditor::OnSelect(wxCommandEvent& event) {
    if (!p_Parameter_) {
        event.Skip();
        return;
    }
    // Converted back to UTF-8 to match the table's strings, which went into the list through
    // FromUTF8.
    const ClxProfileEntry* e = FindByName(m_pComboBox_->GetValue().ToStdString(wxConvUTF8));
    if (e)
        m_pDescription_->SetValue(wxString::FromUTF8(e->description.c_str()));
    const bool found = e != nullptr;
    // The 0 is only a filler for the not-found case; the change below checks found and never
    // writes it.
    const CLX_ProfileCode code = found ? e->code : 0;
    // The change holds copies of found and code rather than the entry pointer, so it does not
    // depend on the table. With an unknown name Give is still called, but the change leaves the
    // value as it was.
    Give(*p_Parameter_, MakeParameterChange(*p_Parameter_, [found, code](CLX_ProfileCode& c) {
        if (found)
            c = code;
    }));
    // Lets the selection event go on to other handlers.
    event.Skip();
}
