// Where the terms of a program text begin, found with the engine's own tokenizer.
#include "prolog/term_starts.h"

#include "reader/reader.h"

namespace prolog {

std::optional<std::vector<size_t>> termStartOffsets(std::string_view text) { return engine::termStartOffsets(text); }

} // namespace prolog
