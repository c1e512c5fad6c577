// Quoted atom names.
#include "quoted_atom.h"

#include "reader/char_class.h"

namespace engine {

// Writes an atom name in single quotes, deciding for each character between a named escape, a
// hexadecimal one and a plain copy. appendQuotedAtom steps through ASCII by the byte and through
// the rest by the decoded character, and both paths use appendHexEscape.
static void appendHexEscape(std::string& out, char32_t code)
{
    static constexpr char s_hex[] = "0123456789ABCDEF";
    // Eight digits of four bits hold any 32-bit code.
    char digits[8];
    int count = 0;
    // Digits come lowest first, so 0x1B is stored as B, 1 and written out in reverse. The body
    // runs at least once, which gives code 0 its digit: \x0\.
    do {
        digits[count++] = s_hex[code & 15];
        code >>= 4;
    } while (code != 0);
    out += "\\x";
    while (count > 0)
        out += digits[--count];
    out += '\\';
}

void appendQuotedAtom(std::string& out, std::string_view name)
{
    out += '\'';
    for (size_t pos = 0; pos < name.size();) {
        auto byte = static_cast<unsigned char>(name[pos]);
        if (byte >= 0x80) {
            // Controls, format characters and layout beyond ASCII would be invisible or taken
            // for layout: they are written as escapes, like the ASCII controls.
            utf8::DecodedChar c = utf8::decode(name, pos);
            // Bytes that do not decode have no code to escape, so they are classed as a letter and
            // copied unchanged.
            CharClass charClassValue = c.code == utf8::InvalidCode ? CharClass::SmallLetter : charClass(c.code);
            if (charClassValue == CharClass::Invalid || charClassValue == CharClass::Layout)
                appendHexEscape(out, c.code);
            else
                out.append(name.substr(pos, c.length));
            pos += c.length;
            continue;
        }
        switch (byte) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20 || byte == 0x7F)
                appendHexEscape(out, byte);
            else
                out += char(byte);
        }
        ++pos;
    }
    out += '\'';
}

} // namespace engine
