// Node parameters made from kernel parameter types and annotations: the kernel
// nodes and the graph facade create one per kernel parameter.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"
#include "tansic/Info.h"

namespace QEL {
namespace Dravel {
class ParameterBase;
}

class NimbraParameter {
public:
    // Value types of the node parameters, by kernel type.
    typedef bool TypeBOOL;
    typedef int TypeINT;
    typedef float TypeFLOAT;
    typedef QEL::bool2 TypeBOOL2;
    typedef QEL::bool3 TypeBOOL3;
    typedef QEL::bool4 TypeBOOL4;
    typedef QEL::int2 TypeINT2;
    typedef QEL::int3 TypeINT3;
    typedef QEL::int4 TypeINT4;
    typedef QEL::float2 TypeFLOAT2;
    typedef QEL::float3 TypeFLOAT3;
    typedef QEL::float4 TypeFLOAT4;
    typedef QEL::float2x2 TypeFLOAT2X2;
    typedef QEL::float3x3 TypeFLOAT3X3;
    typedef QEL::float4x4 TypeFLOAT4X4;

    // Prepares the tables used below; cheap to call more than once.
    static void initialize();

    // A parameter of the given type whose value and default come from the
    // value text ("1.0, 0.5"; the form is in tansic/ValueText.h); an empty
    // text gives zero (false). Empty handle when the text does not fit the
    // type or the type has no node parameter.
    static boost::shared_ptr<Dravel::ParameterBase> constructParameter(const std::string& name,
                                                                       const Tansic::Type& type,
                                                                       const std::string& defaultText);

    // A parameter from the kernel's annotations: "defaultValue" (zero when
    // absent), "description", and for int, float and float2..4 with both
    // "minValue" and "maxValue" an IntervalParameter with that range. Empty
    // handle when an annotation has the wrong type or the type has no node
    // parameter.
    static boost::shared_ptr<Dravel::ParameterBase> constructIntervalParameter(
        const std::string& name, const Tansic::Type& type, const Tansic::ParserMetadataList& metadata);
};

} // namespace QEL
