// The doorway into the engine: engine outcomes become values here, and bindings become
// solution values (prolog/solution_values.cpp).
#include "prolog/interpreter.h"

#include "engine.h"
#include "prolog/solution_values.h"
#include "query.h"
#include "solver/machine.h"

#include <cstdio>
#include <cstdlib>

namespace prolog {

namespace {

// halt/0,1 ends the whole process at once; whatever the program wrote is flushed first.
[[noreturn]] void haltProcess(int status)
{
    std::fflush(stdout);
    // Exiting this way unwinds no stack, so destructors of the callers' local objects do not run.
    std::exit(status);
}

} // namespace

Interpreter::Interpreter()
    : m_engine(std::make_unique<engine::Engine>())
{
}

Interpreter::~Interpreter() = default;

std::unique_ptr<Interpreter> Interpreter::create() { return std::unique_ptr<Interpreter>(new Interpreter()); }

std::optional<Error> Interpreter::compile(std::string_view text)
{
    // A halt met while consulting arrives as an exception; one met while solving is read from the
    // query in SolutionSet::next().
    try {
        if (auto failure = m_engine->consultText(text))
            return Error { *failure };
    } catch (engine::HaltRequest& halt) {
        haltProcess(halt.status);
    }
    return std::nullopt;
}

std::variant<std::unique_ptr<SolutionSet>, Error> Interpreter::startQuery(std::string_view text)
{
    std::string error;
    auto query = m_engine->startQuery(text, error);
    if (!query)
        return Error { error };
    // The constructor is private, which std::make_unique cannot reach; friendship allows the plain
    // new here.
    return std::unique_ptr<SolutionSet>(new SolutionSet(std::move(query)));
}

void Interpreter::limitErrorText(size_t bytes) { m_engine->errorTextLimit = bytes; }

void Interpreter::limitMemory(size_t bytes) { m_engine->setMemoryLimit(bytes); }

void Interpreter::interrupt() { m_engine->machine().requestStop(); }

void Interpreter::clearInterrupt() { m_engine->machine().clearStop(); }

SolutionSet::SolutionSet(std::unique_ptr<engine::Query> query)
    : m_query(std::move(query))
{
}

// Closing goes through the query to its engine, so the set must be destroyed before its
// Interpreter.
SolutionSet::~SolutionSet() { close(); }

bool SolutionSet::next()
{
    if (m_closed)
        return false;
    bool found = m_query->next();
    // Checked before the result is used: after a halt this call never returns to the caller.
    if (m_query->halted())
        haltProcess(m_query->haltStatus());
    // The text is copied, so solvingError() does not depend on the query's own state later.
    if (!found && m_query->error())
        m_error = Error { *m_query->error() };
    return found;
}

std::optional<Error> SolutionSet::readBindings(BindingSink& sink) { return readSolution(*m_query, sink); }

const std::optional<Error>& SolutionSet::solvingError() const { return m_error; }

void SolutionSet::close()
{
    // An explicit close() is followed by the destructor's; a second pass would withdraw a stop
    // meant for later work.
    if (m_closed)
        return;
    m_closed = true;
    m_query->close();
    // Last, so that a stop arriving while the query closes is withdrawn too.
    m_query->engine().machine().clearStop();
}

} // namespace prolog
