// The tokenizer of Prolog text: turns UTF-8 bytes into the tokens the parser works with, one at a
// time, keeping each token's source bytes for error messages.
#pragma once

#include "reader/char_class.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace engine {

// The kinds of token. Their names in syntax errors are fixed (see tokenKindName).
enum class TokenKind : uint8_t {
    Invalid,          // a character that can begin no token, or a quoted item that is malformed
    LetterDigit,      // foo, fooBar_1
    Graphic,          // +, =.., \+
    Quoted,           // 'it''s'
    Semicolon,        // ;
    Cut,              // !
    Variable,         // X, _, _Rest
    Integer,          // 12, 0x1F, 0'a
    FloatNumber,      // 1.5, 1.0e10, 1.0Inf, 1.5NaN
    DoubleQuotedList, // "text"
    BackQuotedList,   // `text`
    Open,             // ( after layout
    OpenCt,           // ( right after the previous token
    Close,            // )
    OpenList,         // [
    CloseList,        // ]
    OpenCurly,        // {
    CloseCurly,       // }
    Bar,              // |
    Comma,            // ,
    End,              // . followed by layout, % or the end of the text
    EndOfText,        // no token: the text ends
};

// The name of a kind as syntax errors write it, e.g. "letter digit".
std::string_view tokenKindName(TokenKind kind);

struct Token {
    TokenKind kind = TokenKind::EndOfText;
    // Layout (or a comment) stands between the previous token and this one.
    bool layoutBefore = false;
    // EndOfText reached inside a token or a block comment, not between tokens.
    bool incomplete = false;
    // The token's bytes in the source.
    size_t start = 0;
    size_t end = 0;
    // Names and variables: the name. Quoted items: the text between the quotes, escapes decoded
    // (UTF-8). Points into the source or into `buffer`.
    std::string_view text;
    // Integer: the absolute value; `overflow` when it exceeds 2^63 (too large even when negated).
    uint64_t magnitude = 0;
    bool overflow = false;
    // FloatNumber: the value.
    double floating = 0;
    // Storage for `text` when it differs from the source bytes; reused from token to token.
    std::string buffer;
    // The parser's cache of the interned name, -1 until it is looked up.
    int64_t atom = -1;
};

class Tokenizer {
public:
    // `conversion`, when not null, maps characters outside quoted items (char_conversion).
    Tokenizer(std::string_view text, size_t pos, const std::unordered_map<char32_t, char32_t>* conversion = nullptr)
        : m_text(text)
        , m_pos(pos)
        , m_conversion(conversion)
    {
    }

    // Scans the next token into `token`.
    void next(Token& token);
    size_t position() const { return m_pos; }

private:
    struct ClassifiedChar {
        char32_t code;
        unsigned length;
        uint8_t charClass; // a CharClass
    };
    ClassifiedChar classify(size_t pos) const
    {
        auto byte = static_cast<unsigned char>(m_text[pos]);
        if (byte < 0x80 && m_conversion == nullptr)
            return { byte, 1, uint8_t(detail::g_asciiClasses[byte]) };
        return classifySlow(pos);
    }
    ClassifiedChar classifySlow(size_t pos) const;

    // Skips layout and comments; false when a block comment runs to the end of the text.
    bool skipLayout(bool& sawLayout);
    void scanName(Token& token, TokenKind kind);
    void scanGraphic(Token& token);
    void scanNumber(Token& token);
    // The opening quote may be a character that char_conversion turned into a quote.
    void scanQuoted(Token& token, char quote, unsigned openingLength);
    // Reads one escape sequence after a backslash at m_pos; returns the code (NUL included),
    // Continuation for a backslash before a new line, InvalidEscape for a malformed one (m_pos
    // then at the offending byte), EndOfTextInEscape when the text ends.
    char32_t scanEscape();
    void appendConvertedName(Token& token);

    static constexpr char32_t InvalidEscape = 0xFFFFFFFF;
    static constexpr char32_t EndOfTextInEscape = 0xFFFFFFFE;
    static constexpr char32_t Continuation = 0xFFFFFFFD;

    std::string_view m_text;
    size_t m_pos;
    const std::unordered_map<char32_t, char32_t>* m_conversion;
};

} // namespace engine
