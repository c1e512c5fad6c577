// The machine's stacks: environments, choicepoints and the registers in their regions, charged to
// the memory budget as they grow; the iterations over dynamic procedures that choicepoints hold;
// and giving the stacks' pages back between requests.
#include "solver/machine_inline.h"

#include <algorithm>

namespace engine {

Machine::Machine(Engine& engine)
    : m_engine(engine)
    , m_store(engine.store)
    , m_localRegion(s_localCells * sizeof(Cell), true)
    , m_choiceRegion(s_choiceBytes, true)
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
    std::fill(m_local, m_local + Frame::HeaderCells, Cell(0));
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

// --- stacks ---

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
    size_t top = slotIndex(used, slots) + 1;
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

void Machine::releaseMemory()
{
    // The first pages of each stack stay: the next query likely needs as many again, and touching
    // a page given back costs a fault, which costs a short query more than its own work.
    m_localRegion.release(s_retainedBytes);
    m_choiceRegion.release(std::max(m_choiceTop + (size_t(1) << 16), s_retainedBytes));
    m_registerRegion.release(size_t(1) << 20);
    m_store.releaseAbove(s_retainedBytes / sizeof(Cell), s_retainedBytes / 4 / sizeof(Cell));
}

} // namespace engine
