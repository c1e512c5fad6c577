// The Unicode White_Space set, used to trim added clauses and their lines (UTF-8 is decoded by
// the engine's one decoder, term/utf8.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace store {

// The Unicode White_Space property: tab to carriage return, space, and the non-ASCII ones.
bool isWhiteSpace(char32_t codePoint);

// text without its leading and trailing white space; bytes that are not UTF-8 are no white space.
std::string_view trimWhiteSpace(std::string_view text);

} // namespace store
