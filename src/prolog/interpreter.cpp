// The doorway into the engine. FIXME: the engine is not wired in yet; every compile of
// non-blank text and every query reports that.
#include "prolog/interpreter.h"

#include "engine.h"
#include "query.h"

namespace prolog {

Interpreter::Interpreter()
    : m_engine(std::make_unique<engine::Engine>())
{
}

Interpreter::~Interpreter() = default;

std::unique_ptr<Interpreter> Interpreter::create() { return std::unique_ptr<Interpreter>(new Interpreter()); }

std::optional<Error> Interpreter::compile(std::string_view text)
{
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::nullopt;
    return Error { "not implemented" };
}

std::variant<std::unique_ptr<SolutionSet>, Error> Interpreter::startQuery(std::string_view) { return Error { "not implemented" }; }

void Interpreter::interrupt() { }

SolutionSet::SolutionSet(std::unique_ptr<engine::Query> query)
    : m_query(std::move(query))
{
}

SolutionSet::~SolutionSet() { close(); }

bool SolutionSet::next() { return false; }

std::optional<Error> SolutionSet::readBindings(SolutionMap&) { return std::nullopt; }

std::optional<Error> SolutionSet::solvingError() const { return m_error; }

void SolutionSet::close() { m_closed = true; }

} // namespace prolog
