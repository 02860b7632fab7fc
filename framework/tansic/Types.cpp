/*
 * Renders a TType as text and computes the size of structures. The readable forms give a basic
 * type, a qualifier or a whole source-like name, while the mangled form is a compact key that
 * getMangledName() in the header finishes and caches. Mangling and sizing both walk the member
 * list and recurse into nested structures, so each member's type pointer must be set.
 */
#include "tansic/Types.h"

#include <string>

namespace QEL {
namespace Tansic {

const char* TType::getBasicString() const {
    return getBasicString(getBasicType());
}

const char* TType::getQualifierString() const {
    switch (getQualifier()) {
    case EvqTemporary:
        return "temporary";
    case EvqConst:
        return "const";
    case EvqInput:
        return "input";
    case EvqOutput:
        return "output";
    case EvqParameter:
        return "parameter";
    case EvqDependent:
        return "dependent";
    case EvqIn:
        return "in";
    case EvqOut:
        return "out";
    case EvqInOut:
        return "inout";
    case EvqGlobal:
        return "global";
    default:
        return "unknown qualifier";
    }
}

std::string TType::getCompleteString() const {
    std::string s;
    const int n = getNominalSize();
    // Images carry a float basic type, so this test has to come first, or image4 would be spelled
    // float4.
    if (isSampler()) {
        s = "image" + std::to_string(n);
    } else if (getBasicType() == EbtStruct && hasTypeName()) {
        s = getTypeName();
    } else {
        s = getBasicString();
        if (isMatrix())
            s += std::to_string(n) + "x" + std::to_string(n);
        else if (n > 1)
            s += std::to_string(n);
    }
    if (isArray())
        s += "[" + std::to_string(getArraySize()) + "]";
    return s;
}

// Appends codes in a fixed order: basic type, matrix mark, size, array bound. A float3 gives f3, a
// float4x4 gives fm4 and a float[3] gives f1[3].
void TType::buildMangledName(std::string& s) {
    if (isSampler()) {
        s += 'I';
    } else {
        switch (getBasicType()) {
        case EbtFloat:
            s += 'f';
            break;
        case EbtInt:
            s += 'i';
            break;
        case EbtBool:
            s += 'b';
            break;
        case EbtRegion:
            s += 'r';
            break;
        case EbtImageRef:
            s += 'R';
            break;
        case EbtStruct:
            s += "struct-";
            if (hasTypeName())
                s += getTypeName();
            // Members are appended without a separator, since getMangledName() adds the semicolon
            // only at the outermost level.
            if (getStruct())
                for (std::size_t i = 0; i < getStruct()->size(); ++i)
                    (*getStruct())[i].type->buildMangledName(s);
            break;
        default:
            s += 'v';
            break;
        }
    }
    if (isMatrix())
        s += 'm';
    s += static_cast<char>('0' + (getNominalSize() & 0x3f));
    if (isArray())
        s += "[" + std::to_string(getArraySize()) + "]";
}

int TType::getStructSize() const {
    if (!getStruct())
        return 0;
    // Zero means not computed yet; a structure whose members add up to zero is summed again on
    // each call.
    if (structureSize_ == 0) {
        int size = 0;
        for (std::size_t i = 0; i < getStruct()->size(); ++i)
            size += (*getStruct())[i].type->getObjectSize();
        structureSize_ = size;
    }
    return structureSize_;
}

} // namespace Tansic
} // namespace QEL
