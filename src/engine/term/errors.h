// Raising Prolog errors from C++: the one catalogue of ISO error terms, each either thrown (from
// code deep inside a walk or a compile) or recorded for the machine (from a native's own body).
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

// The same errors for natives, which return the result: each records the error in the store
// (TermStore::raise) and gives false, so a native reports it with `return raiseType(...)`. They
// cost no C++ exception, which matters where programs catch errors in a loop.
bool raiseInstantiation(TermStore& s);
bool raiseType(TermStore& s, uint32_t type, Cell culprit);
bool raiseDomain(TermStore& s, uint32_t domain, Cell culprit);
bool raiseExistence(TermStore& s, uint32_t kind, Cell what);
bool raisePermission(TermStore& s, uint32_t action, uint32_t type, Cell culprit);
bool raiseRepresentation(TermStore& s, uint32_t limit);
bool raiseEvaluation(TermStore& s, uint32_t error);
bool raiseResource(TermStore& s, uint32_t resource);
bool raiseSyntax(TermStore& s, std::string_view message);
// resource_error(Resource) as the error of the procedure name/arity, whatever procedure was
// entered last: for the hidden helpers of library procedures presented as natives, whose own
// calls would otherwise have become the context.
bool raiseResourceOf(TermStore& s, uint32_t resource, uint32_t name, uint64_t arity);

// Name/Arity as a term.
Cell indicator(TermStore& s, uint32_t name, uint64_t arity);

} // namespace engine
