// Number styles: a short picture text ("-[#].'.'#E-###") that says where
// digits, signs, the decimal separator, literals and an exponent go. The
// formatter turns a plain number ("-1234.5E-3") into styled text and styled
// text back into a plain number. It never throws: every failing operation
// returns an index into its input and leaves a message.
#pragma once

#include <string>
#include <vector>

class NumberStyleFormatter {
public:
    enum TokenKind {
        OPTIONAL_DIGIT = 1,
        REQUIRED_DIGIT = 2,
        PADDED_DIGIT = 3,
        SIGN_ALWAYS = 4,
        SIGN_IF_NEGATIVE = 5,
        EXPONENT_SIGN_ALWAYS = 6,
        EXPONENT_SIGN_IF_GIVEN = 7,
        LITERAL = 8,
        DECIMAL_SEPARATOR = 9,
        EXPONENT_UPPER = 10,
        EXPONENT_LOWER = 11
    };

    // One ';'-separated part of a style.
    struct SubStyle {
        std::string pattern; // one pattern character per token
        int groupBegin = 0; // first token inside [...]
        int groupEnd = 0; // first token after "]"; 0: no group
        std::string decimalSeparator;
        int decimalPosition = -1; // first separator token, -1: none
        int exponentPosition = -1; // exponent-letter token, -1: none
        std::vector<int> kinds;
        std::vector<int> required;
        int significantLength = 0;

        bool present() const { return !pattern.empty(); }
        bool hasDecimal() const { return decimalPosition >= 0; }
        bool hasExponent() const { return exponentPosition >= 0; }
    };

    NumberStyleFormatter() = default;
    explicit NumberStyleFormatter(const std::string& style) { SetStyle(style); }

    // -1 on success, else an index into the style (0 for an empty style).
    int SetStyle(const std::string& style);
    const std::string& GetStyle() const { return style_; }
    // -1 on success (an empty or all-blank input gives an empty output), else an index into the input.
    int Format(const std::string& plain, std::string& styled);
    // mode 1 strict, 2 tolerant; -1 on success, else where matching stopped.
    int UnFormat(const std::string& styled, std::string& plain, int mode);
    const std::string& GetMessage() const { return message_; }
    std::string GetDecimalSeparator() const { return sub_[0].decimalSeparator; }
    // bit 2: drop leading zeros, bit 3: drop trailing decimal zeros
    static void StripZeros(std::string& plain, int flags);

    const SubStyle& subStyle(int i) const { return sub_[i]; }

    // A plain number split into its parts; false when the text is not one.
    struct PlainNumber {
        bool negative = false;
        bool explicitSign = false;
        std::string integerDigits;
        bool hasPoint = false;
        std::string decimalDigits;
        bool hasExponent = false;
        bool exponentNegative = false;
        bool exponentSignGiven = false;
        std::string exponentDigits;
    };
    static int ParsePlain(const std::string& text, PlainNumber& out);

private:
    int formatWith(const SubStyle& s, const PlainNumber& n, std::string& out);
    int unformatWith(const SubStyle& s, int subIndex, const std::string& text, std::string& plain, int mode);

    std::string style_;
    SubStyle sub_[3];
    std::string message_;
};
