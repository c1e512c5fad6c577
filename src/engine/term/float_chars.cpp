// Reading and writing the digits of a double: the standard library's conversions where it has
// them, else portable ones over strtod and snprintf, which the C library rounds correctly.
#include "float_chars.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace engine {

namespace portable {

std::from_chars_result readFloatChars(const char* first, const char* last, double& value)
{
    // strtod wants a terminated text; a number token is short but may have any number of digits.
    std::string text(first, last);
    char* end = nullptr;
    errno = 0;
    double read = std::strtod(text.c_str(), &end);
    const char* stop = first + (end - text.c_str());
    if (stop == first)
        return { first, std::errc::invalid_argument };
    // strtod reports ERANGE for subnormal results too, which from_chars takes as they are: only
    // an overflow, or an underflow all the way to zero, is out of range.
    if (std::isinf(read) || (read == 0 && errno == ERANGE))
        return { stop, std::errc::result_out_of_range };
    value = read;
    return { stop, std::errc() };
}

namespace {

// A decimal in scientific notation: sign, digits (the first non-zero) and exponent, so that its
// neighbours of the same number of digits are easy to step to.
struct Scientific {
    bool negative = false;
    std::string digits;
    int exponent = 0;

    // From the text of %e: [-]d[.ddd]e±XX.
    static Scientific parse(const char* text)
    {
        Scientific s;
        const char* p = text;
        if (*p == '-') {
            s.negative = true;
            ++p;
        }
        for (; *p != 'e'; ++p)
            if (*p != '.')
                s.digits += *p;
        s.exponent = std::atoi(p + 1);
        return s;
    }

    // One unit of the last digit further from zero (`away`) or nearer to it, keeping the number
    // of digits: 9.99e5 becomes 1.00e6 away from zero, and 1.00e6 becomes 9.99e5 towards it.
    Scientific stepped(bool away) const
    {
        Scientific s = *this;
        size_t i = s.digits.size();
        while (i-- > 0) {
            char& c = s.digits[i];
            if (away ? c != '9' : c != '0') {
                c = char(c + (away ? 1 : -1));
                break;
            }
            c = away ? '0' : '9';
        }
        if (away && i == size_t(-1)) {
            // All nines rolled over to zeros: 10.00..., kept at the same number of digits.
            s.digits.insert(s.digits.begin(), '1');
            s.digits.pop_back();
            ++s.exponent;
        } else if (!away && s.digits[0] == '0') {
            // 1.00... stepped down to 0.99...: 9.99... of the next exponent down.
            s.digits.erase(s.digits.begin());
            s.digits += '9';
            --s.exponent;
        }
        return s;
    }

    // As %e and to_chars write it: at least two exponent digits.
    std::string text() const
    {
        std::string out = negative ? "-" : "";
        out += digits[0];
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        out += exponent < 0 ? "e-" : "e+";
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
        return out;
    }
};

bool readsBackAs(const std::string& text, double value) { return std::strtod(text.c_str(), nullptr) == value; }

} // namespace

std::to_chars_result writeShortestScientific(char* first, char* last, double value)
{
    // For each number of digits, the correctly rounded text (%e) is the nearest one of that
    // length. If it does not read back, the nearest of that length on the other side of the value
    // may still do: around a power of two the doubles below lie twice as close as those above, so
    // the range that reads back is lopsided. The first length with a text that reads back is the
    // shortest, and the text chosen the nearest of its length, as to_chars chooses.
    std::string text;
    for (int digits = 1; digits <= 17; ++digits) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
        text = buffer;
        if (readsBackAs(text, value))
            break;
        bool roundedAway = std::fabs(std::strtod(buffer, nullptr)) > std::fabs(value);
        std::string other = Scientific::parse(buffer).stepped(!roundedAway).text();
        if (readsBackAs(other, value)) {
            text = other;
            break;
        }
    }
    if (text.size() > size_t(last - first))
        return { last, std::errc::value_too_large };
    std::memcpy(first, text.data(), text.size());
    return { first + text.size(), std::errc() };
}

} // namespace portable

#if defined(__cpp_lib_to_chars)

std::from_chars_result readFloatChars(const char* first, const char* last, double& value)
{
    return std::from_chars(first, last, value);
}

std::to_chars_result writeShortestScientific(char* first, char* last, double value)
{
    return std::to_chars(first, last, value, std::chars_format::scientific);
}

#else

std::from_chars_result readFloatChars(const char* first, const char* last, double& value)
{
    return portable::readFloatChars(first, last, value);
}

std::to_chars_result writeShortestScientific(char* first, char* last, double value) { return portable::writeShortestScientific(first, last, value); }

#endif

} // namespace engine
