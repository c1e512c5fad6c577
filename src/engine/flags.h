// The changeable Prolog flags of one interpreter. The fixed ones (bounded, max_integer,
// min_integer, integer_rounding_function, max_arity) have no storage.
#pragma once

namespace engine {

enum class UnknownFlag {
    Error,
    Fail,
    Warning
};
enum class DoubleQuotes {
    Chars,
    Codes,
    Atom
};

struct Flags {
    bool charConversion = false;
    bool debug = false;
    UnknownFlag unknown = UnknownFlag::Error;
    DoubleQuotes doubleQuotes = DoubleQuotes::Chars;
};

} // namespace engine
