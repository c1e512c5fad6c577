// The one list of built-in families; the engine registers every row of every table.
#pragma once

#include "builtins/builtin.h"

#include <span>

namespace engine {

extern const BuiltinTable g_controlBuiltinTable;
extern const BuiltinTable g_flagsBuiltinTable;
extern const BuiltinTable g_databaseBuiltinTable;
extern const BuiltinTable g_compareBuiltinTable;
extern const BuiltinTable g_typeChecksBuiltinTable;
extern const BuiltinTable g_termsBuiltinTable;
extern const BuiltinTable g_sortingBuiltinTable;
extern const BuiltinTable g_arithBuiltinTable;
extern const BuiltinTable g_atomsBuiltinTable;
extern const BuiltinTable g_streamsBuiltinTable;
extern const BuiltinTable g_charIoBuiltinTable;
extern const BuiltinTable g_termIoBuiltinTable;
extern const BuiltinTable g_operatorsBuiltinTable;

std::span<const BuiltinTable* const> builtinTables();

} // namespace engine
