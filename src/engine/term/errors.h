// Raising Prolog errors from C++: the one catalogue of ISO error terms.
#pragma once

#include "store.h"

namespace engine {

// Thrown (as a C++ exception) by built-ins and by the parts of the engine they call. The machine
// catches it at the built-in boundary and raises it as a Prolog exception:
//   - with `wrapContext`, `term` is an ISO formal term and the machine throws
//     error(term, Context), Context being the procedure most recently entered;
//   - without, `term` is the ball itself, as throw/1 gives it.
struct PrologError {
    Cell term;
    bool wrapContext = true;
};

[[noreturn]] void throwFormal(TermStore& s, Cell formal);
[[noreturn]] void throwInstantiation(TermStore& s);
[[noreturn]] void throwType(TermStore& s, uint32_t type, Cell culprit);
[[noreturn]] void throwDomain(TermStore& s, uint32_t domain, Cell culprit);
[[noreturn]] void throwExistence(TermStore& s, uint32_t kind, Cell what);
[[noreturn]] void throwPermission(TermStore& s, uint32_t action, uint32_t type, Cell culprit);
[[noreturn]] void throwRepresentation(TermStore& s, uint32_t limit);
[[noreturn]] void throwEvaluation(TermStore& s, uint32_t error);
[[noreturn]] void throwResource(TermStore& s, uint32_t resource);
[[noreturn]] void throwSyntax(TermStore& s, std::string_view message);

// Name/Arity as a term.
Cell indicator(TermStore& s, uint32_t name, uint64_t arity);

} // namespace engine
