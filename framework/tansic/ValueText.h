// The one form of value texts: the values of graph documents' metadata and
// the default texts of node parameters. A value text is its components
// separated by commas, blanks around each ignored, exactly as many as the
// type has: floats written with a point or an exponent and finite ("1.0",
// "-2.5e3"), ints in decimal and in range, bools "true" or "false".
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tansic/Info.h"
#include "tansic/ValueTypes.h"

namespace QEL {
namespace Tansic {

// How a decimal text reads as a float, the way the kernel's float literals
// are read: rounded once, straight to float (through a double, a text just
// off a float's halfway point can round twice to the wrong neighbour).
enum class FloatLiteral {
    Read,
    NoNumber, // not a decimal number
    OutOfRange, // beyond double's range
    OutOfRangeForFloat // rounds to infinity as a float
};
FloatLiteral readFloatLiteral(std::string_view text, float& value);

// The text without the blanks (space, tab, CR, LF) at either end.
std::string trimBlanks(const std::string& s);

// The components of a text of `count` scalars of `element` (BOOL, INT or
// FLOAT); false when the text does not have the form above. A float's
// double holds the float itself (read by readFloatLiteral).
bool readValueComponents(const std::string& text, Type::BasicType element, int count, std::vector<double>& out);

// Whether the text is a value of the type (a basic type 0 to 14, no array).
bool valueTextFits(const std::string& text, const Type& type);

// What a value text of the type looks like, for messages:
// "3 comma-separated float values such as 1.0".
std::string valueTextHint(const Type& type);

// Reads the text as a value of T; false (value untouched) when it does not fit.
template <class T>
bool readValueText(const std::string& text, T& value) {
    typedef typename ValueLayout<T>::Element E;
    const Type::BasicType element = std::is_same_v<E, bool> ? Type::BOOL : std::is_same_v<E, int> ? Type::INT
                                                                                                  : Type::FLOAT;
    std::vector<double> components;
    if (!readValueComponents(text, element, ValueLayout<T>::components, components))
        return false;
    forEachComponent(value, [&](int k, auto& c) {
        if constexpr (std::is_same_v<E, bool>)
            c = components[k] != 0.0;
        else
            c = static_cast<E>(components[k]);
    });
    return true;
}

} // namespace Tansic
} // namespace QEL
