// POST /query: one Prolog query run against the shared interpreter, every solution collected and
// answered as JSON.
#pragma once

#include "store/work_limits.h"
#include "web/message.h"

#include <string_view>

namespace query {

// Solving is stopped past the time limit, and collecting past the reply bound; either way the
// query is answered as failed with the matching resource error.
void handleQuery(const web::Request& request, web::Reply& reply, const store::WorkLimits& limits);

// The error text of a reply that would outgrow its bound: the engine's text of the
// error(resource_error(memory),_) that a goal raises when memory runs out.
inline constexpr std::string_view s_replyTooLarge = "error(resource_error(memory),_0)";
// The error text of a query whose time ran out between two solutions, where the engine could not
// raise its own time-limit error.
inline constexpr std::string_view s_timeRanOut = "error(resource_error(time_limit),_0)";

} // namespace query
