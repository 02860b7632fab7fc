// Base panel of every parameter editor, the range classes that decide the
// limits of the numeric controls, and the change announcement every editor
// sends after it wrote its parameter.
#pragma once

#include <wx/panel.h>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Vectors.h"

class ParameterEditorBase : public wxPanel {
public:
    explicit ParameterEditorBase(wxWindow* parent);
    ~ParameterEditorBase() override;

protected:
    // ParameterChangeEvent with this editor's id, processed at once.
    void AnnounceChange();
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
