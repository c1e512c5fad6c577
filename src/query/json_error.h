// Why a query request could not be read, or why a reply could not be written as JSON.
#pragma once

#include <string>

namespace query {

struct JsonError {
    std::string text;
};

} // namespace query
