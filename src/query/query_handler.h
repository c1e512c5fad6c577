// POST /query: one Prolog query run against the shared interpreter, every solution collected and
// answered as JSON.
#pragma once

#include "prolog/interpreter.h"
#include "web/message.h"

#include <vector>

namespace query {

void handleQuery(const web::Request& request, web::Reply& reply);

// The result list as the reply shows it: no solution, or one solution with no variable, becomes
// one message object; every other list stays as it is.
void shapeResults(std::vector<prolog::SolutionMap>& results);

} // namespace query
