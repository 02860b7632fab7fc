/*
 * Turns value text into typed node parameters and maps parameters back to kernel type codes. Text
 * is split into tokens, the tokens are converted to floats, ints or bools, and a search over the
 * list of value types finds the one whose family and scalar count fit the values. A type passed by
 * the caller selects only the family, except for default parameters, where it also sets how many
 * zeros are made. Sizes that fit no type throw, but matrices give an empty pointer, which callers
 * must check. Number reading does not depend on the process's locale.
 */
#include "utilities/tansic_utils/ParameterCreate.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "dravel/parameters/Parameter.h"
#include "qel_core/DecimalText.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Regions.h"
#include "tansic/ValueTypes.h"

namespace QEL::TansicUtils {

namespace {

typedef Tansic::Type::BasicType Code;

// A scalar and the vectors of its kind share one family; the width is kept apart, in
// Shape::components.
enum class Family { Int,
                    Float,
                    Matrix,
                    Bool,
                    None };

// The family and scalar count of a value type code, from the one list of
// value types; None for images, regions and unknown codes.
struct Shape {
    Family family = Family::None;
    std::size_t components = 0;
};

// The visitor calls the lambda with a tag carrying the C++ type of the code. For a code outside
// the list the defaults of Shape remain.
Shape shapeOf(Code code) {
    Shape shape;
    Tansic::visitValueType(code, [&](auto tag) {
        typedef typename decltype(tag)::type T;
        typedef Tansic::ValueLayout<T> Layout;
        typedef typename Layout::Element E;
        shape.components = std::size_t(Layout::components);
        // Matrices are tested first: their elements would otherwise put them in the float family.
        if constexpr (Layout::matrix)
            shape.family = Family::Matrix;
        else if constexpr (std::is_same_v<E, bool>)
            shape.family = Family::Bool;
        else if constexpr (std::is_same_v<E, int>)
            shape.family = Family::Int;
        else
            shape.family = Family::Float;
    });
    return shape;
}

// A new Parameter<T> of the family's type with as many scalars as values
// (vectors by index, matrices in element storage order); empty when the
// family has no type of that size.
template <class E>
ParameterPtr create(Family family, const std::vector<E>& values, const std::string& name) {
    // Searches the codes from 0 up and stops at the first type that fits. Three floats, for
    // example, pass over every shape but the float one with 3 components. An empty list of values
    // fits none.
    ParameterPtr made;
    for (std::size_t c = 0; c < Tansic::kValueTypeCount && !made; ++c) {
        const Shape shape = shapeOf(Code(c));
        if (shape.family != family || shape.components != values.size())
            continue;
        // The lambda is compiled for every value type, whatever E is, so the casts below must be
        // valid for each pair. The family check above ensures that only a matching type is filled
        // at run time.
        Tansic::visitValueType(Code(c), [&](auto tag) {
            typedef typename decltype(tag)::type T;
            T value{};
            if constexpr (Tansic::ValueLayout<T>::matrix) {
                for (std::size_t i = 0; i < values.size(); ++i)
                    value.m[i] = static_cast<float>(values[i]);
            } else {
                Tansic::forEachComponent(value, [&](int k, auto& component) {
                    component = static_cast<std::remove_reference_t<decltype(component)>>(values[std::size_t(k)]);
                });
            }
            made = Dravel::Parameter<T>::create(value, name);
        });
    }
    return made;
}

template <class E>
ParameterPtr createOrThrow(Family family, const std::vector<E>& values, const std::string& name) {
    // Turns the empty pointer of a failed search into an exception. The matrix function calls
    // create directly and so passes the empty pointer on.
    ParameterPtr made = create(family, values, name);
    if (!made)
        QEL_THROW_INTERNAL("false");
    return made;
}

// Parentheses count as separators, so "(1.0, 2.5)" and "1.0 2.5" give the same tokens. A carriage
// return is not one and stays in its token.
bool isSeparator(char c) {
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '(' || c == ')';
}

// White space as the C locale has it, which atof and atoi skip.
std::string_view skipSpace(std::string_view t) {
    const std::size_t start = t.find_first_not_of(" \t\n\v\f\r");
    return start == std::string_view::npos ? std::string_view() : t.substr(start);
}

// The C locale as an object, for strtod_l: atof's own reading (hexadecimal,
// inf, nan, the longest number at the start) without the process's
// LC_NUMERIC. Made once and never changed, so any thread may use it.
locale_t cLocale() {
    // The result is kept even when it is null, so after a failed first call every later float is
    // read by the fallback.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

float tokenToFloat(const std::string& token) {
    // No end pointer is asked for, so what follows the number is ignored: "2.5abc" gives 2.5,
    // "abc" gives 0.
    if (const locale_t c = cLocale())
        return static_cast<float>(::strtod_l(token.c_str(), nullptr, c));
    // newlocale fails only for want of memory: then decimals only.
    const std::string_view t = skipSpace(token);
    double value = 0.0;
    const std::size_t n = decimalPrefixLength(t);
    return n > 0 && readDecimal(t.substr(0, n), value) ? static_cast<float>(value) : 0.0f;
}

// Out of int's range the value stops at its limit.
int tokenToInt(const std::string& token) {
    const std::string_view t = skipSpace(token);
    std::size_t i = 0;
    // One sign is accepted; in "--5" the second one is no digit, so the value is 0.
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    long long value = 0;
    // Capping at INT_MAX + 1 after each digit keeps the next step, at most 21474836489, well
    // inside long long however long the token is.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        value = std::min(value * 10 + (t[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    // The cap is one above INT_MAX so that its negative is exactly INT_MIN: "-99999999999" gives
    // -2147483648, while "99999999999" is lowered to 2147483647.
    value = negative ? -value : std::min(value, static_cast<long long>(INT_MAX));
    return static_cast<int>(value);
}

} // namespace

Tansic::Type::BasicType parameterBasicType(const ParameterPtr& parameter) {
    // The starting value is only a placeholder, read after parameterValueType has succeeded and
    // set it.
    Code code = Tansic::Type::BOOL;
    if (Tansic::parameterValueType(parameter.get(), code))
        return code;
    // Regions are not in the list of value types, so they need a test of their own.
    if (dynamic_cast<const Dravel::Parameter<BoundingRegion>*>(parameter.get()))
        return Tansic::Type::REGION;
    QEL_THROW_INTERNAL("false");
}

Tansic::Type parameterType(const ParameterPtr& parameter) {
    return Tansic::Type(parameterBasicType(parameter));
}

std::string removeLeadingBlankLines(const std::string& text) {
    // Moves only past a complete blank line, so the indent of the first line with text survives: "
    // \n  x" becomes "  x". Spaces at the end with no newline after them also stay.
    std::size_t start = 0;
    for (;;) {
        std::size_t i = start;
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i < text.size() && text[i] == '\n') {
            start = i + 1;
            continue;
        }
        break;
    }
    return text.substr(start);
}

std::string trimTrailingSpace(const std::string& text) {
    std::size_t end = text.size();
    // Only spaces and newlines are removed; a tab or carriage return at the end stops the
    // trimming.
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n'))
        --end;
    // A text of nothing but spaces and newlines is left as it is.
    if (end == 0)
        return text;
    return text.substr(0, end);
}

std::string collapseWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Holding the space back until a visible character arrives is what drops trailing runs: "a \t
    // b \n" becomes "a b\n". A run that starts a line still leaves one space, so an indent shrinks
    // to one.
    bool pending = false; // a run of white space not yet written
    for (char c : text) {
        if (c == '\n') {
            pending = false;
            out += c;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            pending = true;
        } else {
            if (pending)
                out += ' ';
            pending = false;
            out += c;
        }
    }
    return out;
}

Tokens splitValueTokens(const std::string& text) {
    Tokens tokens;
    std::string current;
    for (char c : text) {
        if (isSeparator(c)) {
            // Neighbouring separators, as in ", ", would otherwise add empty tokens and so change
            // the count that decides the width.
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // Text that does not end in a separator still has its last token here.
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

std::vector<float> toFloats(const Tokens& tokens) {
    std::vector<float> values;
    values.reserve(tokens.size());
    // Each token yields exactly one value, unreadable ones included, so the count is the same
    // after conversion.
    for (const std::string& t : tokens)
        values.push_back(tokenToFloat(t));
    return values;
}

std::vector<int> toInts(const Tokens& tokens) {
    std::vector<int> values;
    values.reserve(tokens.size());
    for (const std::string& t : tokens)
        values.push_back(tokenToInt(t));
    return values;
}

std::vector<bool> toBools(const Tokens& tokens) {
    std::vector<bool> values;
    values.reserve(tokens.size());
    // The comparison is case-sensitive and takes no numbers: "True" and "1" are false.
    for (const std::string& t : tokens)
        values.push_back(t == "true");
    return values;
}

std::vector<float> textToFloats(const std::string& text) {
    return toFloats(splitValueTokens(text));
}

std::vector<int> textToInts(const std::string& text) {
    return toInts(splitValueTokens(text));
}

std::vector<bool> textToBools(const std::string& text) {
    return toBools(splitValueTokens(text));
}

ParameterPtr createIntParameter(const std::vector<int>& values, const std::string& name) {
    return createOrThrow(Family::Int, values, name);
}

ParameterPtr createFloatVectorParameter(const std::vector<float>& values, const std::string& name) {
    return createOrThrow(Family::Float, values, name);
}

ParameterPtr createMatrixParameter(const std::vector<float>& values, const std::string& name) {
    return create(Family::Matrix, values, name);
}

ParameterPtr createBoolParameter(const std::vector<bool>& values, const std::string& name) {
    return createOrThrow(Family::Bool, values, name);
}

ParameterPtr createFloatParameter(const std::vector<float>& values, const std::string& name,
                                  const Tansic::Type& type) {
    // A type of two floats given three values yields a three-float parameter. Int, bool and region
    // types throw.
    switch (shapeOf(type.basicType()).family) {
    case Family::Float:
        return createFloatVectorParameter(values, name);
    case Family::Matrix:
        return createMatrixParameter(values, name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createParameter(const Tokens& tokens, const std::string& name, const Tansic::Type& type) {
    // With no tokens at all the int, float and bool families throw, while a matrix type returns an
    // empty pointer.
    switch (shapeOf(type.basicType()).family) {
    case Family::Int:
        return createIntParameter(toInts(tokens), name);
    case Family::Float:
        return createFloatVectorParameter(toFloats(tokens), name);
    case Family::Matrix:
        return createMatrixParameter(toFloats(tokens), name);
    case Family::Bool:
        return createBoolParameter(toBools(tokens), name);
    default: // codes above 14
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createDefaultParameter(const std::string& name, const Tansic::Type& type) {
    // Here the width does follow the type, because as many zeros are made as it has elements. A
    // matrix is therefore all zeros, not the identity.
    const std::size_t n = std::size_t(type.nElements());
    switch (shapeOf(type.basicType()).family) {
    case Family::Int:
        return createIntParameter(std::vector<int>(n, 0), name);
    case Family::Float:
        return createFloatVectorParameter(std::vector<float>(n, 0.0f), name);
    case Family::Matrix:
        return createMatrixParameter(std::vector<float>(n, 0.0f), name);
    case Family::Bool:
        return createBoolParameter(std::vector<bool>(n, false), name);
    default: // codes above 14
        QEL_THROW_INTERNAL("false");
    }
}

bool isParameterOfBasicType(int basicType, const ParameterPtr& parameter) {
    Code code = Tansic::Type::BOOL;
    // The range is tested first, so negative codes and those past the list, the region code among
    // them, are refused before the parameter is examined.
    return basicType >= 0 && std::size_t(basicType) < Tansic::kValueTypeCount &&
           Tansic::parameterValueType(parameter.get(), code) && int(code) == basicType;
}

} // namespace QEL::TansicUtils
