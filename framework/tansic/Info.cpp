/*
 * Filters, counts and prints diagnostics, and spells kernel types. The list functions return new
 * lists or counts and leave their input as it was. Type's element count and name come from
 * ValueLayout through visitValueType, with images and regions handled beside it because they have
 * no such layout.
 */
#include "tansic/Info.h"

#include <ostream>
#include <string>
#include <type_traits>

#include "tansic/ValueTypes.h"

namespace QEL {
namespace Tansic {

std::set<int> inputStringIds(const ErrorWarningInfoList& list) {
    std::set<int> ids;
    for (const ErrorWarningInfo& e : list)
        ids.insert(e.sourceId_);
    return ids;
}

// Matches keep their order from the input list, and an unknown source id gives an empty list.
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

// The number is an offset, not a new line: 3 adjusted by 10 gives 13.
ErrorWarningInfo adjustLineNumber(const ErrorWarningInfo& info, int lineNumber) {
    ErrorWarningInfo copy(info);
    copy.line_ += lineNumber;
    return copy;
}

std::ostream& operator<<(std::ostream& os, const ErrorWarningInfoList& list) {
    for (const ErrorWarningInfo& e : list) {
        os << "line " << e.line_;
        // Source 0 is left unnamed, so only other sources show their id.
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

namespace {

// A value type as the kernel language spells it: its element, then its
// size ("float3") or, for a matrix, its sides ("float3x3").
template <class T>
std::string spelling() {
    typedef ValueLayout<T> Layout;
    typedef typename Layout::Element E;
    std::string s = std::is_same_v<E, bool> ? "bool" : std::is_same_v<E, int> ? "int" : "float";
    // Matrices must be tested first: a float3x3 has nine components and would otherwise come out
    // as "float9".
    if constexpr (Layout::matrix)
        s += std::to_string(T::size()) + "x" + std::to_string(T::size());
    else if constexpr (Layout::components > 1)
        s += std::to_string(Layout::components);
    return s;
}

} // namespace

int Type::nElements() const {
    int n = 0;
    if (visitValueType(basicType_, [&](auto tag) { n = ValueLayout<typename decltype(tag)::type>::components; }))
        return n;
    // Array size plays no part here, so float3[4] still counts 3.
    return basicType_ == REGION ? 4 : 0; // a region's four bounds; an image holds no scalars
}

std::string Type::name() const {
    std::string s = basicType_ == REGION ? "region" : "unknown type";
    // Relies on the four image codes being consecutive: IMAGE3 is 17, and 1 + 17 - 15 gives
    // "image3".
    if (basicType_ >= IMAGE1 && basicType_ <= IMAGE4)
        s = "image" + std::to_string(1 + basicType_ - IMAGE1);
    // Replaces the fallback text only when the code is a value type; images and regions keep the
    // name set above.
    visitValueType(basicType_, [&](auto tag) { s = spelling<typename decltype(tag)::type>(); });
    if (arraySize_ > 0)
        s += "[" + std::to_string(arraySize_) + "]";
    return s;
}

} // namespace Tansic
} // namespace QEL
