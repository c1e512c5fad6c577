// Queries: solutions asked for one at a time, the machine parked in between.
#include "query.h"

#include "compile/database.h"
#include "engine.h"
#include "solver/machine.h"
#include "writer/writer.h"

namespace engine {

Query::Query(Engine& engine, const Clause* code, std::unique_ptr<Clause> clause, std::vector<Cell> arguments,
    std::vector<ReadVariable> variables, size_t heapMark)
    : m_engine(engine)
    , m_code(code)
    , m_clause(std::move(clause))
    , m_arguments(std::move(arguments))
    , m_variables(std::move(variables))
    , m_heapMark(heapMark)
{
}

Query::~Query() { close(); }

bool Query::next()
{
    if (m_closed || m_finished)
        return false;
    Machine& machine = m_engine.machine();
    RunResult result;
    if (!m_started) {
        m_started = true;
        result = machine.start(*m_code, m_arguments);
    } else {
        result = machine.next();
    }
    switch (result) {
    case RunResult::Success:
        return true;
    case RunResult::Failure:
        break;
    case RunResult::Error:
        m_error = m_engine.errorTextOf(machine.uncaughtError());
        break;
    case RunResult::Halt:
        m_halted = true;
        m_haltStatus = machine.haltStatus();
        break;
    }
    m_finished = true;
    return false;
}

bool Query::alternativesLeft() const { return m_started && !m_finished && !m_closed && m_engine.machine().alternativesLeft(); }

void Query::close()
{
    if (m_closed)
        return;
    m_closed = true;
    Machine& machine = m_engine.machine();
    // Released first: closing the outermost run is when the cache may be trimmed, the query's
    // code no longer running.
    if (!m_clause)
        machine.releaseGoal();
    if (m_started)
        machine.close();
    if (machine.runDepth() == 0) {
        m_engine.store.heapTop = m_heapMark;
        m_engine.reclaimAtoms();
        // Giving the stacks' pages back costs a walk over their whole reservations, far more than
        // a short query takes. A query that ran for under a millisecond can have touched no more
        // than a few megabytes, which stay until a longer query gives everything back.
        if (std::chrono::steady_clock::now() - m_begun >= std::chrono::milliseconds(1))
            machine.releaseMemory();
    }
}

} // namespace engine
