/*
 * Defines the event types and the constructors of the widgets' event classes. Each class has a
 * constructor that takes its payload followed by event type and id, and a copy constructor that
 * Clone uses. The payload is set at construction and has no setter, so a handler reads what the
 * sender put in. A new event needs its type definition and class registration here, matching the
 * declarations in the header.
 */
#include "utilities/wxqelwidgets/WidgetEvents.h"

#include <wx/window.h>

// Each definition gives its tag a distinct event type at run time, so the numeric values must not
// be stored or relied on between runs.
wxDEFINE_EVENT(wxEVT_NIMBRA_COMPILE, NimbraCompileEvent);
wxDEFINE_EVENT(wxEVT_SAVE_QBC, SaveQBCEvent);
wxDEFINE_EVENT(wxEVT_DEBUG_KERNEL, DebugKernelEvent);
wxDEFINE_EVENT(wxEVT_PARAMETER_CHANGE, ParameterChangeEvent);
wxDEFINE_EVENT(wxEVT_TRANSFORM_MODE_CHANGE, TransformModeChangeEvent);
wxDEFINE_EVENT(wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE, NimbraCompilerOutputGotoNimbraLineEvent);
wxDEFINE_EVENT(wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK, NimbraCompilerOutputTextCtrlDblClickEvent);
wxDEFINE_EVENT(wxEVT_QEL_WIDGETS_ERROR, QELWidgetsErrorEvent);
wxDEFINE_EVENT(wxEVT_FLOAT_SLIDER_CHANGE, FloatSliderChangeEvent);

// Registers the class with the wxWidgets run-time type system, which creates objects through a
// default constructor. The payload constructors serve as that, since their parameters all have
// defaults.
wxIMPLEMENT_DYNAMIC_CLASS(NimbraCompileEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(SaveQBCEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(DebugKernelEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(ParameterChangeEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(TransformModeChangeEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(NimbraCompilerOutputGotoNimbraLineEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(NimbraCompilerOutputTextCtrlDblClickEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(QELWidgetsErrorEvent, wxNotifyEvent);
wxIMPLEMENT_DYNAMIC_CLASS(FloatSliderChangeEvent, wxNotifyEvent);

NimbraCompileEvent::NimbraCompileEvent(bool succeeded, wxEventType type, int id)
    : wxNotifyEvent(type, id), succeeded_(succeeded) {
    // States the starting condition: a handler may call Veto, and whoever holds the event can then
    // ask IsAllowed.
    Allow();
}
// The base copy takes over type, id, event object and the allowed flag, so Allow is not called
// again: that would undo a veto in the copy.
NimbraCompileEvent::NimbraCompileEvent(const NimbraCompileEvent& other)
    : wxNotifyEvent(other), succeeded_(other.succeeded_) {}

SaveQBCEvent::SaveQBCEvent(bool succeeded, wxEventType type, int id)
    : wxNotifyEvent(type, id), succeeded_(succeeded) {
    Allow();
}
SaveQBCEvent::SaveQBCEvent(const SaveQBCEvent& other)
    : wxNotifyEvent(other), succeeded_(other.succeeded_) {}

// The kernel is held by shared pointer and stays alive as long as the event does; metaData is kept
// as a bare pointer and gets no such protection.
DebugKernelEvent::DebugKernelEvent(int stackMode, QEL::Dravel::NodeMetaData* metaData,
                                   boost::shared_ptr<QEL::Tansic::Kernel> kernel, wxEventType type, int id)
    : wxNotifyEvent(type, id), stackMode_(stackMode),
      metaData_(metaData), kernel_(kernel) {
    Allow();
}
// Copies the pointers, not what they point to: the clone refers to the same kernel and the same
// metadata.
DebugKernelEvent::DebugKernelEvent(const DebugKernelEvent& other)
    : wxNotifyEvent(other), stackMode_(other.stackMode_), metaData_(other.metaData_), kernel_(other.kernel_) {}

ParameterChangeEvent::ParameterChangeEvent(wxEventType type, int id)
    : wxNotifyEvent(type, id) {
    Allow();
}
// With no payload, copying the base part is enough; a field added later must be copied here too.
ParameterChangeEvent::ParameterChangeEvent(const ParameterChangeEvent& other)
    : wxNotifyEvent(other) {}

TransformModeChangeEvent::TransformModeChangeEvent(QEL::Widgets::teTransformMode mode, wxEventType type, int id)
    : wxNotifyEvent(type, id), mode_(mode) {
    Allow();
}
TransformModeChangeEvent::TransformModeChangeEvent(const TransformModeChangeEvent& other)
    : wxNotifyEvent(other), mode_(other.mode_) {}

NimbraCompilerOutputGotoNimbraLineEvent::NimbraCompilerOutputGotoNimbraLineEvent(int line, wxEventType type, int id)
    : wxNotifyEvent(type, id), line_(line) {
    Allow();
}
NimbraCompilerOutputGotoNimbraLineEvent::NimbraCompilerOutputGotoNimbraLineEvent(
    const NimbraCompilerOutputGotoNimbraLineEvent& other)
    : wxNotifyEvent(other), line_(other.line_) {}

// Line and position are stored as given, with no range check.
NimbraCompilerOutputTextCtrlDblClickEvent::NimbraCompilerOutputTextCtrlDblClickEvent(int line, int position,
                                                                                     wxEventType type, int id)
    : wxNotifyEvent(type, id), line_(line), position_(position) {
    Allow();
}
NimbraCompilerOutputTextCtrlDblClickEvent::NimbraCompilerOutputTextCtrlDblClickEvent(
    const NimbraCompilerOutputTextCtrlDblClickEvent& other)
    : wxNotifyEvent(other), line_(other.line_), position_(other.position_) {}

// The text is copied into the event, so the caller's string may go away afterwards.
QELWidgetsErrorEvent::QELWidgetsErrorEvent(const std::string& message, wxEventType type, int id)
    : wxNotifyEvent(type, id), message_(message) {
    Allow();
}
QELWidgetsErrorEvent::QELWidgetsErrorEvent(const QELWidgetsErrorEvent& other)
    : wxNotifyEvent(other), message_(other.message_) {}

FloatSliderChangeEvent::FloatSliderChangeEvent(wxEventType type, int id)
    : wxNotifyEvent(type, id) {
    Allow();
}
FloatSliderChangeEvent::FloatSliderChangeEvent(const FloatSliderChangeEvent& other)
    : wxNotifyEvent(other) {}
