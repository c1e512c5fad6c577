// Raising Prolog errors from C++. Error terms are built in the heap's reserve, so that an error
// can still be reported when the heap is full.
#include "errors.h"

namespace engine {

// Builds each ISO error term once and delivers it in one of two ways. A small builder per error
// kind lays the term out on the heap. The throw functions then wrap it in a PrologError, while the
// raise functions hand it to the store and return what the store gives back. Arguments are
// finished cells, so a nested term such as Name/Arity must be built before the term that holds it.
static Cell build(TermStore& s, uint32_t name, std::initializer_list<Cell> args)
{
    // One cell for the functor and one per argument: type_error(T, C) takes three. Once the
    // reserve is used up this throws ResourceExhausted, even when called from a raise function.
    size_t at = s.allocateReserve(args.size() + 1);
    s.heap[at] = makeFunctor(name, args.size());
    size_t i = 1;
    // Each argument is copied as a single cell, so a culprit is shared with the error term and its
    // size costs nothing here.
    for (Cell a : args)
        s.heap[at + i++] = a;
    return makeStr(at);
}

// A plain atom needs no heap cells, so this one works without the store and cannot exhaust the
// reserve.
static Cell instantiationTerm() { return makeAtom(atoms::instantiation_error); }
static Cell typeTerm(TermStore& s, uint32_t type, Cell culprit) { return build(s, atoms::type_error, { makeAtom(type), culprit }); }
static Cell domainTerm(TermStore& s, uint32_t domain, Cell culprit) { return build(s, atoms::domain_error, { makeAtom(domain), culprit }); }
static Cell existenceTerm(TermStore& s, uint32_t kind, Cell what) { return build(s, atoms::existence_error, { makeAtom(kind), what }); }
static Cell permissionTerm(TermStore& s, uint32_t action, uint32_t type, Cell culprit)
{
    return build(s, atoms::permission_error, { makeAtom(action), makeAtom(type), culprit });
}
static Cell representationTerm(TermStore& s, uint32_t limit) { return build(s, atoms::representation_error, { makeAtom(limit) }); }
static Cell evaluationTerm(TermStore& s, uint32_t error) { return build(s, atoms::evaluation_error, { makeAtom(error) }); }
static Cell resourceTerm(TermStore& s, uint32_t resource) { return build(s, atoms::resource_error, { makeAtom(resource) }); }

// The exception carries only a cell that may point into the heap, so the term must still be there
// when the catcher reads it.
void throwFormal(TermStore& s, Cell formal) { throw PrologError { formal, true }; }
void throwInstantiation(TermStore& s) { throwFormal(s, instantiationTerm()); }
void throwType(TermStore& s, uint32_t type, Cell culprit) { throwFormal(s, typeTerm(s, type, culprit)); }
void throwDomain(TermStore& s, uint32_t domain, Cell culprit) { throwFormal(s, domainTerm(s, domain, culprit)); }
void throwExistence(TermStore& s, uint32_t kind, Cell what) { throwFormal(s, existenceTerm(s, kind, what)); }
void throwPermission(TermStore& s, uint32_t action, uint32_t type, Cell culprit) { throwFormal(s, permissionTerm(s, action, type, culprit)); }
void throwRepresentation(TermStore& s, uint32_t limit) { throwFormal(s, representationTerm(s, limit)); }
void throwEvaluation(TermStore& s, uint32_t error) { throwFormal(s, evaluationTerm(s, error)); }
void throwResource(TermStore& s, uint32_t resource) { throwFormal(s, resourceTerm(s, resource)); }

bool raiseInstantiation(TermStore& s) { return s.raise(instantiationTerm()); }
bool raiseType(TermStore& s, uint32_t type, Cell culprit) { return s.raise(typeTerm(s, type, culprit)); }
bool raiseDomain(TermStore& s, uint32_t domain, Cell culprit) { return s.raise(domainTerm(s, domain, culprit)); }
bool raiseExistence(TermStore& s, uint32_t kind, Cell what) { return s.raise(existenceTerm(s, kind, what)); }
bool raisePermission(TermStore& s, uint32_t action, uint32_t type, Cell culprit) { return s.raise(permissionTerm(s, action, type, culprit)); }
bool raiseRepresentation(TermStore& s, uint32_t limit) { return s.raise(representationTerm(s, limit)); }
bool raiseEvaluation(TermStore& s, uint32_t error) { return s.raise(evaluationTerm(s, error)); }
bool raiseResource(TermStore& s, uint32_t resource) { return s.raise(resourceTerm(s, resource)); }
bool raiseResourceOf(TermStore& s, uint32_t resource, uint32_t name, uint64_t arity)
{
    // Takes two cells; the indicator and the enclosing error/2 term below take three each, apart
    // from any the arity needs.
    Cell formal = resourceTerm(s, resource);
    // The context is already filled in as error(Formal, Name/Arity), so false is passed to keep it
    // from being wrapped again.
    return s.raise(build(s, atoms::error, { formal, indicator(s, name, arity) }), false);
}

static Cell syntaxTerm(TermStore& s, std::string_view message) { return build(s, atoms::syntax_error, { s.atom(message) }); }

void throwSyntax(TermStore& s, std::string_view message) { throwFormal(s, syntaxTerm(s, message)); }
bool raiseSyntax(TermStore& s, std::string_view message) { return s.raise(syntaxTerm(s, message)); }

Cell indicator(TermStore& s, uint32_t name, uint64_t arity)
{
    // The arity is made into a cell before build reserves its own three, so the two allocations
    // never interleave.
    return build(s, atoms::slash, { makeAtom(name), s.integer(int64_t(arity)) });
}

} // namespace engine
