// Unification and comparison: compare/3, =/2, unify_with_occurs_check/2, subsumes_term/2.
// ==/2, @</2 and the rest of the term order are library predicates built on compare/3.
#include "builtins/builtin.h"
#include "engine.h"
#include "term/compare.h"
#include "term/errors.h"
#include "term/walk.h"

namespace engine {

static bool bi_compare_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell order = s.deref(args[0]);
    if (!TermStore::isVar(order)) {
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
    return order == result;
}

static bool bi_unify_2(Engine& e, Cell* args) { return e.store.unify(args[0], args[1]); }

static bool bi_unify_with_occurs_check_2(Engine& e, Cell* args) { return unifyWithOccursCheck(e.store, args[0], args[1]); }

static bool bi_subsumes_term_2(Engine& e, Cell* args) { return subsumesTerm(e.store, args[0], args[1]); }

const BuiltinRow g_compareBuiltins[] = {
    { "compare", 3, bi_compare_3 },
    { "=", 2, bi_unify_2 },
    { "unify_with_occurs_check", 2, bi_unify_with_occurs_check_2 },
    { "subsumes_term", 2, bi_subsumes_term_2 },
};
extern const BuiltinTable g_compareBuiltinTable;
const BuiltinTable g_compareBuiltinTable = g_compareBuiltins;

} // namespace engine
