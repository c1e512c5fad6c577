// Compiling program text into the interpreter: reading term by term, directives, grammar rules,
// term expansion, installing procedures and running initialization goals.
#pragma once

#include "term/cell.h"

#include <optional>
#include <string>
#include <string_view>

namespace engine {

class Engine;

// Why a compile failed: the text of the error, and for an exception also the error term (on the
// heap, until the caller moves on), so that consult/1 can raise it.
struct CompileFailure {
    std::string text;
    Cell ball = 0;
};

// Compiles `text` into the engine. `system` marks the library text: its procedures may call the
// hidden helpers. Throws HaltRequest when a directive calls halt/1.
std::optional<CompileFailure> compileProgram(Engine& engine, std::string_view text, bool system = false);

// Loads a file of the interpreter's file system unless it is loaded already (ensure_loaded/1,
// consult/1). Looks for `name`, then `name.pl`; existence_error(source_sink, File) otherwise.
std::optional<CompileFailure> ensureLoaded(Engine& engine, Cell file);

} // namespace engine
