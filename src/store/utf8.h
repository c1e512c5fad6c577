// UTF-8 as the service reads it in program text and replies: decoding one character at a time,
// and the Unicode White_Space set used to trim added clauses and their lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace store {

struct DecodedCharacter {
    char32_t codePoint = 0;
    // Bytes taken; 0 when the bytes at that position are not well-formed UTF-8.
    size_t length = 0;
};

// The character that starts at text[position] and ends within text. Overlong forms, surrogates
// and values past U+10FFFF are not well-formed.
DecodedCharacter decodeUtf8(std::string_view text, size_t position);

// The Unicode White_Space property: tab to carriage return, space, and the non-ASCII ones.
bool isWhiteSpace(char32_t codePoint);

// text without its leading and trailing white space; bytes that are not UTF-8 are no white space.
std::string_view trimWhiteSpace(std::string_view text);

} // namespace store
