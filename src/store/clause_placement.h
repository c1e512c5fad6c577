// Where /add puts a clause in the program text: just ahead of the first clause whose text begins
// with the same name and "(", or at the end when there is none. No other byte of the text changes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// The new program text. fact is the trimmed clause text and holds a "("; the prefix looked for is
// fact up to and including its first "(". termStarts are the offsets at which the terms of code
// begin: a line is a candidate only where one of them stands first on it, after white space.
// Without them (nullopt: the text could not be tokenized) every line is a candidate.
std::string placeClause(std::string_view code, std::string_view fact, const std::optional<std::vector<size_t>>& termStarts);

} // namespace store
