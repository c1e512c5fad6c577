// Calls and meta-calls: entering a procedure (user-defined, native or control construct),
// call/N and the goals it compiles on the fly, and the control constructs that are predicates
// (catch/3, findall/3, \+/1, throw/1). A meta-call sets up its frame and jumps back into the loop:
// nesting them costs no C++ stack.
#include "solver/machine_inline.h"

#include "compile/compiler.h"
#include "term/errors.h"
#include "term/walk.h"

#include <algorithm>

namespace engine {

void Machine::setMetaCall(Predicate* call) { m_metaCallCode[0] = makeInstr(Op::Execute, 0, 1, reinterpret_cast<uint64_t>(call)); }

Predicate* Machine::arithPredicate(ArithOp op)
{
    static constexpr uint32_t s_names[] = { atoms::is, atoms::is, atoms::less, atoms::greater, atoms::lessEq, atoms::greaterEq,
        atoms::arithEq, atoms::arithNe, atoms::is };
    static_assert(std::size(s_names) == std::extent_v<decltype(m_arithPredicates)>);
    Predicate*& pred = m_arithPredicates[size_t(op)];
    if (!pred)
        pred = m_database->find(s_names[size_t(op)], 2);
    return pred;
}

void Machine::atLimit(uint32_t arity, bool safePoint)
{
    // With a deadline set, every check comes here: the clock is read once in so many.
    if (m_store.deadline.isSet() && --m_budget == 0) {
        m_budget = s_budget;
        m_store.checkStop();
    }
    if (m_store.stopRequested.load(std::memory_order_relaxed)) [[unlikely]]
        throw TimeLimitReached {};
    if (safePoint && (m_schedule.heapDue(m_store.heapTop) || m_schedule.atomsWanted()))
        collectGarbage(arity);
}

// Enters `pred` with its arguments in X[0..arity), the caller having looked at the collection's
// schedule: the code to run next, or null when the call fails or raises an error (then recorded
// in the store).
[[gnu::always_inline]] inline const Instr* Machine::entryCode(Predicate* pred, uint32_t arity)
{
    // Only a user-defined procedure has its index made: a native's version never matches.
    if (pred->selection.bySlots)
        return enterBySlots<Predicate::Selection::NotFast>(pred, arity, m_x, m_store.heap, 0);
    if (pred->isUserDefined())
        return enterClauses(pred, arity);
    enterBuiltin(pred, arity);
    return m_p;
}

// entryCode() after the collection's check, its result in m_p.
inline void Machine::enter(Predicate* pred, uint32_t arity)
{
    if (m_schedule.due(m_store.heapTop)) [[unlikely]]
        atLimit(arity, true);
    m_p = entryCode(pred, arity);
}

// A deterministic native, run at once: the code to run next, or null when it fails.
[[gnu::always_inline]] inline const Instr* Machine::runDeterministic(Predicate* pred)
{
    if (pred->contextAs)
        m_context = pred->contextAs;
    return pred->native(m_engine, m_x) ? m_cp : nullptr;
}

// enter() for a native or a control construct.
void Machine::enterBuiltin(Predicate* pred, uint32_t arity)
{
    if (pred->control != ControlKind::None) {
        enterControl(pred, arity);
        return;
    }
    if (!(pred->nativeFlags & BuiltinNondet)) {
        m_p = runDeterministic(pred);
        return;
    }
    if (pred->contextAs)
        m_context = pred->contextAs;
    Choicepoint& cp = pushChoicepoint(ChoiceKind::Native, arity);
    size_t at = m_b;
    cp.native = pred->native;
    cp.state = 0;
    m_engine.m_redoState = 0;
    m_engine.m_retryRequested = false;
    bool ok = pred->native(m_engine, m_x);
    if (m_b == at) {
        if (ok && m_engine.m_retryRequested)
            choicepoint(at)->state = m_engine.m_retryState;
        else
            popChoicepoint();
    }
    m_p = ok ? m_cp : nullptr;
}

// The procedure name/arity for a meta-call, through a small cache in front of the procedure
// table (procedures are never removed from it).
Predicate* Machine::procedure(uint32_t name, uint32_t arity)
{
    uint64_t key = (uint64_t(name) << 32) | arity;
    ProcedureSlot& slot = m_procedures[(key * 0x9e3779b97f4a7c15ull) >> (64 - s_procedureSlotBits)];
    if (slot.pred && slot.key == key)
        return slot.pred;
    slot.key = key;
    slot.pred = m_database->findOrCreate(name, arity);
    return slot.pred;
}

// Puts the arguments of a goal of `own` arguments (at `ownArgs`) completed by `extra` more (from
// X[extraAt] on) into X[0..own + extra). The extra arguments sit in the registers that the goal's
// own arguments are about to fill: they move first, in the order that reads each before it is
// overwritten (a closure has few arguments: a loop costs less than a library call here).
[[gnu::always_inline]] static inline void placeCallArguments(Cell* x, const Cell* ownArgs, uint32_t own, uint32_t extraAt, uint32_t extra)
{
    if (own > extraAt) {
        for (uint32_t k = extra; k-- > 0;)
            x[own + k] = x[extraAt + k];
    } else if (own < extraAt) {
        for (uint32_t k = 0; k < extra; ++k)
            x[own + k] = x[extraAt + k];
    }
    for (uint32_t k = 0; k < own; ++k)
        x[k] = ownArgs[k];
}

// Calls `goal` with `extra` more arguments (in X[1..extra]), as call/N does: the goal is opaque to
// cut. A goal that is itself call/N is unwrapped in a loop, so nesting costs no C++ stack.
void Machine::callGoal(Cell goal, uint32_t extra)
{
    const Cell* extraArgs = m_x + 1;
    for (;;) {
        Cell g = m_store.deref(goal);
        if (TermStore::isVar(g)) {
            raiseInstantiation(m_store);
            m_p = nullptr;
            return;
        }
        if (!TermStore::isCallable(g)) {
            raiseType(m_store, atoms::callable, g);
            m_p = nullptr;
            return;
        }
        uint32_t name = TermStore::isAtom(g) ? atomOf(g) : m_store.nameOf(g);
        uint64_t own = TermStore::isAtom(g) ? 0 : m_store.arityOf(g);
        uint64_t total = own + extra;
        if (total > MaxRegisters / 2)
            throw ResourceExhausted {};
        Cell* ownArgs = own ? m_store.args(g) : nullptr;
        // The goal the extra arguments complete counts: call(',', A, B) calls (A, B).
        bool control = isControlName(name, total);
        if (control && total == 1) {
            // \+ of something that is not callable is an ordinary call that raises the error.
            Cell a = m_store.deref(own ? ownArgs[0] : extraArgs[0]);
            control = TermStore::isVar(a) || TermStore::isCallable(a);
        }
        if (control && total == 0) {
            // call(true), call(!): nothing to do (a cut in call/1 is local to it); call(fail).
            m_p = name == atoms::true_ || name == atoms::cut ? m_cp : nullptr;
            return;
        }
        if (control) {
            Cell full = g;
            if (extra) {
                std::vector<Cell> args(ownArgs, ownArgs + own);
                args.insert(args.end(), extraArgs, extraArgs + extra);
                full = m_store.compound(name, args);
            }
            enterGoalClause(full);
            return;
        }
        placeCallArguments(m_x, ownArgs, uint32_t(own), 1, extra);
        Predicate* pred = procedure(name, uint32_t(total));
        if (pred->control == ControlKind::Call) {
            // call/N as the goal of call/N: call(call(G, A), B) is call(G, A, B).
            if (pred->contextAs)
                m_context = pred->contextAs;
            goal = m_x[0];
            extra = uint32_t(total - 1);
            continue;
        }
        enter(pred, uint32_t(total));
        return;
    }
}

// call/N of `arity` arguments (the goal in X[0], the extra arguments after it) where the goal is
// an atom or a structure that names an ordinary procedure of a few arguments: the procedure,
// with its arguments moved into the registers and `arity` set to its own. Null, with nothing
// changed, for every other goal (a variable, a control construct, call/N itself...): callGoal()
// handles those.
[[gnu::always_inline]] inline Predicate* Machine::callTarget(Cell* x, const Cell* heap, uint32_t& arity)
{
    Cell g = TermStore::derefOn(heap, x[0]);
    uint32_t name;
    uint32_t own;
    const Cell* ownArgs;
    if (tagOf(g) == TagStr) {
        ownArgs = heap + cellValue(g);
        name = functorAtom(*ownArgs);
        own = uint32_t(functorArity(*ownArgs++));
    } else if (tagOf(g) == TagAtom) {
        ownArgs = nullptr;
        name = atomOf(g);
        own = 0;
    } else {
        return nullptr;
    }
    uint32_t extra = arity - 1;
    uint32_t total = own + extra;
    // Too many arguments: callGoal() raises the error.
    if (total > MaxRegisters / 2)
        return nullptr;
    if (isControlName(name, total))
        return nullptr;
    Predicate* pred = procedure(name, total);
    if (pred->control == ControlKind::Call)
        return nullptr;
    placeCallArguments(x, ownArgs, own, 1, extra);
    arity = total;
    return pred;
}

// call/N of a plain goal enters the goal's procedure here, in one frame: the closures of
// maplist/N. Every other goal takes the general way.
const Instr* Machine::enterCall(Predicate* call, uint32_t arity)
{
    Cell* x = m_x;
    const Cell* heap = m_store.heap;
    Predicate* target = callTarget(x, heap, arity);
    if (!target) {
        enterBuiltin(call, arity);
        return m_p;
    }
    if (call->contextAs)
        m_context = call->contextAs;
    // A deterministic native, the usual closure of maplist/N, is run here.
    if (target->native && target->control == ControlKind::None && !(target->nativeFlags & BuiltinNondet))
        return runDeterministic(target);
    return enterTarget(target, arity);
}

const Instr* Machine::enterTarget(Predicate* pred, uint32_t arity) { return entryCode(pred, arity); }

// Runs the goal `goal`, a control construct, as the body of a clause with a cut barrier of its
// own: the code cached for its skeleton, or else code compiled for it on the fly (kept in
// m_temporary until nothing can reach it).
void Machine::enterGoalClause(Cell goal)
{
    if (const Clause* cached = m_goalCache.find(m_engine, m_store.deref(goal), m_x)) {
        m_b0 = m_b;
        m_p = cached->code();
        return;
    }
    std::vector<Cell> vars;
    termVariables(m_store, goal, vars);
    Compiler compiler(m_engine);
    auto compiled = compiler.compileGoal(goal, vars);
    if (m_temporary.size() >= m_temporaryLimit)
        collectTemporary();
    m_temporary.push_back(std::move(compiled));
    const Clause& clause = *m_temporary.back();
    if (vars.size() > MaxRegisters / 2)
        throw ResourceExhausted {};
    for (size_t i = 0; i < vars.size(); ++i)
        m_x[i] = vars[i];
    m_b0 = m_b;
    m_p = clause.code();
}

const Clause* Machine::cachedGoal(Cell goal, std::vector<Cell>& arguments)
{
    // Not the registers: a query may be prepared while a run is parked with live ones.
    Cell buffer[GoalCache::MaxArguments];
    const Clause* code = m_goalCache.find(m_engine, m_store.deref(goal), buffer);
    if (code) {
        arguments.assign(buffer, buffer + m_goalCache.argumentCount());
        m_goalCache.pin();
    }
    return code;
}

// The control constructs that are predicates: call/N, \+/1 of a term that is not callable,
// throw/1, catch/3, findall/3 and '$cut'/1. The goal of catch/3 and findall/3 is called by jumping
// to the meta-call code, not by calling into it, so that catch(catch(...)) nests on the machine's
// stacks only.
void Machine::enterControl(Predicate* pred, uint32_t arity)
{
    if (pred->contextAs)
        m_context = pred->contextAs;
    switch (pred->control) {
    case ControlKind::Call:
        callGoal(m_x[0], arity - 1);
        return;
    case ControlKind::Not: {
        Cell g = m_store.deref(m_x[0]);
        if (TermStore::isVar(g))
            raiseInstantiation(m_store);
        else if (!TermStore::isCallable(g))
            raiseType(m_store, atoms::callable, g);
        else {
            enterGoalClause(m_store.compound(atoms::naf, { g }));
            return;
        }
        m_p = nullptr;
        return;
    }
    case ControlKind::Throw: {
        Cell ball = m_store.deref(m_x[0]);
        if (TermStore::isVar(ball))
            raiseInstantiation(m_store);
        else
            m_store.raise(ball, false);
        m_p = nullptr;
        return;
    }
    case ControlKind::Catch: {
        // The active flag lives on the heap below the choicepoint, so that deactivating it on
        // exit is undone by backtracking into the goal.
        size_t flag = m_store.allocate(1);
        m_store.heap[flag] = makeSmallInt(1);
        Choicepoint& cp = pushChoicepoint(ChoiceKind::Catch, 3);
        cp.state = flag;
        cp.bagMark = m_bags.size();
        size_t catchAt = m_b;
        size_t e = allocateFrame(1);
        frame(e).slot(0) = makeSmallInt(int64_t(catchAt));
        m_e = e;
        m_cp = m_catchExitCode + 1;
        m_x[0] = cp.args()[0];
        m_p = m_metaCallCode;
        return;
    }
    case ControlKind::Findall: {
        Cell list = m_store.deref(m_x[2]);
        if (inspectList(m_store, list) == ListShape::Other) {
            raiseType(m_store, atoms::list, list);
            m_p = nullptr;
            return;
        }
        Choicepoint& cp = pushChoicepoint(ChoiceKind::Findall, 3);
        cp.state = m_bags.size();
        if (m_spareBags.empty()) {
            m_bags.emplace_back();
        } else {
            // The roomiest spare: a findall/3 of many solutions does not grow a small one again
            // while a large one waits.
            auto roomiest = std::max_element(m_spareBags.begin(), m_spareBags.end(),
                [](const Bag& a, const Bag& b) { return a.cells.capacity() < b.cells.capacity(); });
            m_bags.push_back(std::move(*roomiest));
            m_spareBags.erase(roomiest);
        }
        size_t e = allocateFrame(2);
        frame(e).slot(0) = m_x[0];
        frame(e).slot(1) = makeSmallInt(int64_t(cp.state));
        m_e = e;
        m_cp = m_findallCode + 1;
        m_x[0] = m_x[1];
        m_p = m_metaCallCode;
        return;
    }
    case ControlKind::None:
        break;
    }
    m_p = nullptr;
}

} // namespace engine
