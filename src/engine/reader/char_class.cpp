// Character classes: the ASCII table, the generated ranges beyond ASCII, and the quoting test.
#include "char_class.h"

#include <algorithm>
#include <iterator>

namespace engine {

// clang-format off
namespace detail {

    // Gives each code exactly one class. What no test catches, such as NUL, the other control
    // codes and 127, ends as Invalid.
    static constexpr CharClass makeAsciiClass(unsigned c)
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return CharClass::Layout;
        if (c >= 'a' && c <= 'z')
            return CharClass::SmallLetter;
        if ((c >= 'A' && c <= 'Z') || c == '_')
            return CharClass::CapitalLetter;
        if (c >= '0' && c <= '9')
            return CharClass::Digit;
        switch (c) {
        case '+': case '-': case '*': case '/': case '\\': case '^': case '<': case '>': case '=':
        case '~': case ':': case '.': case '?': case '@': case '#': case '&': case '$':
            return CharClass::Symbol;
        case '!': case ',': case ';': case '|':
            return CharClass::Solo;
        case '(': case ')': case '[': case ']': case '{': case '}':
            return CharClass::Punctuation;
        case '\'': case '"': case '`':
            return CharClass::Quote;
        case '%':
            return CharClass::Percent;
        default:
            return CharClass::Invalid;
        }
    }

    static constexpr std::array<CharClass, 128> makeAsciiClasses()
    {
        std::array<CharClass, 128> classes {};
        for (unsigned c = 0; c < 128; ++c)
            classes[c] = makeAsciiClass(c);
        return classes;
    }

    // The header's earlier extern declaration gives this constexpr array external linkage. Without
    // it the array would be private to this file and charClass(), inlined elsewhere, could not
    // link to it.
    constexpr std::array<CharClass, 128> g_asciiClasses = makeAsciiClasses();

    struct ClassRange {
        char32_t start;
        CharClass charClass;
    };

    static constexpr ClassRange s_ranges[] = {
#include "char_class_table.inc"
    };

    // A range stores no end: it reaches up to the next one's start. So s_ranges must be sorted by
    // start, and its first start must not exceed the smallest code asked for (128, from
    // charClass()), or std::prev would step before the table. With starts 200 and 300, code 250
    // stops the search at 300 and takes the class of 200.
    CharClass classBeyondAscii(char32_t code)
    {
        // Otherwise codes past the end of Unicode would take the last range's class.
        if (code > 0x10FFFF)
            return CharClass::Invalid;
        // The last range whose start is not above the code.
        auto it = std::upper_bound(std::begin(s_ranges), std::end(s_ranges), code,
            [](char32_t value, const ClassRange& range) { return value < range.start; });
        return std::prev(it)->charClass;
    }

} // namespace detail
// clang-format on

bool atomNeedsQuotes(std::string_view name)
{
    if (name.empty())
        return true;
    // Their first characters are Punctuation or Solo, which would fall through to the final return
    // and be quoted.
    if (name == "[]" || name == "{}" || name == "!" || name == ";")
        return false;
    utf8::DecodedChar first = utf8::decode(name, 0);
    CharClass firstClass = charClass(first.code);
    if (firstClass == CharClass::SmallLetter) {
        for (size_t pos = first.length; pos < name.size();) {
            utf8::DecodedChar c = utf8::decode(name, pos);
            // Capitals, digits and `_` may follow the first letter: fooBar_1 stays bare, while
            // "foo bar" is quoted because of its space.
            if (!isAlphanumeric(charClass(c.code)))
                return true;
            pos += c.length;
        }
        return false;
    }
    if (firstClass == CharClass::Symbol) {
        // Bare, these would read back as an end token or as the opening of a comment.
        if (name == "." || name.starts_with("/*"))
            return true;
        for (size_t pos = first.length; pos < name.size();) {
            utf8::DecodedChar c = utf8::decode(name, pos);
            if (charClass(c.code) != CharClass::Symbol)
                return true;
            pos += c.length;
        }
        return false;
    }
    // Any other start would read back as something else, such as a variable for X or a number for
    // 12.
    return true;
}

} // namespace engine
