#pragma once
// Node parameters and kernel-language value types: the kernel type of a typed
// node parameter, and parameters made from a type and a value written as text
// ("(1.0, 2.5)", "true false"). Failures throw QEL::InternalException "false".
// This is the loose reader offered to kernel tools (the token count decides
// the width, what is no number reads as 0); the program reads value texts
// with its own strict reader (tansic/ValueText.h), which this does not replace.
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "tansic/Info.h"

namespace QEL {

namespace Dravel {
class ParameterBase;
}

namespace TansicUtils {

typedef boost::shared_ptr<Dravel::ParameterBase> ParameterPtr;
typedef std::vector<std::string> Tokens;

// The kernel type code of a Parameter<T> (interval parameters included):
// 0-14 for the scalar, vector and matrix types, 19 for regions.
Tansic::Type::BasicType parameterBasicType(const ParameterPtr& parameter);
Tansic::Type parameterType(const ParameterPtr& parameter);

// Text clean-up.
std::string removeLeadingBlankLines(const std::string& text); // lines of spaces only
std::string trimTrailingSpace(const std::string& text); // spaces and newlines
// Inside each line, a run of white space before a visible character becomes
// one space; a run ending the line or the text is dropped. Newlines stay.
std::string collapseWhitespace(const std::string& text);

// Tokens split at comma, space, tab, newline and parentheses; never empty.
Tokens splitValueTokens(const std::string& text);
// Numbers are read as atof and atoi read them in the C locale, whatever
// locale the process has: the number at the start of a token, 0 for a token
// that starts with none. So floats take hexadecimal ("0x10" is 16, "0x1p-2"
// 0.25), "inf", "infinity" and "nan" in any case, while ints are decimal
// only ("0x10" is 0).
std::vector<float> toFloats(const Tokens& tokens);
std::vector<int> toInts(const Tokens& tokens);
std::vector<bool> toBools(const Tokens& tokens); // exactly "true" is true
std::vector<float> textToFloats(const std::string& text);
std::vector<int> textToInts(const std::string& text);
std::vector<bool> textToBools(const std::string& text);

// The count of values decides the width: 1 to 4 values (4, 9 or 16 for a
// matrix, filled in element storage order). Another count throws, except
// for matrices, which give an empty pointer.
ParameterPtr createIntParameter(const std::vector<int>& values, const std::string& name);
ParameterPtr createFloatVectorParameter(const std::vector<float>& values, const std::string& name);
ParameterPtr createMatrixParameter(const std::vector<float>& values, const std::string& name);
ParameterPtr createBoolParameter(const std::vector<bool>& values, const std::string& name);
// Float or matrix family by the type.
ParameterPtr createFloatParameter(const std::vector<float>& values, const std::string& name,
                                  const Tansic::Type& type);

// A parameter of the type's family from the tokens (their count, not the
// type, gives the width); codes above 14 throw.
ParameterPtr createParameter(const Tokens& tokens, const std::string& name, const Tansic::Type& type);
// The type's parameter with zeros (false).
ParameterPtr createDefaultParameter(const std::string& name, const Tansic::Type& type);
// Whether the parameter is the Parameter<T> of the code (0-14; false above).
bool isParameterOfBasicType(int basicType, const ParameterPtr& parameter);

} // namespace TansicUtils
} // namespace QEL
