// Character classes of Prolog text, shared by the reader and the writer so that what one writes
// unquoted the other reads back as the same token.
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
} // namespace detail

inline CharClass charClass(char32_t code)
{
    if (code < 128)
        return detail::g_asciiClasses[code];
    return detail::classBeyondAscii(code);
}

inline bool isAlphanumeric(CharClass c) { return c == CharClass::SmallLetter || c == CharClass::CapitalLetter || c == CharClass::Digit; }

// Appends the UTF-8 form of a valid code point (one encoder for the whole engine).
inline void appendUtf8(std::string& out, char32_t code) { utf8::appendChar(out, code); }

// Whether an atom must be written in quotes to read back as itself: true unless it is a
// letter-digit name beginning with a small letter, a run of symbol characters (other than a lone
// "." and not beginning with "/*"), or one of [] {} ! ;.
bool atomNeedsQuotes(std::string_view name);

} // namespace engine
