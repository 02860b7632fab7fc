// Base panel of every parameter editor, the change an editor gives (by what
// it changes) and the event it travels up in, the range classes that decide
// the limits of the numeric controls, and the change announcement every
// editor sends after its parameter was written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>
#include <wx/event.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Vectors.h"

// A change the user gave to one parameter, by what it changes rather than the
// control that gave it: the node and the parameter it is for (by name, and
// the parameter's value type) and what it does to the value. A host that
// keeps it for later can so apply it to the node shown then, whose editors
// may have been built anew meanwhile.
struct ParameterChange {
    std::string node; // the name of the node shown when it was given
    std::string parameter;
    // Changes the value of a parameter of the type it was given for (one
    // component of a vector, or the whole value); false for another type.
    // What it writes into a component is held within the limits that
    // component's control has on that parameter (ParameterRange), so a
    // change kept for a node built anew fits the control shown for it.
    std::function<bool(QEL::Dravel::ParameterBase&)> write;
    // True for a parameter of the type it was given for.
    std::function<bool(const QEL::Dravel::ParameterBase&)> fits;
    // The editor that gave it, while it stands: its controls show the change.
    wxWeakRef<wxWindow> givenBy;
    // Where the parameter stood among the node's, and the names the node's
    // parameters had then (filled in by the host that keeps it): a change
    // that finds no parameter of its name can so tell a rename.
    std::size_t index = 0;
    std::shared_ptr<const std::vector<std::string>> names;
};

class ParameterGivenEvent;
wxDECLARE_EVENT(wxEVT_PARAMETER_GIVEN, ParameterGivenEvent);

// A change on its way up from the editor that gave it, before it is
// written: it rises through the parent windows as the announcement does. A
// host of the editors that keeps the change for later vetoes the event; when
// no one does, the editor writes the change at once and announces it.
class ParameterGivenEvent : public wxNotifyEvent {
public:
    explicit ParameterGivenEvent(const ParameterChange& change = ParameterChange(), wxEventType type = wxEVT_NULL,
                                 int id = 0);
    ParameterGivenEvent(const ParameterGivenEvent& other);
    wxEvent* Clone() const override { return new ParameterGivenEvent(*this); }
    const ParameterChange& GetChange() const { return change_; }

private:
    ParameterChange change_;
    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(ParameterGivenEvent);
};

class ParameterEditorBase : public wxPanel {
public:
    explicit ParameterEditorBase(wxWindow* parent);
    ~ParameterEditorBase() override;

protected:
    // ParameterChangeEvent with this editor's id, processed at once.
    void AnnounceChange();
    // A change the user gave through the controls to `parameter`, the
    // editor's own: sent up as a ParameterGivenEvent, for a host to keep;
    // otherwise it is written now and announced.
    void Give(QEL::Dravel::ParameterBase& parameter, ParameterChange change);
};

// The limits a numeric control starts from when its parameter has no range:
// 0 to 100 for ints, 0 to 1 for floats, per component.
template <class T>
struct RangeDefaults;
template <>
struct RangeDefaults<int> {
    static int minimum() { return 0; }
    static int maximum() { return 100; }
};
template <>
struct RangeDefaults<float> {
    static float minimum() { return 0.0f; }
    static float maximum() { return 1.0f; }
};
template <template <class> class V, class E>
struct RangeDefaults<V<E>> {
    static V<E> minimum() { return V<E>(RangeDefaults<E>::minimum()); }
    static V<E> maximum() { return V<E>(RangeDefaults<E>::maximum()); }
};

// The limits of a numeric control: the parameter's own when it is an
// interval parameter of T (taken as they are), else the defaults.
template <class T>
class ParameterRange {
public:
    explicit ParameterRange(QEL::Dravel::ParameterBase* parameter)
        : ParameterRange(RangeDefaults<T>::minimum(), RangeDefaults<T>::maximum(), parameter) {}
    ParameterRange(const T& defaultMinimum, const T& defaultMaximum, QEL::Dravel::ParameterBase* parameter)
        : minimum(defaultMinimum), maximum(defaultMaximum) {
        if (auto* interval = dynamic_cast<QEL::Dravel::IntervalParameter<T>*>(parameter)) {
            minimum = interval->minimum();
            maximum = interval->maximum();
        }
    }
    virtual ~ParameterRange() = default;

    T minimum;
    T maximum;
};

typedef ParameterRange<int> IntRange;
typedef ParameterRange<QEL::int2> Integer2Range;
typedef ParameterRange<QEL::int3> Integer3Range;
typedef ParameterRange<QEL::int4> Integer4Range;
typedef ParameterRange<QEL::float2> Float2Range;
typedef ParameterRange<QEL::float3> Float3Range;
typedef ParameterRange<QEL::float4> Float4Range;

namespace parameter_change_detail {

template <class E>
constexpr bool kRangedComponent = std::is_same_v<E, int> || std::is_same_v<E, float>;

template <class E>
E clampToControl(E value, E minimum, E maximum) {
    // the controls take the bounds in order, whichever way a kernel gave them
    return std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
}

// The components a change wrote, clamped as their controls clamp them; the
// others keep what the parameter held (a value out of the limits that the
// user did not touch stays as the editors leave it).
template <class T>
void clampWritten(T& value, const T& before, QEL::Dravel::ParameterBase& parameter) {
    if constexpr (kRangedComponent<T>) {
        if (value != before) {
            const ParameterRange<T> range(&parameter);
            value = clampToControl(value, range.minimum, range.maximum);
        }
    } else if constexpr (QEL::IsVector<T>::value) {
        if constexpr (kRangedComponent<typename T::value_type>) {
            const ParameterRange<T> range(&parameter);
            for (unsigned i = 0; i < T::size(); ++i)
                if (value[i] != before[i])
                    value[i] = clampToControl(value[i], range.minimum[i], range.maximum[i]);
        }
    }
}

} // namespace parameter_change_detail

// A change of a parameter of the value type T: `edit` changes a copy of the
// value as it stands when the change is written.
template <class T, class Edit>
ParameterChange MakeParameterChange(const QEL::Dravel::Parameter<T>& parameter, Edit edit) {
    ParameterChange change;
    change.parameter = parameter.name();
    change.write = [edit](QEL::Dravel::ParameterBase& target) {
        auto* typed = dynamic_cast<QEL::Dravel::Parameter<T>*>(&target);
        if (!typed)
            return false;
        const T before = typed->value();
        T value = before;
        edit(value);
        parameter_change_detail::clampWritten(value, before, target);
        typed->setValue(value);
        return true;
    };
    change.fits = [](const QEL::Dravel::ParameterBase& target) {
        return dynamic_cast<const QEL::Dravel::Parameter<T>*>(&target) != nullptr;
    };
    return change;
}
