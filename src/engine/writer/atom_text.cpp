// Character kinds, the quoting test and quoted atom names.
#include "atom_text.h"

#include <array>

namespace engine {

namespace {

// Sorts byte values into kinds in a table built at compile time, and uses it to tell whether an
// atom name can be written bare. makeKinds fills the table from kindOf, and atomTextNeedsQuotes
// lets the kind of the first byte choose the rule for the rest. appendQuotedAtom works without the
// table and quotes whatever name it is given, so the choice lies with the caller.
constexpr TextCharKind kindOf(unsigned c)
{
    if (c >= 'a' && c <= 'z')
        return TextCharKind::SmallLetter;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80)
        return TextCharKind::Alphanumeric;
    switch (c) {
    case '+': case '-': case '*': case '/': case '\\': case '^': case '<': case '>': case '=':
    case '~': case ':': case '.': case '?': case '@': case '#': case '&': case '$':
        return TextCharKind::Symbol;
    case '!': case ',': case ';': case '|':
        return TextCharKind::Solo;
    default:
        return TextCharKind::Other;
    }
}

constexpr std::array<TextCharKind, 256> makeKinds()
{
    std::array<TextCharKind, 256> kinds {};
    for (unsigned c = 0; c < 256; ++c)
        kinds[c] = kindOf(c);
    return kinds;
}

constexpr std::array<TextCharKind, 256> s_kinds = makeKinds();

} // namespace

TextCharKind textCharKind(unsigned char c) { return s_kinds[c]; }

bool atomTextNeedsQuotes(std::string_view name)
{
    if (name.empty())
        return true;
    auto first = static_cast<unsigned char>(name[0]);
    switch (textCharKind(first)) {
    case TextCharKind::SmallLetter:
        for (char c : name.substr(1)) {
            TextCharKind k = textCharKind(static_cast<unsigned char>(c));
            if (k != TextCharKind::SmallLetter && k != TextCharKind::Alphanumeric)
                return true;
        }
        return false;
    case TextCharKind::Symbol:
        if (name == "." || name.starts_with("/*"))
            return true;
        for (char c : name)
            if (textCharKind(static_cast<unsigned char>(c)) != TextCharKind::Symbol)
                return true;
        return false;
    default:
        // Names starting with a capital, a digit, "_" or a byte beyond ASCII get quotes here, and
        // so do "," and "|", although they share a kind with "!" and ";".
        return !(name == "[]" || name == "{}" || name == "!" || name == ";");
    }
}

void appendQuotedAtom(std::string& out, std::string_view name)
{
    static constexpr char s_hex[] = "0123456789ABCDEF";
    out += '\'';
    for (char c : name) {
        // Where char is signed, a UTF-8 byte would otherwise be negative and count as a control
        // below.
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
