// The abstract machine: the dispatch loop, clause selection, backtracking, cut, exceptions and
// the meta-calls (call/N, \+, catch/3, findall/3).
//
// Nothing here recurses on the C++ stack per Prolog call: a call moves the instruction pointer,
// a return follows the continuation, backtracking pops the choicepoint stack, and a meta-call
// (call/N, catch/3, findall/3, however deeply nested) sets up its frame and jumps back into the
// loop. Exceptions travel as Prolog balls: a native records its error and returns, throw/1
// unwinds the machine's own stacks. The only C++ re-entry is a nested run (a directive run by
// consult/1 from inside a query).
#include "solver/machine.h"

#include "compile/compiler.h"
#include "engine.h"
#include "term/address_space.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/verify.h"
#include "term/walk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace engine {

namespace {

constexpr size_t s_localCells = address_space::localCells;
constexpr size_t s_choiceBytes = address_space::choiceBytes;
constexpr uint32_t s_budget = 1 << 14;             // calls between two looks at the stop flag
constexpr uint32_t s_chainThreshold = Machine::IndexThreshold;
constexpr size_t s_retiredBatch = 256;             // retired rules freed together, at the least
constexpr size_t s_retainedBytes = size_t(16) << 20; // of each stack, kept between queries
// The key of a call to a short procedure whose first argument has a key no head has: a key no
// term has (no functor has arity 0).
constexpr Cell s_absentKey = makeFunctor(0, 0);

Instr makeInstr(Op op, uint32_t a = 0, uint32_t b = 0, uint64_t c = 0)
{
    Instr i;
    i.op = op;
    i.a = a;
    i.b = b;
    i.c = c;
    return i;
}

} // namespace

Machine::Machine(Engine& engine)
    : m_engine(engine)
    , m_store(engine.store)
    , m_localRegion(s_localCells * sizeof(Cell))
    , m_choiceRegion(s_choiceBytes)
    , m_registerRegion((size_t(MaxRegisters) + 1) * sizeof(Cell))
    , m_database(&engine.database())
{
    m_local = static_cast<Cell*>(m_localRegion.base());
    m_localLimit = 0;
    m_choiceBase = static_cast<char*>(m_choiceRegion.base());
    m_choiceLimit = 0;
    m_store.budget.attach(m_localArea);
    m_store.budget.attach(m_choiceArea);
    m_x = static_cast<Cell*>(m_registerRegion.base());
    m_store.localBase = m_local;
    // Environment 0 is an empty frame that every run starts from.
    m_local[0] = 0;
    m_local[1] = 0;
    m_local[2] = 0;
    m_e = 0;
    // Choicepoint 0 is a permanent barrier below every run.
    Choicepoint& bottom = pushChoicepoint(ChoiceKind::Barrier, 0);
    bottom.heapTop = 0;
    bottom.trailTop = 0;
    m_b = 0;
    m_stopCode[0] = makeInstr(Op::FrameInfo, 0);
    m_stopCode[1] = makeInstr(Op::StopSuccess);
    // catch/3's frame holds one slot (its choicepoint's offset), findall/3's two (the template and
    // the bag's index).
    m_catchExitCode[0] = makeInstr(Op::FrameInfo, 1);
    m_catchExitCode[1] = makeInstr(Op::CatchExit);
    m_catchExitCode[2] = makeInstr(Op::Deallocate);
    m_catchExitCode[3] = makeInstr(Op::Proceed);
    m_findallCode[0] = makeInstr(Op::FrameInfo, 2);
    m_findallCode[1] = makeInstr(Op::FindallCollect);
    m_budget = s_budget;
}

Machine::~Machine()
{
    dropBags(0);
    m_store.budget.detach(m_localArea);
    m_store.budget.detach(m_choiceArea);
}

void Machine::setMetaCall(Predicate* call) { m_metaCallCode[0] = makeInstr(Op::Execute, 0, 1, reinterpret_cast<uint64_t>(call)); }

// --- stacks ---

size_t Machine::envTop() const
{
    size_t top = m_e + 3 + m_local[m_e + 2];
    size_t protectedTop = reinterpret_cast<const Choicepoint*>(m_choiceBase + m_b)->envTop;
    return top > protectedTop ? top : protectedTop;
}

size_t Machine::LocalArea::bytesInUse() const { return machine.envTop() * sizeof(Cell); }

size_t Machine::LocalArea::setGrant(size_t bytes)
{
    size_t cells = std::max(std::min(bytes / sizeof(Cell), s_localCells - 16), machine.envTop());
    machine.m_localLimit = cells;
    return cells * sizeof(Cell);
}

size_t Machine::ChoiceArea::bytesInUse() const { return machine.m_choiceTop; }

size_t Machine::ChoiceArea::setGrant(size_t bytes)
{
    size_t limit = std::max(std::min(bytes, s_choiceBytes), machine.m_choiceTop);
    machine.m_choiceLimit = limit;
    return limit;
}

// Past the grants: more from the budget, then the frame or choicepoint after all. The hot
// functions reach these by a tail call, so that nothing of theirs has to live across it.
size_t Machine::allocateFrameGrowing(uint32_t slots)
{
    size_t used = envTop();
    size_t top = used + 3 + slots + 1;
    if (top > s_localCells - 16 || !m_store.budget.grow(m_localArea, (top - used) * sizeof(Cell)))
        throw ResourceExhausted {};
    return allocateFrame(slots);
}

Choicepoint& Machine::pushChoicepointGrowing(ChoiceKind kind, uint32_t arity)
{
    size_t top = m_choiceTop + sizeof(Choicepoint) + arity * sizeof(Cell);
    if (top > s_choiceBytes || !m_store.budget.grow(m_choiceArea, top - m_choiceTop))
        throw ResourceExhausted {};
    return pushChoicepoint(kind, arity);
}

size_t Machine::allocateFrame(uint32_t slots)
{
    size_t e = envTop();
    if (e + 3 + slots >= m_localLimit) [[unlikely]]
        return allocateFrameGrowing(slots);
    m_local[e] = m_e;
    m_local[e + 1] = reinterpret_cast<Cell>(m_cp);
    m_local[e + 2] = slots;
    return e;
}

Choicepoint& Machine::pushChoicepoint(ChoiceKind kind, uint32_t arity)
{
    size_t at = m_choiceTop;
    size_t bytes = sizeof(Choicepoint) + arity * sizeof(Cell);
    if (at + bytes > m_choiceLimit) [[unlikely]]
        return pushChoicepointGrowing(kind, arity);
    auto* cp = reinterpret_cast<Choicepoint*>(m_choiceBase + at);
    cp->kind = kind;
    cp->arity = arity;
    cp->previous = m_b;
    cp->env = m_e;
    cp->cont = m_cp;
    cp->heapTop = m_store.heapTop;
    cp->trailTop = m_store.trailTop;
    cp->envTop = at == 0 ? 3 : envTop();
    cp->context = m_context;
    Cell* saved = cp->args();
    for (uint32_t i = 0; i < arity; ++i)
        saved[i] = m_x[i];
    m_choiceTop = at + bytes;
    m_b = at;
    m_store.heapBoundary = m_store.heapTop;
    return *cp;
}

void Machine::popChoicepoint()
{
    Choicepoint* cp = choicepoint(m_b);
    ENGINE_VERIFY(m_b != 0);
    m_choiceTop = m_b;
    m_b = cp->previous;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
    if (m_iterationTop >= m_choiceTop) [[unlikely]]
        endIterations();
}

void Machine::cutTo(size_t barrier)
{
    if (m_b > barrier) {
        Choicepoint* target = choicepoint(barrier);
        m_choiceTop = barrier + sizeof(Choicepoint) + target->arity * sizeof(Cell);
        m_b = barrier;
        m_store.heapBoundary = target->heapTop;
        if (m_iterationTop >= m_choiceTop) [[unlikely]]
            endIterations();
    }
}

// --- iterations over dynamic procedures ---

void Machine::beginIteration(Predicate* pred)
{
    m_iterations.push_back({ m_b, pred, nullptr, nullptr, nullptr, false, 0 });
    m_iterationTop = m_b;
    m_database->beginIteration(*pred);
}

void Machine::beginNativeIteration(const ClauseIteration& iteration)
{
    ENGINE_VERIFY(!nativeIteration());
    m_iterations.push_back(iteration);
    m_iterations.back().choicepoint = m_b;
    m_iterationTop = m_b;
    m_database->beginIteration(*iteration.pred);
}

void Machine::endIterations()
{
    while (!m_iterations.empty() && m_iterations.back().choicepoint >= m_choiceTop) {
        Predicate* pred = m_iterations.back().pred;
        m_iterations.pop_back();
        m_database->endIteration(*pred);
    }
    m_iterationTop = m_iterations.empty() ? 0 : m_iterations.back().choicepoint;
}

// --- clause selection ---

// Whether clause `c` may match a call whose argument `second` has key `secondKey` (0: no key).
static inline bool secondMayMatch(const Clause* c, uint32_t second, Cell secondKey)
{
    if (secondKey == 0)
        return true;
    Cell k = c->laterKey(second);
    return k == 0 || k == secondKey;
}

// Whether clause `c` may match a call whose first argument has key `key`, and argument `second`
// key `secondKey`.
static inline bool mayMatch(const Clause* c, Cell key, uint32_t second, Cell secondKey)
{
    return (key == 0 || c->key == 0 || c->key == key) && secondMayMatch(c, second, secondKey);
}

// The next clause visible at `generation` that may match the keys, advancing the cursors: `a`
// walks the chain of the first argument's key and `v` the chain of clauses with a variable first
// argument, and the two are merged in clause order.
static Clause* nextOnChains(Clause*& a, Clause*& v, uint32_t second, Cell secondKey, uint64_t generation)
{
    for (;;) {
        while (a && !a->visibleAt(generation))
            a = a->nextOnChain;
        while (v && !v->visibleAt(generation))
            v = v->nextOnChain;
        if (!a && !v)
            return nullptr;
        Clause* c;
        if (!v || (a && a->order < v->order)) {
            c = a;
            a = a->nextOnChain;
        } else {
            c = v;
            v = v->nextOnChain;
        }
        if (secondMayMatch(c, second, secondKey))
            return c;
    }
}

// The first clause from `c` on that is visible at `generation` and may match the keys.
static inline Clause* firstMatch(Clause* c, Cell key, uint32_t second, Cell secondKey, uint64_t generation)
{
    for (; c; c = c->next)
        if (c->visibleAt(generation) && mayMatch(c, key, second, secondKey))
            return c;
    return nullptr;
}

Clause* Machine::nextVisible(Clause*& a, Clause*& v, Cell key, bool chains, uint64_t generation)
{
    if (chains)
        return nextOnChains(a, v, 0, 0, generation);
    Clause* c = firstMatch(a, key, 0, 0, generation);
    a = c ? c->next : nullptr;
    return c;
}

// Derives how calls select clauses. A call selects by its first argument when some head has a
// key there. Just-in-time indexing on later arguments: those that have at least two different
// keys among the clause heads are ranked by how many heads key them, and a call also selects
// clauses by the first of them that it binds, unless its first argument has a key and keys as
// many heads. So maplist(G, [X]) finds only the clause for [_|_] and leaves no choicepoint. A
// choice that selects less is never wrong (a clause's keys never change), so a long procedure is
// looked at again only once its length has doubled or halved: a loop of assertz/1 and calls
// costs no walk over the clauses per call.
void Machine::reindex(Predicate* pred)
{
    pred->indexVersion = pred->version;
    uint32_t count = pred->clauseCount;
    uint32_t before = pred->indexedClauseCount;
    if (count >= 2 * s_chainThreshold && before != UINT32_MAX && count < 2 * before && 2 * count > before) {
        pred->firstKeyed = pred->arity > 0;
        pred->headKeyCount = UINT8_MAX;
        pred->bySlots = false;
        return;
    }
    pred->indexedClauseCount = count;
    pred->secondCount = 0;
    pred->firstSelects = false;
    pred->headKeyCount = count < s_chainThreshold ? 0 : UINT8_MAX;
    uint32_t limit = std::min<uint32_t>(pred->arity, 1 + Clause::LaterKeys);
    uint32_t keyed[1 + Clause::LaterKeys] = {};
    Cell firstKey[1 + Clause::LaterKeys] = {};
    bool different[1 + Clause::LaterKeys] = {};
    for (Clause* c = pred->first; c; c = c->next) {
        if (c->key) {
            ++keyed[0];
            if (pred->headKeyCount != UINT8_MAX) {
                uint32_t k = 0;
                while (k < pred->headKeyCount && pred->headKeys[k] != c->key)
                    ++k;
                if (k == Predicate::MaxHeadKeys)
                    pred->headKeyCount = UINT8_MAX;
                else if (k == pred->headKeyCount)
                    pred->headKeys[pred->headKeyCount++] = c->key;
            }
        }
        for (uint32_t j = 1; j < limit; ++j) {
            Cell k = c->laterKey(j);
            if (!k)
                continue;
            ++keyed[j];
            if (!firstKey[j])
                firstKey[j] = k;
            else if (firstKey[j] != k)
                different[j] = true;
        }
    }
    pred->firstKeyed = keyed[0] > 0;
    for (uint32_t j = 1; j < limit; ++j) {
        if (!different[j])
            continue;
        uint32_t at = pred->secondCount++;
        while (at > 0 && keyed[pred->secondArguments[at - 1]] < keyed[j]) {
            pred->secondArguments[at] = pred->secondArguments[at - 1];
            --at;
        }
        pred->secondArguments[at] = uint8_t(j);
    }
    pred->firstSelects = pred->secondCount > 0 && keyed[0] >= keyed[pred->secondArguments[0]];
    pred->bySlots = pred->headKeyCount != UINT8_MAX && pred->secondCount == 0;
    if (pred->headKeyCount == UINT8_MAX)
        return;
    for (uint32_t k = pred->headKeyCount; k < Predicate::MaxHeadKeys; ++k)
        pred->headKeys[k] = s_absentKey;
    uint64_t generation = m_database->generation;
    for (uint32_t slot = 0; slot <= Predicate::AbsentSlot; ++slot) {
        Cell key = slot == 0 ? 0 : slot < Predicate::AbsentSlot ? pred->headKeys[slot - 1] : s_absentKey;
        Clause* c = firstMatch(pred->first, key, 0, 0, generation);
        pred->keySelections[slot][0] = c;
        pred->keySelections[slot][1] = c ? firstMatch(c->next, key, 0, 0, generation) : nullptr;
    }
}

// The later argument a call selects clauses by (see reindex) and its key; 0 and 0
// when it binds none of them, or when its first argument has a key and that selects as well.
Cell Machine::secondKeyOf(const Predicate* pred, Cell key, uint32_t& argument) const
{
    argument = 0;
    if (key && pred->firstSelects)
        return 0;
    for (uint32_t k = 0; k < pred->secondCount; ++k) {
        uint32_t j = pred->secondArguments[k];
        if (Cell later = indexKey(m_store.deref(m_x[j]), m_store.heap)) {
            argument = j;
            return later;
        }
    }
    return 0;
}

void Machine::undefinedProcedure(Predicate* pred, uint32_t arity)
{
    if (m_engine.flags.unknown != UnknownFlag::Error)
        return;
    raiseExistence(m_store, atoms::procedure, indicator(m_store, pred->name, arity));
}

// The selection slot of a short procedure for a call whose first argument has key `key`; a key no
// head has becomes s_absentKey, which a choicepoint then filters by.
[[gnu::always_inline]] static inline uint32_t slotOf(const Predicate* pred, Cell& key)
{
    if (!key)
        return 0;
    const Cell* keys = pred->headKeys;
    static_assert(Predicate::MaxHeadKeys == 4);
    if (key == keys[0])
        return 1;
    if (key == keys[1])
        return 2;
    if (key == keys[2])
        return 3;
    if (key == keys[3])
        return 4;
    key = s_absentKey;
    return Predicate::AbsentSlot;
}

// enterClauses() for a procedure that selects by slots alone (Predicate::bySlots), its index
// current: the common case, kept short.
[[gnu::always_inline]] inline const Instr* Machine::enterBySlots(Predicate* pred, uint32_t arity)
{
    m_b0 = m_b;
    Cell key = pred->headKeyCount ? indexKey(m_store.deref(m_x[0]), m_store.heap) : 0;
    uint32_t slot = slotOf(pred, key);
    Clause* c = pred->keySelections[slot][0];
    if (!c) [[unlikely]]
        return noClause(pred, arity);
    if (Predicate* context = pred->contextAs)
        m_context = context;
    if (Clause* n = pred->keySelections[slot][1])
        pushClauseChoicepoint(pred, arity, n, n->next, nullptr, key, 0, 0, false);
    return c->code();
}

// Selects the clauses of the user-defined `pred` for a call with its arguments in X[0..arity),
// pushing a choicepoint when more than one may match: the code of the first, or null when none
// matches (then an unknown procedure has recorded its error).
[[gnu::always_inline]] inline const Instr* Machine::enterClauses(Predicate* pred, uint32_t arity)
{
    m_b0 = m_b;
    if (pred->indexVersion != pred->version) [[unlikely]]
        reindex(pred);
    // A head key exists only with a first argument.
    Cell key = pred->firstKeyed ? indexKey(m_store.deref(m_x[0]), m_store.heap) : 0;
    uint32_t second = 0;
    Cell secondKey = pred->secondCount ? secondKeyOf(pred, key, second) : 0;
    Clause* c;
    Clause* n;
    if (pred->headKeyCount != UINT8_MAX && !secondKey) {
        // A short procedure: the selection for the key was made in advance.
        uint32_t slot = slotOf(pred, key);
        c = pred->keySelections[slot][0];
        n = pred->keySelections[slot][1];
    } else {
        if (key && pred->clauseCount >= s_chainThreshold)
            return enterChains(pred, arity, key, second, secondKey);
        // Walk the list, skipping clauses whose index arguments cannot match. A call with the
        // same keys as the previous one, the procedure unchanged, selects the same clauses.
        if (pred->selectedVersion != pred->version || pred->selectedKey != key || pred->selectedSecondKey != secondKey
            || pred->selectedSecondArgument != second)
            selectClauses(pred, key, second, secondKey);
        c = pred->selectedFirst;
        n = pred->selectedSecond;
    }
    if (!c) [[unlikely]]
        return noClause(pred, arity);
    // An unknown procedure is never entered, so it does not become the error context.
    if (Predicate* context = pred->contextAs)
        m_context = context;
    if (n)
        pushClauseChoicepoint(pred, arity, n, n->next, nullptr, key, second, secondKey, false);
    return c->code();
}

void Machine::selectClauses(Predicate* pred, Cell key, uint32_t second, Cell secondKey)
{
    uint64_t generation = m_database->generation;
    Clause* c = firstMatch(pred->first, key, second, secondKey, generation);
    pred->selectedVersion = pred->version;
    pred->selectedKey = key;
    pred->selectedSecondKey = secondKey;
    pred->selectedSecondArgument = second;
    pred->selectedFirst = c;
    pred->selectedSecond = c ? firstMatch(c->next, key, second, secondKey, generation) : nullptr;
}

// enterClauses() for a long procedure and a call with a first-argument key: the key's chain
// and the chain of clauses with a variable first argument, merged.
const Instr* Machine::enterChains(Predicate* pred, uint32_t arity, Cell key, uint32_t second, Cell secondKey)
{
    uint64_t generation = m_database->generation;
    if (!pred->indexed) [[unlikely]]
        pred->buildIndex();
    auto it = pred->chains.find(key);
    Clause* a = it == pred->chains.end() ? nullptr : it->second.first;
    Clause* v = pred->varChain.first;
    Clause* c = nextOnChains(a, v, second, secondKey, generation);
    if (!c)
        return noClause(pred, arity);
    if (Predicate* context = pred->contextAs)
        m_context = context;
    if (Clause* n = nextOnChains(a, v, second, secondKey, generation))
        pushClauseChoicepoint(pred, arity, n, a, v, key, second, secondKey, true);
    return c->code();
}

const Instr* Machine::noClause(Predicate* pred, uint32_t arity)
{
    if (!pred->isDefined)
        undefinedProcedure(pred, arity);
    return nullptr;
}

// The choicepoint of a call that more than one clause may match: `next` is the clause to try on
// backtracking, and the search for the one after it resumes from the cursors.
void Machine::pushClauseChoicepoint(Predicate* pred, uint32_t arity, Clause* next, Clause* a, Clause* v, Cell key,
    uint32_t second, Cell secondKey, bool chains)
{
    Choicepoint& cp = pushChoicepoint(ChoiceKind::Clauses, arity);
    cp.pred = pred;
    cp.nextClause = next;
    cp.cursorA = a;
    cp.cursorV = v;
    cp.key = key;
    cp.secondKey = secondKey;
    cp.secondArgument = second;
    cp.generation = m_database->generation;
    cp.chains = chains;
    if (pred->isDynamic) [[unlikely]]
        beginIteration(pred);
}

// Enters `pred` with its arguments in X[0..arity). Sets m_p to the code to run next; leaves it
// null when the call fails or raises an error (then recorded in the store).
void Machine::enter(Predicate* pred, uint32_t arity)
{
    if (--m_budget == 0) [[unlikely]]
        checkStop();
    if (m_store.heapTop >= m_gcTrigger) [[unlikely]]
        collectGarbage(arity);
    // Only a user-defined procedure has its index made: a native's version never matches.
    if (pred->indexVersion == pred->version && pred->bySlots)
        m_p = enterBySlots(pred, arity);
    else if (pred->isUserDefined())
        m_p = enterClauses(pred, arity);
    else
        enterBuiltin(pred, arity);
}

// enter() for a native or a control construct.
void Machine::enterBuiltin(Predicate* pred, uint32_t arity)
{
    if (pred->control != ControlKind::None) {
        enterControl(pred, arity);
        return;
    }
    if (pred->contextAs)
        m_context = pred->contextAs;
    if (!(pred->nativeFlags & BuiltinNondet)) {
        m_p = pred->native(m_engine, m_x) ? m_cp : nullptr;
        return;
    }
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

// Calls `goal` with `extra` more arguments (at `extraArgs`, in the registers), as call/N does: the
// goal is opaque to cut. A goal that is itself call/N is unwrapped in a loop, so nesting costs no
// C++ stack.
void Machine::callGoal(Cell goal, uint32_t extra, Cell* extraArgs)
{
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
        bool control;
        if (!extra) {
            control = isControlConstruct(m_store, g);
        } else {
            // The goal the extra arguments complete: call(',', A, B) calls (A, B).
            control = (total == 2 && (name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar))
                || (total == 1 && name == atoms::naf);
            if (total == 1 && name == atoms::naf) {
                Cell a = m_store.deref(own ? ownArgs[0] : extraArgs[0]);
                control = TermStore::isVar(a) || TermStore::isCallable(a);
            }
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
        if (extra) {
            // The extra arguments sit in the argument registers that the goal's own arguments are
            // about to fill: move them up first.
            std::memmove(m_x + own, extraArgs, extra * sizeof(Cell));
        }
        if (own)
            std::memcpy(m_x, ownArgs, own * sizeof(Cell));
        Predicate* pred = procedure(name, uint32_t(total));
        if (pred->control == ControlKind::Call) {
            // call/N as the goal of call/N: call(call(G, A), B) is call(G, A, B).
            if (pred->contextAs)
                m_context = pred->contextAs;
            goal = m_x[0];
            extra = uint32_t(total - 1);
            extraArgs = m_x + 1;
            continue;
        }
        enter(pred, uint32_t(total));
        return;
    }
}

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
        callGoal(m_x[0], arity - 1, m_x + 1);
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
        size_t frame = allocateFrame(1);
        m_local[frame + 3] = makeSmallInt(int64_t(catchAt));
        m_e = frame;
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
        size_t frame = allocateFrame(2);
        m_local[frame + 3] = m_x[0];
        m_local[frame + 4] = makeSmallInt(int64_t(cp.state));
        m_e = frame;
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

// Gives a finished bag's bytes back to the budget and keeps its vectors for the next findall/3,
// unless they have grown large: memory returns to its base once the large collections are over.
void Machine::retireBag(Bag&& bag)
{
    constexpr size_t spareBags = 4;
    constexpr size_t spareCells = size_t(1) << 18;
    size_t bytes = bag.bytes();
    m_bagBytes -= bytes;
    m_store.budget.release(bytes);
    if (m_spareBags.size() < spareBags && bag.cells.capacity() <= spareCells && bag.items.capacity() <= spareCells) {
        bag.cells.clear();
        bag.items.clear();
        m_spareBags.push_back(std::move(bag));
    }
}

void Machine::dropBags(size_t mark)
{
    while (m_bags.size() > mark) {
        retireBag(std::move(m_bags.back()));
        m_bags.pop_back();
    }
}

bool Machine::finishFindall(Choicepoint& cp)
{
    Bag bag = std::move(m_bags[cp.state]);
    m_bags.resize(cp.state);
    Cell result = cp.args()[2];
    popChoicepoint();
    // Restored in order (the standard order of their variables follows the heap), then listed.
    std::vector<Cell> solutions;
    try {
        solutions.reserve(bag.items.size());
        for (const Bag::Item& item : bag.items)
            solutions.push_back(restoreTerm(m_store, std::span<const Cell>(bag.cells.data() + item.start, item.size), item.root));
    } catch (...) {
        retireBag(std::move(bag)); // the heap ran out: the bag's bytes still go back to the budget
        throw;
    }
    retireBag(std::move(bag));
    Cell list = m_store.listOf(solutions);
    return m_store.unify(list, result);
}

// Calls `fn` with every place in code that the machine may still run or return to: the
// instruction pointer, continuations (in the registers, in environments and in choicepoints),
// the alternatives of choicepoints, and those of the runs below this one.
template<typename Fn>
void Machine::forEachCodePointer(Fn fn)
{
    std::unordered_set<size_t> framesSeen;
    auto frames = [&](size_t e) {
        while (e != 0 && framesSeen.insert(e).second) {
            fn(reinterpret_cast<const Instr*>(m_local[e + 1]));
            e = m_local[e];
        }
    };
    fn(m_p);
    fn(m_cp);
    frames(m_e);
    for (const Run& run : m_runs) {
        fn(run.savedP);
        fn(run.savedCP);
        frames(run.savedE);
    }
    for (size_t b = m_b;; b = choicepoint(b)->previous) {
        Choicepoint* cp = choicepoint(b);
        fn(cp->cont);
        frames(cp->env);
        if (cp->kind == ChoiceKind::Alternative)
            fn(cp->alternative);
        if (b == 0)
            break;
    }
}

// Which of `clauses` hold code that the machine may still run or return to.
template<typename ClauseList>
static std::vector<bool> clausesInUse(const ClauseList& clauses, auto&& forEachCodePointer)
{
    struct Range {
        const Instr* begin;
        const Instr* end;
        size_t owner;
    };
    std::vector<Range> ranges;
    ranges.reserve(clauses.size());
    for (size_t i = 0; i < clauses.size(); ++i) {
        const Clause& clause = *clauses[i];
        ranges.push_back({ clause.code(), clause.code() + clause.codeSize, i });
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<bool> live(clauses.size(), false);
    forEachCodePointer([&](const Instr* p) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), p, [](const Instr* q, const Range& r) { return q < r.begin; });
        if (it != ranges.begin() && p < (--it)->end)
            live[it->owner] = true;
    });
    return live;
}

// Frees the meta-called goals that nothing can reach any more.
void Machine::collectTemporary()
{
    std::vector<bool> live = clausesInUse(m_temporary, [&](auto fn) { forEachCodePointer(fn); });
    size_t kept = 0;
    for (size_t i = 0; i < m_temporary.size(); ++i)
        if (live[i])
            m_temporary[kept++] = std::move(m_temporary[i]);
    m_temporary.resize(kept);
    m_temporaryLimit = std::max<size_t>(1024, 2 * kept);
}

void Machine::collectRetiredClauses()
{
    m_database->freeRetiredLeaves();
    std::vector<Clause*>& retired = m_database->retiredRules();
    if (retired.size() < m_retiredLimit)
        return;
    size_t pointers = 0;
    std::vector<bool> live = clausesInUse(retired, [&](auto fn) {
        forEachCodePointer([&](const Instr* p) {
            ++pointers;
            fn(p);
        });
    });
    size_t kept = 0;
    for (size_t i = 0; i < retired.size(); ++i) {
        if (live[i])
            retired[kept++] = retired[i];
        else
            m_database->free(retired[i]);
    }
    retired.resize(kept);
    // The walk costs as much as the stacks are deep and as many clauses wait: the next one waits
    // for at least as many new clauses, so that the cost per retracted clause stays bounded.
    m_retiredLimit = kept + std::max({ s_retiredBatch, kept, pointers });
}

void Machine::releaseMemory()
{
    // The first pages of each stack stay: the next query likely needs as many again, and touching
    // a page given back costs a fault, which costs a short query more than its own work.
    m_localRegion.release(s_retainedBytes);
    m_choiceRegion.release(std::max(m_choiceTop + (size_t(1) << 16), s_retainedBytes));
    m_registerRegion.release(size_t(1) << 20);
    m_store.releaseAbove(s_retainedBytes / sizeof(Cell), s_retainedBytes / 4 / sizeof(Cell));
}

// --- backtracking ---

// Restores the newest choicepoint and resumes from it. False when it is the run's barrier, or
// when a native called again raised an error (then recorded in the store).
bool Machine::backtrack()
{
    for (;;) {
        // A failure-driven loop over natives (repeat, fail) enters no procedure: it has to look
        // at the stop flag here too.
        if (--m_budget == 0) [[unlikely]]
            checkStop();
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
            m_p = c->code();
            return true;
        }
        case ChoiceKind::Alternative:
            // RetryElse or TrustElse at the alternative updates or pops the choicepoint.
            m_p = cp->alternative;
            return true;
        case ChoiceKind::Native: {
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

void Machine::checkStop()
{
    m_budget = s_budget;
    m_store.checkStop();
}

// --- the dispatch loop ---

// A constant of the head against the cell `t`: a variable is bound to it, anything else must be it.
inline bool Machine::matchConstant(Cell t, Cell constant)
{
    Cell d = m_store.deref(t);
    if (d == constant)
        return true;
    if (tagOf(d) != TagRef)
        return false;
    m_store.bind(d, constant);
    return true;
}

// The boxed constant of instruction `i` (kind in `a`, payload in `c`), made on the heap.
inline Cell Machine::boxedConstant(const Instr* i) { return m_store.boxed(BoxKind(i->a), i->c); }

// matchConstant for a boxed constant: equal boxes have equal headers and payloads.
inline bool Machine::matchBoxed(Cell t, const Instr* i)
{
    Cell d = m_store.deref(t);
    if (tagOf(d) == TagRef) {
        m_store.bind(d, boxedConstant(i));
        return true;
    }
    if (tagOf(d) != TagBox)
        return false;
    const Cell* box = m_store.heap + cellValue(d);
    return box[0] == makeBoxHeader(BoxKind(i->a), 1) && box[1] == i->c;
}

#define Y(n) m_local[m_e + 3 + (n)]

// Raises `ball` (already wrapped, if it is an error) in the current run: unwinds to a catch/3 or
// ends the run. Used for every error, from a native's recorded one to a C++ exception.
void Machine::raise(Cell ball) { throwBall(ball); }

RunResult Machine::execute()
{
    // A C++ exception (memory exhausted, the time bound, a fault in a native) is turned into a
    // Prolog ball here and thrown at the top of the next round, inside the try, so that an error
    // raised while unwinding (a recovery goal that is not callable) is handled the same way.
    bool pending = false;
    bool pendingWrap = false;
    bool pendingCatchable = true;
    Cell pendingTerm = 0;
    for (;;) {
        try {
            if (pending) {
                pending = false;
                Cell ball = pendingWrap ? errorTerm(pendingTerm) : pendingTerm;
                if (!throwBall(ball, pendingCatchable))
                    return RunResult::Error;
            }
            // The heap and the registers never move: keeping them in locals spares reloading
            // them after every store into the heap.
            Cell* const heap = m_store.heap;
            Cell* const x = m_x;
            // The program counter and the structure pointer live in locals; m_p is written back
            // only where a call or backtracking takes over.
            const Instr* p = m_p;
            Cell* s = nullptr;
            bool writeMode = false;
            // Threaded dispatch: each instruction jumps straight to the next one's code. The
            // table is derived from the instruction list, so a missing body fails to compile.
            static const void* const s_dispatch[] = {
#define INSTRUCTION(name, a, b, c, doc) &&L_##name,
#include "solver/instructions.def"
#undef INSTRUCTION
            };
#define CASE(name) \
    case Op::name:  \
    L_##name:
#define NEXT()                                  \
    do {                                        \
        i = p;                                  \
        goto* s_dispatch[size_t(i->op)];        \
    } while (0)
            if (!p)
                goto fail;
            for (;;) {
                {
                const Instr* i = p;
                switch (i->op) {
                CASE(GetVariableX)
                    x[i->a] = x[i->b];
                    p = i + 1;
                    NEXT();
                CASE(GetVariableY)
                    Y(i->a) = x[i->b];
                    p = i + 1;
                    NEXT();
                CASE(GetValueX)
                    if (!(m_store.unify(x[i->a], x[i->b])))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetValueY)
                    if (!(m_store.unify(Y(i->a), x[i->b])))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetConstant)
                CASE(GetNil)
                    if (!matchConstant(x[i->b], i->op == Op::GetNil ? makeAtom(atoms::nil) : Cell(i->c)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetBoxed)
                    if (!matchBoxed(x[i->b], i))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetStructure) {
                    Cell d = m_store.deref(x[i->b]);
                    if (tagOf(d) == TagStr) {
                        Cell* f = heap + cellValue(d);
                        if (*f == i->c) {
                            s = f + 1;
                            writeMode = false;
                            p = i + 1;
                        } else
                            goto fail;
                    } else if (tagOf(d) == TagRef) {
                        size_t n = functorArity(i->c);
                        size_t at = m_store.allocate(n + 1);
                        heap[at] = i->c;
                        m_store.bind(d, makeStr(at));
                        s = heap + at + 1;
                        writeMode = true;
                        p = i + 1;
                    } else
                        goto fail;
                    NEXT();
                }
                CASE(GetList) {
                    Cell d = m_store.deref(x[i->b]);
                    if (tagOf(d) == TagList) {
                        s = heap + cellValue(d);
                        writeMode = false;
                        p = i + 1;
                    } else if (tagOf(d) == TagRef) {
                        size_t at = m_store.allocate(2);
                        m_store.bind(d, makeList(at));
                        s = heap + at;
                        writeMode = true;
                        p = i + 1;
                    } else
                        goto fail;
                    NEXT();
                }
                CASE(GetListVars) {
                    Cell d = m_store.deref(x[i->a]);
                    Cell head, tail;
                    if (tagOf(d) == TagList) {
                        const Cell* pair = heap + cellValue(d);
                        head = pair[0];
                        tail = pair[1];
                    } else if (tagOf(d) == TagRef) {
                        size_t at = m_store.allocate(2);
                        head = heap[at] = makeRef(at);
                        tail = heap[at + 1] = makeRef(at + 1);
                        m_store.bind(d, makeList(at));
                    } else {
                        goto fail;
                    }
                    // Both read before either is written: X[b] may be X[a].
                    x[i->b] = head;
                    x[i->c] = tail;
                    p = i + 1;
                    NEXT();
                }
                CASE(UnifyVariableX)
                    if (writeMode) {
                        *s = makeRef(size_t(s - heap));
                    }
                    x[i->a] = *s++;
                    p = i + 1;
                    NEXT();
                CASE(UnifyVariableY)
                    if (writeMode)
                        *s = makeRef(size_t(s - heap));
                    Y(i->a) = *s++;
                    p = i + 1;
                    NEXT();
                CASE(UnifyValueX)
                    if (writeMode) {
                        *s++ = x[i->a];
                        p = i + 1;
                    } else
                        if (!(m_store.unify(x[i->a], *s++)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(UnifyValueY)
                    if (writeMode) {
                        *s++ = Y(i->a);
                        p = i + 1;
                    } else
                        if (!(m_store.unify(Y(i->a), *s++)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(UnifyConstant)
                CASE(UnifyNil) {
                    Cell c = i->op == Op::UnifyNil ? makeAtom(atoms::nil) : Cell(i->c);
                    if (writeMode)
                        *s++ = c;
                    else if (!matchConstant(*s++, c))
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                CASE(UnifyBoxed)
                    if (writeMode) {
                        Cell* slot = s++;
                        *slot = boxedConstant(i);
                    } else if (!matchBoxed(*s++, i))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(FactConstants) {
                    // The saved head follows this instruction: its functor, then the arguments.
                    // Only the constants need a look: a variable matches anything.
                    const Cell* args = reinterpret_cast<const Cell*>(i + 1) + 1;
                    for (uint32_t constants = i->b; constants; constants &= constants - 1) {
                        int k = std::countr_zero(constants);
                        if (!matchConstant(x[k], args[k]))
                            goto fail;
                    }
                    p = m_cp;
                    NEXT();
                }
                CASE(UnifyVoid)
                    if (writeMode) {
                        for (uint32_t k = 0; k < i->a; ++k, ++s)
                            *s = makeRef(size_t(s - heap));
                    } else
                        s += i->a;
                    p = i + 1;
                    NEXT();
                CASE(PutVariableX) {
                    size_t at = m_store.allocate(1);
                    Cell v = makeRef(at);
                    heap[at] = v;
                    x[i->a] = v;
                    x[i->b] = v;
                    p = i + 1;
                    NEXT();
                }
                CASE(PutVariableY) {
                    size_t at = m_store.allocate(1);
                    Cell v = makeRef(at);
                    heap[at] = v;
                    Y(i->a) = v;
                    x[i->b] = v;
                    p = i + 1;
                    NEXT();
                }
                CASE(PutValueX)
                    x[i->b] = x[i->a];
                    p = i + 1;
                    NEXT();
                CASE(PutValueY)
                    x[i->b] = Y(i->a);
                    p = i + 1;
                    NEXT();
                CASE(PutConstant)
                    x[i->b] = i->c;
                    p = i + 1;
                    NEXT();
                CASE(PutNil)
                    x[i->b] = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                CASE(PutBoxed)
                    x[i->b] = boxedConstant(i);
                    p = i + 1;
                    NEXT();
                CASE(PutStructure) {
                    size_t n = functorArity(i->c);
                    size_t at = m_store.allocate(n + 1);
                    heap[at] = i->c;
                    x[i->b] = makeStr(at);
                    s = heap + at + 1;
                    p = i + 1;
                    NEXT();
                }
                CASE(PutList) {
                    size_t at = m_store.allocate(2);
                    x[i->b] = makeList(at);
                    s = heap + at;
                    p = i + 1;
                    NEXT();
                }
                CASE(SetVariableX)
                    *s = makeRef(size_t(s - heap));
                    x[i->a] = *s++;
                    p = i + 1;
                    NEXT();
                CASE(SetVariableY)
                    *s = makeRef(size_t(s - heap));
                    Y(i->a) = *s++;
                    p = i + 1;
                    NEXT();
                CASE(SetValueX)
                    *s++ = x[i->a];
                    p = i + 1;
                    NEXT();
                CASE(SetValueY)
                    *s++ = Y(i->a);
                    p = i + 1;
                    NEXT();
                CASE(SetConstant)
                    *s++ = i->c;
                    p = i + 1;
                    NEXT();
                CASE(SetNil)
                    *s++ = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                CASE(SetBoxed) {
                    Cell* slot = s++;
                    *slot = boxedConstant(i);
                    p = i + 1;
                    NEXT();
                }
                CASE(SetVoid)
                    for (uint32_t k = 0; k < i->a; ++k, ++s)
                        *s = makeRef(size_t(s - heap));
                    p = i + 1;
                    NEXT();
                CASE(Allocate)
                    m_e = allocateFrame(i->a);
                    for (uint32_t k = i->b; k < i->a; ++k)
                        Y(k) = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                CASE(Deallocate)
                    m_cp = reinterpret_cast<const Instr*>(m_local[m_e + 1]);
                    m_e = m_local[m_e];
                    p = i + 1;
                    NEXT();
                CASE(Call)
                    m_cp = i + 1;
                    goto L_Execute;
                CASE(Execute) {
                    // enter(), with the selection of clauses inline.
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (--m_budget == 0) [[unlikely]]
                        checkStop();
                    if (m_store.heapTop >= m_gcTrigger) [[unlikely]]
                        collectGarbage(i->b);
                    if (pred->indexVersion == pred->version && pred->bySlots) [[likely]] {
                        p = enterBySlots(pred, i->b);
                    } else if (pred->isUserDefined()) {
                        p = enterClauses(pred, i->b);
                    } else {
                        enterBuiltin(pred, i->b);
                        p = m_p;
                    }
                    if (!p)
                        goto fail;
                    NEXT();
                }
                CASE(Proceed)
                    p = m_cp;
                    NEXT();
                CASE(CallNative) {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    // The native may retract this very clause: the collection of retired
                    // clauses must see that its code is running.
                    m_p = i;
                    if (!(pred->nativeImpl(m_engine, x + i->a)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                CASE(ArithIsNew)
                CASE(ArithIs) {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    Cell left = m_store.deref(x[i->a + 1]);
                    Cell right = m_store.deref(x[i->a + 2]);
                    if (tagOf(left) == TagInt && tagOf(right) == TagInt) [[likely]] {
                        // Two 61-bit integers: the exact result fits 64 bits.
                        int64_t v = ArithOp(i->b) == ArithOp::Add ? smallIntValue(left) + smallIntValue(right)
                                                                   : smallIntValue(left) - smallIntValue(right);
                        if (i->op == Op::ArithIsNew)
                            x[i->a] = m_store.integer(v);
                        else if (!m_store.unify(x[i->a], m_store.integer(v)))
                            goto fail;
                    } else {
                        if (i->op == Op::ArithIsNew)
                            x[i->a] = m_store.newVar();
                        x[i->a + 1] = m_store.compound(ArithOp(i->b) == ArithOp::Add ? atoms::plus : atoms::minus, { left, right });
                        if (!pred->nativeImpl(m_engine, x + i->a))
                            goto fail;
                    }
                    p = i + 1;
                    NEXT();
                }
                CASE(ArithCompare) {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    Cell left = m_store.deref(x[i->a]);
                    Cell right = m_store.deref(x[i->a + 1]);
                    bool holds;
                    if (tagOf(left) == TagInt && tagOf(right) == TagInt) [[likely]] {
                        int64_t l = smallIntValue(left), r = smallIntValue(right);
                        switch (ArithOp(i->b)) {
                        case ArithOp::Less:
                            holds = l < r;
                            break;
                        case ArithOp::Greater:
                            holds = l > r;
                            break;
                        case ArithOp::LessEqual:
                            holds = l <= r;
                            break;
                        case ArithOp::GreaterEqual:
                            holds = l >= r;
                            break;
                        case ArithOp::Equal:
                            holds = l == r;
                            break;
                        default:
                            holds = l != r;
                            break;
                        }
                    } else {
                        holds = pred->nativeImpl(m_engine, x + i->a);
                    }
                    if (!holds)
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                CASE(GetLevelX)
                    x[i->a] = makeSmallInt(int64_t(m_b0));
                    p = i + 1;
                    NEXT();
                CASE(GetLevelY)
                    Y(i->a) = makeSmallInt(int64_t(m_b0));
                    p = i + 1;
                    NEXT();
                CASE(ChoiceLevelX)
                    x[i->a] = makeSmallInt(int64_t(m_b));
                    p = i + 1;
                    NEXT();
                CASE(ChoiceLevelY)
                    Y(i->a) = makeSmallInt(int64_t(m_b));
                    p = i + 1;
                    NEXT();
                CASE(CutY)
                    cutTo(size_t(smallIntValue(Y(i->a))));
                    p = i + 1;
                    NEXT();
                CASE(CutX)
                    cutTo(size_t(smallIntValue(x[i->a])));
                    p = i + 1;
                    NEXT();
                CASE(TryElse) {
                    Choicepoint& cp = pushChoicepoint(ChoiceKind::Alternative, 0);
                    cp.alternative = labelTarget(i);
                    cp.state = (uint64_t(i->a) << 1) | (i->c & 1);
                    p = i + 1;
                    NEXT();
                }
                CASE(RetryElse)
                    ENGINE_VERIFY(choicepoint(m_b)->kind == ChoiceKind::Alternative);
                    choicepoint(m_b)->alternative = labelTarget(i);
                    p = i + 1;
                    NEXT();
                CASE(TrustElse)
                    ENGINE_VERIFY(choicepoint(m_b)->kind == ChoiceKind::Alternative);
                    popChoicepoint();
                    p = i + 1;
                    NEXT();
                CASE(SetContext)
                    m_context = reinterpret_cast<Predicate*>(i->c);
                    p = i + 1;
                    NEXT();
                CASE(Jump)
                    p = labelTarget(i);
                    NEXT();
                CASE(InitY) {
                    size_t at = m_store.allocate(1);
                    heap[at] = makeRef(at);
                    Y(i->a) = heap[at];
                    p = i + 1;
                    NEXT();
                }
                CASE(TrailY)
                    m_store.trailSlot(m_e + 3 + i->a);
                    p = i + 1;
                    NEXT();
                CASE(Fail)
                    goto fail;
                    NEXT();
                CASE(FrameInfo)
                    ENGINE_VERIFY(!"FrameInfo is never run");
                    goto fail;
                CASE(StopSuccess)
                    return RunResult::Success;
                CASE(CatchExit) {
                    size_t at = size_t(smallIntValue(Y(0)));
                    if (m_b == at)
                        popChoicepoint();
                    else
                        m_store.assignTrailed(choicepoint(at)->state, makeSmallInt(0));
                    p = i + 1;
                    NEXT();
                }
                CASE(FindallCollect) {
                    Bag& bag = m_bags[size_t(smallIntValue(Y(1)))];
                    saveTerm(m_store, Y(0), m_solution);
                    size_t bytes = m_solution.cells.size() * sizeof(Cell) + sizeof(Bag::Item);
                    if (!m_store.budget.charge(bytes))
                        throw ResourceExhausted {};
                    m_bagBytes += bytes;
                    bag.items.push_back({ bag.cells.size(), m_solution.cells.size(), m_solution.root });
                    bag.cells.insert(bag.cells.end(), m_solution.cells.begin(), m_solution.cells.end());
                    goto fail;
                    NEXT();
                }
                }
                }
            fail:
                if (m_store.hasPending) [[unlikely]] {
                    // An error a native recorded (or throw/1): raise it where it happened.
                    m_store.hasPending = false;
                    Cell ball = m_store.pendingWrap ? errorTerm(m_store.pendingError) : m_store.pendingError;
                    if (!throwBall(ball))
                        return RunResult::Error;
                    p = m_p;
                    continue;
                }
                if (!backtrack()) {
                    if (m_store.hasPending)
                        goto fail;
                    return RunResult::Failure;
                }
                p = m_p;
            }
        } catch (PrologError& error) {
            pending = true;
            pendingWrap = error.wrapContext;
            pendingCatchable = true;
            pendingTerm = error.term;
        } catch (ResourceExhausted&) {
            pending = true;
            pendingWrap = true;
            pendingCatchable = true;
            pendingTerm = resourceFormal(atoms::memory);
        } catch (std::bad_alloc&) {
            pending = true;
            pendingWrap = true;
            pendingCatchable = true;
            pendingTerm = resourceFormal(atoms::memory);
        } catch (TimeLimitReached&) {
            // The time bound is not the program's to handle: no catch/3 sees it.
            pending = true;
            pendingWrap = true;
            pendingCatchable = false;
            pendingTerm = resourceFormal(atoms::time_limit);
        } catch (HaltRequest& halt) {
            if (m_runs.size() > 1)
                throw;
            m_haltStatus = halt.status;
            return RunResult::Halt;
        } catch (std::exception& fault) {
            std::string text = "panic: ";
            text += fault.what();
            pending = true;
            pendingWrap = false;
            pendingCatchable = false;
            pendingTerm = m_store.atom(text);
        }
        m_store.hasPending = false;
    }
}

#undef NEXT
#undef CASE
#undef Y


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
    run.savedTrigger = m_gcTrigger;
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
    m_gcTrigger = m_collectAlways || m_atomsWanted ? 0 : nextTrigger(MinimumGrowthCells, 0);
    try {
        return execute();
    } catch (HaltRequest&) {
        close();
        throw;
    }
}

RunResult Machine::next()
{
    m_p = nullptr;
    try {
        return execute();
    } catch (HaltRequest&) {
        close();
        throw;
    }
}

void Machine::close()
{
    if (m_runs.empty())
        return;
    Run run = std::move(m_runs.back());
    m_runs.pop_back();
    Choicepoint* barrier = choicepoint(run.barrier);
    dropBags(barrier->bagMark);
    m_store.undoTrail(barrier->trailTop);
    m_store.heapTop = barrier->heapTop;
    m_choiceTop = run.barrier;
    m_b = barrier->previous;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
    if (m_iterationTop >= m_choiceTop)
        endIterations();
    m_p = run.savedP;
    m_cp = run.savedCP;
    m_e = run.savedE;
    m_b0 = run.savedB0;
    m_context = run.savedContext;
    m_gcTrigger = m_atomsWanted ? 0 : run.savedTrigger;
    if (!run.savedRegisters.empty())
        std::memcpy(m_x, run.savedRegisters.data(), run.savedRegisters.size() * sizeof(Cell));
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
        Run run = std::move(m_runs.back());
        m_runs.pop_back();
        Choicepoint* barrier = choicepoint(run.barrier);
        dropBags(barrier->bagMark);
        m_choiceTop = run.barrier;
        m_b = barrier->previous;
        m_store.heapBoundary = choicepoint(m_b)->heapTop;
        if (m_iterationTop >= m_choiceTop)
            endIterations();
        m_p = run.savedP;
        m_cp = run.savedCP;
        m_e = run.savedE;
        m_b0 = run.savedB0;
        m_context = run.savedContext;
        m_gcTrigger = m_atomsWanted ? 0 : run.savedTrigger;
        if (!run.savedRegisters.empty())
            std::memcpy(m_x, run.savedRegisters.data(), run.savedRegisters.size() * sizeof(Cell));
        return result;
    }
    if (result == RunResult::Error) {
        // The caller reads the error before the run is closed; keep the ball above the heap top
        // by copying it out and back.
        SavedTerm saved;
        saveTerm(m_store, m_uncaught, saved);
        close();
        m_uncaught = restoreTerm(m_store, saved);
        return result;
    }
    close();
    return result;
}

} // namespace engine
