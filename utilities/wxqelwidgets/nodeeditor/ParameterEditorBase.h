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

template <class T>
class ParameterRange {
public:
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

class IntRange : public ParameterRange<int> {
public:
    explicit IntRange(QEL::Dravel::ParameterBase* p)
        : ParameterRange<int>(0, 100, p) {}
};
class Integer2Range : public ParameterRange<QEL::int2> {
public:
    explicit Integer2Range(QEL::Dravel::ParameterBase* p)
        : ParameterRange<QEL::int2>(QEL::int2(0, 0), QEL::int2(100, 100), p) {}
};
class Integer3Range : public ParameterRange<QEL::int3> {
public:
    explicit Integer3Range(QEL::Dravel::ParameterBase* p)
        : ParameterRange<QEL::int3>(QEL::int3(0, 0, 0), QEL::int3(100, 100, 100), p) {}
};
class Integer4Range : public ParameterRange<QEL::int4> {
public:
    explicit Integer4Range(QEL::Dravel::ParameterBase* p)
        : ParameterRange<QEL::int4>(QEL::int4(0, 0, 0, 0), QEL::int4(100, 100, 100, 100), p) {}
};
class Float2Range : public ParameterRange<QEL::float2> {
public:
    explicit Float2Range(QEL::Dravel::ParameterBase* p)
        : ParameterRange<QEL::float2>(QEL::float2(0, 0), QEL::float2(1, 1), p) {}
};
class Float3Range : public ParameterRange<QEL::float3> {
public:
    explicit Float3Range(QEL::Dravel::ParameterBase* p)
        : ParameterRange<QEL::float3>(QEL::float3(0, 0, 0), QEL::float3(1, 1, 1), p) {}
};
class Float4Range : public ParameterRange<QEL::float4> {
public:
    explicit Float4Range(QEL::Dravel::ParameterBase* p)
        : ParameterRange<QEL::float4>(QEL::float4(0, 0, 0, 0), QEL::float4(1, 1, 1, 1), p) {}
};
