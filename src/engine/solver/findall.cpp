// findall/3's storage: the solutions a collection has saved off the heap, charged to the memory
// budget, restored as a list when the collection is done, and the vectors kept for the next one.
#include "solver/machine_inline.h"

#include <vector>

namespace engine {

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

} // namespace engine
