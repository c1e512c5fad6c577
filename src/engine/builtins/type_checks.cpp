// Type tests: var/1, nonvar/1, atom/1, number/1, integer/1, float/1, atomic/1, compound/1,
// callable/1, ground/1 and acyclic_term/1.
#include "builtins/builtin.h"
#include "engine.h"
#include "term/walk.h"

namespace engine {

namespace {

// Answers questions about the kind or shape of a term without binding anything: each function
// returns its test's result as the goal's success or failure. Most look only at the root cell
// after dereferencing, while the ground and acyclic tests hand the argument to a walk over the
// term. The table at the end registers them by name and arity.
bool bi_var_1(Engine& e, Cell* args) { return TermStore::isVar(e.store.deref(args[0])); }

bool bi_nonvar_1(Engine& e, Cell* args) { return !TermStore::isVar(e.store.deref(args[0])); }

bool bi_atom_1(Engine& e, Cell* args) { return TermStore::isAtom(e.store.deref(args[0])); }

// The numeric and atomic tests go through the store object, while the variable, atom, compound and
// callable tests are static and judge by the cell alone.
bool bi_number_1(Engine& e, Cell* args) { return e.store.isNumber(e.store.deref(args[0])); }

bool bi_integer_1(Engine& e, Cell* args) { return e.store.isInteger(e.store.deref(args[0])); }

bool bi_float_1(Engine& e, Cell* args) { return e.store.isFloat(e.store.deref(args[0])); }

bool bi_atomic_1(Engine& e, Cell* args) { return e.store.isAtomic(e.store.deref(args[0])); }

bool bi_compound_1(Engine& e, Cell* args) { return TermStore::isCompound(e.store.deref(args[0])); }

bool bi_callable_1(Engine& e, Cell* args) { return TermStore::isCallable(e.store.deref(args[0])); }

// The root alone cannot settle this: f(a, X) is compound at its root but not ground while X is
// unbound.
bool bi_ground_1(Engine& e, Cell* args) { return isGround(e.store, args[0]); }

bool bi_acyclic_term_1(Engine& e, Cell* args) { return isAcyclic(e.store, args[0]); }

// Rows without a fifth value leave that field at its default.
const BuiltinRow g_typeChecksBuiltins[] = {
    { "var", 1, bi_var_1, "var(@Term): Term is an unbound variable" },
    { "nonvar", 1, bi_nonvar_1, "nonvar(@Term): Term is not an unbound variable", BuiltinListed },
    { "atom", 1, bi_atom_1, "atom(@Term): Term is an atom" },
    { "number", 1, bi_number_1, "number(@Term): Term is an integer or a float", BuiltinListed },
    { "integer", 1, bi_integer_1, "integer(@Term): Term is an integer" },
    { "float", 1, bi_float_1, "float(@Term): Term is a float" },
    { "atomic", 1, bi_atomic_1, "atomic(@Term): Term is an atom or a number", BuiltinListed },
    { "compound", 1, bi_compound_1, "compound(@Term): Term is a compound term (a list cell included)" },
    { "callable", 1, bi_callable_1, "callable(@Term): Term is an atom or a compound term", BuiltinListed },
    { "ground", 1, bi_ground_1, "ground(@Term): Term holds no unbound variable", BuiltinListed },
    { "acyclic_term", 1, bi_acyclic_term_1, "acyclic_term(@Term): Term is finite: no cycle through its arguments" },
};

} // namespace

// Declared outside the unnamed namespace and as extern, since either the namespace or a plain
// const would keep the table local to this source file.
extern const BuiltinTable g_typeChecksBuiltinTable;
const BuiltinTable g_typeChecksBuiltinTable = g_typeChecksBuiltins;

} // namespace engine
