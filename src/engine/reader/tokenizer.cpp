// The tokenizer. Hot loops test ASCII bytes against the class table and decode UTF-8 only for
// bytes beyond ASCII; nothing is allocated per character.
#include "tokenizer.h"

#include "char_class.h"
#include "term/float_chars.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace engine {

// The header counts syntax error texts as part of the reader's interface and shows "letter digit"
// inside one, so rewording a string here can change what users and tests see.
std::string_view tokenKindName(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Invalid: return "invalid";
    case TokenKind::LetterDigit: return "letter digit";
    case TokenKind::Graphic: return "graphic";
    case TokenKind::Quoted: return "quoted";
    case TokenKind::Semicolon: return "semicolon";
    case TokenKind::Cut: return "cut";
    case TokenKind::Variable: return "variable";
    case TokenKind::Integer: return "integer";
    case TokenKind::FloatNumber: return "float number";
    case TokenKind::DoubleQuotedList: return "double quoted list";
    case TokenKind::BackQuotedList: return "back quoted list";
    case TokenKind::Open: return "open";
    case TokenKind::OpenCt: return "open ct";
    case TokenKind::Close: return "close";
    case TokenKind::OpenList: return "open list";
    case TokenKind::CloseList: return "close list";
    case TokenKind::OpenCurly: return "open curly";
    case TokenKind::CloseCurly: return "close curly";
    case TokenKind::Bar: return "bar";
    case TokenKind::Comma: return "comma";
    case TokenKind::End: return "end";
    case TokenKind::EndOfText: return "end of text";
    }
    // Reached only when kind matches no case above; without it the function would run off its end
    // with no value.
    return "invalid";
}

// Indexes the table directly, with no range check. Its caller, scanName, tests that the byte is
// below 0x80 first.
static CharClass asciiClass(unsigned char byte) { return detail::g_asciiClasses[byte]; }

// Decodes one character, applies the conversion map and classifies the result. The returned length
// stays that of the source bytes: if a two-byte character is mapped to "a", the result has the
// code and class of "a" but length 2, so callers still advance correctly through the original
// text.
Tokenizer::ClassifiedChar Tokenizer::classifySlow(size_t pos) const
{
    utf8::DecodedChar c = utf8::decode(m_text, pos);
    if (m_conversion != nullptr && c.code != utf8::InvalidCode) {
        auto it = m_conversion->find(c.code);
        if (it != m_conversion->end())
            c.code = it->second;
    }
    // An undecodable sequence gets its class here, without a call to charClass, because
    // InvalidCode is a marker and not a character. The map lookup above leaves it out for the same
    // reason.
    CharClass charClassValue = c.code == utf8::InvalidCode ? CharClass::Invalid : charClass(c.code);
    return { c.code, c.length, uint8_t(charClassValue) };
}

// layout text = { layout char | "%" comment to end of line | "/*" comment "*/" }
bool Tokenizer::skipLayout(bool& sawLayout)
{
    size_t size = m_text.size();
    while (m_pos < size) {
        auto byte = static_cast<unsigned char>(m_text[m_pos]);
        // This shortcut holds only without a conversion map, because a map can turn "%" into
        // something else. With a map, classify decides and the Percent branch below does the same
        // skipping.
        if (byte == '%' && m_conversion == nullptr) {
            size_t newline = m_text.find('\n', m_pos);
            m_pos = newline == std::string_view::npos ? size : newline + 1;
            sawLayout = true;
            continue;
        }
        if (byte == '/' && m_pos + 1 < size && m_text[m_pos + 1] == '*') {
            size_t close = m_text.find("*/", m_pos + 2);
            sawLayout = true;
            if (close == std::string_view::npos) {
                m_pos = size;
                return false;
            }
            m_pos = close + 2;
            continue;
        }
        ClassifiedChar c = classify(m_pos);
        if (CharClass(c.charClass) == CharClass::Layout) {
            m_pos += c.length;
            sawLayout = true;
        } else if (CharClass(c.charClass) == CharClass::Percent) {
            size_t newline = m_text.find('\n', m_pos);
            m_pos = newline == std::string_view::npos ? size : newline + 1;
            sawLayout = true;
        } else {
            break;
        }
    }
    return true;
}

// token = name | variable | number | quoted item | punctuation | end
void Tokenizer::next(Token& token)
{
    token.buffer.clear();
    token.incomplete = false;
    token.overflow = false;
    token.magnitude = 0;
    token.atom = -1;
    bool sawLayout = false;
    bool commentClosed = skipLayout(sawLayout);
    token.layoutBefore = sawLayout;
    token.start = m_pos;
    if (m_pos >= m_text.size()) {
        token.kind = TokenKind::EndOfText;
        // Separates a text that simply ran out from one that ended inside a block comment.
        token.incomplete = !commentClosed;
        token.end = m_pos;
        token.text = {};
        return;
    }
    ClassifiedChar c = classify(m_pos);
    switch (CharClass(c.charClass)) {
    case CharClass::SmallLetter:
        scanName(token, TokenKind::LetterDigit);
        return;
    case CharClass::CapitalLetter:
        scanName(token, TokenKind::Variable);
        return;
    case CharClass::Digit:
        // The code equals the raw byte only if conversion left the digit as it was. Only then may
        // scanNumber run, since it reads the raw bytes of the text and not the converted
        // characters.
        if (c.length == 1 && c.code == static_cast<unsigned char>(m_text[m_pos])) {
            scanNumber(token);
        } else {
            // A character that char_conversion turns into a digit stands for that one digit.
            token.kind = TokenKind::Integer;
            token.magnitude = c.code - '0';
            m_pos += c.length;
            token.end = m_pos;
            token.text = m_text.substr(token.start, token.end - token.start);
        }
        return;
    case CharClass::Symbol:
        scanGraphic(token);
        return;
    case CharClass::Quote:
        scanQuoted(token, char(c.code), c.length);
        return;
    case CharClass::Solo:
    case CharClass::Punctuation: {
        TokenKind kind = TokenKind::Invalid;
        switch (c.code) {
        case '!': kind = TokenKind::Cut; break;
        case ',': kind = TokenKind::Comma; break;
        case ';': kind = TokenKind::Semicolon; break;
        case '|': kind = TokenKind::Bar; break;
        // The grammar needs this difference: in "f(" the parenthesis directly follows the name and
        // opens an argument list, while in "- (" layout comes between. A parenthesis at the very
        // start of the text has no layout before it and so is OpenCt too.
        case '(': kind = sawLayout ? TokenKind::Open : TokenKind::OpenCt; break;
        case ')': kind = TokenKind::Close; break;
        case '[': kind = TokenKind::OpenList; break;
        case ']': kind = TokenKind::CloseList; break;
        case '{': kind = TokenKind::OpenCurly; break;
        case '}': kind = TokenKind::CloseCurly; break;
        }
        token.kind = kind;
        m_pos += c.length;
        token.end = m_pos;
        token.text = m_text.substr(token.start, token.end - token.start);
        return;
    }
    default:
        // The offending character is consumed and kept as the token's text, so an error message
        // can show it and scanning can continue behind it.
        token.kind = TokenKind::Invalid;
        m_pos += c.length;
        token.end = m_pos;
        token.text = m_text.substr(token.start, token.end - token.start);
        return;
    }
}

// name = small letter { alphanumeric } ; variable = capital letter { alphanumeric }
void Tokenizer::scanName(Token& token, TokenKind kind)
{
    size_t size = m_text.size();
    m_pos += classify(m_pos).length;
    while (m_pos < size) {
        auto byte = static_cast<unsigned char>(m_text[m_pos]);
        // Without a map an ASCII byte is a whole character, so a table lookup is enough. With a
        // map even an ASCII byte must go through classify, because its class may change.
        if (byte < 0x80 && m_conversion == nullptr) {
            if (!isAlphanumeric(asciiClass(byte)))
                break;
            ++m_pos;
            continue;
        }
        ClassifiedChar c = classify(m_pos);
        if (!isAlphanumeric(CharClass(c.charClass)))
            break;
        m_pos += c.length;
    }
    token.kind = kind;
    token.end = m_pos;
    if (m_conversion != nullptr)
        appendConvertedName(token);
    else
        token.text = m_text.substr(token.start, m_pos - token.start);
}

// Rebuilds the token text from the converted characters by walking the source range again. It
// needs start and end to be set already, and it fills buffer, which next() has cleared.
void Tokenizer::appendConvertedName(Token& token)
{
    for (size_t pos = token.start; pos < token.end;) {
        ClassifiedChar c = classify(pos);
        if (c.code == utf8::InvalidCode)
            token.buffer.push_back(m_text[pos]);
        else
            appendUtf8(token.buffer, c.code);
        pos += c.length;
    }
    token.text = token.buffer;
}

// graphic token = symbol char { symbol char }, except a lone "." before layout, "%" or the end,
// which is the end token
void Tokenizer::scanGraphic(Token& token)
{
    size_t size = m_text.size();
    m_pos += classify(m_pos).length;
    while (m_pos < size) {
        ClassifiedChar c = classify(m_pos);
        if (CharClass(c.charClass) != CharClass::Symbol)
            break;
        m_pos += c.length;
    }
    token.end = m_pos;
    if (m_conversion != nullptr)
        appendConvertedName(token);
    else
        token.text = m_text.substr(token.start, m_pos - token.start);
    token.kind = TokenKind::Graphic;
    // The comparison uses the converted text, so a character mapped to "." can end a term as well.
    // The character after the dot is only looked at, not consumed: token.end stays just behind the
    // dot, where ReadOutcome::end promises it.
    if (token.text == ".") {
        if (m_pos >= size) {
            token.kind = TokenKind::End;
        } else {
            CharClass following = CharClass(classify(m_pos).charClass);
            if (following == CharClass::Layout || following == CharClass::Percent)
                token.kind = TokenKind::End;
        }
    }
}

static int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than every base in use, so the single test "digitValue(c) < base" rejects both
    // non-digits and digits too high for the base, such as "8" in octal.
    return 99;
}

// integer = digits | "0'" single quoted char | "0b" binary digits | "0o" octal digits | "0x" hex digits
// float number = digits "." digits [ ("e" | "E") [ "+" | "-" ] digits ] | digits "." digits ("Inf" | "NaN")
void Tokenizer::scanNumber(Token& token)
{
    size_t size = m_text.size();
    size_t start = m_pos;
    token.kind = TokenKind::Integer;
    // Reads digits of the given base from the given offset, then sets magnitude, overflow and
    // m_pos. It goes on after an overflow so that the token still covers the whole number;
    // magnitude is then not the number's value.
    auto accumulate = [&](unsigned base, size_t from) {
        uint64_t value = 0;
        bool overflow = false;
        size_t pos = from;
        while (pos < size && digitValue(m_text[pos]) < int(base)) {
            auto digit = uint64_t(digitValue(m_text[pos]));
            // Tests before multiplying, so value never wraps. In base 10 with value
            // 1844674407370955161, the digit 5 still fits and gives 18446744073709551615, the
            // largest uint64_t, while the digit 6 sets overflow.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / base)
                overflow = true;
            else
                value = value * base + digit;
            ++pos;
        }
        token.magnitude = value;
        // The token carries no sign, so 9223372036854775808 (2 to the power 63) passes: with a
        // minus in front it is the smallest signed 64-bit integer. 9223372036854775809 fits
        // neither way and is flagged.
        token.overflow = overflow || value > (uint64_t(1) << 63);
        m_pos = pos;
    };

    if (m_text[start] == '0' && start + 1 < size) {
        char marker = m_text[start + 1];
        if (marker == '\'') {
            // A character code. When what follows 0' is no single quoted character that could
            // stand there (a lone quote, or a backslash and a new line), the token is the
            // integer 0 alone and the quote begins the next token: 0''. is 0 and then ''.
            auto backOff = [&]() {
                m_pos = start + 1;
                token.magnitude = 0;
                token.end = m_pos;
                token.text = m_text.substr(start, 1);
            };
            m_pos = start + 2;
            token.end = m_pos;
            // A text that stops right after 0' could still become a character code, so it is
            // reported as an incomplete end of text and not as the integer 0.
            if (m_pos >= size) {
                token.kind = TokenKind::EndOfText;
                token.incomplete = true;
                return;
            }
            char32_t code;
            auto byte = static_cast<unsigned char>(m_text[m_pos]);
            if (byte == '\\') {
                code = scanEscape();
                if (code == EndOfTextInEscape) {
                    token.kind = TokenKind::EndOfText;
                    token.incomplete = true;
                    token.end = m_pos;
                    return;
                }
                // scanEscape has already moved past the new line, so backOff has to reset m_pos to
                // the quote.
                if (code == Continuation)
                    return backOff();
                if (code == InvalidEscape) {
                    // scanEscape stops at the character it could not take, and the extra step
                    // includes it in the token. For 0'\q the text becomes all four characters; min
                    // keeps the position inside the text.
                    m_pos = std::min(m_pos + 1, size);
                    token.kind = TokenKind::Invalid;
                    token.end = m_pos;
                    token.text = m_text.substr(start, m_pos - start);
                    return;
                }
            } else if (byte == '\'') {
                // Within the character code a quote must be doubled, as in a quoted item: 0''' is
                // 39, the code of the quote.
                if (m_pos + 1 < size && m_text[m_pos + 1] == '\'') {
                    code = '\'';
                    m_pos += 2;
                } else {
                    return backOff();
                }
            } else {
                // Decodes directly and not through classify, so char_conversion does not affect a
                // character code. A space is accepted, giving 32, but other layout such as a tab
                // or a raw new line makes the token invalid.
                utf8::DecodedChar c = utf8::decode(m_text, m_pos);
                CharClass cls = c.code == utf8::InvalidCode ? CharClass::Invalid : charClass(c.code);
                if (cls == CharClass::Invalid || (cls == CharClass::Layout && c.code != ' ')) {
                    token.kind = TokenKind::Invalid;
                    m_pos += c.length;
                    token.end = m_pos;
                    token.text = m_text.substr(start, m_pos - start);
                    return;
                }
                code = c.code;
                m_pos += c.length;
            }
            token.magnitude = code;
            token.end = m_pos;
            token.text = m_text.substr(start, m_pos - start);
            return;
        }
        // clang-format off
        unsigned base = marker == 'b' ? 2 : marker == 'o' ? 8 : marker == 'x' ? 16 : 0;
        // clang-format on
        if (base != 0 && start + 2 < size && digitValue(m_text[start + 2]) < int(base)) {
            accumulate(base, start + 2);
            token.end = m_pos;
            token.text = m_text.substr(start, m_pos - start);
            return;
        }
    }

    // Also runs for the integer part of a float, so magnitude and overflow then describe only
    // those leading digits. Check kind before using them.
    accumulate(10, start);
    size_t afterDigits = m_pos;
    // A digit must follow the dot; otherwise the dot belongs to the next token. This lets "X = 1."
    // read as the integer 1 and an end token.
    if (afterDigits + 1 < size && m_text[afterDigits] == '.' && digitValue(m_text[afterDigits + 1]) < 10) {
        size_t pos = afterDigits + 1;
        while (pos < size && digitValue(m_text[pos]) < 10)
            ++pos;
        size_t mantissaEnd = pos;
        bool special = false;
        if (pos + 3 <= size) {
            std::string_view suffix = m_text.substr(pos, 3);
            // The suffix must not run on into a longer word: 1.0Inf is infinity, but 1.0Infinity
            // gives the float 1.0 followed by a variable. The digits before the suffix do not
            // affect the value.
            bool endsThere = pos + 3 == size || !isAlphanumeric(CharClass(classify(pos + 3).charClass));
            if ((suffix == "Inf" || suffix == "NaN") && endsThere) {
                special = true;
                token.floating = suffix == "Inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
                pos += 3;
            }
        }
        if (!special && pos < size && (m_text[pos] == 'e' || m_text[pos] == 'E')) {
            size_t exponent = pos + 1;
            if (exponent < size && (m_text[exponent] == '+' || m_text[exponent] == '-'))
                ++exponent;
            // pos moves past the "e" only once a digit is found after it and its optional sign. In
            // "1.0e+x" the float is 1.0 and the next token starts at "e".
            if (exponent < size && digitValue(m_text[exponent]) < 10) {
                pos = exponent;
                while (pos < size && digitValue(m_text[pos]) < 10)
                    ++pos;
            }
        }
        if (!special) {
            const char* first = m_text.data() + start;
            const char* last = m_text.data() + pos;
            double value = 0;
            auto result = readFloatChars(first, last, value);
            if (result.ec == std::errc::result_out_of_range) {
                // Beyond the range of a double: the exponent's sign says which end.
                size_t marker = m_text.find_first_of("eE", mantissaEnd);
                // The search is not limited to this token, so it can find an "e" further on in the
                // text, or nothing at all. The comparison with pos rules out both before the
                // following character is read.
                bool negativeExponent = marker < pos && m_text[marker + 1] == '-';
                value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
            }
            token.floating = value;
        }
        token.kind = TokenKind::FloatNumber;
        m_pos = pos;
    }
    token.end = m_pos;
    token.text = m_text.substr(start, m_pos - start);
}

// escape sequence = "\" ( meta char | symbolic control char | octal digits "\" | "x" hex digits "\" | newline )
char32_t Tokenizer::scanEscape()
{
    size_t size = m_text.size();
    ++m_pos; // the backslash
    if (m_pos >= size)
        return EndOfTextInEscape;
    char c = m_text[m_pos];
    char32_t code;
    // clang-format off
    switch (c) {
    case 'a': code = 7; break;
    case 'b': code = 8; break;
    case 'f': code = 12; break;
    case 'n': code = 10; break;
    case 'r': code = 13; break;
    case 't': code = 9; break;
    case 'v': code = 11; break;
    case '\\': case '\'': case '"': case '`': code = char32_t(c); break;
    case '\n':
        ++m_pos;
        return Continuation;
    case '\r':
        // A continuation in text with CR LF line ends.
        if (m_pos + 1 < size && m_text[m_pos + 1] == '\n') {
            m_pos += 2;
            return Continuation;
        }
        return InvalidEscape;
    case 'x':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int base = c == 'x' ? 16 : 8;
        size_t pos = c == 'x' ? m_pos + 1 : m_pos;
        uint64_t value = 0;
        size_t digits = 0;
        while (pos < size && digitValue(m_text[pos]) < base) {
            value = value * uint64_t(base) + uint64_t(digitValue(m_text[pos]));
            if (value > 0x10FFFF)
                value = 0x110000; // stays out of range, never wraps
            ++pos;
            ++digits;
        }
        // Tested before the validity check, so digits that run to the end of the text count as
        // unfinished, not as invalid: the closing backslash might still follow.
        if (pos >= size) {
            m_pos = pos;
            return EndOfTextInEscape;
        }
        // The closing backslash is required, which keeps following digits out of the escape:
        // \x41\1 is "A" and then "1". Surrogates, D800 to DFFF, are refused because they are not
        // characters and have no valid UTF-8 form.
        if (digits == 0 || m_text[pos] != '\\' || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            m_pos = pos;
            return InvalidEscape;
        }
        m_pos = pos + 1;
        return char32_t(value);
    }
    // clang-format on
    default:
        return InvalidEscape;
    }
    // Reached by the one-letter escapes alone; the other branches set m_pos before they return.
    ++m_pos;
    return code;
}

// quoted item = quote { single quoted char } quote, where a doubled quote stands for itself,
// a backslash begins an escape sequence and a raw new line is not allowed
void Tokenizer::scanQuoted(Token& token, char quote, unsigned openingLength)
{
    size_t size = m_text.size();
    size_t start = m_pos;
    m_pos += openingLength;
    // clang-format off
    token.kind = quote == '\'' ? TokenKind::Quoted : quote == '"' ? TokenKind::DoubleQuotedList : TokenKind::BackQuotedList;
    // clang-format on
    auto invalid = [&](size_t endPos) {
        m_pos = endPos;
        token.kind = TokenKind::Invalid;
        token.end = endPos;
        token.text = m_text.substr(start, endPos - start);
    };
    auto endOfText = [&]() {
        m_pos = size;
        token.kind = TokenKind::EndOfText;
        token.incomplete = true;
        token.end = size;
        token.text = {};
    };
    for (;;) {
        // Copy the run of plain bytes up to the next byte that needs a look.
        size_t runStart = m_pos;
        while (m_pos < size) {
            auto byte = static_cast<unsigned char>(m_text[m_pos]);
            if (byte == static_cast<unsigned char>(quote) || byte == '\\' || byte == '\n' || byte >= 0x80)
                break;
            ++m_pos;
        }
        token.buffer.append(m_text.substr(runStart, m_pos - runStart));
        if (m_pos >= size) {
            endOfText();
            return;
        }
        auto byte = static_cast<unsigned char>(m_text[m_pos]);
        if (byte == static_cast<unsigned char>(quote)) {
            // Looks one byte ahead to tell a doubled quote from the closing one: 'it''s' puts it's
            // in the buffer.
            if (m_pos + 1 < size && m_text[m_pos + 1] == quote) {
                token.buffer.push_back(quote);
                m_pos += 2;
                continue;
            }
            ++m_pos;
            break;
        }
        if (byte == '\n') {
            // The new line itself is left unread, so the next call skips it as layout.
            invalid(m_pos);
            return;
        }
        if (byte >= 0x80) {
            utf8::DecodedChar c = utf8::decode(m_text, m_pos);
            if (c.code == utf8::InvalidCode) {
                invalid(m_pos + 1);
                return;
            }
            // The sequence has just decoded successfully, so its bytes are copied as they are
            // without encoding them again.
            token.buffer.append(m_text.substr(m_pos, c.length));
            m_pos += c.length;
            continue;
        }
        char32_t code = scanEscape();
        if (code == EndOfTextInEscape) {
            endOfText();
            return;
        }
        if (code == InvalidEscape) {
            invalid(std::min(m_pos + 1, size));
            return;
        }
        // A backslash before a line end adds nothing, so an item split over two lines this way
        // reads as one unbroken text.
        if (code != Continuation)
            appendUtf8(token.buffer, code);
    }
    // The end offset lies behind the closing quote, while the text is the content without quotes.
    // Its length can therefore differ from end minus start, and it is empty for ''.
    token.end = m_pos;
    token.text = token.buffer;
}

} // namespace engine
