// Runs: starting a compiled goal on top of whatever runs now, asking for its next solution,
// closing it, and running a goal once (a directive, an initialization goal).
#include "solver/machine_inline.h"

#include <cstring>

namespace engine {

// --- runs ---

RunResult Machine::start(const Clause& clause, const std::vector<Cell>& arguments)
{
    Run run;
    run.clause = &clause;
    run.savedP = m_p;
    run.savedCP = m_cp;
    run.savedE = m_e;
    run.savedB0 = m_b0;
    run.savedContext = m_context;
    run.savedTrigger = m_schedule.heapTrigger();
    if (!m_runs.empty()) {
        // An outer run is in the middle of a native call: keep its registers.
        run.savedRegisters.assign(m_x, m_x + 256);
    }
    Choicepoint& barrier = pushChoicepoint(ChoiceKind::Barrier, 0);
    barrier.bagMark = m_bags.size();
    run.barrier = m_b;
    m_runs.push_back(std::move(run));
    if (arguments.size() > MaxRegisters / 2)
        throw ResourceExhausted {};
    for (size_t i = 0; i < arguments.size(); ++i)
        m_x[i] = arguments[i];
    m_context = nullptr;
    m_cp = m_stopCode + 1;
    m_b0 = m_b;
    m_p = clause.code();
    m_budget = s_budget;
    m_store.budget.rebalance();
    m_schedule.collectHeapAt(nextTrigger(MinimumGrowthCells, 0));
    m_collectedTop = m_store.heapTop;
    try {
        return execute();
    } catch (HaltRequest&) {
        close();
        throw;
    }
}

void Machine::restoreRegisters(const Run& run)
{
    m_p = run.savedP;
    m_cp = run.savedCP;
    m_e = run.savedE;
    m_b0 = run.savedB0;
    m_context = run.savedContext;
    m_schedule.collectHeapAt(run.savedTrigger);
    if (!run.savedRegisters.empty())
        std::memcpy(m_x, run.savedRegisters.data(), run.savedRegisters.size() * sizeof(Cell));
}

RunResult Machine::next()
{
    m_p = nullptr;
    // A deadline may have been set since the run began.
    m_schedule.settle();
    try {
        return execute();
    } catch (HaltRequest&) {
        close();
        throw;
    }
}

void Machine::endRun(bool keepBindings)
{
    Run run = std::move(m_runs.back());
    m_runs.pop_back();
    Choicepoint* barrier = choicepoint(run.barrier);
    dropBags(barrier->bagMark);
    if (!keepBindings) {
        m_store.undoTrail(barrier->trailTop);
        m_store.heapTop = barrier->heapTop;
    }
    m_choiceTop = run.barrier;
    m_b = barrier->previous;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
    if (m_iterationTop >= m_choiceTop)
        endIterations();
    restoreRegisters(run);
}

void Machine::close()
{
    if (m_runs.empty())
        return;
    endRun(false);
    if (m_runs.empty()) {
        m_temporary.clear();
        m_goalCache.trim();
        m_engine.database().reclaim();
        m_retiredLimit = s_retiredBatch;
    }
}

RunResult Machine::solveOnce(const Clause& clause, const std::vector<Cell>& arguments, bool keepBindings)
{
    RunResult result = start(clause, arguments);
    if (keepBindings && result == RunResult::Success) {
        // Drop the run's choicepoints but keep its heap and the bindings it trailed.
        endRun(true);
        return result;
    }
    if (result == RunResult::Error) {
        // The caller reads the error before the run is closed; keep the ball above the heap top
        // by copying it out and back. A large ball met past the time bound gives way to the
        // time-limit error.
        SavedTerm saved;
        try {
            saveTerm(m_store, m_uncaught, saved);
        } catch (TimeLimitReached&) {
            saveTerm(m_store, errorTerm(resourceFormal(atoms::time_limit)), saved);
        }
        close();
        try {
            m_uncaught = restoreTerm(m_store, saved);
        } catch (TimeLimitReached&) {
            m_uncaught = errorTerm(resourceFormal(atoms::time_limit));
        }
        return result;
    }
    close();
    return result;
}

} // namespace engine
