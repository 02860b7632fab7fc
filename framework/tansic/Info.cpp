#include "tansic/Info.h"

#include <ostream>

namespace QEL {
namespace Tansic {

std::set<int> inputStringIds(const ErrorWarningInfoList& list) {
    std::set<int> ids;
    for (const ErrorWarningInfo& e : list)
        ids.insert(e.sourceId_);
    return ids;
}

ErrorWarningInfoList errorsAndWarnings(const ErrorWarningInfoList& list, int sourceId) {
    ErrorWarningInfoList out;
    for (const ErrorWarningInfo& e : list)
        if (e.sourceId_ == sourceId)
            out.push_back(e);
    return out;
}

int nErrors(const ErrorWarningInfoList& list) {
    int n = 0;
    for (const ErrorWarningInfo& e : list)
        if (e.type_ == INFO_ERROR)
            ++n;
    return n;
}

ErrorWarningInfo adjustLineNumber(const ErrorWarningInfo& info, int lineNumber) {
    ErrorWarningInfo copy(info);
    copy.line_ += lineNumber;
    return copy;
}

std::ostream& operator<<(std::ostream& os, const ErrorWarningInfoList& list) {
    for (const ErrorWarningInfo& e : list) {
        os << "line " << e.line_;
        if (e.sourceId_ != 0)
            os << " (source " << e.sourceId_ << ")";
        os << ": " << (e.type_ == INFO_ERROR ? "error" : e.type_ == INFO_WARNING ? "warning"
                                                                                 : "note")
           << ": "
           << e.text_ << "\n";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const LocationInfo& l) {
    if (l.isImage())
        return os << l.image();
    return os << l.node() << "." << l.selection();
}

std::ostream& operator<<(std::ostream& os, const std::vector<ParameterNameType>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i)
            os << ", ";
        os << list[i].type().name() << " " << list[i].name();
    }
    return os;
}

int Type::nElements() const {
    switch (basicType_) {
    case BOOL:
    case INT:
    case FLOAT:
        return 1;
    case BOOL2:
    case INT2:
    case FLOAT2:
        return 2;
    case BOOL3:
    case INT3:
    case FLOAT3:
        return 3;
    case BOOL4:
    case INT4:
    case FLOAT4:
        return 4;
    case FLOAT2X2:
        return 4;
    case FLOAT3X3:
        return 9;
    case FLOAT4X4:
        return 16;
    case REGION:
        return 4;
    default:
        return 0;
    }
}

std::string Type::name() const {
    static const char* const names[] = {"bool", "int", "float", "bool2", "bool3", "bool4", "int2",
                                        "int3", "int4", "float2", "float3", "float4", "float2x2",
                                        "float3x3", "float4x4", "image1", "image2", "image3",
                                        "image4", "region"};
    std::string s = (basicType_ >= 0 && basicType_ <= REGION) ? names[basicType_] : "unknown type";
    if (arraySize_ > 0)
        s += "[" + std::to_string(arraySize_) + "]";
    return s;
}

} // namespace Tansic
} // namespace QEL
