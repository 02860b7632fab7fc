/*
 * Keeps a node parameter's current value beside the default it was built with, and serves the
 * untyped ParameterBase interface from them. Resetting, taking over another parameter's value and
 * cloning all pass through the virtual setValue(), so one place decides when the change marks
 * rise. The interval variant adds two bounds that travel along when it is cloned or set from
 * another interval parameter.
 */
#pragma once
// Typed node parameters. Compiled into every library that instantiates them.
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "qel_core/Exceptions.h"
#include "dravel/parameters/ParameterBase.h"
#include "dravel/connectors/Inputs.h"

namespace QEL::Dravel {

namespace detail {

template <class T>
void writeValue(std::ostream& os, const T& v) {
    // The branches must be `if constexpr`: a scoped enum has no operator<<, so `os << v` would not
    // compile for it even if never reached.
    if constexpr (std::is_enum_v<T>) {
        os << static_cast<long long>(v);
    } else if constexpr (std::is_pointer_v<T>) {
        // The cast makes a char pointer print as an address; streamed directly it would be read as
        // a C string.
        os << static_cast<const void*>(v);
    } else {
        os << v;
    }
}

// Chosen over the general template because it is more specialised. Elements go back through
// writeValue, so vectors of enums work too. Each one is followed by a space: {1, 2} gives "1 2 ",
// and an empty vector writes nothing.
template <class E>
void writeValue(std::ostream& os, const std::vector<E>& list) {
    for (const E& e : list) {
        writeValue(os, e);
        os << ' ';
    }
}

} // namespace detail

// T must be copyable, comparable with != and, unless it is an enum, a pointer or a vector,
// streamable.
template <class T>
class Parameter : public ParameterBase {
public:
    typedef T value_type;

    Parameter(const T& value, const std::string& name)
        : ParameterBase(name, ""), value_(value), defaultValue_(value) {}
    Parameter(const T& value, const std::string& name, const std::string& description)
        : ParameterBase(name, description), value_(value), defaultValue_(value) {}

    static boost::shared_ptr<Parameter<T>> create(const T& value, const std::string& name) {
        return boost::shared_ptr<Parameter<T>>(new Parameter<T>(value, name));
    }
    static boost::shared_ptr<Parameter<T>> create(const T& value, const std::string& name,
                                                  const std::string& description) {
        return boost::shared_ptr<Parameter<T>>(new Parameter<T>(value, name, description));
    }

    const T& value() const { return value_; }
    const T& defaultValue() const { return defaultValue_; }

    boost::shared_ptr<ParameterBase> clone() const override { return cloneParameter(); }

    const std::type_info& datatype() const override { return typeid(T); }

    InputConnector* createProxyConnector(Node* node) override {
        return new ParameterInput<T>(name(), node, this);
    }

    void write(std::ostream& os) const override {
        os << name() << ' ' << description() << ' ';
        detail::writeValue(os, value_);
    }

    // Types must match exactly, with no conversion: a Parameter<int> cannot feed a
    // Parameter<float>. An IntervalParameter<T> is accepted, being a Parameter<T>. Name,
    // description and default stay as they are.
    void setValueFromParameter(boost::shared_ptr<const ParameterBase> p) override {
        boost::shared_ptr<const Parameter<T>> typed = boost::dynamic_pointer_cast<const Parameter<T>>(p);
        // A null p ends up here as well, since casting it gives null.
        if (!typed) QEL_THROW_INTERNAL("p1");
        setValue(typed->value());
    }

    void resetToDefaultValue() override { setValue(defaultValue_); }

    virtual boost::shared_ptr<Parameter<T>> cloneParameter() const {
        // Built from the default and then set, so the clone keeps both. With default 1 and value 5
        // it starts at 1, becomes 5, and a reset returns it to 1. The source's change marks are
        // not copied: the clone is marked changed if its value differs from the default.
        boost::shared_ptr<Parameter<T>> p = create(defaultValue_, name(), description());
        p->setValue(value_);
        return p;
    }

    // Raises both change marks only when the value really changes (a float NaN
    // always does; +0 and -0 are equal).
    virtual void setValue(const T& v) {
        // For a pointer T this compares addresses, so changing the object pointed at raises no
        // mark.
        if (v != value_) {
            value_ = v;
            markChanged();
        }
    }

private:
    T value_;
    // Being const, it also rules out assigning one parameter to another; use
    // setValueFromParameter() for that.
    const T defaultValue_;
};

// A parameter with an advisory range: stored, copied and cloned, never enforced.
template <class T>
class IntervalParameter : public Parameter<T> {
public:
    IntervalParameter(const T& value, const T& minimum, const T& maximum, const std::string& name)
        : Parameter<T>(value, name), minimum_(minimum), maximum_(maximum) {}
    IntervalParameter(const T& value, const T& minimum, const T& maximum, const std::string& name,
                      const std::string& description)
        : Parameter<T>(value, name, description), minimum_(minimum), maximum_(maximum) {}

    // Hides the base class's create() overloads, so a range must be given here.
    static boost::shared_ptr<IntervalParameter<T>> create(const T& value, const T& minimum, const T& maximum,
                                                          const std::string& name) {
        return boost::shared_ptr<IntervalParameter<T>>(new IntervalParameter<T>(value, minimum, maximum, name));
    }
    static boost::shared_ptr<IntervalParameter<T>> create(const T& value, const T& minimum, const T& maximum,
                                                          const std::string& name, const std::string& description) {
        return boost::shared_ptr<IntervalParameter<T>>(
            new IntervalParameter<T>(value, minimum, maximum, name, description));
    }

    const T& minimum() const { return minimum_; }
    const T& maximum() const { return maximum_; }

    // Does not use cloneParameter(), which builds a plain Parameter<T> and would lose the range.
    boost::shared_ptr<ParameterBase> clone() const override {
        boost::shared_ptr<IntervalParameter<T>> p =
            create(this->defaultValue(), minimum_, maximum_, this->name(), this->description());
        p->setValue(this->value());
        return p;
    }

    void setValueFromParameter(boost::shared_ptr<const ParameterBase> p) override {
        // Runs first, so a source of the wrong type is rejected before the range is touched.
        Parameter<T>::setValueFromParameter(p);
        // A plain Parameter<T> hands over its value alone and this range stays. The change marks
        // follow the value, not the range.
        if (auto ranged = boost::dynamic_pointer_cast<const IntervalParameter<T>>(p)) {
            minimum_ = ranged->minimum_;
            maximum_ = ranged->maximum_;
        }
    }

private:
    T minimum_;
    T maximum_;
};

} // namespace QEL::Dravel
