// An atom name in single quotes, with the escapes that make it read back as the same name.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Appends 'name': \\ and \' for the backslash and the quote, the named escapes \a \b \t \n \v \f
// \r, and \xH..\ for the other control characters, format characters and layout beyond ASCII.
// Everything else, UTF-8 included, is copied as it is.
void appendQuotedAtom(std::string& out, std::string_view name);

} // namespace engine
