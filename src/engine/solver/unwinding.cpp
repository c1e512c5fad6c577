// Unwinding: backtracking into the newest choicepoint, and exceptions (the error term with its
// context, throwing a ball to the catch/3 that takes it).
#include "solver/machine_inline.h"

#include "term/copy.h"
#include "term/errors.h"

namespace engine {

// --- backtracking ---

// Restores the newest choicepoint and resumes from it. False when it is the run's barrier, or
// when a native called again raised an error (then recorded in the store).
bool Machine::backtrack()
{
    for (;;) {
        // A failure-driven loop over natives (repeat, fail) enters no procedure: it has to look
        // at the stop flag here too.
        if (m_schedule.due(m_store.heapTop)) [[unlikely]]
            atLimit(0, false);
        Choicepoint* cp = choicepoint(m_b);
        if (m_store.trailTop > cp->trailTop)
            m_store.undoTrail(cp->trailTop);
        m_store.heapTop = cp->heapTop;
        m_e = cp->env;
        m_cp = cp->cont;
        m_context = cp->context;
        Cell* saved = cp->args();
        for (uint32_t i = 0; i < cp->arity; ++i)
            m_x[i] = saved[i];
        switch (cp->kind) {
        case ChoiceKind::Barrier:
            return false;
        case ChoiceKind::Clauses: {
            Clause* c = cp->nextClause;
            Clause* n;
            if (!cp->chains) {
                n = firstMatch(cp->cursorA, cp->key, cp->secondArgument, cp->secondKey, cp->generation);
                cp->cursorA = n ? n->next : nullptr;
            } else {
                n = nextOnChains(cp->cursorA, cp->cursorV, cp->secondArgument, cp->secondKey, cp->generation);
            }
            m_b0 = cp->previous;
            if (n)
                cp->nextClause = n;
            else
                popChoicepoint();
            m_p = c->keyedCode(cp->key);
            return true;
        }
        case ChoiceKind::Alternative:
            // RetryElse or TrustElse at the alternative updates or pops the choicepoint.
            m_p = cp->alternative;
            return true;
        case ChoiceKind::Native: {
            // A loop of natives driven by this one's retries (between(1, inf, I), ..., fail)
            // enters no procedure, where atoms are collected otherwise. Its heap is back at this
            // choicepoint's top: it holds nothing the loop made since.
            if (m_schedule.atomsWanted()) [[unlikely]]
                m_engine.collectAtoms(cp->arity);
            size_t at = m_b;
            m_b0 = cp->previous;
            m_engine.m_redoState = cp->state;
            m_engine.m_retryRequested = false;
            bool ok = cp->native(m_engine, m_x);
            if (m_b == at) {
                if (ok && m_engine.m_retryRequested)
                    choicepoint(at)->state = m_engine.m_retryState;
                else
                    popChoicepoint();
            }
            if (ok) {
                m_p = m_cp;
                return true;
            }
            if (m_store.hasPending)
                return false;
            continue;
        }
        case ChoiceKind::Catch:
            popChoicepoint();
            continue;
        case ChoiceKind::Findall:
            if (finishFindall(*cp)) {
                m_p = m_cp;
                return true;
            }
            continue;
        }
    }
}

// --- exceptions ---

Cell Machine::errorTerm(Cell formal)
{
    Cell context = m_context ? indicator(m_store, m_context->name, m_context->arity) : m_store.newVar();
    size_t at = m_store.allocateReserve(3);
    m_store.heap[at] = makeFunctor(atoms::error, 2);
    m_store.heap[at + 1] = formal;
    m_store.heap[at + 2] = context;
    return makeStr(at);
}

// Unwinds to the newest active catch/3 whose catcher unifies with a copy of `ball` and sets up its
// recovery goal. False when no catch/3 of the current run takes it: the run's state is then reset
// to its barrier and the ball copied into m_uncaught.
bool Machine::throwBall(Cell ball, bool catchable)
{
    // A guard that raises an error drops the choice it kept; unwinding restores the rest.
    m_deferred.pred = nullptr;
    // The ball outlives the heap it is on: an atom or a small integer as it is, anything else
    // copied out (into a buffer kept from throw to throw).
    SavedTerm& saved = m_ball;
    Cell atomic = m_store.deref(ball);
    if (tagOf(atomic) == TagAtom || tagOf(atomic) == TagInt) {
        saved.cells.clear();
        saved.root = atomic;
    } else {
        saveTerm(m_store, ball, saved);
    }
    size_t barrier = m_runs.back().barrier;
    for (;;) {
        Choicepoint* cp = choicepoint(m_b);
        if (m_b == barrier) {
            m_store.undoTrail(cp->trailTop);
            m_store.heapTop = cp->heapTop;
            m_store.heapBoundary = cp->heapTop;
            dropBags(cp->bagMark);
            m_uncaught = restoreTerm(m_store, saved);
            m_p = nullptr;
            return false;
        }
        if (cp->kind == ChoiceKind::Catch && catchable && m_store.heap[cp->state] == makeSmallInt(1)) {
            m_store.undoTrail(cp->trailTop);
            m_store.heapTop = cp->heapTop;
            m_store.heapBoundary = cp->heapTop;
            m_e = cp->env;
            m_cp = cp->cont;
            m_context = cp->context;
            dropBags(cp->bagMark);
            Cell copy = restoreTerm(m_store, saved);
            size_t mark = m_store.trailTop;
            if (m_store.unify(cp->args()[1], copy)) {
                m_x[0] = cp->args()[2];
                popChoicepoint();
                m_p = m_metaCallCode;
                return true;
            }
            m_store.undoTrail(mark);
        }
        m_choiceTop = m_b;
        m_b = cp->previous;
        m_store.heapBoundary = choicepoint(m_b)->heapTop;
        if (m_iterationTop >= m_choiceTop)
            endIterations();
    }
}

// resource_error(Resource), built in the heap's reserve.
Cell Machine::resourceFormal(uint32_t resource)
{
    size_t at = m_store.allocateReserve(2);
    m_store.heap[at] = makeFunctor(atoms::resource_error, 1);
    m_store.heap[at + 1] = makeAtom(resource);
    return makeStr(at);
}

} // namespace engine
