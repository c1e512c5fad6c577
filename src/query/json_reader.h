// The body of POST /query decoded into the query request record: one JSON value read from the
// start of the body; whatever follows that value is ignored.
#pragma once

#include "query/json_error.h"

#include <string>
#include <string_view>
#include <variant>

namespace query {

// The request record; its one field is named after the JSON member that sets it.
struct QueryRequest {
    std::string Query;
};

// The value must be an object or null. A member whose key is "query" in any ASCII letter case
// sets Query when its value is a string (null leaves it, anything else fails); later such members
// win; other members are ignored whatever their value. An empty or all-blank body fails with "EOF".
std::variant<QueryRequest, JsonError> readQueryRequest(std::string_view body);

} // namespace query
