// Unification and comparison: compare/3, =/2, \=/2, unify_with_occurs_check/2, subsumes_term/2,
// and the term order tests ==/2, \==/2, @</2, @>/2, @=</2 and @>=/2.
#include "builtins/builtin.h"
#include "engine.h"
#include "term/compare.h"
#include "term/errors.h"
#include "term/walk.h"

namespace engine {

namespace {

// Holds the natives that unify or order two terms, each answering true for success and false for
// failure, with errors raised through the store. The order tests and compare/3 share compareTerms,
// whose result is read by sign alone: negative, zero or positive. The two identity tests go
// through identical(), which settles the cheap cases on the cells and walks the terms only when it
// must. The table at the end ties each function to its predicate name and arity.
bool bi_compare_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell order = s.deref(args[0]);
    if (!TermStore::isVar(order)) {
        // A bound Order is checked before the terms are compared, so a bad one raises whatever the
        // terms are: 1 gives a type error, the atom foo a domain error.
        if (!TermStore::isAtom(order))
            return raiseType(s, atoms::atom, order);
        uint32_t name = atomOf(order);
        if (name != atoms::less && name != atoms::equals && name != atoms::greater)
            return raiseDomain(s, atoms::order, order);
    }
    int r = compareTerms(s, args[1], args[2]);
    Cell result = makeAtom(r < 0 ? atoms::less : (r > 0 ? atoms::greater : atoms::equals));
    if (TermStore::isVar(order)) {
        s.bind(order, result);
        return true;
    }
    // Order is one of the three atoms here, so comparing cells is enough: compare(<, 2, 1)
    // computes > and fails.
    return order == result;
}

bool bi_unify_2(Engine& e, Cell* args) { return e.store.unify(args[0], args[1]); }

// X \= Y: the unification is tried and undone.
bool bi_not_unifiable_2(Engine& e, Cell* args)
{
    // The trial must be in scope before the unification starts. The result is computed before its
    // destructor runs, so the answer outlives the bindings.
    TrialBindings trial(e.store);
    return !e.store.unify(args[0], args[1]);
}

bool bi_unify_with_occurs_check_2(Engine& e, Cell* args) { return unifyWithOccursCheck(e.store, args[0], args[1]); }

bool bi_subsumes_term_2(Engine& e, Cell* args) { return subsumesTerm(e.store, args[0], args[1]); }

// Equal cells are identical terms. Distinct cells of which one is a variable, an atom or a small
// integer are not (a small integer is never boxed), so only compounds and boxes take the walk.
bool identical(const TermStore& s, Cell a, Cell b)
{
    // Both sides are dereferenced first, so a TagRef left below is an unbound variable, not a link
    // to a value.
    a = s.deref(a);
    b = s.deref(b);
    if (a == b)
        return true;
    auto inCell = [](Cell d) { return tagOf(d) == TagRef || tagOf(d) == TagAtom || tagOf(d) == TagInt; };
    if (inCell(a) || inCell(b))
        return false;
    // Two separately built f(a) terms are different cells, yet compare as 0 and count as
    // identical.
    return compareTerms(s, a, b) == 0;
}

bool bi_identical_2(Engine& e, Cell* args) { return identical(e.store, args[0], args[1]); }
bool bi_not_identical_2(Engine& e, Cell* args) { return !identical(e.store, args[0], args[1]); }
bool bi_term_less_2(Engine& e, Cell* args) { return compareTerms(e.store, args[0], args[1]) < 0; }
bool bi_term_greater_2(Engine& e, Cell* args) { return compareTerms(e.store, args[0], args[1]) > 0; }
bool bi_term_less_equal_2(Engine& e, Cell* args) { return compareTerms(e.store, args[0], args[1]) <= 0; }
bool bi_term_greater_equal_2(Engine& e, Cell* args) { return compareTerms(e.store, args[0], args[1]) >= 0; }

const BuiltinRow g_compareBuiltins[] = {
    { "compare", 3, bi_compare_3, "compare(?Order, @Term1, @Term2): Order is <, = or >, as Term1 precedes, equals or follows Term2 in the standard order" },
    { "=", 2, bi_unify_2, "?Term1 = ?Term2: unifies Term1 with Term2, without the occurs check" },
    { "\\=", 2, bi_not_unifiable_2, "@Term1 \\= @Term2: true when Term1 and Term2 do not unify; binds nothing", BuiltinListed },
    { "unify_with_occurs_check", 2, bi_unify_with_occurs_check_2, "unify_with_occurs_check(?Term1, ?Term2): unifies Term1 with Term2; fails where that would make a cyclic term" },
    { "subsumes_term", 2, bi_subsumes_term_2, "subsumes_term(@General, @Specific): true when Specific is an instance of General; binds nothing" },
    { "==", 2, bi_identical_2, "@Term1 == @Term2: true when Term1 and Term2 are identical", BuiltinListed },
    { "\\==", 2, bi_not_identical_2, "@Term1 \\== @Term2: true when Term1 and Term2 are not identical", BuiltinListed },
    { "@<", 2, bi_term_less_2, "@Term1 @< @Term2: Term1 precedes Term2 in the standard order of terms", BuiltinListed },
    { "@>", 2, bi_term_greater_2, "@Term1 @> @Term2: Term1 follows Term2 in the standard order of terms", BuiltinListed },
    { "@=<", 2, bi_term_less_equal_2, "@Term1 @=< @Term2: Term1 precedes or is identical to Term2 in the standard order of terms", BuiltinListed },
    { "@>=", 2, bi_term_greater_equal_2, "@Term1 @>= @Term2: Term1 follows or is identical to Term2 in the standard order of terms", BuiltinListed },
};

} // namespace

// A const at namespace scope has internal linkage by default; this extern declaration makes the
// table visible to other source files.
extern const BuiltinTable g_compareBuiltinTable;
const BuiltinTable g_compareBuiltinTable = g_compareBuiltins;

} // namespace engine
