// Clause selection and indexing: which clauses of a procedure a call tries, by the keys of its
// first argument and of a later one, through the index chains of a long procedure; and the error
// of a procedure that does not exist. The fast paths are in machine_inline.h, for the loop.
#include "solver/machine_inline.h"

#include "term/errors.h"

#include <algorithm>

namespace engine {

// The code of a slot of a defined procedure that no clause matches.
static const Instr s_noClauseCode = makeInstr(Op::Fail);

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
// Adds `key` to the selection's head keys, `count` of them so far: UINT8_MAX once there are more
// than the slots hold.
static void addHeadKey(Predicate::Selection& selection, uint8_t& count, Cell key)
{
    uint32_t k = 0;
    while (k < count && selection.headKeys[k] != key)
        ++k;
    if (k == Predicate::MaxHeadKeys)
        count = UINT8_MAX;
    else if (k == count)
        selection.headKeys[count++] = key;
}

void Machine::reindex(Predicate* pred)
{
    pred->selection.version = pred->version;
    uint32_t count = pred->clauseCount;
    uint32_t before = pred->selection.clauseCount;
    if (count >= 2 * s_chainThreshold && before != UINT32_MAX && count < 2 * before && 2 * count > before) {
        pred->selection.firstKeyed = pred->arity > 0;
        pred->selection.headKeyCount = UINT8_MAX;
        pred->selection.bySlots = false;
        pred->selection.fast = Predicate::Selection::NotFast;
        return;
    }
    pred->selection.clauseCount = count;
    pred->selection.secondCount = 0;
    pred->selection.firstSelects = false;
    pred->selection.headKeyCount = count < Predicate::SlotClauses ? 0 : UINT8_MAX;
    uint32_t limit = std::min<uint32_t>(pred->arity, 1 + Clause::LaterKeys);
    uint32_t keyed[1 + Clause::LaterKeys] = {};
    Cell firstKey[1 + Clause::LaterKeys] = {};
    bool different[1 + Clause::LaterKeys] = {};
    for (Clause* c = pred->first; c; c = c->next) {
        if (c->key) {
            ++keyed[0];
            if (pred->selection.headKeyCount != UINT8_MAX)
                addHeadKey(pred->selection, pred->selection.headKeyCount, c->key);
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
    pred->selection.firstKeyed = keyed[0] > 0;
    for (uint32_t j = 1; j < limit; ++j) {
        if (!different[j])
            continue;
        uint32_t at = pred->selection.secondCount++;
        while (at > 0 && keyed[pred->selection.secondArguments[at - 1]] < keyed[j]) {
            pred->selection.secondArguments[at] = pred->selection.secondArguments[at - 1];
            --at;
        }
        pred->selection.secondArguments[at] = uint8_t(j);
    }
    pred->selection.firstSelects = pred->selection.secondCount > 0 && keyed[0] >= keyed[pred->selection.secondArguments[0]];
    // With no first-argument key, the later argument that selects best takes the first's place
    // in the slots: maplist/2 goes straight to the clause of its list's key.
    pred->selection.slotArgument = 0;
    if (pred->selection.headKeyCount != UINT8_MAX && keyed[0] == 0 && pred->selection.secondCount > 0) {
        uint32_t j = pred->selection.secondArguments[0];
        uint8_t& count = pred->selection.headKeyCount;
        for (Clause* c = pred->first; c && count != UINT8_MAX; c = c->next) {
            if (Cell key = c->laterKey(j))
                addHeadKey(pred->selection, count, key);
        }
        pred->selection.slotArgument = uint8_t(j);
    }
    pred->selection.bySlots = pred->selection.headKeyCount != UINT8_MAX;
    pred->selection.fast = Predicate::Selection::NotFast;
    if (pred->selection.bySlots && !pred->selection.slotArgument && pred->contextAs == pred && pred->flags.defined)
        pred->selection.fast = keyed[0] > 0 ? Predicate::Selection::FastKeyed : Predicate::Selection::FastPlain;
    if (pred->selection.headKeyCount == UINT8_MAX)
        return;
    for (uint32_t k = pred->selection.headKeyCount; k < Predicate::MaxHeadKeys; ++k)
        pred->selection.headKeys[k] = s_absentKey;
    // A first argument's tag alone decides the slot when it has no key (a variable, a float, a
    // big integer), when it is a list (one key for every list), and when no head has a key of
    // its kind.
    bool atomKeys = false, integerKeys = false, functorKeys = false;
    uint8_t listSlot = Predicate::AbsentSlot;
    for (uint32_t k = 0; k < pred->selection.headKeyCount; ++k) {
        Cell key = pred->selection.headKeys[k];
        if (key == makeFunctor(atoms::dot, 2))
            listSlot = uint8_t(k + 1);
        else if (tagOf(key) == TagAtom)
            atomKeys = true;
        else if (tagOf(key) == TagInt)
            integerKeys = true;
        else
            functorKeys = true;
    }
    uint8_t* byTag = pred->selection.slotByTag;
    std::fill(byTag, byTag + 8, Predicate::Selection::ByKey);
    byTag[TagRef] = 0;
    byTag[TagBox] = 0;
    byTag[TagList] = listSlot;
    byTag[TagAtom] = atomKeys ? Predicate::Selection::ByKey : Predicate::AbsentSlot;
    byTag[TagInt] = integerKeys ? Predicate::Selection::ByKey : Predicate::AbsentSlot;
    byTag[TagStr] = functorKeys ? Predicate::Selection::ByKey : Predicate::AbsentSlot;
    uint64_t generation = m_database->generation;
    for (uint32_t slot = 0; slot <= Predicate::AbsentSlot; ++slot) {
        // clang-format off
        Cell key = slot == 0 ? 0 : slot < Predicate::AbsentSlot ? pred->selection.headKeys[slot - 1] : s_absentKey;
        // clang-format on
        // The slots of a later argument keep no key for a choicepoint to filter by: a choice
        // among them is made again by enterClauses(), which selects by that argument.
        uint32_t j = pred->selection.slotArgument;
        Cell firstKey = j ? 0 : key;
        Cell laterKey = j ? key : 0;
        Clause* c = firstMatch(pred->first, firstKey, j, laterKey, generation);
        Predicate::Selection::Entry& entry = pred->selection.entries[slot];
        // A defined procedure that no clause of the slot matches fails; an unknown one is
        // looked at by noClause().
        if (c)
            entry.start = c->keyedCode(firstKey);
        else
            entry.start = pred->flags.defined ? &s_noClauseCode : nullptr;
        entry.first = c;
        entry.second = c ? firstMatch(c->next, firstKey, j, laterKey, generation) : nullptr;
        entry.key = firstKey;
    }
    for (uint32_t tag = 0; tag < 8; ++tag) {
        uint8_t slot = byTag[tag];
        uintptr_t& start = pred->selection.startByTag[tag];
        if (slot == Predicate::Selection::ByKey)
            start = Predicate::Selection::KeyByTag;
        else if (pred->selection.entries[slot].second)
            start = Predicate::Selection::ChoiceByTag;
        else
            start = reinterpret_cast<uintptr_t>(pred->selection.entries[slot].start);
    }
}

// The later argument a call selects clauses by (see reindex) and its key; 0 and 0
// when it binds none of them, or when its first argument has a key and that selects as well.
Cell Machine::secondKeyOf(const Predicate* pred, Cell key, uint32_t& argument) const
{
    argument = 0;
    if (key && pred->selection.firstSelects)
        return 0;
    for (uint32_t k = 0; k < pred->selection.secondCount; ++k) {
        uint32_t j = pred->selection.secondArguments[k];
        if (Cell later = indexKey(m_store.deref(m_x[j]), m_store.heap)) {
            argument = j;
            return later;
        }
    }
    return 0;
}

// Whether a call selects clauses by a later argument too (see Machine::secondKeyOf), its first
// argument having a key or not.
inline bool Machine::laterArgumentSelects(const Predicate* pred, bool firstHasKey) const
{
    if (firstHasKey && pred->selection.firstSelects)
        return false;
    for (uint32_t k = 0; k < pred->selection.secondCount; ++k)
        if (hasIndexKey(TermStore::derefOn(m_store.heap, m_x[pred->selection.secondArguments[k]])))
            return true;
    return false;
}

void Machine::undefinedProcedure(Predicate* pred, uint32_t arity)
{
    if (m_engine.flags.unknown != UnknownFlag::Error)
        return;
    raiseExistence(m_store, atoms::procedure, indicator(m_store, pred->name, arity));
}

void Machine::selectClauses(Predicate* pred, Cell key, uint32_t second, Cell secondKey)
{
    uint64_t generation = m_database->generation;
    Clause* c = firstMatch(pred->first, key, second, secondKey, generation);
    pred->remembered.version = pred->version;
    pred->remembered.key = key;
    pred->remembered.secondKey = secondKey;
    pred->remembered.secondArgument = second;
    pred->remembered.first = c;
    pred->remembered.second = c ? firstMatch(c->next, key, second, secondKey, generation) : nullptr;
}

inline void Machine::chooseLater(Predicate* pred, uint32_t arity, const Instr* start, Clause* next, Cell key)
{
    if (start->op != Op::GuardLevelX || !deferChoice(pred, arity, next, key, start->b))
        pushClauseChoicepoint(pred, arity, next, next->next, nullptr, key, 0, 0, false);
}

const Instr* Machine::enterWithChoice(Predicate* pred, uint32_t arity, const Predicate::Selection::Entry* entry)
{
    // A later argument that selects clauses matters only where the slot leaves a choice.
    // Its procedure is defined: no code found means failure, which the fast paths take from
    // code that fails.
    if (pred->selection.secondCount && laterArgumentSelects(pred, entry != pred->selection.entries)) [[unlikely]] {
        const Instr* start = enterClauses(pred, arity);
        return start ? start : &s_noClauseCode;
    }
    Clause* n = entry->second;
    m_b0 = m_b;
    if (Predicate* context = pred->contextAs)
        m_context = context;
    const Instr* start = entry->start;
    chooseLater(pred, arity, start, n, entry->key);
    return start;
}

const Instr* Machine::resumeDeferredChoice()
{
    DeferredChoice& d = m_deferred;
    Predicate* pred = d.pred;
    d.pred = nullptr;
    if (m_store.trailTop > d.trailTop)
        m_store.undoTrail(d.trailTop);
    m_store.heapTop = d.heapTop;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
    m_context = d.context;
    if (d.keptArguments) {
        m_e = d.env;
        for (uint32_t k = 0; k < d.arity; ++k)
            m_x[k] = d.arguments[k];
    }
    m_b0 = m_b;
    Clause* next = d.next;
    const Instr* start = next->keyedCode(d.key);
    // The last clause, the common case (the other clause of a guard), needs no choice.
    if (next->next) [[unlikely]]
        chooseAfterResuming(pred, start);
    return start;
}

void Machine::chooseAfterResuming(Predicate* pred, const Instr* start)
{
    const DeferredChoice& d = m_deferred;
    if (Clause* after = firstMatch(d.next->next, d.key, 0, 0, m_database->generation))
        chooseLater(pred, d.arity, start, after, d.key);
}

// enterClauses() for a long procedure and a call with a first-argument key: the key's chain
// and the chain of clauses with a variable first argument, merged.
const Instr* Machine::enterChains(Predicate* pred, uint32_t arity, Cell key, uint32_t second, Cell secondKey)
{
    uint64_t generation = m_database->generation;
    if (!pred->index.built) [[unlikely]]
        pred->buildIndex();
    auto it = pred->index.chains.find(key);
    Clause* a = it == pred->index.chains.end() ? nullptr : it->second.first;
    Clause* v = pred->index.varChain.first;
    Clause* c = nextOnChains(a, v, second, secondKey, generation);
    if (!c)
        return noClause(pred, arity);
    if (Predicate* context = pred->contextAs)
        m_context = context;
    if (Clause* n = nextOnChains(a, v, second, secondKey, generation))
        pushClauseChoicepoint(pred, arity, n, a, v, key, second, secondKey, true);
    return c->keyedCode(key);
}

} // namespace engine
