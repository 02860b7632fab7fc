#pragma once
// QEL::half: IEEE 754 binary16 value (sign bit 15, 5-bit exponent with bias
// 15 in bits 10..14, 10-bit significand in bits 0..9).
//
// The float -> half conversion is inline: a normal result costs one table
// lookup, one addition and one shift; halfway cases of that path round away
// from zero, and both zeros become +0. Everything rarer (tiny values,
// overflow, infinities, NaNs) goes through the out-of-line `convert`.
#include <cstdint>
#include <cstring>
#include <iosfwd>

namespace QEL {

class half {
public:
    // Leaves the bits uninitialised, so large pixel arrays cost nothing to make.
    half() = default;
    half(float f) { // NOLINT: implicit by design, like the built-in types
        if (f == 0.0f) {
            _h = 0;
            return;
        }
        std::uint32_t i;
        std::memcpy(&i, &f, sizeof i);
        int e = eLut[i >> 23];
        if (e) {
            int m = static_cast<int>(i & 0x007fffff);
            _h = static_cast<unsigned short>(e + ((m + 0x00001000) >> 13));
        } else {
            _h = convert(static_cast<int>(i));
        }
    }

    operator float() const { return toFloat(_h); }

    half round(unsigned int n) const {
        if (n >= 10) return *this;
        unsigned short s = _h & 0x8000;
        unsigned short e = _h & 0x7fff;
        e >>= 9 - n;
        e += e & 1;
        e <<= 9 - n;
        if (e >= 0x7c00) {
            e = _h;
            e >>= 10 - n;
            e <<= 10 - n;
            e &= 0x7fff; // the sign comes from s
        }
        half h;
        h._h = s | e;
        return h;
    }

    half operator-() const {
        half h;
        h._h = _h ^ 0x8000;
        return h;
    }

    half& operator=(const half& h) = default;
    half& operator=(float f) { return *this = half(f); }

    half& operator+=(half h) { return *this = half(float(*this) + float(h)); }
    half& operator+=(float f) { return *this = half(float(*this) + f); }
    half& operator-=(half h) { return *this = half(float(*this) - float(h)); }
    half& operator-=(float f) { return *this = half(float(*this) - f); }
    half& operator*=(half h) { return *this = half(float(*this) * float(h)); }
    half& operator*=(float f) { return *this = half(float(*this) * f); }
    half& operator/=(half h) { return *this = half(float(*this) / float(h)); }
    half& operator/=(float f) { return *this = half(float(*this) / f); }

    bool isFinite() const { return ((_h >> 10) & 0x1f) < 31; }
    bool isNormalized() const {
        unsigned short e = (_h >> 10) & 0x1f;
        return e > 0 && e < 31;
    }
    bool isDenormalized() const { return ((_h >> 10) & 0x1f) == 0 && (_h & 0x3ff) != 0; }
    bool isZero() const { return (_h & 0x7fff) == 0; }
    bool isNan() const { return ((_h >> 10) & 0x1f) == 31 && (_h & 0x3ff) != 0; }
    bool isInfinity() const { return ((_h >> 10) & 0x1f) == 31 && (_h & 0x3ff) == 0; }
    bool isNegative() const { return (_h & 0x8000) != 0; }

    static half posInf() { return fromBits(0x7c00); }
    static half negInf() { return fromBits(0xfc00); }
    static half qNan() { return fromBits(0x7fff); }
    static half sNan() { return fromBits(0x7dff); }

    unsigned short bits() const { return _h; }
    void setBits(unsigned short bits) { _h = bits; }
    static half fromBits(unsigned short bits) {
        half h;
        h._h = bits;
        return h;
    }

    // Sign and exponent bits of the half for a float's 9-bit sign-and-exponent
    // field when the result is a normal half (float exponent 113..142), else 0.
    static const unsigned short eLut[1 << 9];

    // Every case the inline path leaves: zeros and subnormal results (rounded
    // to nearest, ties to even), overflow to infinity, infinities and NaNs
    // (quietened, upper payload bits kept). `i` is the float's bit pattern.
    static unsigned short convert(int i);

    // Exact conversion of every half; NaNs come back quietened.
    static float toFloat(unsigned short bits);

private:
    unsigned short _h;
};

static_assert(sizeof(half) == 2, "half is one 16-bit word");

// Writes the value as a float.
std::ostream& operator<<(std::ostream& os, half h);

} // namespace QEL
