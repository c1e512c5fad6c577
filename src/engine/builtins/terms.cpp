// Term construction and inspection: functor/3, arg/3, =../2, copy_term/2, term_variables/2.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "engine.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/walk.h"

#include <vector>

namespace engine {

// Builds and takes apart terms for the engine, working in both directions where the arguments
// allow it. Each function gets its raw argument cells, dereferences those it inspects, and
// delivers results by unifying them with the output arguments, so an output that is already bound
// acts as a test. With a bound term, functor and =.. decompose it; with an unbound one they
// validate the other arguments and construct it. Type and instantiation checks come before any
// construction. The table at the end ties the functions to their predicate names and arities.
static bool bi_functor_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell term = s.deref(args[0]);
    if (TermStore::isCompound(term))
        return s.unify(args[1], makeAtom(s.nameOf(term))) && s.unify(args[2], s.integer(int64_t(s.arityOf(term))));
    if (!TermStore::isVar(term))
        return s.unify(args[1], term) && s.unify(args[2], makeSmallInt(0));

    Cell name = s.deref(args[1]);
    Cell arity = s.deref(args[2]);
    if (TermStore::isVar(name) || TermStore::isVar(arity))
        return raiseInstantiation(s);
    if (TermStore::isCompound(name))
        return raiseType(s, atoms::atomic, name);
    int64_t n;
    if (!expectNatural(s, arity, n))
        return false;
    if (uint64_t(n) > MaxArity)
        return raiseRepresentation(s, atoms::max_arity);
    // Tested before the atom check because arity 0 accepts any atomic name: functor(T, 5, 0) binds
    // T to 5 itself.
    if (n == 0)
        return s.unify(term, name);
    // Only an atom names a compound: a number with a positive arity is the wrong type of name.
    if (!TermStore::isAtom(name))
        return raiseType(s, atoms::atom, name);
    return s.unify(term, s.compoundWithVars(atomOf(name), uint64_t(n)));
}

static bool bi_arg_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell n = s.deref(args[0]);
    Cell term = s.deref(args[1]);
    if (TermStore::isVar(n) || TermStore::isVar(term))
        return raiseInstantiation(s);
    if (!s.isInteger(n))
        return raiseType(s, atoms::integer, n);
    if (!TermStore::isCompound(term))
        return raiseType(s, atoms::compound, term);
    int64_t index = s.integerValue(n);
    if (index < 0)
        return raiseDomain(s, atoms::not_less_than_zero, n);
    // Negative indexes have already raised an error, so the first test only catches 0, which fails
    // quietly, as does an index above the arity.
    if (index < 1 || uint64_t(index) > s.arityOf(term))
        return false;
    // N counts from 1 but the store counts from 0: N = 2 reads argument 1.
    return s.unify(args[2], s.arg(term, uint64_t(index - 1)));
}

// Term =.. [Name|Arguments]
static bool bi_univ_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell term = s.deref(args[0]);
    std::vector<Cell> elements;
    // The list is inspected before the term's kind is considered, so a second argument that is
    // neither a list nor a partial list raises a type error even when Term is bound.
    ListShape shape = inspectList(s, args[1], &elements);
    if (shape == ListShape::Other)
        return raiseType(s, atoms::list, s.deref(args[1]));

    if (TermStore::isCompound(term)) {
        uint64_t arity = s.arityOf(term);
        const Cell* arguments = s.args(term);
        // assign drops the elements collected from the second argument, so the vector can be
        // reused: foo(a, b) gives foo, a, b.
        elements.assign(1, makeAtom(s.nameOf(term)));
        elements.insert(elements.end(), arguments, arguments + arity);
        return s.unify(args[1], s.listOf(elements));
    }
    if (!TermStore::isVar(term))
        return s.unify(args[1], s.list(term, makeAtom(atoms::nil)));

    // From here Term is unbound and must be built, which needs the whole list: an open tail leaves
    // the arity unknown.
    if (shape == ListShape::Partial)
        return raiseInstantiation(s);
    if (elements.empty())
        return raiseDomain(s, atoms::non_empty_list, makeAtom(atoms::nil));
    Cell name = s.deref(elements[0]);
    if (TermStore::isVar(name))
        return raiseInstantiation(s);
    // A lone element becomes the term itself, so [5] gives 5, while [foo(a)] is a type error.
    if (elements.size() == 1) {
        if (TermStore::isCompound(name))
            return raiseType(s, atoms::atomic, name);
        return s.unify(term, name);
    }
    if (!TermStore::isAtom(name))
        return raiseType(s, atoms::atom, name);
    // The name is not an argument, hence the minus 1; it cannot wrap, as the empty list was
    // rejected above.
    if (elements.size() - 1 > MaxArity)
        return raiseRepresentation(s, atoms::max_arity);
    return s.unify(term, s.compound(atomOf(name), std::span<const Cell>(elements).subspan(1)));
}

static bool bi_copy_term_2(Engine& e, Cell* args) { return e.store.unify(args[1], copyTerm(e.store, args[0])); }

static bool bi_term_variables_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    if (!expectListOrPartial(s, args[1]))
        return false;
    std::vector<Cell> variables;
    termVariables(s, args[0], variables);
    return s.unify(args[1], s.listOf(variables));
}

const BuiltinRow g_termsBuiltins[] = {
    { "functor", 3, bi_functor_3, "functor(?Term, ?Name, ?Arity): Term has the name Name and Arity arguments; with Term unbound, makes it with fresh arguments" },
    { "arg", 3, bi_arg_3, "arg(+N, +Term, ?Arg): Arg is the N-th argument of the compound Term" },
    { "=..", 2, bi_univ_2, "?Term =.. ?List: List is [Name|Arguments] of Term; with Term unbound, makes it from List" },
    { "copy_term", 2, bi_copy_term_2, "copy_term(?Term, ?Copy): Copy is Term with fresh variables" },
    { "term_variables", 2, bi_term_variables_2, "term_variables(?Term, ?Variables): Variables lists the variables of Term, each once, in depth-first order" },
};
// A const at namespace scope has internal linkage by default; this declaration makes the table
// visible to other source files.
extern const BuiltinTable g_termsBuiltinTable;
const BuiltinTable g_termsBuiltinTable = g_termsBuiltins;

} // namespace engine
