#include "tansic/NimbraParameter.h"

#include <type_traits>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "tansic/Builtins.h"
#include "tansic/Kernel.h"
#include "tansic/ValueText.h"
#include "tansic/ValueTypes.h"

namespace QEL {

namespace {

using Dravel::Parameter;
using Dravel::ParameterBase;
typedef boost::shared_ptr<ParameterBase> ParameterPtr;

// The value types whose node parameters carry a range.
template <class T>
constexpr bool kHasInterval = std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, float2> ||
                              std::is_same_v<T, float3> || std::is_same_v<T, float4>;

template <class T>
const T& valueOf(const ParameterPtr& p) {
    return boost::dynamic_pointer_cast<Parameter<T>>(p)->value();
}

// The node parameter of a kernel parameter of `type`: an array gives a list
// with every element `value`; a range needs both bounds.
template <class T>
ParameterPtr create(const std::string& name, const Tansic::Type& type, const T& value, const ParameterPtr& minP,
                    const ParameterPtr& maxP, const std::string& description) {
    if (type.isArray()) {
        std::vector<T> list(static_cast<std::size_t>(type.arraySize()), value);
        return Parameter<std::vector<T>>::create(list, name, description);
    }
    if constexpr (kHasInterval<T>) {
        if (minP && maxP)
            return Dravel::IntervalParameter<T>::create(value, valueOf<T>(minP), valueOf<T>(maxP), name, description);
    }
    return Parameter<T>::create(value, name, description);
}

template <class T>
ParameterPtr createFromMetadata(const std::string& name, const Tansic::Type& type, const Tansic::ParserMetadataList& md) {
    ParameterPtr def, minP, maxP;
    std::string description;
    for (const Tansic::ParserMetadataEntry& e : md) {
        ParameterPtr p = e.parameter();
        if (!p)
            continue;
        const std::string key = p->name();
        if (key == "defaultValue" || key == "minValue" || key == "maxValue") {
            if (!boost::dynamic_pointer_cast<Parameter<T>>(p))
                return ParameterPtr();
            (key == "defaultValue" ? def : key == "minValue" ? minP
                                                             : maxP) = p;
        } else if (key == "description") {
            if (auto s = boost::dynamic_pointer_cast<Parameter<std::string>>(p))
                description = s->value();
        }
    }
    return create<T>(name, type, def ? valueOf<T>(def) : T{}, minP, maxP, description);
}

} // namespace

void NimbraParameter::initialize() {
    Tansic::builtinTable();
}

boost::shared_ptr<Dravel::ParameterBase> NimbraParameter::constructParameter(const std::string& name,
                                                                             const Tansic::Type& type,
                                                                             const std::string& defaultText) {
    ParameterPtr result;
    Tansic::visitValueType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        T value{};
        if (Tansic::trimBlanks(defaultText).empty() || Tansic::readValueText(defaultText, value))
            result = create<T>(name, type, value, ParameterPtr(), ParameterPtr(), "");
    });
    return result;
}

boost::shared_ptr<Dravel::ParameterBase> NimbraParameter::constructIntervalParameter(
    const std::string& name, const Tansic::Type& type, const Tansic::ParserMetadataList& metadata) {
    ParameterPtr result;
    Tansic::visitValueType(type.basicType(), [&](auto tag) {
        result = createFromMetadata<typename decltype(tag)::type>(name, type, metadata);
    });
    return result;
}

namespace Tansic {

ParserMetadataEntry makeMetadataEntry(const MetadataValue& m) {
    if (m.isString || !m.constant)
        return ParserMetadataEntry(Dravel::Parameter<std::string>::create(m.text, m.key));
    const TIntermConstantUnion& k = *m.constant;
    TType t = k.type();
    t.clearArrayness();
    ParameterPtr result;
    visitValueType(parameterType(t).basicType(), [&](auto tag) {
        typename decltype(tag)::type value{};
        forEachComponent(value, [&](int i, auto& c) {
            if (i >= k.type().getObjectSize())
                return;
            const constUnion& v = k.value(i);
            typedef std::remove_reference_t<decltype(c)> E;
            if constexpr (std::is_same_v<E, float>)
                c = v.getType() == EbtFloat ? v.getFConst() : static_cast<float>(v.getIConst());
            else if constexpr (std::is_same_v<E, int>)
                c = v.getType() == EbtInt ? v.getIConst() : 0;
            else
                c = v.getType() == EbtBool ? v.getBConst() : false;
        });
        result = Dravel::Parameter<decltype(value)>::create(value, m.key);
    });
    return ParserMetadataEntry(result);
}

} // namespace Tansic
} // namespace QEL
