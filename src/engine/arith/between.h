// between/3 as a sequence of resumable calls, kept apart from the machine's retry protocol so
// that the enumeration can be driven and checked on its own.
#pragma once

#include "term/store.h"

#include <cstdint>

namespace engine {

// One call of between(Low, High, X) on the argument registers `args`. `state` is 0 on the first
// call and, on backtracking, the value the previous call left in `retry`: the offset from Low of
// the next solution, so it is computed afresh from the restored arguments. `retry` is set to 0
// when no alternative remains. High may be the atom inf (or infinite) for no upper bound, which
// stops at the largest integer. Returns whether the call succeeds; false also after recording an
// error in the store.
bool betweenCall(TermStore& store, Cell* args, uint64_t state, uint64_t& retry);

} // namespace engine
