// The Unicode White_Space set, and trimming text by it.
#include "store/utf8.h"

#include "term/utf8.h"

namespace store {

bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        auto character = engine::utf8::decode(text, begin);
        if (character.code == engine::utf8::InvalidCode || !isWhiteSpace(character.code))
            break;
        begin += character.length;
    }
    size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes before the end.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto character = engine::utf8::decode(text.substr(0, end), start);
        if (character.code == engine::utf8::InvalidCode || character.length != end - start || !isWhiteSpace(character.code))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace store
