// Arithmetic predicates: is/2, the six comparisons, succ/2 and between/3.
#include "arith/between.h"
#include "arith/eval.h"
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "engine.h"
#include "term/bit_cast.h"
#include "term/errors.h"

namespace engine {

namespace {

// The expression is evaluated before the left side is looked at, so its errors are raised even
// when the left side could never match.
bool bi_is_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Number n;
    if (!evaluate(s, args[1], n))
        return false;
    Cell left = s.deref(args[0]);
    if (TermStore::isVar(left)) [[likely]] {
        s.bind(left, numberToCell(s, n));
        return true;
    }
    // A bound left side is compared in place, so a test such as `3 is X+1` allocates nothing.
    if (n.isFloat)
        return s.isFloat(left) && bitCast<uint64_t>(s.floatValue(left)) == bitCast<uint64_t>(n.f);
    // The kinds must agree as well as the values: `1 is 1.0` fails, since no conversion takes
    // place. Floats are matched by bit pattern above, so 0.0 and -0.0 differ, while a NaN matches
    // one with the same bits.
    return s.isInteger(left) && s.integerValue(left) == n.i;
}

enum class Relation {
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual
};

// One body serves the six predicates, with the relation fixed at compile time. The left expression
// is evaluated first; if it fails, the right one is not evaluated and the error already recorded
// stands.
template<Relation relation>
bool compareArguments(Engine& e, Cell* args)
{
    Number a, b;
    if (!evaluate(e.store, args[0], a) || !evaluate(e.store, args[1], b))
        return false;
    // NaN is unordered: it is neither equal to, less than nor greater than anything.
    if (isNan(a) || isNan(b)) [[unlikely]]
        return relation == Relation::NotEqual;
    // Only the sign of the result counts. For 2 and 3.0 it is negative, so Less, LessEqual and
    // NotEqual hold.
    int c = compareNumbers(a, b);
    switch (relation) {
    case Relation::Equal:
        return c == 0;
    case Relation::NotEqual:
        return c != 0;
    case Relation::Less:
        return c < 0;
    case Relation::LessEqual:
        return c <= 0;
    case Relation::Greater:
        return c > 0;
    case Relation::GreaterEqual:
        return c >= 0;
    }
    // The switch returns for each enumerator; this gives the function a value on the path after
    // it.
    return false;
}

bool bi_arith_equal_2(Engine& e, Cell* args) { return compareArguments<Relation::Equal>(e, args); }
bool bi_arith_not_equal_2(Engine& e, Cell* args) { return compareArguments<Relation::NotEqual>(e, args); }
bool bi_less_2(Engine& e, Cell* args) { return compareArguments<Relation::Less>(e, args); }
bool bi_less_equal_2(Engine& e, Cell* args) { return compareArguments<Relation::LessEqual>(e, args); }
bool bi_greater_2(Engine& e, Cell* args) { return compareArguments<Relation::Greater>(e, args); }
bool bi_greater_equal_2(Engine& e, Cell* args) { return compareArguments<Relation::GreaterEqual>(e, args); }

// A bound argument of succ/2: an integer that is not negative.
bool succArgument(TermStore& s, Cell d, int64_t& out)
{
    if (!expectInteger(s, d, out))
        return false;
    // Zero passes here, although it has no predecessor; bi_succ_2 deals with that case itself.
    return out >= 0 || raiseDomain(s, atoms::not_less_than_zero, d);
}

// succ(X, Y): Y is X + 1, both natural numbers; works in either direction.
bool bi_succ_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell x = s.deref(args[0]);
    Cell y = s.deref(args[1]);
    if (!TermStore::isVar(x)) {
        int64_t v, w;
        // A bound Y is checked before any arithmetic, so succ(1, a) raises a type error and
        // succ(1, -1) a domain error instead of just failing. The value in w is not used further.
        if (!succArgument(s, x, v) || (!TermStore::isVar(y) && !succArgument(s, y, w)))
            return false;
        // Adding 1 to the largest value would overflow a signed integer, which is undefined
        // behaviour in C++, so this must come before the addition.
        if (v == INT64_MAX)
            return raiseEvaluation(s, atoms::int_overflow);
        // Unifying covers both cases of Y: succ(3, Y) binds Y to 4, and succ(3, 5) fails.
        return s.unify(y, s.integer(v + 1));
    }
    if (TermStore::isVar(y))
        return raiseInstantiation(s);
    int64_t w;
    if (!succArgument(s, y, w))
        return false;
    // Zero is a valid natural number but follows none, so succ(X, 0) fails without an error.
    if (w == 0)
        return false;
    // X is known to be unbound here and w is at least 1, so a direct bind is enough: succ(X, 4)
    // gives 3.
    s.bind(x, s.integer(w - 1));
    return true;
}

bool bi_between_3(Engine& e, Cell* args)
{
    uint64_t retry;
    // The redo state is 0 on a first call and otherwise the value handed to retryWith by the
    // previous solution. A nonzero `retry` asks for another call on backtracking; after a failure
    // it is not looked at.
    bool ok = betweenCall(e.store, args, e.redoState(), retry);
    if (ok && retry != 0)
        e.retryWith(retry);
    return ok;
}

// between/3 alone carries BuiltinNondet, being the one predicate here that calls retryWith.
const BuiltinRow g_arithBuiltins[] = {
    { "is", 2, bi_is_2, "?Result is +Expression: evaluates Expression and unifies Result with its value" },
    { "=:=", 2, bi_arith_equal_2, "+Expression1 =:= +Expression2: the two expressions evaluate to equal numbers" },
    { "=\\=", 2, bi_arith_not_equal_2, "+Expression1 =\\= +Expression2: the two expressions evaluate to different numbers" },
    { "<", 2, bi_less_2, "+Expression1 < +Expression2: the first expression's value is less than the second's" },
    { "=<", 2, bi_less_equal_2, "+Expression1 =< +Expression2: the first expression's value is less than or equal to the second's" },
    { ">", 2, bi_greater_2, "+Expression1 > +Expression2: the first expression's value is greater than the second's" },
    { ">=", 2, bi_greater_equal_2, "+Expression1 >= +Expression2: the first expression's value is greater than or equal to the second's" },
    { "succ", 2, bi_succ_2, "succ(?N, ?M): M is N + 1, both natural numbers; either may be given" },
    { "between", 3, bi_between_3, "between(+Low, +High, ?X): X is an integer from Low to High; enumerates them in order when unbound", BuiltinNondet },
};

} // namespace

// A const object at namespace scope has internal linkage by default; declaring it extern first
// lets other source files link to the table.
extern const BuiltinTable g_arithBuiltinTable;
const BuiltinTable g_arithBuiltinTable = g_arithBuiltins;

} // namespace engine
