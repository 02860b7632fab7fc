#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

ParameterEditorBase::ParameterEditorBase(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER) {}

ParameterEditorBase::~ParameterEditorBase() = default;

void ParameterEditorBase::AnnounceChange() {
    SendWidgetEvent(this, wxEVT_PARAMETER_CHANGE);
}

void ParameterEditorBase::Give(QEL::Dravel::ParameterBase& parameter, ParameterChange change) {
    change.givenBy = this;
    auto* panel = dynamic_cast<NodeEditor*>(GetParent());
    if (panel && panel->Keep(change))
        return;
    change.write(parameter);
    AnnounceChange();
}
