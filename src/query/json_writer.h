// The JSON of the query route's reply, written by our own writer because its exact bytes are part
// of the contract: keys in byte order, no blanks, HTML-significant characters escaped, floats in
// their shortest round-trip form.
#pragma once

#include "prolog/interpreter.h"
#include "query/json_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace query {

// A JSON string: quote, backslash and control bytes escaped, "<", ">" and "&" as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, and every byte that is not well-formed UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// null, a string, an integer, a float or an array; fails on a float that is infinite or NaN.
std::optional<JsonError> appendJsonValue(std::string& out, const prolog::Value& value);

// {"results":[...]} and a line feed, each solution map an object with its keys in byte order.
std::variant<std::string, JsonError> writeResults(const std::vector<prolog::SolutionMap>& results);

} // namespace query
