// Character classes of Prolog text and UTF-8 decoding, shared by the reader and the writer so that
// what one writes unquoted the other reads back as the same token.
#pragma once

#include "term/utf8.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

enum class CharClass : uint8_t {
    Invalid,       // can begin no token: controls, format characters such as the byte-order mark
    Layout,        // white space, carriage return included
    SmallLetter,   // a-z, and every letter, mark or digit beyond ASCII that is not upper case
    CapitalLetter, // A-Z, `_` and upper-case letters beyond ASCII: they begin a variable
    Digit,         // 0-9
    Symbol,        // + - * / \ ^ < > = ~ : . ? @ # & $, and symbols and punctuation beyond ASCII
    Solo,          // ! , ; |
    Punctuation,   // ( ) [ ] { }
    Quote,         // ' " `
    Percent,       // % begins a comment
};

namespace detail {
    extern const std::array<CharClass, 128> g_asciiClasses;
    CharClass classBeyondAscii(char32_t code);
}

// A code point that is not one: stands for a byte that is not part of valid UTF-8.
constexpr char32_t InvalidCode = 0xFFFFFFFF;

inline CharClass charClass(char32_t code)
{
    if (code < 128)
        return detail::g_asciiClasses[code];
    return detail::classBeyondAscii(code);
}

inline bool isAlphanumeric(CharClass c) { return c == CharClass::SmallLetter || c == CharClass::CapitalLetter || c == CharClass::Digit; }

struct DecodedChar {
    char32_t code; // InvalidCode for a byte that begins no valid UTF-8 sequence
    unsigned length; // bytes taken, at least 1 while text remains
};

// Decodes the character at text[pos] (pos < text.size()). Overlong forms, surrogates and values
// beyond U+10FFFF are invalid; an invalid byte is taken alone.
inline DecodedChar decodeUtf8(std::string_view text, size_t pos)
{
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80)
        return { byte, 1 };
    size_t remaining = text.size() - pos;
    auto continuation = [&](size_t i) { return i < remaining && (static_cast<unsigned char>(text[pos + i]) & 0xC0) == 0x80; };
    auto bits = [&](size_t i) { return char32_t(static_cast<unsigned char>(text[pos + i]) & 0x3F); };
    if (byte >= 0xC2 && byte <= 0xDF && continuation(1))
        return { (char32_t(byte & 0x1F) << 6) | bits(1), 2 };
    if (byte >= 0xE0 && byte <= 0xEF && continuation(1) && continuation(2)) {
        char32_t code = (char32_t(byte & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        if (code >= 0x800 && (code < 0xD800 || code > 0xDFFF))
            return { code, 3 };
    } else if (byte >= 0xF0 && byte <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        char32_t code = (char32_t(byte & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        if (code >= 0x10000 && code <= 0x10FFFF)
            return { code, 4 };
    }
    return { InvalidCode, 1 };
}

// Appends the UTF-8 form of a valid code point (one encoder for the whole engine).
inline void appendUtf8(std::string& out, char32_t code) { utf8::appendChar(out, code); }

// Whether an atom must be written in quotes to read back as itself: true unless it is a
// letter-digit name beginning with a small letter, a run of symbol characters (other than a lone
// "." and not beginning with "/*"), or one of [] {} ! ;.
bool atomNeedsQuotes(std::string_view name);

} // namespace engine
