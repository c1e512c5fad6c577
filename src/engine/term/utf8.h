// Characters of UTF-8 text: counting, stepping, decoding and encoding them. The one decoder and
// the one encoder of the whole system: the reader, the writer, the built-ins that count characters,
// the streams, and the service's JSON and text handling.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace engine::utf8 {

// A character begins at the start of the text and at every byte that is not a continuation byte
// (10xxxxxx), and runs up to the next such byte. For valid UTF-8, which is what atoms hold, this
// is exactly the split into code points; for other bytes it is still one consistent split, so the
// counting, stepping and decoding below always agree with each other.
constexpr bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether a character begins at byte `pos` (pos == text.size() counts as a boundary).
inline bool isBoundary(std::string_view text, size_t pos)
{
    return pos == 0 || pos >= text.size() || !isContinuation(text[pos]);
}

// The bytes of `text` that begin a character: all but the continuation bytes. Eight bytes at a
// time: a byte begins no character exactly when its top bits are 10, so each word counts 8 minus
// its continuation bytes. Long atoms are measured on every call of atom_length/2 and sub_atom/5,
// hence the care.
inline size_t countCharStarts(std::string_view text)
{
    const char* p = text.data();
    size_t size = text.size();
    size_t count = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        uint64_t continuation = word & ~(word << 1) & 0x8080808080808080ull;
        count += 8 - size_t(std::popcount(continuation));
    }
    for (; i < size; ++i)
        count += isContinuation(p[i]) ? 0 : 1;
    return count;
}

// The number of characters in `text`; a stray continuation byte at its start counts as one.
inline size_t countChars(std::string_view text)
{
    if (text.empty())
        return 0;
    return countCharStarts(text) + (isContinuation(text[0]) ? 1 : 0);
}

// The byte offset of the character after the one at `pos` (pos < text.size()).
inline size_t nextChar(std::string_view text, size_t pos)
{
    ++pos;
    while (pos < text.size() && isContinuation(text[pos]))
        ++pos;
    return pos;
}

// The byte offset `count` characters after `pos`, or npos when the text ends first.
inline size_t advanceChars(std::string_view text, size_t pos, size_t count)
{
    for (; count > 0; --count) {
        if (pos >= text.size())
            return std::string_view::npos;
        pos = nextChar(text, pos);
    }
    return pos;
}

// A code point that is not one: stands for a byte that is not part of valid UTF-8.
constexpr char32_t InvalidCode = 0xFFFFFFFF;

struct DecodedChar {
    char32_t code;   // InvalidCode for a byte that begins no valid UTF-8 sequence
    unsigned length; // bytes taken, at least 1 while text remains
};

// Decodes the character at text[pos] (pos < text.size()). Overlong forms, surrogates and values
// beyond U+10FFFF are invalid; an invalid byte is taken alone.
inline DecodedChar decode(std::string_view text, size_t pos)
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

// The code point of the character at `pos`, a byte that begins no valid sequence standing for
// itself (as a stream reads it).
inline char32_t codeAt(std::string_view text, size_t pos)
{
    DecodedChar c = decode(text, pos);
    return c.code == InvalidCode ? static_cast<unsigned char>(text[pos]) : c.code;
}

// Whether `code` may stand in an atom: a Unicode scalar value, NUL included, the same set the
// reader accepts in escapes, so every atom built from codes can be written and read back.
constexpr bool isCharacterCode(int64_t code)
{
    return code >= 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Appends the UTF-8 form of a code point accepted by isCharacterCode.
inline void appendChar(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

} // namespace engine::utf8
