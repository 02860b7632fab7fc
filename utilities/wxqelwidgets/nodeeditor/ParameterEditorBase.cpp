/*
 * Carries a user's change from an editor up through its parent windows and, unless a handler
 * vetoes it on the way, writes it to the parameter and announces it.
 */
#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

#include "utilities/wxqelwidgets/WidgetEvents.h"

wxDEFINE_EVENT(wxEVT_PARAMETER_GIVEN, ParameterGivenEvent);
wxIMPLEMENT_DYNAMIC_CLASS(ParameterGivenEvent, wxNotifyEvent);

ParameterGivenEvent::ParameterGivenEvent(const ParameterChange& change, wxEventType type, int id)
    : wxNotifyEvent(type, id), change_(change) {
    Allow();
}

ParameterGivenEvent::ParameterGivenEvent(const ParameterGivenEvent& other)
    : wxNotifyEvent(other), change_(other.change_) {}

ParameterEditorBase::ParameterEditorBase(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER) {}

ParameterEditorBase::~ParameterEditorBase() = default;

void ParameterEditorBase::AnnounceChange() {
    SendWidgetEvent(this, wxEVT_PARAMETER_CHANGE);
}

void ParameterEditorBase::Give(QEL::Dravel::ParameterBase& parameter, ParameterChange change) {
    // Must precede the event, which takes its own copy of the change.
    change.givenBy = this;
    ParameterGivenEvent given(change, wxEVT_PARAMETER_GIVEN, GetId());
    given.SetEventObject(this);
    // Handlers run before this returns, so the check below already sees a veto.
    GetEventHandler()->ProcessEvent(given);
    if (!given.IsAllowed())
        return; // a host keeps it for later
    change.write(parameter);
    AnnounceChange();
}
