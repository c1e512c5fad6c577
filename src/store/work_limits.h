// The bounds on one request's work on the interpreter, and how a handler that works under them
// takes the plain shape of a route handler.
#pragma once

#include "prolog/interpreter.h"
#include "web/handler.h"

#include <chrono>
#include <cstddef>

namespace store {

struct WorkLimits {
    // How long one request may work on the interpreter: a query from its start until its reply is
    // built, a load's or an add's compile with its directives and initialization goals.
    std::chrono::milliseconds time { 30'000 };
    // The largest reply body a query may build, and the largest reply that holds an error's text.
    // Enough for tens of millions of small solution values; past it the request is answered as
    // failed instead of exhausting memory.
    size_t replyBytes = size_t(256) << 20;
    // The interpreter's memory budget; 0 keeps the engine's own, derived from the machine's memory.
    size_t memoryBytes = 0;
};

// Applies the bounds that belong to the interpreter itself (its memory budget) to `interpreter`.
inline void applyToInterpreter(const WorkLimits& limits, prolog::Interpreter& interpreter)
{
    if (limits.memoryBytes)
        interpreter.limitMemory(limits.memoryBytes);
}

// The room left in a reply of at most replyBytes for a text framed by `framing` bytes.
inline size_t textRoom(const WorkLimits& limits, size_t framing) { return limits.replyBytes > framing ? limits.replyBytes - framing : 0; }

using LimitedHandler = void (*)(const web::Request&, web::Reply&, const WorkLimits&);

// A route handler that runs `handler` under `limits`.
inline web::Handler withLimits(LimitedHandler handler, WorkLimits limits)
{
    return [handler, limits](const web::Request& request, web::Reply& reply) { handler(request, reply, limits); };
}

} // namespace store
