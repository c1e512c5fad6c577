// Raising Prolog errors from C++. Error terms are built in the heap's reserve, so that an error
// can still be reported when the heap is full.
#include "errors.h"

namespace engine {

static Cell build(TermStore& s, uint32_t name, std::initializer_list<Cell> args)
{
    size_t at = s.allocateReserve(args.size() + 1);
    s.heap[at] = makeFunctor(name, args.size());
    size_t i = 1;
    for (Cell a : args)
        s.heap[at + i++] = a;
    return makeStr(at);
}

void throwFormal(TermStore& s, Cell formal) { throw PrologError { formal, true }; }

void throwInstantiation(TermStore& s) { throwFormal(s, makeAtom(atoms::instantiation_error)); }

void throwType(TermStore& s, uint32_t type, Cell culprit)
{
    throwFormal(s, build(s, atoms::type_error, { makeAtom(type), culprit }));
}

void throwDomain(TermStore& s, uint32_t domain, Cell culprit)
{
    throwFormal(s, build(s, atoms::domain_error, { makeAtom(domain), culprit }));
}

void throwExistence(TermStore& s, uint32_t kind, Cell what)
{
    throwFormal(s, build(s, atoms::existence_error, { makeAtom(kind), what }));
}

void throwPermission(TermStore& s, uint32_t action, uint32_t type, Cell culprit)
{
    throwFormal(s, build(s, atoms::permission_error, { makeAtom(action), makeAtom(type), culprit }));
}

void throwRepresentation(TermStore& s, uint32_t limit)
{
    throwFormal(s, build(s, atoms::representation_error, { makeAtom(limit) }));
}

void throwEvaluation(TermStore& s, uint32_t error)
{
    throwFormal(s, build(s, atoms::evaluation_error, { makeAtom(error) }));
}

void throwResource(TermStore& s, uint32_t resource)
{
    throwFormal(s, build(s, atoms::resource_error, { makeAtom(resource) }));
}

void throwSyntax(TermStore& s, std::string_view message)
{
    throwFormal(s, build(s, atoms::syntax_error, { s.atom(message) }));
}

Cell indicator(TermStore& s, uint32_t name, uint64_t arity)
{
    return build(s, atoms::slash, { makeAtom(name), s.integer(int64_t(arity)) });
}

} // namespace engine
