// Where /add puts a clause in the program text.
#include "store/clause_placement.h"

#include "store/utf8.h"

#include <algorithm>

namespace store {

std::string placeClause(std::string_view code, std::string_view fact, const std::optional<std::vector<size_t>>& termStarts)
{
    std::string_view prefix = fact.substr(0, fact.find('(') + 1);
    std::vector<size_t> starts;
    if (termStarts) {
        starts = *termStarts;
        std::sort(starts.begin(), starts.end());
    }
    // Lines are split at every line feed and keep every other byte, carriage returns included.
    std::optional<size_t> insertAt;
    size_t lineStart = 0;
    for (;;) {
        size_t lineEnd = std::min(code.find('\n', lineStart), code.size());
        std::string_view line = code.substr(lineStart, lineEnd - lineStart);
        std::string_view trimmed = trimWhiteSpace(line);
        if (trimmed.starts_with(prefix)) {
            // A line that continues a clause, or lies in a comment, looks the same as one that
            // begins a clause; inserting there would split a clause and corrupt the program.
            size_t firstToken = lineStart + static_cast<size_t>(trimmed.data() - line.data());
            if (!termStarts || std::binary_search(starts.begin(), starts.end(), firstToken)) {
                insertAt = lineStart;
                break;
            }
        }
        if (lineEnd == code.size())
            break;
        lineStart = lineEnd + 1;
    }
    std::string result;
    result.reserve(code.size() + fact.size() + 1);
    if (insertAt) {
        result.append(code.substr(0, *insertAt)).append(fact).append("\n").append(code.substr(*insertAt));
    } else {
        result.append(code).append("\n").append(fact);
    }
    return result;
}

} // namespace store
