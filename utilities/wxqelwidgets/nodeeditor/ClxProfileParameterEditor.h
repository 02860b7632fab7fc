// Editor of a colour-profile parameter: a read-only list of the colour
// engine's profile codes by name, and the chosen profile's description
// beneath it. The editor only stores the code; the node that owns the
// parameter hands it to the engine.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "clx/CLX.h"
#include "dravel/parameters/Parameter.h"
#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

class wxComboBox;
class wxTextCtrl;
class wxStaticBoxSizer;
class wxCommandEvent;

struct ClxProfileEntry {
    CLX_ProfileCode code;
    std::string name;
    std::string description;
};

class ClxProfileParameterEditor : public ParameterEditorBase {
public:
    enum { ID_COMBO = 203,
           ID_DESCRIPTION = 204 };

    ClxProfileParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<CLX_ProfileCode>* p_Parameter);

    virtual const std::type_info& ValueType() const { return typeid(CLX_ProfileCode); }

    // The 36 profiles the editor offers, in list order.
    static std::vector<ClxProfileEntry> ProfileTable();

    wxComboBox* ComboBox() const { return m_pComboBox_; }
    wxTextCtrl* DescriptionBox() const { return m_pDescription_; }

private:
    void OnSelect(wxCommandEvent& event);
    const ClxProfileEntry* FindByCode(CLX_ProfileCode code) const;
    const ClxProfileEntry* FindByName(const std::string& name) const;

    QEL::Dravel::Parameter<CLX_ProfileCode>* p_Parameter_;
    std::vector<ClxProfileEntry> m_Profiles_;
    wxStaticBoxSizer* m_pSizer_ = nullptr;
    wxComboBox* m_pComboBox_ = nullptr;
    wxTextCtrl* m_pDescription_ = nullptr;
};
