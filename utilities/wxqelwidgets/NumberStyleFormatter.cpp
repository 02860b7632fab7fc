/*
 * Turns plain number text such as -1234.5 into styled text and back, driven by a picture-like
 * style string. SetStyle compiles up to three substyles, separated by semicolons, into token lists
 * that Format and UnFormat walk, so it has to succeed before either can convert anything. Format
 * parses the plain text, picks a substyle by sign and zero and fills its places; UnFormat tries
 * the substyles that exist and takes the text apart again. Results are -1 for success or a
 * character index for failure, with the reason in a shared message.
 */
#include "utilities/wxqelwidgets/NumberStyleFormatter.h"

#include <algorithm>
#include <cctype>

namespace {

// A plain comparison accepts bytes above 127, for example from a UTF-8 separator; std::isdigit
// must not be given a negative char.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Relies on the digit kinds being neighbours in the enum; a kind inserted between them would be
// treated as a digit place.
bool isDigitKind(int k) {
    return k >= NumberStyleFormatter::OPTIONAL_DIGIT && k <= NumberStyleFormatter::PADDED_DIGIT;
}

// The exponent's signs are separate kinds and do not count here, so they never touch the sign of
// the number.
bool isMantissaSign(int k) {
    return k == NumberStyleFormatter::SIGN_ALWAYS || k == NumberStyleFormatter::SIGN_IF_NEGATIVE;
}

// Beyond this an exponent cannot be a float or double any more; shifting it
// into the digits would only build huge texts.
const int kMaxExponentShift = 400;

} // namespace

// Compiles into local substyles and copies them to the members only at the end, so a rejected
// style leaves the previous one in force. Returns -1 when accepted, otherwise the index where
// parsing stopped, or the style's length when the checks after the loop fail.
int NumberStyleFormatter::SetStyle(const std::string& style) {
    if (style.empty()) {
        message_ = "\nNo style";
        return 0;
    }
    // The compiled form depends on the text alone, so an unchanged style needs no second parse;
    // message_ keeps what it held.
    if (style == style_)
        return -1;

    // Format uses the slots in this order: ordinary, negative, zero.
    SubStyle subs[3];
    std::vector<bool> hasDigitIn(3, false);
    int si = 0;
    bool inQuote = false, inDecimal = false, inExponent = false, groupOpen = false, groupClosed = false,
         hasDigit = false, digitInGroupOrExp = false, mantissaSign = false, exponentSign = false,
         hashInDecimal = false;
    char quote = 0;
    auto fail = [&](std::size_t at, const char* text) {
        message_ = text;
        return static_cast<int>(at);
    };

    for (std::size_t i = 0; i < style.size(); ++i) {
        const char c = style[i];
        SubStyle& s = subs[si];
        // Positions are kept as token indices, not style indices. Quotes, brackets, '@' and 'b'
        // add no token of their own: 'b*' is one token whose pattern is '*'.
        const int tokenIndex = static_cast<int>(s.kinds.size());
        auto add = [&](int kind, char ch) {
            s.kinds.push_back(kind);
            s.pattern.push_back(ch);
        };
        // Inside the quotes everything is separator text, so ';' or '#' has no special meaning
        // there. Each character becomes a token, which is why later code skips
        // decimalSeparator.size() tokens to reach the decimals.
        if (inQuote) {
            if (c == quote) {
                if (s.decimalSeparator.empty())
                    return fail(i, "\nBad style: decimal separator");
                inQuote = false;
                hashInDecimal = false;
            } else {
                add(DECIMAL_SEPARATOR, c);
                s.decimalSeparator.push_back(c);
            }
            continue;
        }
        switch (c) {
        case '#':
        case '0':
        case 'b': {
            // A '#' in the decimals takes all the digits that remain, so a digit place behind it
            // could never receive one.
            if (inDecimal && !inExponent && hashInDecimal)
                return fail(i, "\nBad style: '# 0 b after # in decimal part'");
            if (c == 'b') {
                if (i + 1 >= style.size())
                    return fail(i, "\nBad style: unexpected 'b' at end");
                // The next character is the padding and is stepped over unparsed: 'b0' pads with
                // zeros, 'b;' with semicolons.
                add(PADDED_DIGIT, style[++i]);
            } else {
                add(c == '#' ? OPTIONAL_DIGIT : REQUIRED_DIGIT, c);
            }
            hasDigit = true;
            if (c == '#' && inDecimal && !inExponent)
                hashInDecimal = true;
            // Notes that the open group or the exponent has a digit place; ']', ';' and the end of
            // the style test it.
            digitInGroupOrExp = inExponent || groupOpen;
            break;
        }
        case '+':
        case '-':
            if (inExponent) {
                // The first sign after the E belongs to the exponent and a second one to the
                // mantissa, which lets a style put the number's sign last, as in '0E+00-'.
                if (!exponentSign) {
                    exponentSign = true;
                    add(c == '+' ? EXPONENT_SIGN_ALWAYS : EXPONENT_SIGN_IF_GIVEN, c);
                } else if (mantissaSign) {
                    return fail(i, "\nBad style: 'many signs'");
                } else {
                    mantissaSign = true;
                    add(c == '+' ? SIGN_ALWAYS : SIGN_IF_NEGATIVE, c);
                }
            } else {
                // A substyle has one mantissa sign at most, and none in a group, where it would be
                // written again with each repetition.
                if (mantissaSign)
                    return fail(i, "\nBad style: 'sign'");
                if (groupOpen)
                    return fail(i, "\nBad style: 'sign inside group'");
                mantissaSign = true;
                add(c == '+' ? SIGN_ALWAYS : SIGN_IF_NEGATIVE, c);
            }
            break;
        case '.':
            if (inDecimal || inExponent || groupOpen)
                return fail(i, "\nBad style: 'decimal separator'");
            if (i + 1 >= style.size())
                return fail(i, "\nBad style: unexpected '.' at end");
            // Whatever character follows the point serves as the quote, and the separator runs up
            // to its next occurrence: in 0.','00 the quote is ' and the separator is a comma.
            quote = style[++i];
            s.decimalPosition = tokenIndex;
            inQuote = true;
            inDecimal = true;
            break;
        case ';':
            if (s.pattern.empty() || groupOpen || (inExponent && !digitInGroupOrExp))
                return fail(i, "\nBad style: 'styles separator'");
            if (!hasDigit && si < 2)
                return fail(i, "\nBad style: 'no digit before styles separator'");
            if (si == 2)
                return fail(i, "\nBad style: 'too many styles separators");
            hasDigitIn[si] = hasDigit;
            ++si;
            // Digits, signs, group and exponent are tracked for one substyle at a time, so the
            // next one starts afresh.
            inDecimal = inExponent = groupOpen = groupClosed = hasDigit = digitInGroupOrExp = mantissaSign =
                exponentSign = hashInDecimal = false;
            break;
        case '@':
            if (i + 1 >= style.size())
                return fail(i, "\nBad style: unexpected '@' at end");
            // Makes the next character literal even if it has a meaning of its own, so '@#' writes
            // a number sign.
            add(LITERAL, style[++i]);
            break;
        case 'E':
        case 'e':
            // The E needs a digit place before it; the checks at ';' and at the end of the style
            // demand one after it.
            if (!hasDigit || inExponent || groupOpen)
                return fail(i, "\nBad style: 'exponential'");
            s.exponentPosition = tokenIndex;
            add(c == 'E' ? EXPONENT_UPPER : EXPONENT_LOWER, c);
            inExponent = true;
            digitInGroupOrExp = false;
            break;
        case '[':
            // The group must come before all other digit places, because it is the part that
            // repeats for the leading digits, and a substyle can have only one.
            if (hasDigit || groupOpen || groupClosed || inDecimal || inExponent)
                return fail(i, "\nBad style: 'group'");
            s.groupBegin = tokenIndex;
            groupOpen = true;
            digitInGroupOrExp = false;
            break;
        case ']':
            if (!groupOpen || !digitInGroupOrExp || inDecimal || inExponent)
                return fail(i, "\nBad style: 'group'");
            // One past the last token of the group: in '[###,]##0' the group is tokens 0 to 3, so
            // groupBegin is 0 and groupEnd is 4.
            s.groupEnd = tokenIndex;
            groupOpen = false;
            groupClosed = true;
            break;
        default:
            // Digits 1 to 9 arrive here too and become fixed text, which the pass below has to
            // tell apart from places for the number's digits.
            add(LITERAL, c);
            break;
        }
    }
    if (inQuote || groupOpen || (inExponent && !digitInGroupOrExp))
        return fail(style.size(), "\nBad style: 'unexpected style's end'");
    // The third substyle is exempt and may consist of text alone.
    if (!hasDigit && si < 2)
        return fail(style.size(), "\nBad style: 'no digit in [sub]style'");

    for (SubStyle& s : subs) {
        const int n = static_cast<int>(s.kinds.size());
        // One past the last token that is neither a literal nor a mantissa sign. What follows is a
        // tail that unformatWith strips first: 0.','00 kg has a significant length of 4 and a tail
        // of three literals.
        s.significantLength = 0;
        for (int t = 0; t < n; ++t)
            if (!isMantissaSign(s.kinds[t]) && s.kinds[t] != LITERAL)
                s.significantLength = t + 1;
        // required positions, counted from the start of each part
        s.required.assign(s.significantLength, 0);
        // A negative entry marks a token that must show a digit in styled text; its size counts
        // such tokens so far in the part, so '#00' gives 0, -1, -2. unformatWith tests only the
        // sign.
        int count = 0;
        bool zeroSeen = false, hashSeen = false;
        for (int t = 0; t < s.significantLength; ++t) {
            const int k = s.kinds[t];
            if ((s.hasDecimal() && t == s.decimalPosition) || (s.hasExponent() && t == s.exponentPosition)) {
                count = 0;
                zeroSeen = hashSeen = false;
            }
            const bool inIntegerPart = (!s.hasDecimal() || t < s.decimalPosition) &&
                                       (!s.hasExponent() || t < s.exponentPosition);
            const bool inGroup = s.groupEnd > 0 && t >= s.groupBegin && t < s.groupEnd;
            // A padded place is required only if its padding is a digit, because only then is a
            // digit certain to stand there.
            bool req = k == REQUIRED_DIGIT || (k == PADDED_DIGIT && isDigit(s.pattern[t]));
            if (k == LITERAL && isDigit(s.pattern[t])) {
                // A short number may end before it reaches a fixed digit. In the integer part the
                // digit is therefore optional when a '#' stands to its left and no '0' or padded
                // place does: the 5 is optional in '#5#' and required in '05#'. In a group the
                // lack of a '0' or padded place to its left is enough.
                req = !(inIntegerPart && hashSeen && !zeroSeen) && !(inGroup && !zeroSeen);
            }
            if (k == REQUIRED_DIGIT || k == PADDED_DIGIT)
                zeroSeen = true;
            if (k == OPTIONAL_DIGIT)
                hashSeen = true;
            if (req)
                ++count;
            s.required[t] = req ? -count : count;
        }
    }
    for (int i = 0; i < 3; ++i)
        sub_[i] = subs[i];
    style_ = style;
    message_.clear();
    return -1;
}

// Splits the text into strings of digits without converting them, so long numbers lose nothing.
// Returns -1, or the index of the first character that does not fit. A lone sign passes, and so
// does '1E', which leaves exponentDigits empty.
int NumberStyleFormatter::ParsePlain(const std::string& text, PlainNumber& out) {
    out = PlainNumber();
    bool inExponent = false, anyDigit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            anyDigit = true;
            if (inExponent)
                out.exponentDigits.push_back(c);
            else if (out.hasPoint)
                out.decimalDigits.push_back(c);
            else
                out.integerDigits.push_back(c);
        } else if (c == '+' || c == '-') {
            // A sign fits only at the start or straight after the E. Once inExponent is set an E
            // has been read, so text[i - 1] exists.
            if (!inExponent && i == 0) {
                out.negative = c == '-';
                // Set for '+' as well, because formatWith counts the sign character when it works
                // out error positions.
                out.explicitSign = true;
            } else if (inExponent && (text[i - 1] == 'E' || text[i - 1] == 'e')) {
                out.exponentNegative = c == '-';
                out.exponentSignGiven = true;
            } else {
                return static_cast<int>(i);
            }
        } else if (c == '.') {
            if (out.hasPoint || inExponent)
                return static_cast<int>(i);
            out.hasPoint = true;
        } else if (c == 'E' || c == 'e') {
            // The mantissa needs a digit before the E, though '5.E2' and '.5E2' both pass.
            if (inExponent || !anyDigit)
                return static_cast<int>(i);
            inExponent = true;
            out.hasExponent = true;
        } else {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Returns -1 and the styled text, or clears it and returns an index into plainIn. Empty or blank
// input succeeds with empty output.
int NumberStyleFormatter::Format(const std::string& plainIn, std::string& styled) {
    styled.clear();
    if (plainIn.empty())
        return -1;
    if (!sub_[0].present()) {
        message_ = "No style. No format done";
        return static_cast<int>(plainIn.size());
    }
    // The number of blanks cut at the front is added to later error positions, so that they still
    // refer to the caller's text.
    const std::size_t first = plainIn.find_first_not_of(' ');
    if (first == std::string::npos)
        return -1;
    const std::size_t last = plainIn.find_last_not_of(' ');
    const std::string plain = plainIn.substr(first, last - first + 1);
    PlainNumber n;
    const int bad = ParsePlain(plain, n);
    if (bad >= 0) {
        message_ = "Error: not a number";
        return static_cast<int>(first) + bad;
    }
    int chosen = 0;
    if (sub_[2].present()) {
        // Zero is judged by the characters: text of nothing but signs, points, zeros and E, such
        // as -0.00, takes the third substyle.
        const bool zero = plain.find_first_not_of("+-.0Ee") == std::string::npos;
        chosen = zero ? 2 : plain[0] == '-' ? 1
                                            : 0;
    } else if (sub_[1].present()) {
        // Without a third substyle a zero uses the first one, even when it is written -0.
        const bool zero = plain.find_first_not_of("+-.0Ee") == std::string::npos;
        chosen = (!zero && plain[0] == '-') ? 1 : 0;
    }
    const int r = formatWith(sub_[chosen], n, styled);
    if (r >= 0) {
        styled.clear();
        // The index may point into digits that an exponent has moved, so it is capped. 1E5 under
        // '0' fails at digit 4 of 100000, but the text has only three characters and 3 is added.
        return static_cast<int>(first) + std::min<int>(r, static_cast<int>(plain.size()));
    }
    message_.clear();
    return -1;
}

// Fills one substyle with the digits of a number: the integer part from the right, where the units
// belong, the decimals from the left and the exponent from the right. Returns -1, or a position in
// the trimmed text with message_ set; Format then discards out.
int NumberStyleFormatter::formatWith(const SubStyle& s, const PlainNumber& nIn, std::string& out) {
    PlainNumber n = nIn;
    // The index of the E, rebuilt from the lengths of the parts before it: for -12.5E3 it is 1 + 2
    // + 1 + 1 = 5. It has to be taken before the code below rewrites those parts.
    const std::size_t exponentAt = n.hasExponent ? (n.explicitSign ? 1 : 0) + n.integerDigits.size() +
                                                       (n.hasPoint ? 1 + n.decimalDigits.size() : 0)
                                                 : 0;
    if (n.hasExponent && !s.hasExponent()) {
        // The style has no exponent: the exponent moves the point, so that
        // 1E5 is written 100000 and not 1.
        std::string e = n.exponentDigits;
        // For an exponent of zeros only, the search returns npos and min turns that into the full
        // length; the empty string left over counts as a shift of 0.
        e.erase(0, std::min(e.find_first_not_of('0'), e.size()));
        // The length is tested first, so stoi is given three digits at most and cannot overflow.
        if (e.size() > 3 || (!e.empty() && std::stoi(e) > kMaxExponentShift)) {
            message_ = "Error: exponent out of range";
            return static_cast<int>(exponentAt);
        }
        const int shift = (e.empty() ? 0 : std::stoi(e)) * (n.exponentNegative ? -1 : 1);
        const std::string digits = n.integerDigits + n.decimalDigits;
        // The number of digits that stand before the point after the move. 12.5E-3 has digits 125
        // and point 2 - 3 = -1, giving 0 and 0125; 1.234E2 has point 1 + 2 = 3, giving 123 and 4.
        const int point = static_cast<int>(n.integerDigits.size()) + shift;
        std::string integer, decimal;
        if (point >= static_cast<int>(digits.size())) {
            integer = digits + std::string(point - digits.size(), '0');
        } else if (point <= 0) {
            integer = "0";
            decimal = std::string(-point, '0') + digits;
        } else {
            integer = digits.substr(0, point);
            decimal = digits.substr(point);
        }
        // Moving the point can leave zeros in front, as 0.5E1 gives 05, and each would use up a
        // digit place.
        while (integer.size() > 1 && integer[0] == '0')
            integer.erase(0, 1);
        n.integerDigits = integer;
        n.decimalDigits = decimal;
        n.hasPoint = !decimal.empty();
        n.hasExponent = false;
        n.exponentDigits.clear();
    }

    const int nTok = static_cast<int>(s.kinds.size());
    // Without a separator or an E the integer part runs to the end of the substyle and includes
    // any unit or sign behind the digits.
    const int intEnd = s.hasDecimal() ? s.decimalPosition : s.hasExponent() ? s.exponentPosition
                                                                            : nTok;
    // A '+' token writes one of the two signs; a '-' token leaves nothing behind for a positive
    // number.
    auto sign = [&](int kind, std::string& to) {
        if (kind == SIGN_ALWAYS)
            to.push_back(n.negative ? '-' : '+');
        else if (kind == SIGN_IF_NEGATIVE && n.negative)
            to.push_back('-');
    };

    // integer part, right to left
    std::string rev;
    const std::string& digits = n.integerDigits;
    int di = static_cast<int>(digits.size()) - 1;
    int t = intEnd - 1;
    // Literals and signs are copied as they are passed, but only while digits remain. Under
    // '[###,]##0' the number 1234567 is collected as 765,432,1 and reversed to 1,234,567, while
    // 123 stops before the comma.
    while (t >= 0 && di >= 0) {
        const int k = s.kinds[t];
        if (isDigitKind(k))
            rev.push_back(digits[di--]);
        else if (k == LITERAL)
            rev.push_back(s.pattern[t]);
        else if (isMantissaSign(k))
            sign(k, rev);
        --t;
        // Past the left edge of the group with digits still to place, the walk returns to its
        // right edge, so the group repeats as often as the number needs.
        if (s.groupEnd > 0 && t == s.groupBegin - 1 && di >= 0)
            t = s.groupEnd - 1;
    }
    if (di >= 0) {
        // more integer digits than the style has places for: dropping them
        // would change the number
        message_ = "Error: too many digits";
        // The rightmost digit that found no place, moved by one if a sign precedes the digits.
        return (n.explicitSign ? 1 : 0) + di;
    }
    if (t >= 0) {
        // The digits are used up. Tokens from here back to the leftmost '0' or padded place are
        // still written, with the literals and signs between them, while '#' leaves nothing: 5
        // under '000' gives 005.
        int firstRequired = -1;
        for (int j = 0; j <= t; ++j)
            if (s.kinds[j] == REQUIRED_DIGIT || s.kinds[j] == PADDED_DIGIT) {
                firstRequired = j;
                break;
            }
        if (firstRequired >= 0) {
            for (; t >= firstRequired; --t) {
                const int k = s.kinds[t];
                if (k == REQUIRED_DIGIT)
                    rev.push_back('0');
                else if (k == PADDED_DIGIT || k == LITERAL)
                    rev.push_back(s.pattern[t]);
                else if (isMantissaSign(k))
                    sign(k, rev);
            }
        }
        // The unused rest of a group is passed over, literals included: 12 under '[#,###]' gives
        // 12 and not ,12.
        if (s.groupEnd > 0 && t >= s.groupBegin)
            t = s.groupBegin - 1;
        int lastDigit = -1;
        for (int j = t; j >= 0; --j)
            if (isDigitKind(s.kinds[j])) {
                lastDigit = j;
                break;
            }
        // Signs are written here and in the loop below, so a minus survives wherever the digits
        // ran out: -5 gets its sign here under '-#' and below under '-##'.
        for (; t > lastDigit; --t)
            if (isMantissaSign(s.kinds[t]))
                sign(s.kinds[t], rev);
        for (; t >= 0; --t) {
            if (isMantissaSign(s.kinds[t]))
                sign(s.kinds[t], rev);
            else if (s.kinds[t] == LITERAL)
                rev.push_back(s.pattern[t]);
        }
    }
    out.assign(rev.rbegin(), rev.rend());

    // decimal part, left to right
    if (n.hasPoint && s.hasDecimal()) {
        // Reached only if the number has a point: under 0.'.'00 the text 5 stays 5, while 5.
        // becomes 5.00. A substyle without a decimal part drops the number's decimals.
        out += s.decimalSeparator;
        std::size_t dd = 0;
        const int end = s.hasExponent() ? s.exponentPosition : nTok;
        for (int j = s.decimalPosition + static_cast<int>(s.decimalSeparator.size()); j < end; ++j) {
            const int k = s.kinds[j];
            const std::string& dec = n.decimalDigits;
            if (k == OPTIONAL_DIGIT) {
                // A single '#' writes all the decimals not used yet, however many there are.
                out += dec.substr(std::min(dd, dec.size()));
                dd = dec.size();
            } else if (k == REQUIRED_DIGIT || k == PADDED_DIGIT) {
                // Missing decimals are filled with 0 or the padding, and surplus ones are cut
                // without rounding: 1.239 under 0.'.'00 gives 1.23.
                out.push_back(dd < dec.size() ? dec[dd++] : (k == REQUIRED_DIGIT ? '0' : s.pattern[j]));
            } else if (k == LITERAL) {
                out.push_back(s.pattern[j]);
            } else if (isMantissaSign(k)) {
                sign(k, out);
            }
        }
    }

    // exponent part, right to left against its tokens
    if (n.hasExponent && s.hasExponent()) {
        std::string erev;
        int ei = static_cast<int>(n.exponentDigits.size()) - 1;
        // Each place takes one digit from the right and empty places are filled, so 1E5 under
        // '0E+00' gives 1E+05.
        for (int j = nTok - 1; j > s.exponentPosition; --j) {
            const int k = s.kinds[j];
            if (k == OPTIONAL_DIGIT) {
                if (ei >= 0)
                    erev.push_back(n.exponentDigits[ei--]);
            } else if (k == REQUIRED_DIGIT || k == PADDED_DIGIT) {
                erev.push_back(ei >= 0 ? n.exponentDigits[ei--] : (k == REQUIRED_DIGIT ? '0' : s.pattern[j]));
            } else if (k == EXPONENT_SIGN_ALWAYS) {
                erev.push_back(n.exponentNegative ? '-' : '+');
            } else if (k == EXPONENT_SIGN_IF_GIVEN) {
                // Repeats the sign the plain text had, a plus included, and writes nothing if it
                // had none.
                if (n.exponentSignGiven)
                    erev.push_back(n.exponentNegative ? '-' : '+');
            } else if (isMantissaSign(k)) {
                sign(k, erev);
            } else if (k == LITERAL) {
                erev.push_back(s.pattern[j]);
            }
        }
        // Dropping an exponent digit would change the magnitude, so 1E100 under '0E00' fails.
        if (ei >= 0) {
            message_ = "Error: too many digits in exponential";
            return static_cast<int>(exponentAt);
        }
        // The case of the letter comes from the style, not from the number.
        out.push_back(s.pattern[s.exponentPosition]);
        out.append(erev.rbegin(), erev.rend());
    } else if (s.hasExponent()) {
        // The number has no exponent, so the E and its places are left out, but what stands behind
        // the last digit place still closes the text: 5 under '0E00 kg' gives 5 kg.
        int lastDigit = -1;
        for (int j = 0; j < nTok; ++j)
            if (isDigitKind(s.kinds[j]))
                lastDigit = j;
        for (int j = lastDigit + 1; j < nTok; ++j) {
            if (isMantissaSign(s.kinds[j]))
                sign(s.kinds[j], out);
            else if (s.kinds[j] == LITERAL)
                out.push_back(s.pattern[j]);
        }
    }
    return -1;
}

// Reads the text with each substyle that exists and keeps one outcome. Mode 2 reads leniently and
// skips many characters that do not fit; other modes demand a match. Returns -1, or an index into
// styled with plain left empty.
int NumberStyleFormatter::UnFormat(const std::string& styled, std::string& plain, int mode) {
    plain.clear();
    if (styled.empty())
        return -1;
    if (!sub_[0].present()) {
        message_ = "No style. No unformat done";
        return static_cast<int>(styled.size());
    }
    int results[3] = {0, 0, 0};
    std::string plains[3], messages[3];
    for (int i = 0; i < 3; ++i) {
        if (!sub_[i].present())
            continue;
        results[i] = unformatWith(sub_[i], i, styled, plains[i], mode);
        // The next attempt overwrites message_, so the reason is saved beside its result.
        messages[i] = message_;
    }
    int pick = -1;
    // The zero substyle has first say, then the ordinary one, then the negative one. When the
    // first two look alike, as in '0;0', the text is therefore read as positive.
    for (int i : {2, 0, 1})
        if (sub_[i].present() && results[i] < 0) {
            pick = i;
            break;
        }
    if (pick < 0) {
        pick = 0;
        // Nothing fitted: the attempt with the smallest error index is reported, and the earlier
        // substyle wins a tie.
        for (int i = 1; i < 3; ++i)
            if (sub_[i].present() && results[i] < results[pick])
                pick = i;
    }
    plain = plains[pick];
    message_ = messages[pick];
    if (results[pick] < 0)
        message_.clear();
    return results[pick];
}

// Strips the tail, reads the integer part, decimals and exponent against their tokens, and joins
// the digits again. Characters are removed only from the end of the text, so indices into the copy
// are valid for the caller's text as well.
int NumberStyleFormatter::unformatWith(const SubStyle& s, int subIndex, const std::string& textIn, std::string& plain,
                                       int mode) {
    message_ = "Error in input string";
    plain.clear();
    const bool strict = mode != 2;
    const int nTok = static_cast<int>(s.kinds.size());
    bool negative = false;
    auto fail = [&](int at, const char* message = nullptr) {
        if (message)
            message_ = message;
        plain.clear();
        // Clamped because a negative result would be read as success.
        return std::max(at, 0);
    };

    // trailing signs and literals after the last significant token
    std::string text = textIn;
    {
        // Works backwards through text and tokens until only significant tokens remain, so that
        // units and trailing signs are gone before digits are counted.
        int tk = nTok - 1;
        while (tk >= s.significantLength && !text.empty()) {
            const char c = text.back();
            const int k = s.kinds[tk];
            const int at = static_cast<int>(text.size()) - 1;
            if (isDigit(c)) {
                // In lenient reading a digit marks the end of the number, and tail tokens that
                // found no text are ignored.
                if (!strict)
                    break;
                // A fixed digit has to be taken off here, or it would be counted as a digit of the
                // number.
                if (k == LITERAL && c == s.pattern[tk]) {
                    text.pop_back();
                    --tk;
                    continue;
                }
                return fail(at, "char required");
            }
            if (isMantissaSign(k)) {
                if (c == '-' || c == '+') {
                    negative = negative || c == '-';
                    text.pop_back();
                } else if (k == SIGN_ALWAYS && strict) {
                    return fail(at);
                }
                // A missing '-' is normal for a positive number: the token is passed and the
                // character is kept for the next one.
                --tk;
            } else if (c == s.pattern[tk]) {
                text.pop_back();
                --tk;
            } else if (strict) {
                return fail(at);
            } else {
                // Lenient reading drops the stray character and tries the same token on the one
                // before it.
                text.pop_back();
            }
        }
        // The whole text was tail, as when a third substyle 'nil' reads nil, and the value is
        // zero.
        if (text.empty() && !textIn.empty() && tk < s.significantLength) {
            plain = negative || subIndex == 1 ? "-0" : "0";
            return -1;
        }
    }
    const int n = static_cast<int>(text.size());

    int sepPos = -1, sepLen = 0;
    if (s.hasDecimal()) {
        // Strict reading needs the separator as a whole. Lenient reading takes the first of its
        // characters that occurs in the text and treats it as one character wide.
        if (strict) {
            const std::size_t p = text.find(s.decimalSeparator);
            if (p != std::string::npos) {
                sepPos = static_cast<int>(p);
                sepLen = static_cast<int>(s.decimalSeparator.size());
            }
        } else {
            for (char c : s.decimalSeparator) {
                const std::size_t p = text.find(c);
                if (p != std::string::npos) {
                    sepPos = static_cast<int>(p);
                    sepLen = 1;
                    break;
                }
            }
        }
    }
    int expPos = -1;
    if (s.hasExponent()) {
        // The search stops at the separator, so an E inside or before it is not taken for the
        // exponent. Strict reading also wants a digit somewhere after the E.
        const int lower = sepPos >= 0 ? sepPos + sepLen : 0;
        for (int i = n - 1; i >= lower; --i) {
            if (text[i] != 'E' && text[i] != 'e')
                continue;
            if (!strict) {
                expPos = i;
                break;
            }
            bool digitAfter = false;
            for (int j = i + 1; j < n; ++j)
                digitAfter = digitAfter || isDigit(text[j]);
            if (digitAfter) {
                expPos = i;
                break;
            }
        }
    }
    const int mantEnd = expPos >= 0 ? expPos : n;
    const int intEnd = sepPos >= 0 ? sepPos : mantEnd;
    // Tail tokens have no entry in required, hence the bounds test.
    auto isRequired = [&](int t) { return t < static_cast<int>(s.required.size()) && s.required[t] < 0; };

    // integer part, right to left
    const int intTokEnd = s.hasDecimal()    ? s.decimalPosition
                          : s.hasExponent() ? s.exponentPosition
                                            : std::min(nTok, s.significantLength);
    // These two counters steer the choices below: the digits of the text still unread, and the
    // digits that required tokens still claim.
    int digitsLeft = 0, reqLeft = 0;
    for (int i = 0; i < intEnd; ++i)
        digitsLeft += isDigit(text[i]);
    for (int t = 0; t < intTokEnd; ++t)
        reqLeft += isRequired(t);
    if (digitsLeft < reqLeft)
        return fail(0);
    std::string intRev;
    {
        int i = intEnd - 1, tk = intTokEnd - 1;
        // Moves one token to the left and re-enters the group while digits remain, mirroring the
        // repetition in formatWith.
        auto next = [&] {
            --tk;
            if (s.groupEnd > 0 && tk == s.groupBegin - 1 && digitsLeft > 0)
                tk = s.groupEnd - 1;
        };
        while (i >= 0) {
            const char c = text[i];
            if (tk < 0) {
                // Lenient reading tolerates leftover text in front, such as a currency sign, but a
                // leftover digit would be lost from the number and fails.
                if (!strict) {
                    bool digit = false;
                    for (int j = 0; j <= i; ++j)
                        digit = digit || isDigit(text[j]);
                    if (!digit)
                        break;
                }
                return fail(i, "Error: too many digits or chars");
            }
            const int k = s.kinds[tk];
            if (k == OPTIONAL_DIGIT && digitsLeft <= reqLeft && !isDigit(c)) {
                next(); // an optional place with no digit left for it
                continue;
            }
            if (isDigit(c)) {
                if (k == REQUIRED_DIGIT || k == PADDED_DIGIT) {
                    intRev.push_back(c);
                    --digitsLeft;
                    reqLeft -= isRequired(tk);
                    --i;
                    next();
                } else if (k == OPTIONAL_DIGIT) {
                    // A '#' takes a digit only if enough remain for the required places; otherwise
                    // the digit is kept for one of them. The text 5 under '0#' skips the '#' and
                    // lands on the '0'.
                    if (digitsLeft > reqLeft) {
                        intRev.push_back(c);
                        --digitsLeft;
                        --i;
                    }
                    next();
                } else if (k == SIGN_ALWAYS) {
                    // A '+' token demands a written sign in both modes, so a digit in its place is
                    // an error.
                    return fail(i);
                } else if (isMantissaSign(k) || k == EXPONENT_SIGN_IF_GIVEN) {
                    next();
                } else if (strict) {
                    // A matching fixed digit is left out of the result, but it was counted with
                    // the others, so both counters go down.
                    if (k == LITERAL && c == s.pattern[tk]) {
                        --digitsLeft;
                        reqLeft -= isRequired(tk);
                        --i;
                        next();
                    } else {
                        return fail(i);
                    }
                } else {
                    next();
                }
            } else if (c == '+' || c == '-') {
                if (isMantissaSign(k)) {
                    negative = negative || c == '-';
                    --i;
                    // A minus is remembered and never undone by a later plus; it is put in front
                    // when the parts are joined.
                    next();
                } else if (k == LITERAL && c == s.pattern[tk]) {
                    // A plus or minus that the style holds as a literal is plain text and leaves
                    // the sign alone.
                    --i;
                    next();
                } else if (strict) {
                    return fail(i);
                } else {
                    --i;
                }
            } else {
                if (k == LITERAL && c == s.pattern[tk]) {
                    --i;
                    next();
                } else if (strict) {
                    return fail(i);
                } else if (k == LITERAL) {
                    // A wrong character uses up a literal token, whereas a digit place in the
                    // branch below waits for the next character.
                    --i;
                    next();
                } else {
                    --i;
                }
            }
        }
        // The text is used up, so the tokens left over may only be ones that can stay empty.
        for (; tk >= 0; --tk)
            if (isRequired(tk) || s.kinds[tk] == SIGN_ALWAYS) {
                message_ = "something more is required";
                return fail(0);
            }
    }

    // decimal part, left to right
    std::string decimal;
    if (sepPos >= 0) {
        const int tokBegin = s.decimalPosition + static_cast<int>(s.decimalSeparator.size());
        const int tokEnd = s.hasExponent() ? s.exponentPosition : s.significantLength;
        // The same bookkeeping as for the integer part, restricted to the decimals.
        int dLeft = 0, rLeft = 0;
        for (int j = sepPos + sepLen; j < mantEnd; ++j)
            dLeft += isDigit(text[j]);
        for (int t = tokBegin; t < tokEnd; ++t)
            rLeft += isRequired(t);
        if (dLeft < rLeft)
            return fail(sepPos + sepLen);
        int j = sepPos + sepLen, tk = tokBegin;
        while (j < mantEnd && tk < tokEnd) {
            const char c = text[j];
            const int k = s.kinds[tk];
            if (isDigit(c)) {
                if (k == REQUIRED_DIGIT || k == PADDED_DIGIT) {
                    decimal.push_back(c);
                    --dLeft;
                    rLeft -= isRequired(tk);
                    ++j;
                    ++tk;
                } else if (k == OPTIONAL_DIGIT) {
                    // Unlike in the integer part, this token stays current and takes digit after
                    // digit until only those claimed by required tokens behind it are left.
                    if (dLeft > rLeft) {
                        decimal.push_back(c);
                        --dLeft;
                        ++j;
                    } else {
                        ++tk;
                    }
                } else if (k == LITERAL && c == s.pattern[tk]) {
                    // Fixed digits are checked and counted off, but not added to the decimals.
                    --dLeft;
                    rLeft -= isRequired(tk);
                    ++j;
                    ++tk;
                } else if (strict && k != SIGN_IF_NEGATIVE) {
                    return fail(j);
                } else {
                    ++tk;
                }
            } else if (k == LITERAL && c == s.pattern[tk]) {
                ++j;
                ++tk;
            } else if ((c == '-' || c == '+') && isMantissaSign(k)) {
                negative = negative || c == '-';
                ++j;
                ++tk;
            } else if (strict) {
                return fail(j);
            } else {
                ++j;
            }
        }
        if (rLeft > 0)
            return fail(j, "digits needed");
    }

    // exponent part, right to left
    std::string expRev;
    bool expNegative = false;
    if (expPos >= 0) {
        int i = n - 1, tk = nTok - 1;
        bool signSeen = false;
        while (i > expPos) {
            const char c = text[i];
            // The walk has reached the E token with exponent text still unread, so there is no
            // place for it.
            if (tk <= s.exponentPosition) {
                if (!strict) {
                    bool digit = false;
                    for (int j = expPos + 1; j <= i; ++j)
                        digit = digit || isDigit(text[j]);
                    if (!digit)
                        break;
                }
                return fail(i, "Error: too many digits or chars");
            }
            const int k = s.kinds[tk];
            if (isDigit(c)) {
                if (isDigitKind(k)) {
                    expRev.push_back(c);
                    --i;
                    --tk;
                } else if (k == EXPONENT_SIGN_ALWAYS || (k == SIGN_ALWAYS && strict)) {
                    return fail(i);
                } else if (k == LITERAL && strict && c != s.pattern[tk]) {
                    return fail(i);
                } else {
                    --tk;
                }
            } else if (c == '+' || c == '-') {
                if (k == EXPONENT_SIGN_ALWAYS || k == EXPONENT_SIGN_IF_GIVEN) {
                    expNegative = c == '-';
                    // Remembered for the check after the loop, since a '+' token needs its sign in
                    // the text.
                    signSeen = true;
                    --i;
                    --tk;
                } else if (isMantissaSign(k)) {
                    // A mantissa sign may stand behind the exponent, and it affects the number,
                    // not the exponent.
                    negative = negative || c == '-';
                    --i;
                    --tk;
                } else if (k == OPTIONAL_DIGIT) {
                    // An unused '#' gives way to the sign: 1E+5 under '0E+##' fills one place,
                    // skips the other and then meets the sign token.
                    --tk;
                } else if (strict) {
                    return fail(i);
                } else {
                    --i;
                }
            } else if (k == LITERAL && c == s.pattern[tk]) {
                --i;
                --tk;
            } else if (strict) {
                return fail(i);
            } else {
                --i;
            }
        }
        for (; tk > s.exponentPosition; --tk)
            if (s.kinds[tk] == EXPONENT_SIGN_ALWAYS && !signSeen)
                return fail(expPos);
    }

    // The second substyle implies a minus that its text need not show: '(#0)' in second place
    // reads (5) as -5.
    if (negative || subIndex == 1)
        plain.push_back('-');
    // The digits go out as they were read, so 005 keeps its zeros; StripZeros can remove them.
    plain.append(intRev.rbegin(), intRev.rend());
    if (sepPos >= 0) {
        // Plain text uses a point whatever separator the style has.
        plain.push_back('.');
        plain += decimal;
    }
    // A plus is not written, and an exponent without digits is left out altogether.
    if (!expRev.empty()) {
        plain.push_back('E');
        if (expNegative)
            plain.push_back('-');
        plain.append(expRev.rbegin(), expRev.rend());
    }
    message_.clear();
    return -1;
}

// Shortens plain number text in place. Flag 4 removes zeros in front of the mantissa and flag 8
// those at the end of its decimals; the two can be combined.
void NumberStyleFormatter::StripZeros(std::string& plain, int flags) {
    if (plain.empty())
        return;
    std::string sign, mantissa = plain, exponent;
    if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
        sign = mantissa.substr(0, 1);
        mantissa.erase(0, 1);
    }
    // The exponent is set aside so that its own zeros survive: with flag 8, 1.50E10 becomes
    // 1.5E10.
    const std::size_t e = mantissa.find_first_of("Ee");
    if (e != std::string::npos) {
        exponent = mantissa.substr(e);
        mantissa.erase(e);
    }
    if (flags & 4) {
        std::size_t z = 0;
        while (z < mantissa.size() && mantissa[z] == '0')
            ++z;
        mantissa.erase(0, z);
        // Keeps a digit before the point: 0.5 loses its zero and gets it back, and 000 ends as 0.
        if (mantissa.empty() || mantissa[0] == '.')
            mantissa.insert(0, "0");
    }
    // Without a point the zeros at the end carry value, so 100 is left alone.
    if ((flags & 8) && mantissa.find('.') != std::string::npos) {
        while (!mantissa.empty() && mantissa.back() == '0')
            mantissa.pop_back();
    }
    // A zero loses its sign, decimals and exponent whatever the flags are: -0.00 becomes 0.
    if (mantissa.find_first_of("123456789") == std::string::npos) {
        plain = "0";
        return;
    }
    plain = sign + mantissa + exponent;
}
