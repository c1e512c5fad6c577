// Where the terms of a program text begin, so that /add inserts a clause only at a clause boundary.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace prolog {

// The byte offsets at which the terms (clauses and directives) of text begin, each at its first
// token, in ascending order; nullopt when the text cannot be tokenized to its end.
std::optional<std::vector<size_t>> termStartOffsets(std::string_view text);

} // namespace prolog
