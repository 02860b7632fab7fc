#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

ParameterEditorBase::ParameterEditorBase(wxWindow* parent, QEL::Dravel::ParameterBase* parameter)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      parameter_(parameter) {}

ParameterEditorBase::~ParameterEditorBase() = default;

void ParameterEditorBase::AnnounceChange() {
    SendWidgetEvent(this, wxEVT_PARAMETER_CHANGE);
}

void ParameterEditorBase::Give(ParameterChange change) {
    auto* panel = dynamic_cast<NodeEditor*>(GetParent());
    if (panel && panel->Keep(change))
        return;
    if (parameter_)
        change.write(*parameter_);
    AnnounceChange();
}
