// Atom reclamation: marking the atoms that the machine and the interpreter's tables hold, then
// sweeping the table.
//
// Atoms are held in three ways. Clauses and procedures hold theirs outside the heap and count
// them as references in the table (Database::account), so no walk over the clause store is ever
// needed. The interpreter's tables (operators, stream aliases and file names) are marked from
// here. Everything else sits in the machine: the heap, the environments, the choicepoints, the
// trail, the registers, findall/3 collections, and the code of the query and of goals compiled on
// the fly. Those are read as plain words, each word that looks like an atom or functor cell
// marking its atom: a word that only looks like one (a float's bits, a choicepoint's field) keeps
// an atom a little longer, but no live atom is ever missed, and the walk needs no knowledge of
// the layout of any frame.
//
// A collection happens at the end of every request, when nothing runs and the request's terms are
// gone (then only the tables hold anything), and during a long request once the table has grown
// past a threshold: the machine then collects at the next procedure entry, a safe point, right
// after collecting the heap, so that the heap it reads holds no garbage of the innermost run; or
// at the next retry of a nondeterministic native, where backtracking has just taken the heap back
// (a failure-driven loop over natives enters no procedure).
#include "compile/clause_atoms.h"
#include "engine.h"
#include "solver/machine_inline.h"
#include "stream/stream_table.h"
#include "term/copy.h"

#include <algorithm>

namespace engine {

namespace {

// A collection during a request is due once the table has grown by this many atoms, or by as many
// as the last collection kept, or by a sixty-fourth of the heap's cells if that is more: the cost
// of reading the heap and the stacks stays proportional to the atoms made. Or once the names have
// grown by this many bytes, or by as many as the last collection kept: a few long atoms (the
// sub-atoms of a long atom) weigh as much as many short ones.
constexpr size_t s_minimumAtomGrowth = size_t(1) << 14;
constexpr size_t s_minimumAtomBytesGrowth = size_t(64) << 20;

void markCode(AtomTable& atoms, const Clause& clause)
{
    forEachAtomOf(clause, [&](uint32_t atom) { atoms.mark(atom); });
}

} // namespace

void Machine::markAtoms(AtomTable& atoms, uint32_t liveRegisters)
{
    atoms.markCells(m_store.heap, m_store.heapTop);
    atoms.markCells(m_local, envTop());
    atoms.markCells(reinterpret_cast<const Cell*>(m_choiceBase), m_choiceTop / sizeof(Cell));
    atoms.markCells(m_store.trail, m_store.trailTop);
    atoms.markCells(m_x, liveRegisters);
    for (const Run& run : m_runs) {
        atoms.markCells(run.savedRegisters.data(), run.savedRegisters.size());
        markCode(atoms, *run.clause);
    }
    for (const auto& clause : m_temporary)
        markCode(atoms, *clause);
    // Cached code outlives the request that compiled it.
    m_goalCache.forEachClause([&](const Clause& clause) { markCode(atoms, clause); });
    for (const Bag& bag : m_bags) {
        atoms.markCells(bag.cells.data(), bag.cells.size());
        for (const Bag::Item& item : bag.items)
            atoms.markCell(item.root);
    }
    atoms.markCell(m_uncaught);
    atoms.markCell(m_store.pendingError);
}

void Engine::collectAtoms(uint32_t liveRegisters)
{
    AtomTable& atoms = store.atoms;
    m_machine->m_schedule.atomsCollected();
    atoms.beginMarking();
    m_machine->markAtoms(atoms, liveRegisters);
    for (uint32_t atom : ops.atomsInOrder())
        atoms.mark(atom);
    m_streams->forEachAtom([&](uint32_t atom) { atoms.mark(atom); });
    m_atomsReclaimed += atoms.sweep();
    ++m_atomCollections;
    // Atoms that the running work held survive; once it ends they are looked at again.
    m_atomsHeldByWork = m_machine->runDepth() > 0;
    // The table keeps room for the atoms that the next collection can find, unless a large heap
    // puts that collection far off.
    size_t live = atoms.liveCount();
    atoms.endMarking(live + std::max(s_minimumAtomGrowth, live));
    scheduleAtomCollection();
}

void Engine::scheduleAtomCollection()
{
    size_t live = store.atoms.liveCount();
    size_t bytes = store.atoms.bytes();
    store.atoms.callHookAt(live + std::max({ s_minimumAtomGrowth, live, store.heapTop / 64 }), bytes + std::max(s_minimumAtomBytesGrowth, bytes));
}

void Engine::reclaimAtoms()
{
    // Nothing became a candidate since the last sweep, which marked the tables alone: marking them
    // again can free nothing new.
    if (store.atoms.changedSinceSweep() || m_atomsHeldByWork)
        collectAtoms(0);
}

MemoryStatistics Engine::memoryStatistics() const
{
    MemoryStatistics statistics;
    statistics.budget = store.budget.limit();
    statistics.bytesInUse = store.budget.bytesInUse();
    statistics.heapBytes = store.heapTop * sizeof(Cell);
    statistics.clauseBytes = m_database->bytes;
    statistics.atoms = store.atoms.liveCount();
    statistics.atomsPeak = store.atoms.peakCount();
    statistics.atomBytes = store.atoms.bytes();
    statistics.findallBytes = m_machine->bagBytes();
    statistics.atomCollections = m_atomCollections;
    statistics.atomsReclaimed = m_atomsReclaimed;
    return statistics;
}

} // namespace engine
