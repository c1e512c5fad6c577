// Where the terms of a program text begin.
#include "store/term_starts.h"

namespace prolog {

// FIXME: the engine's tokenizer is to supply this; until then no text can be tokenized, and /add
// compares every line as a possible clause beginning.
std::optional<std::vector<size_t>> termStartOffsets(std::string_view)
{
    return std::nullopt;
}

} // namespace prolog
