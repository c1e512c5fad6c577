// One bound on the memory of an interpreter, shared by its heap, stacks, trail, clause database,
// atoms and findall/3 collections.
#pragma once

#include "address_space.h"

#include <cstddef>
#include <vector>

namespace engine {

// A stack other than the heap: the budget gives it a grant of bytes to grow into with no further
// question (its own limit check stays one comparison), and it asks again (grow) when the grant
// runs out. A stack whose check sits in the machine's hottest code cannot afford a call there:
// it is attached as one that never asks, gets a large grant at every rebalance (at safe points),
// and fails when that runs out.
class BudgetedArea {
public:
    // Bytes the area holds now.
    virtual size_t bytesInUse() const = 0;
    // The area may now grow to `bytes` in all; returns the grant it takes, no more than `bytes`
    // (less when the area cannot grow that far) and never less than what it holds now.
    virtual size_t setGrant(size_t bytes) = 0;

protected:
    ~BudgetedArea() = default;

private:
    friend class MemoryBudget;
    size_t m_granted = 0;
    bool m_asks = true;
};

// The budget commits memory in two ways: charges, for memory whose size is known when it is
// taken and that is given back piece by piece (clauses, atoms, findall copies), and grants to the
// stacks. The heap takes the rest: its limit is always the part of the budget that nothing else
// has committed, so running past it means the budget is spent, and allocating on the heap (the
// machine's most frequent work) needs no call to ask for more. Whatever commits memory lowers the
// heap's limit, and may not commit what the heap already holds; whatever releases memory raises
// it. When a charge or a grant does not fit, every stack first gives back the part of its grant it
// is not using; only then does the request fail, and its taker raises resource_error(memory).
class MemoryBudget {
public:
    // The default limit: half of the memory this process may use (the cgroup's limit when there
    // is one, otherwise the physical memory; in WebAssembly, the most the module's memory may
    // grow to), and never more than DefaultCeiling. Found once.
    static size_t machineDefault();
    static constexpr size_t DefaultCeiling = address_space::budgetCeiling;

    MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    size_t limit() const { return m_limit; }
    // A new limit (tests use a small one). What is in use already stays; growing past the new
    // limit then fails.
    void setLimit(size_t bytes);

    // The heap: `*limit` (in cells) is kept at what the budget leaves it, between `*top` and
    // `capacity` (null pointers: no heap).
    void attachHeap(size_t* limit, const size_t* top, size_t capacity);

    // Takes `bytes`; false when they do not fit.
    [[nodiscard]] bool charge(size_t bytes)
    {
        if (m_committed + heapBytes() + bytes > m_limit) [[unlikely]]
            return chargeSlow(bytes);
        m_committed += bytes;
        m_charged += bytes;
        updateHeapLimit();
        return true;
    }
    void release(size_t bytes)
    {
        m_committed -= bytes;
        m_charged -= bytes;
        updateHeapLimit();
    }

    void attach(BudgetedArea& area, bool asks = true);
    void detach(BudgetedArea& area);
    // Gives each stack that never asks a grant of what it holds plus a quarter of what is free.
    void rebalance();
    // Grants `area` room for `more` bytes beyond what it holds now, and some headroom when the
    // budget has it; false when even `more` does not fit.
    [[nodiscard]] bool grow(BudgetedArea& area, size_t more);

    // Bytes actually held: charges, the heap, and what each stack holds (not its grant).
    size_t bytesInUse() const;
    size_t bytesCharged() const { return m_charged; }
    // The limit less what is held, or 0.
    size_t bytesFree() const;

private:
    static constexpr size_t CellBytes = 8;

    size_t heapBytes() const { return m_heapTop ? *m_heapTop * CellBytes : 0; }
    void updateHeapLimit()
    {
        if (!m_heapLimit)
            return;
        size_t cells = m_committed < m_limit ? (m_limit - m_committed) / CellBytes : 0;
        if (cells > m_heapCapacity)
            cells = m_heapCapacity;
        *m_heapLimit = cells > *m_heapTop ? cells : *m_heapTop;
    }
    bool chargeSlow(size_t bytes);
    // Every stack gives back the part of its grant it is not using.
    void withdrawGrants();

    size_t m_limit;
    size_t m_committed = 0; // charges plus grants: everything but the heap
    size_t m_charged = 0;
    std::vector<BudgetedArea*> m_areas;
    size_t* m_heapLimit = nullptr;
    const size_t* m_heapTop = nullptr;
    size_t m_heapCapacity = 0;
};

} // namespace engine
