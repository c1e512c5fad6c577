// Arithmetic evaluation: the value of an expression for is/2 and the arithmetic comparisons,
// over signed 64-bit integers and doubles, raising the ISO evaluation errors.
#pragma once

#include "term/store.h"

#include <cmath>
#include <cstdint>

namespace engine {

// An evaluated number: an integer (`i`) or a float (`f`); the other field is zero.
struct Number {
    bool isFloat;
    int64_t i;
    double f;
};

// Evaluates an arithmetic expression (the term need not be dereferenced) into `out`. On an error
// it records the error in the store (TermStore::raise) and returns false:
//   - instantiation_error for a variable;
//   - type_error(evaluable, Name/Arity) for an unknown functor or a non-evaluable atom;
//   - type_error(integer, X) for a float given to an integer-only operation, and
//     type_error(float, X) for an integer given to float_integer_part/1, float_fractional_part/1,
//     or as the base of ^ with a negative integer exponent;
//   - evaluation_error(zero_divisor | undefined | int_overflow | float_overflow).
// Deep expressions are walked with an explicit stack.
bool evaluate(TermStore& store, Cell expression, Number& out);

// The number as a term: an inline or boxed integer, or a boxed float.
Cell numberToCell(TermStore& store, Number n);

// The number held by a dereferenced number cell.
inline Number numberOfCell(const TermStore& store, Cell d)
{
    if (store.isFloat(d))
        return { true, 0, store.floatValue(d) };
    return { false, store.integerValue(d), 0.0 };
}

inline bool isNan(Number n) { return n.isFloat && std::isnan(n.f); }

// Arithmetic comparison: <0, 0 or >0. An integer compared with a float is first converted to a
// float, as the integer would be in mixed arithmetic: 9007199254740993 =:= 9007199254740992.0
// holds, just as 9007199254740993 - 9007199254740992.0 is 0.0.
// A NaN is treated as equal to itself and greater than every other number, which gives a total
// order; the comparison predicates treat NaN as unordered (see isNan) before calling this.
int compareNumbers(Number a, Number b);

// Interns the names of the evaluable functors that are not predefined atoms. An interpreter does
// so before its atoms become permanent: evaluation keeps their indices from call to call.
void internEvaluableNames(TermStore& store);

} // namespace engine
