// How the writer classifies characters and writes atom names: when a name must be quoted to read
// back as the same atom, and the quoted form with its escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// The character kinds that decide quoting and where two adjacent tokens would run together.
// Bytes beyond ASCII count as letters, so UTF-8 names such as café stay one token.
enum class TextCharKind : uint8_t {
    Other,        // layout, controls, quotes, punctuation, %
    SmallLetter,  // a-z
    Alphanumeric, // A-Z, _, 0-9 and bytes beyond ASCII: continue a name, never begin an atom
    Symbol,       // + - * / \ ^ < > = ~ : . ? @ # & $
    Solo,         // ! , ; |
};

TextCharKind textCharKind(unsigned char c);

// True unless the name is a letter-digit name beginning with a small letter, a run of symbol
// characters (other than a lone "." and not beginning with "/*", which would start a comment),
// or one of [] {} ! ;.
bool atomTextNeedsQuotes(std::string_view name);

// Appends 'name' in single quotes, with \\, \', the named control escapes and \xHH\ for the
// other control characters.
void appendQuotedAtom(std::string& out, std::string_view name);

} // namespace engine
