// Copying terms: on the heap (copy_term/2) and off it, for the terms that must outlive
// backtracking (findall/3 results, exception balls).
#pragma once

#include "store.h"

#include <span>
#include <vector>

namespace engine {

// A copy of `t` with fresh variables; a variable occurring several times maps to one new variable.
// Cyclic terms are copied with their cycles. Immutable boxed values (floats, large integers,
// streams) are shared with the original.
Cell copyTerm(TermStore& s, Cell t);

// A term saved off the heap. `cells` has the heap's layout, with every heap index replaced by an
// index into `cells`, so it can be restored anywhere; `root` is the term itself (an atom or a small
// integer needs no cells). Variables become fresh, consistently, on each restore. Atoms refer to
// the store's atom table.
struct SavedTerm {
    std::vector<Cell> cells;
    Cell root = 0;
};

// Both look at the stop flag (TimeLimitReached) when the term is large.
void saveTerm(const TermStore& s, Cell t, SavedTerm& out);
Cell restoreTerm(TermStore& s, const SavedTerm& saved);
// A saved term kept elsewhere (a stored clause): its cells and its root.
Cell restoreTerm(TermStore& s, std::span<const Cell> cells, Cell root);

} // namespace engine
