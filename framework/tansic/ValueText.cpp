#include "tansic/ValueText.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

#include "qel_core/DecimalText.h"

namespace QEL {
namespace Tansic {

namespace {

// A float literal as the kernel language writes it: digits with a point
// and/or an exponent, no suffix; a sign in front is accepted. Its value goes
// to `value`.
bool floatLiteral(const std::string& t, float& value) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    std::size_t digits = 0;
    bool point = false, exponent = false;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i)
        ++digits;
    if (i < t.size() && t[i] == '.') {
        point = true;
        for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+'))
            ++i;
        std::size_t e = 0;
        for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i)
            ++e;
        if (e == 0)
            return false;
    }
    return i == t.size() && (point || exponent) && readFloatLiteral(t, value) == FloatLiteral::Read;
}

// The value of an int literal, "-12" or "+7"; false when the text is none
// or out of range.
bool intLiteral(const std::string& t, long long& value) {
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string::npos || t.size() - i > 10)
        return false;
    // from_chars takes a minus but no plus
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    const std::from_chars_result r = std::from_chars(first, t.data() + t.size(), value);
    return r.ec == std::errc() && value >= INT_MIN && value <= INT_MAX;
}

// The text between commas, blanks around each part dropped; false for an
// empty part ("1.0,,2.0", a trailing comma).
bool splitComponents(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = trimBlanks(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (part.empty())
            return false;
        out.push_back(part);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

} // namespace

FloatLiteral readFloatLiteral(std::string_view text, float& value) {
    double d = 0.0;
    DecimalRange range = DecimalRange::Inside;
    if (!readDecimal(text, d, &range))
        return FloatLiteral::NoNumber;
    if (range == DecimalRange::Overflow)
        return FloatLiteral::OutOfRange;
    // from_chars takes a minus but no plus
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    float f = 0.0f;
    const std::from_chars_result r = std::from_chars(first, end, f);
    if (r.ec == std::errc::result_out_of_range && std::fabs(d) > 1.0)
        return FloatLiteral::OutOfRangeForFloat;
    // an underflow keeps the double's rounding
    value = r.ec == std::errc() && r.ptr == end ? f : static_cast<float>(d);
    return FloatLiteral::Read;
}

std::string trimBlanks(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool readValueComponents(const std::string& text, Type::BasicType element, int count, std::vector<double>& out) {
    std::vector<std::string> parts;
    if (!splitComponents(text, parts) || static_cast<int>(parts.size()) != count)
        return false;
    out.clear();
    for (const std::string& p : parts) {
        float f = 0.0f;
        long long n = 0;
        if (element == Type::FLOAT && floatLiteral(p, f))
            out.push_back(f);
        else if (element == Type::INT && intLiteral(p, n))
            out.push_back(static_cast<double>(n));
        else if (element == Type::BOOL && (p == "true" || p == "false"))
            out.push_back(p == "true" ? 1.0 : 0.0);
        else
            return false;
    }
    return true;
}

namespace {

// The scalar element of a value type (its code), or the type itself.
Type::BasicType elementOf(const Type& type) {
    Type::BasicType element = type.basicType();
    visitValueType(type.basicType(), [&](auto tag) {
        typedef typename ValueLayout<typename decltype(tag)::type>::Element E;
        element = basicTypeOf<E>();
    });
    return element;
}

} // namespace

bool valueTextFits(const std::string& text, const Type& type) {
    std::vector<double> components;
    return !type.isArray() && readValueComponents(text, elementOf(type), type.nElements(), components);
}

std::string valueTextHint(const Type& type) {
    const int n = type.nElements();
    const Type::BasicType e = elementOf(type);
    if (n == 1)
        return e == Type::FLOAT ? "a float such as 1.0" : e == Type::INT ? "an int such as 1"
                                                                         : "true or false";
    const char* what = e == Type::FLOAT ? "float values such as 1.0" : e == Type::INT ? "int values such as 1"
                                                                                      : "true or false";
    return std::to_string(n) + " comma-separated " + what;
}

} // namespace Tansic
} // namespace QEL
