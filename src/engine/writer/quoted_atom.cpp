// Quoted atom names.
#include "quoted_atom.h"

namespace engine {

void appendQuotedAtom(std::string& out, std::string_view name)
{
    static constexpr char s_hex[] = "0123456789ABCDEF";
    out += '\'';
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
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
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                if (byte >= 0x10)
                    out += s_hex[byte >> 4];
                out += s_hex[byte & 15];
                out += '\\';
            } else {
                out += c;
            }
        }
    }
    out += '\'';
}

} // namespace engine
