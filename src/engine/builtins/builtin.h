// The shape of a native predicate and of the family tables that list them.
#pragma once

#include "term/cell.h"

#include <cstdint>
#include <span>

namespace engine {

class Engine;

// A native predicate gets the engine and its argument registers (args[0] .. args[arity-1], not
// dereferenced). It returns true on success and false on failure. It reports an error by recording
// it and returning false (`return raiseType(...)`, term/errors.h; argument checks in
// builtins/arguments.h), which costs no C++ exception; it must never return true with an error
// recorded. Code it calls deep inside (the compiler, the reader) may still throw PrologError, which
// the machine catches. It must not call back into Prolog.
using BuiltinFn = bool (*)(Engine& e, Cell* args);

enum BuiltinFlags : uint32_t {
    // May leave alternatives: the machine pushes a choicepoint before the call. The built-in reads
    // Engine::redoState() (0 on the first call) and calls Engine::retryWith(state) to be called
    // again with `state` on backtracking; without that call it exits deterministically.
    BuiltinNondet = 1,
    // Runs Prolog goals itself (consult/1): never called inline, so no register is live across it.
    BuiltinNested = 2,
    // Listed by current_predicate/1 as the library's own procedures are: the type tests and term
    // comparisons that used to be library Prolog keep the visibility programs may rely on.
    BuiltinListed = 4,
};

// The control constructs that the machine runs itself, since they call goals or unwind.
enum class ControlKind : uint8_t {
    None,
    Call,    // call/1..8 (and the library's hidden twin)
    Catch,   // catch/3
    Findall, // findall/3 (and the collector behind bagof/setof)
    Not,     // \+/1 called as a predicate (in a body it is compiled inline)
    Throw,   // throw/1
};

// One built-in: a native (fn) or a control construct (control, with no fn). A name starting with
// '$' is hidden from programs. Every other row says what it is for, as its template (with the
// argument modes + ? - @) and one line after ": ", which docs/predicates.md is made from
// (tools/predicate_list.cpp).
struct BuiltinRow {
    const char* name;
    uint32_t arity;
    BuiltinFn fn;
    const char* doc = nullptr;
    uint32_t flags = 0;
    ControlKind control = ControlKind::None;
};

using BuiltinTable = std::span<const BuiltinRow>;

} // namespace engine
