// Compiling program text into the interpreter: reading term by term, directives, grammar rules,
// term expansion, installing procedures and running initialization goals.
#pragma once

#include "term/cell.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class Engine;

// Where in a program text a compile stopped: the term at fault, from its first token to the end
// of its end token, and for a syntax error where in it the reader gave up. A failure in a file
// that the text includes or loads is placed at that directive; NotKnown where no term of the text
// is at fault (the memory or the time ran out, say).
struct CompilePlace {
    static constexpr size_t NotKnown = size_t(-1);
    size_t termStart = NotKnown;
    size_t termEnd = NotKnown;
    size_t errorAt = NotKnown;
};

// Why a compile failed: the text of the error, and for an exception also the error term (on the
// heap, until the caller moves on), so that consult/1 can raise it.
struct CompileFailure {
    std::string text;
    Cell ball = 0;
    CompilePlace place = {};
};

// Compiles `text` into the engine. `system` marks the library text: its procedures may call the
// hidden helpers. Throws HaltRequest when a directive calls halt/1.
std::optional<CompileFailure> compileProgram(Engine& engine, std::string_view text, bool system = false);

// Loads a file of the interpreter's file system unless it is loaded already (ensure_loaded/1,
// consult/1). Looks for `name`, then `name.pl`; existence_error(source_sink, File) otherwise.
std::optional<CompileFailure> ensureLoaded(Engine& engine, Cell file);

} // namespace engine
