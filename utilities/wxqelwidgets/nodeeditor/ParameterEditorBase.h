// Base panel of every parameter editor, the change an editor gives (by what
// it changes), the range classes that decide the limits of the numeric
// controls, and the change announcement every editor sends after its
// parameter was written.
#pragma once

#include <functional>
#include <string>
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
    std::function<bool(QEL::Dravel::ParameterBase&)> write;
    // The editor that gave it, while it stands: its controls show the change.
    wxWeakRef<wxWindow> givenBy;
};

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
        T value = typed->value();
        edit(value);
        typed->setValue(value);
        return true;
    };
    return change;
}

class ParameterEditorBase : public wxPanel {
public:
    explicit ParameterEditorBase(wxWindow* parent);
    ~ParameterEditorBase() override;

protected:
    // ParameterChangeEvent with this editor's id, processed at once.
    void AnnounceChange();
    // A change the user gave through the controls to `parameter`, the
    // editor's own: the parameter panel's host may keep it for later (see
    // NodeEditor::SetChangeKeeper); otherwise it is written now and announced.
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
