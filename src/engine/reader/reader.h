// The reader: one operator-precedence parser over the tokenizer, used for program text, query
// text, read_term and number conversions. Its syntax error texts are part of the interface.
#pragma once

#include "flags.h"
#include "reader/char_class.h"
#include "reader/op_table.h"
#include "term/store.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

struct ReadVariable {
    std::string name;
    Cell var;
    unsigned occurrences;
};

struct ReadOutcome {
    enum class Kind {
        Term,
        EndOfText,
        SyntaxError,
        Exception
    };
    Kind kind = Kind::EndOfText;
    Cell term = 0; // Kind::Term
    // Named variables (every variable token but "_"), in order of first occurrence.
    std::vector<ReadVariable> variables;
    // Every distinct variable, anonymous ones included, left to right (read_term's variables/1).
    std::vector<Cell> allVariables;
    // Term: the byte offset just after the end token ("."; the layout after it is not taken).
    // SyntaxError and Exception: just after the end token that follows the point of the error, or
    // the end of the text, so that reading can go on with the next term.
    // EndOfText: the end of the text.
    size_t end = 0;
    // Term and SyntaxError: the byte offset of the term's first token.
    size_t start = 0;
    // SyntaxError and Exception: where the reader gave up: at the token it could not take, just
    // after a number too large to represent, or at the end of a text that ended too soon.
    size_t errorAt = 0;
    // SyntaxError: the exact text, e.g. "unexpected token: letter digit(counter)" or "EOF".
    std::string message;
    // Exception: an ISO formal term such as representation_error(max_integer), to be raised as
    // error(Formal, Context) by the caller.
    Cell exception = 0;
};

struct ReadSettings {
    const OpTable& ops;
    DoubleQuotes doubleQuotes = DoubleQuotes::Chars;
    // Applied to characters outside quoted items when not null (the char_conversion flag is on).
    const std::unordered_map<char32_t, char32_t>* charConversion = nullptr;
    // A lone `?` term fails with "not enough arguments for placeholders".
    bool placeholders = true;
};

// Reads one term from text[pos..] up to and including its end token. EndOfText when only layout
// and comments remain.
ReadOutcome readTerm(TermStore& store, const ReadSettings& settings, std::string_view text, size_t pos);

// Byte offsets at which each term of the text begins (its first token), or nullopt when the text
// cannot be tokenized to its end.
std::optional<std::vector<size_t>> termStartOffsets(std::string_view text);

// Parses a number as number_codes/2 and number_chars/2 need: optional layout, an optional "-"
// directly followed by a number token, and nothing after. Nullopt when the text is no number; an
// integer beyond 64 bits raises representation_error (as a PrologError).
std::optional<Cell> parseNumber(TermStore& store, std::string_view text);

} // namespace engine
