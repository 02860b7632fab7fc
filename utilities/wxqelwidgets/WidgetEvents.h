// The events through which the widgets report to their owners. Each is a
// notify event with its own event type, created allowed; senders process
// them synchronously through their own event handler, so an event has been
// handled when the sending call returns.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <wx/event.h>
#include <wx/window.h>

#include "utilities/wxqelwidgets/TransformMode.h"

namespace QEL {
namespace Tansic {
// Declaring the names is enough because this header holds them only through pointers; users of the
// kernel or metadata include the full definitions themselves.
class Kernel;
}
namespace Dravel {
class NodeMetaData;
}
} // namespace QEL

// Named ahead of their definitions because the event declarations below use the classes as
// template arguments.
class NimbraCompileEvent;
class SaveQBCEvent;
class DebugKernelEvent;
class ParameterChangeEvent;
class TransformModeChangeEvent;
class NimbraCompilerOutputGotoNimbraLineEvent;
class NimbraCompilerOutputTextCtrlDblClickEvent;
class QELWidgetsErrorEvent;
class FloatSliderChangeEvent;

// Each tag carries its event class in its type. This lets SendWidgetEvent deduce the class to
// build, and lets Bind check that a handler takes the matching event.
wxDECLARE_EVENT(wxEVT_NIMBRA_COMPILE, NimbraCompileEvent);
wxDECLARE_EVENT(wxEVT_SAVE_QBC, SaveQBCEvent);
wxDECLARE_EVENT(wxEVT_DEBUG_KERNEL, DebugKernelEvent);
wxDECLARE_EVENT(wxEVT_PARAMETER_CHANGE, ParameterChangeEvent);
wxDECLARE_EVENT(wxEVT_TRANSFORM_MODE_CHANGE, TransformModeChangeEvent);
wxDECLARE_EVENT(wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE, NimbraCompilerOutputGotoNimbraLineEvent);
wxDECLARE_EVENT(wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK, NimbraCompilerOutputTextCtrlDblClickEvent);
wxDECLARE_EVENT(wxEVT_QEL_WIDGETS_ERROR, QELWidgetsErrorEvent);
wxDECLARE_EVENT(wxEVT_FLOAT_SLIDER_CHANGE, FloatSliderChangeEvent);

// An event that only carries an outcome.
class NimbraCompileEvent : public wxNotifyEvent {
public:
    // The type defaults to wxEVT_NULL, which no handler is bound to, so a sender has to pass the
    // real type. Payload first, then type and id, is the order SendWidgetEvent counts on.
    explicit NimbraCompileEvent(bool succeeded = true, wxEventType type = wxEVT_NULL, int id = 0);
    NimbraCompileEvent(const NimbraCompileEvent& other);
    // wxWidgets clones an event when it is queued for later. Without this override the copy would
    // be a plain wxNotifyEvent and succeeded_ would be lost.
    wxEvent* Clone() const override { return new NimbraCompileEvent(*this); }
    bool Succeeded() const { return succeeded_; }

private:
    bool succeeded_;
    // The NO_ASSIGN form also disables assignment, so these events are copied only by constructor.
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(NimbraCompileEvent);
};

// Has the same shape as the compile event but is a class of its own, so handlers for the two
// outcomes cannot be mixed up at the binding.
class SaveQBCEvent : public wxNotifyEvent {
public:
    explicit SaveQBCEvent(bool succeeded = true, wxEventType type = wxEVT_NULL, int id = 0);
    SaveQBCEvent(const SaveQBCEvent& other);
    wxEvent* Clone() const override { return new SaveQBCEvent(*this); }
    bool Succeeded() const { return succeeded_; }

private:
    bool succeeded_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(SaveQBCEvent);
};

// Carries a kernel together with the stack mode and the optional metadata. Unlike the other events
// here it defaults to its own event type and to id -1, so one built without these arguments
// already has a usable type.
class DebugKernelEvent : public wxNotifyEvent {
public:
    DebugKernelEvent(int stackMode = 0, QEL::Dravel::NodeMetaData* metaData = nullptr,
                     boost::shared_ptr<QEL::Tansic::Kernel> kernel = boost::shared_ptr<QEL::Tansic::Kernel>(),
                     wxEventType type = wxEVT_DEBUG_KERNEL, int id = -1);
    DebugKernelEvent(const DebugKernelEvent& other);
    wxEvent* Clone() const override { return new DebugKernelEvent(*this); }
    int GetStackMode() const { return stackMode_; }
    // not owned; null when the kernel was not added to the node library
    QEL::Dravel::NodeMetaData* GetMetaData() const { return metaData_; }
    // Returned by value: a receiver that stores the result shares ownership and keeps the kernel
    // alive after the event is gone.
    boost::shared_ptr<QEL::Tansic::Kernel> GetKernel() const { return kernel_; }

private:
    int stackMode_;
    // A clone copies only this address, so the object must outlive any queued copy as well as the
    // event itself.
    QEL::Dravel::NodeMetaData* metaData_;
    boost::shared_ptr<QEL::Tansic::Kernel> kernel_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(DebugKernelEvent);
};

// Says only that something changed. A receiver that needs the new value has to get it from
// elsewhere, for example by way of the event object.
class ParameterChangeEvent : public wxNotifyEvent {
public:
    explicit ParameterChangeEvent(wxEventType type = wxEVT_NULL, int id = 0);
    ParameterChangeEvent(const ParameterChangeEvent& other);
    wxEvent* Clone() const override { return new ParameterChangeEvent(*this); }

private:
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(ParameterChangeEvent);
};

class TransformModeChangeEvent : public wxNotifyEvent {
public:
    // Default construction gives TRANSLATE_MODE, the enumerator with value 0.
    explicit TransformModeChangeEvent(QEL::Widgets::teTransformMode mode = QEL::Widgets::TRANSLATE_MODE,
                                      wxEventType type = wxEVT_NULL, int id = 0);
    TransformModeChangeEvent(const TransformModeChangeEvent& other);
    wxEvent* Clone() const override { return new TransformModeChangeEvent(*this); }
    QEL::Widgets::teTransformMode GetTransformMode() const { return mode_; }

private:
    QEL::Widgets::teTransformMode mode_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(TransformModeChangeEvent);
};

class NimbraCompilerOutputGotoNimbraLineEvent : public wxNotifyEvent {
public:
    // line: source line counted from 1
    explicit NimbraCompilerOutputGotoNimbraLineEvent(int line = 0, wxEventType type = wxEVT_NULL, int id = 0);
    NimbraCompilerOutputGotoNimbraLineEvent(const NimbraCompilerOutputGotoNimbraLineEvent& other);
    wxEvent* Clone() const override { return new NimbraCompilerOutputGotoNimbraLineEvent(*this); }
    int GetLine() const { return line_; }

private:
    // The default of 0 lies outside the 1-based numbering, so it names no real line.
    int line_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(NimbraCompilerOutputGotoNimbraLineEvent);
};

// Both payload values are plain ints, so the compiler will not notice if they are swapped: line
// comes first, position second.
class NimbraCompilerOutputTextCtrlDblClickEvent : public wxNotifyEvent {
public:
    NimbraCompilerOutputTextCtrlDblClickEvent(int line = 0, int position = 0, wxEventType type = wxEVT_NULL,
                                              int id = 0);
    NimbraCompilerOutputTextCtrlDblClickEvent(const NimbraCompilerOutputTextCtrlDblClickEvent& other);
    wxEvent* Clone() const override { return new NimbraCompilerOutputTextCtrlDblClickEvent(*this); }
    int GetLine() const { return line_; }
    int GetPosition() const { return position_; }

private:
    int line_;
    int position_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(NimbraCompilerOutputTextCtrlDblClickEvent);
};

class QELWidgetsErrorEvent : public wxNotifyEvent {
public:
    explicit QELWidgetsErrorEvent(const std::string& message = std::string(), wxEventType type = wxEVT_NULL,
                                  int id = 0);
    QELWidgetsErrorEvent(const QELWidgetsErrorEvent& other);
    wxEvent* Clone() const override { return new QELWidgetsErrorEvent(*this); }
    std::string GetMessage() const { return message_; }

private:
    // Held by value, so a clone has its own text and GetMessage hands out a further copy.
    std::string message_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(QELWidgetsErrorEvent);
};

class FloatSliderChangeEvent : public wxNotifyEvent {
public:
    explicit FloatSliderChangeEvent(wxEventType type = wxEVT_NULL, int id = 0);
    FloatSliderChangeEvent(const FloatSliderChangeEvent& other);
    wxEvent* Clone() const override { return new FloatSliderChangeEvent(*this); }

private:
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(FloatSliderChangeEvent);
};

// Builds an event on the stack with the sender's id and the sender as event
// object and processes it through the sender's own handler.
template <class E, class... Payload>
bool SendWidgetEvent(wxWindow* sender, const wxEventTypeTag<E>& type, Payload&&... payload) {
    // The payload goes first and type and id are appended, so sending wxEVT_NIMBRA_COMPILE with
    // false builds NimbraCompileEvent(false, type, id). With no payload the call matches the
    // constructors that take just type and id.
    E event(std::forward<Payload>(payload)..., type, sender->GetId());
    // Has to come before processing, since handlers use the event object to tell which widget sent
    // it.
    event.SetEventObject(sender);
    // Going through GetEventHandler lets handlers pushed onto the window see the event first. The
    // result says whether a handler took the event, not whether one vetoed it.
    return sender->GetEventHandler()->ProcessEvent(event);
}
