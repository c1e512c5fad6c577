// Characters of UTF-8 text: counting, stepping and decoding them, for the built-ins whose lengths
// and positions count characters rather than bytes.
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

// The code point of the character at `pos` that ends at `end`. Bits are taken leniently from the
// lead byte and its continuation bytes, so that any byte sequence decodes to something.
inline char32_t decodeChar(std::string_view text, size_t pos, size_t end)
{
    auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0xC0)
        return lead; // ASCII, or a continuation byte at the start of the text
    char32_t code = lead < 0xE0 ? lead & 0x1F : lead < 0xF0 ? lead & 0x0F : lead & 0x07;
    for (size_t i = pos + 1; i < end; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return code;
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
