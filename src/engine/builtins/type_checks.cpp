// Type tests: var/1, atom/1, integer/1, float/1, compound/1, acyclic_term/1. The others (nonvar,
// atomic, number, callable, ground) are library predicates built on these.
#include "builtins/builtin.h"
#include "engine.h"
#include "term/walk.h"

namespace engine {

static bool bi_var_1(Engine& e, Cell* args) { return TermStore::isVar(e.store.deref(args[0])); }

static bool bi_atom_1(Engine& e, Cell* args) { return TermStore::isAtom(e.store.deref(args[0])); }

static bool bi_integer_1(Engine& e, Cell* args) { return e.store.isInteger(e.store.deref(args[0])); }

static bool bi_float_1(Engine& e, Cell* args) { return e.store.isFloat(e.store.deref(args[0])); }

static bool bi_compound_1(Engine& e, Cell* args) { return TermStore::isCompound(e.store.deref(args[0])); }

static bool bi_acyclic_term_1(Engine& e, Cell* args) { return isAcyclic(e.store, args[0]); }

const BuiltinRow g_typeChecksBuiltins[] = {
    { "var", 1, bi_var_1 },
    { "atom", 1, bi_atom_1 },
    { "integer", 1, bi_integer_1 },
    { "float", 1, bi_float_1 },
    { "compound", 1, bi_compound_1 },
    { "acyclic_term", 1, bi_acyclic_term_1 },
};
extern const BuiltinTable g_typeChecksBuiltinTable;
const BuiltinTable g_typeChecksBuiltinTable = g_typeChecksBuiltins;

} // namespace engine
