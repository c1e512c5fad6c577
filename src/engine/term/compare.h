// The standard order of terms, which compare/3, sort/2, keysort/2 and the @</2 family rest on.
#pragma once

#include "store.h"

namespace engine {

// Negative, zero or positive as `a` precedes, equals or follows `b` in the standard order:
// variables (by age) < numbers < atoms < streams < compounds. Numbers compare by value, and a float
// precedes an integer of equal value (1.0 @< 1); floats of equal value order -0.0 before 0.0.
// Atoms compare by their UTF-8 bytes, which is code point order. Compounds compare by arity, then
// name, then arguments from left to right. Terminates on cyclic terms.
int compareTerms(const TermStore& s, Cell a, Cell b);

} // namespace engine
