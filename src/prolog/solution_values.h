// Bindings read as solution values: the recorded variables of a solution, each binding walked
// and handed to a sink piece by piece. The service's doorway reads its answers through it, and so
// does the WebAssembly build's, so that an answer in the browser is the service's, byte for byte.
#pragma once

#include "prolog/interpreter.h"

#include <optional>

namespace engine {
class Query;
}

namespace prolog {

// The bindings of the current solution of `query` handed to `sink`, the variables in the byte
// order of their names. Fails with "conversion failed" at a binding that has no solution value;
// ends with no error, and with the sink's output incomplete, when the sink asks to stop.
std::optional<Error> readSolution(engine::Query& query, BindingSink& sink);

} // namespace prolog
