// The text of a float.
#include "float_text.h"

#include "term/float_chars.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

// Lays out a double as text in the caller's buffer. formatFloatTo gives NaN and infinities fixed
// words, and splits any other value into its digits and a decimal exponent, which it then sets out
// in plain or scientific form. The buffer gets no terminating null, so the returned length is what
// delimits the text, as formatFloat relies on.
size_t copyText(char* out, const char* text)
{
    size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return length;
}

} // namespace

size_t formatFloatTo(char* buffer, double value)
{
    char* out = buffer;
    // Tested before the sign, so a NaN whose sign bit is set gets no minus.
    if (std::isnan(value))
        return copyText(out, "1.5NaN");
    // Unlike value < 0, signbit also catches negative zero, which becomes "-0.0".
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (std::isinf(value))
        return size_t(out - buffer) + copyText(out, "1.0Inf");

    // Scientific notation without a precision gives the shortest round-trip digits: d[.ddd]e±XX.
    char scientific[FloatTextCapacity];
    char* end = writeShortestScientific(scientific, scientific + sizeof scientific, value).ptr;
    char digits[FloatTextCapacity];
    int count = 0;
    const char* p = scientific;
    // Drops the point: 1.25e+02 leaves the digits 125 and stops p at the "e".
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    bool negativeExponent = p + 1 < end && p[1] == '-';
    // Skips the "e" and the sign, which negativeExponent has already recorded.
    for (p += 2; p < end; ++p)
        exponent = exponent * 10 + (*p - '0');
    if (negativeExponent)
        exponent = -exponent;

    if (exponent >= -4 && exponent <= 5) {
        int point = exponent + 1; // digits before the decimal point
        if (point <= 0) {
            *out++ = '0';
            *out++ = '.';
            // 0.00125 has exponent -3, so point is -2 and two zeros go before 125.
            for (int i = point; i < 0; ++i)
                *out++ = '0';
            std::memcpy(out, digits, count);
            out += count;
        } else if (point >= count) {
            std::memcpy(out, digits, count);
            out += count;
            // 1500 has digits 15 and point 4, so two zeros fill up the integer part.
            for (int i = count; i < point; ++i)
                *out++ = '0';
            *out++ = '.';
            *out++ = '0';
        } else {
            std::memcpy(out, digits, point);
            out += point;
            *out++ = '.';
            std::memcpy(out, digits + point, count - point);
            out += count - point;
        }
    } else {
        *out++ = digits[0];
        *out++ = '.';
        if (count > 1) {
            std::memcpy(out, digits + 1, count - 1);
            out += count - 1;
        } else {
            *out++ = '0';
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        // Pads the exponent to two digits, as in 1.0e+06; three-digit exponents are written whole.
        if (magnitude < 10)
            *out++ = '0';
        out = std::to_chars(out, buffer + FloatTextCapacity, magnitude).ptr;
    }
    return size_t(out - buffer);
}

std::string formatFloat(double value)
{
    char buffer[FloatTextCapacity];
    return std::string(buffer, formatFloatTo(buffer, value));
}

} // namespace engine
