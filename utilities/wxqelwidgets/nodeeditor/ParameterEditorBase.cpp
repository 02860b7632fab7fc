#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

#include "utilities/wxqelwidgets/WidgetEvents.h"

ParameterEditorBase::ParameterEditorBase(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER) {}

ParameterEditorBase::~ParameterEditorBase() = default;

void ParameterEditorBase::AnnounceChange() {
    SendWidgetEvent(this, wxEVT_PARAMETER_CHANGE);
}
