// The one list of built-in families.
#include "builtins/registry.h"

namespace engine {

// Gathers pointers to the thirteen built-in tables into one array, handed out as a span; a new
// family has to be added here to be seen.
static const BuiltinTable* const s_tables[] = {
    &g_controlBuiltinTable,
    &g_flagsBuiltinTable,
    &g_databaseBuiltinTable,
    &g_compareBuiltinTable,
    &g_typeChecksBuiltinTable,
    &g_termsBuiltinTable,
    &g_sortingBuiltinTable,
    &g_arithBuiltinTable,
    &g_atomsBuiltinTable,
    &g_streamsBuiltinTable,
    &g_charIoBuiltinTable,
    &g_termIoBuiltinTable,
    &g_operatorsBuiltinTable,
};

// The array has static storage, so the span stays valid for the whole run.
std::span<const BuiltinTable* const> builtinTables() { return s_tables; }

} // namespace engine
