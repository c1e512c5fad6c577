// One bound on the memory of an interpreter, shared by its heap, stacks, trail, clause database,
// atoms and findall/3 collections.
#pragma once

#include <cstddef>
#include <vector>

namespace engine {

// An area that grows and shrinks quickly, such as a stack: the budget gives it a grant of bytes to
// grow into with no further question (its own limit check is one comparison on the hot path), and
// it asks again only when the grant runs out.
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
};

// The budget counts two kinds of memory: charges, for memory whose size is known when it is taken
// and that is given back piece by piece (clauses, atoms, findall copies), and grants to stacks.
// Charges plus grants never pass the limit. When a charge or a grant does not fit, every stack
// first gives back the part of its grant it is not using; only then does the request fail, and
// its taker raises resource_error(memory).
class MemoryBudget {
public:
    // The default limit: half of the memory this process may use (the cgroup's limit when there
    // is one, otherwise the physical memory), and never more than DefaultCeiling. Found once.
    static size_t machineDefault();
    // The sum of the fixed bounds the areas had before there was one budget.
    static constexpr size_t DefaultCeiling = (size_t(27) << 30) / 2; // 13.5 GiB

    MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    size_t limit() const { return m_limit; }
    // A new limit (tests use a small one). What is in use already stays; growing past the new
    // limit then fails.
    void setLimit(size_t bytes);

    // Takes `bytes`; false when they do not fit.
    [[nodiscard]] bool charge(size_t bytes)
    {
        if (m_committed + bytes > m_limit) [[unlikely]]
            return chargeSlow(bytes);
        m_committed += bytes;
        m_charged += bytes;
        return true;
    }
    void release(size_t bytes)
    {
        m_committed -= bytes;
        m_charged -= bytes;
    }

    void attach(BudgetedArea& area);
    void detach(BudgetedArea& area);
    // Grants `area` room for `more` bytes beyond what it holds now, and some headroom when the
    // budget has it; false when even `more` does not fit.
    [[nodiscard]] bool grow(BudgetedArea& area, size_t more);

    // Bytes actually held: charges plus what each area holds (not its grant).
    size_t bytesInUse() const;
    size_t bytesCharged() const { return m_charged; }
    // The limit less what is held, or 0.
    size_t bytesFree() const;

private:
    bool chargeSlow(size_t bytes);
    // Every area gives back the part of its grant it is not using.
    void withdrawGrants();

    size_t m_limit;
    size_t m_committed = 0; // charges plus grants
    size_t m_charged = 0;
    std::vector<BudgetedArea*> m_areas;
};

} // namespace engine
