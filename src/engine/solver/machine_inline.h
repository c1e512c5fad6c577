// What the parts of the machine share: its sizes and constants, and the small operations that the
// dispatch loop inlines (popping and cutting choicepoints, and selecting the clauses of a call),
// defined here so that the loop in machine.cpp and the other parts compile them alike.
#pragma once

#include "solver/machine.h"

#include "engine.h"
#include "term/address_space.h"
#include "term/verify.h"

namespace engine {

namespace {

constexpr size_t s_localCells = address_space::localCells;
constexpr size_t s_choiceBytes = address_space::choiceBytes;
constexpr uint32_t s_budget = 1 << 14; // calls between two looks at the stop flag
constexpr uint32_t s_chainThreshold = Machine::IndexThreshold;
constexpr size_t s_retiredBatch = 256;               // retired rules freed together, at the least
constexpr size_t s_retainedBytes = size_t(16) << 20; // of each stack, kept between queries
// The key of a call to a short procedure whose first argument has a key no head has: a key no
// term has (no functor has arity 0).
constexpr Cell s_absentKey = makeFunctor(0, 0);

inline Instr makeInstr(Op op, uint32_t a = 0, uint32_t b = 0, uint64_t c = 0)
{
    Instr i;
    i.op = op;
    i.a = a;
    i.b = b;
    i.c = c;
    return i;
}

} // namespace

// The stack operations every call and every choice makes, inline where they are made.
inline size_t Machine::envTop() const
{
    size_t top = slotIndex(m_e, frame(m_e).slotCount());
    size_t protectedTop = reinterpret_cast<const Choicepoint*>(m_choiceBase + m_b)->envTop;
    return top > protectedTop ? top : protectedTop;
}

inline size_t Machine::allocateFrame(uint32_t slots)
{
    size_t e = envTop();
    if (slotIndex(e, slots) >= m_localLimit) [[unlikely]]
        return allocateFrameGrowing(slots);
    Frame made = frame(e);
    made.cells[0] = m_e;
    made.cells[1] = reinterpret_cast<Cell>(m_cp);
    made.cells[2] = slots;
    return e;
}

inline Choicepoint& Machine::pushChoicepoint(ChoiceKind kind, uint32_t arity)
{
    // No instruction of a guard makes a choicepoint while its choice is deferred.
    ENGINE_VERIFY(!m_deferred.pred);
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

inline void Machine::popChoicepoint()
{
    Choicepoint* cp = choicepoint(m_b);
    ENGINE_VERIFY(m_b != 0);
    m_choiceTop = m_b;
    m_b = cp->previous;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
    if (m_iterationTop >= m_choiceTop) [[unlikely]]
        endIterations();
}

inline void Machine::cutTo(size_t barrier)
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

inline const Instr* Machine::noClause(Predicate* pred, uint32_t arity)
{
    if (!pred->flags.defined)
        undefinedProcedure(pred, arity);
    return nullptr;
}

// The choicepoint of a call that more than one clause may match: `next` is the clause to try on
// backtracking, and the search for the one after it resumes from the cursors.
inline void Machine::pushClauseChoicepoint(Predicate* pred, uint32_t arity, Clause* next, Clause* a, Clause* v, Cell key,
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
    if (pred->flags.dynamic) [[unlikely]]
        beginIteration(pred);
}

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
[[maybe_unused]] static Clause* nextOnChains(Clause*& a, Clause*& v, uint32_t second, Cell secondKey, uint64_t generation)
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

// The selection slot of a short procedure for a call whose first argument has key `key` (a key
// no head has selects the absent slot, whose choicepoint filters by s_absentKey).
[[gnu::always_inline]] static inline uint32_t slotOf(const Predicate* pred, Cell key)
{
    if (!key)
        return 0;
    // Unused entries hold a key no term has, so the first four need no count; most procedures
    // have no more.
    const Cell* keys = pred->selection.headKeys;
    static_assert(Predicate::MaxHeadKeys >= 4);
    if (key == keys[0])
        return 1;
    if (key == keys[1])
        return 2;
    if (key == keys[2])
        return 3;
    if (key == keys[3])
        return 4;
    if (pred->selection.headKeyCount > 4) [[unlikely]] {
        for (uint32_t k = 4; k < pred->selection.headKeyCount; ++k)
            if (key == keys[k])
                return k + 1;
    }
    return Predicate::AbsentSlot;
}

// enterClauses() for a procedure that selects by slots alone (Predicate::bySlots), its index
// current: the common case, kept short. The first argument is left dereferenced in its register,
// where the head's first instruction then finds it so. `Mode` is the procedure's selection.fast,
// known where the caller has tested it: a fast procedure makes itself the error context, has
// code in every slot, and FastPlain ones select by no argument. A FastKeyed call comes here with
// its first argument dereferenced and `byTag`, what startByTag holds for its tag (ChoiceByTag or
// KeyByTag).
template<Predicate::Selection::Fast Mode>
[[gnu::always_inline]] inline const Instr* Machine::enterBySlots(Predicate* pred, uint32_t arity, Cell* x, const Cell* heap, uintptr_t byTag)
{
    using Selection = Predicate::Selection;
    ENGINE_VERIFY(!m_deferred.pred);
    ENGINE_VERIFY(Mode == Selection::NotFast || pred->selection.fast == Mode);
    // A fast procedure is the context whatever the slot: set before the selection, the
    // registers it takes are free for the selection.
    if (Mode != Selection::NotFast) {
        m_b0 = m_b;
        m_context = pred;
    }
    const Selection::Entry* entry = pred->selection.entries;
    if (Mode == Selection::FastKeyed || (Mode == Selection::NotFast && pred->selection.headKeyCount)) {
        uint32_t slot;
        if (Mode == Selection::FastKeyed) {
            Cell first = x[0];
            ENGINE_VERIFY(tagOf(first) != TagRef || heap[cellValue(first)] == first);
            ENGINE_VERIFY(byTag == pred->selection.startByTag[tagOf(first)]);
            slot = byTag == Selection::KeyByTag ? slotOf(pred, indexKey(first, heap)) : pred->selection.slotByTag[tagOf(first)];
        } else {
            uint32_t j = pred->selection.slotArgument;
            Cell first = TermStore::derefOn(heap, x[j]);
            x[j] = first;
            slot = pred->selection.slotByTag[tagOf(first)];
            if (slot == Selection::ByKey) [[unlikely]]
                slot = slotOf(pred, indexKey(first, heap));
        }
        entry += slot;
    }
    const Instr* start = entry->start;
    ENGINE_VERIFY(Mode == Selection::NotFast || start);
    if (Clause* n = entry->second) {
        // A guard that writes no argument register, the common case of a choice, stays inline.
        if (start->op != Op::GuardLevelX || start->b || pred->selection.secondCount)
            return enterWithChoice(pred, arity, entry);
        if (Mode == Selection::NotFast) {
            m_b0 = m_b;
            if (Predicate* context = pred->contextAs)
                m_context = context;
        }
        deferChoice(pred, arity, n, entry->key, false);
        return start;
    }
    if (Mode == Selection::NotFast) {
        m_b0 = m_b;
        if (!start) [[unlikely]]
            return noClause(pred, arity);
        if (Predicate* context = pred->contextAs)
            m_context = context;
    }
    return start;
}

// Selects the clauses of the user-defined `pred` for a call with its arguments in X[0..arity),
// pushing a choicepoint when more than one may match: the code of the first, or null when none
// matches (then an unknown procedure has recorded its error).
[[gnu::always_inline]] inline const Instr* Machine::enterClauses(Predicate* pred, uint32_t arity)
{
    m_b0 = m_b;
    if (pred->selection.version != pred->version) [[unlikely]]
        reindex(pred);
    // A head key exists only with a first argument, left dereferenced in its register for the
    // clause's code (see Clause::keyedCode).
    Cell key = 0;
    if (pred->selection.firstKeyed) {
        m_x[0] = m_store.deref(m_x[0]);
        key = indexKey(m_x[0], m_store.heap);
    }
    uint32_t second = 0;
    Cell secondKey = pred->selection.secondCount ? secondKeyOf(pred, key, second) : 0;
    Clause* c;
    Clause* n;
    if (pred->selection.headKeyCount != UINT8_MAX && !secondKey) {
        // A short procedure: the selection for the key was made in advance.
        const Predicate::Selection::Entry& entry = pred->selection.entries[slotOf(pred, key)];
        c = entry.first;
        n = entry.second;
        key = entry.key;
    } else {
        if (key && pred->clauseCount >= s_chainThreshold)
            return enterChains(pred, arity, key, second, secondKey);
        // Walk the list, skipping clauses whose index arguments cannot match. A call with the
        // same keys as the previous one, the procedure unchanged, selects the same clauses.
        if (pred->remembered.version != pred->version || pred->remembered.key != key || pred->remembered.secondKey != secondKey
            || pred->remembered.secondArgument != second)
            selectClauses(pred, key, second, secondKey);
        c = pred->remembered.first;
        n = pred->remembered.second;
    }
    if (!c) [[unlikely]]
        return noClause(pred, arity);
    // An unknown procedure is never entered, so it does not become the error context.
    if (Predicate* context = pred->contextAs)
        m_context = context;
    if (n)
        pushClauseChoicepoint(pred, arity, n, n->next, nullptr, key, second, secondKey, false);
    return c->keyedCode(key);
}

} // namespace engine
