// Term walks over one or two terms: variables, groundness, acyclicity, unification with occurs
// check, subsumption, and the shape of a list. None recurses on the C++ stack, and all of them
// terminate on cyclic terms.
#pragma once

#include "store.h"

#include <vector>

namespace engine {

// The distinct unbound variables of `t`, appended to `out` in depth-first left-to-right order of
// first occurrence (as dereferenced Ref cells).
void termVariables(const TermStore& s, Cell t, std::vector<Cell>& out);
bool isGround(const TermStore& s, Cell t);
bool isAcyclic(const TermStore& s, Cell t);

// Whether the unbound variable `var` (dereferenced) occurs in `t`.
bool occursIn(const TermStore& s, Cell var, Cell t);

// Unification that refuses to bind a variable to a term containing it. Bindings are trailed as by
// TermStore::unify, and on failure some may remain for backtracking to undo.
bool unifyWithOccursCheck(TermStore& s, Cell a, Cell b);

// Whether `specific` is an instance of `general`; leaves no bindings behind.
bool subsumesTerm(TermStore& s, Cell general, Cell specific);

enum class ListShape {
    Proper,  // ends in []
    Partial, // ends in an unbound variable
    Other,   // ends in anything else, or its spine is cyclic
};
// Follows the spine of `list`, appending its elements (not dereferenced) to `elements` if given.
ListShape inspectList(const TermStore& s, Cell list, std::vector<Cell>* elements = nullptr);

} // namespace engine
