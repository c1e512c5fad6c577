// UTF-8 as the service reads it in program text and replies.
#include "store/utf8.h"

namespace store {

DecodedCharacter decodeUtf8(std::string_view text, size_t position)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[position + i]); };
    size_t available = text.size() - position;
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return { lead, 1 };
    // Well-formed sequences: the lead byte fixes the length and the range of the second byte,
    // which rules out overlong forms, surrogates and values past U+10FFFF.
    size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    char32_t codePoint;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            secondLow = 0xA0;
        if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            secondLow = 0x90;
        if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return {};
    }
    if (available < length || byte(1) < secondLow || byte(1) > secondHigh)
        return {};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    return { codePoint, length };
}

bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        auto character = decodeUtf8(text, begin);
        if (character.length == 0 || !isWhiteSpace(character.codePoint))
            break;
        begin += character.length;
    }
    size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes before the end.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto character = decodeUtf8(text.substr(0, end), start);
        if (character.length != end - start || !isWhiteSpace(character.codePoint))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace store
