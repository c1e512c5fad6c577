// Code reclamation: the code that the machine may still run or return to, found from every code
// pointer of its state, so that meta-called goals and retracted clauses nothing reaches are freed.
#include "solver/machine_inline.h"

#include "term/walk_support.h"

#include <algorithm>

namespace engine {

// Calls `fn` with every place in code that the machine may still run or return to: the
// instruction pointer, continuations (in the registers, in environments and in choicepoints),
// the alternatives of choicepoints, and those of the runs below this one.
template<typename Fn>
void Machine::forEachCodePointer(Fn fn)
{
    // Frames already walked, by index (never 0, the end of every chain).
    CellMap<Cell> framesSeen;
    auto frames = [&](size_t start) {
        walkFrames(start, nullptr, [&](size_t e, const Instr*) {
            if (!framesSeen.insert(e, 0).second)
                return false;
            fn(frame(e).continuation());
            return true;
        });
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

} // namespace engine
