// The heap collector: a sliding mark-compact collection of the global term stack.
//
// It runs at a safe point, the entry of a procedure, where the live argument registers are the
// call's arguments and every environment's live slots are known from the calls that made it
// (each Call records how many slots are set on every path to it, see the compiler).
//
// Only the heap of the innermost run is collected: cells below its barrier's heap top never move,
// so terms that C++ code holds across a nested run (a consult's clause, a query's variables) stay
// where they are. Older cells can point into the collected part only through bindings made after
// the run began, and every such binding is on the trail (the run's barrier is a choicepoint), so
// the trail tells where those pointers are.
//
// Marking sets one bit per live cell, from the roots: argument registers, environments,
// choicepoints (their saved registers and the environments they resume), the trail's old values
// and the old cells it names, and catch/3's active flags. A cell is reached whole or in part: a
// structure marks its functor and arguments, a reference marks only the cell it points at (an
// argument of an otherwise dead structure survives on its own). Then every marked cell's new
// place is its rank among marked cells, found from a running count per 64 cells; pointers are
// rewritten, the trail loses the entries of dead cells, choicepoints' heap and trail tops move to
// the new places, and the marked cells slide down in order. Sliding keeps the heap's order: the
// choicepoints' heap tops still separate older from newer cells, bindings still go from younger
// to older, and the standard order of variables is unchanged.
#include "solver/machine_inline.h"

#include "engine.h"
#include "term/verify.h"
#include "term/walk_support.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

namespace engine {

namespace {

constexpr uint32_t s_fromContinuation = UINT32_MAX;

} // namespace

// The live slots of the environment a continuation returns into: the Call (or FrameInfo) before
// it records them.
static uint32_t liveSlots(const Instr* continuation)
{
    const Instr* call = continuation - 1;
    ENGINE_VERIFY(call->op == Op::Call || call->op == Op::FrameInfo);
    return call->a;
}

// The collector's work for one collection: the mark bits of the collected part of the heap and
// everything the passes share.
class Machine::Collector {
public:
    Collector(Machine& machine, uint32_t arity)
        : m(machine)
        , s(machine.m_store)
        , m_arity(arity)
    {
        const Run& run = m.m_runs.back();
        Choicepoint* barrier = m.choicepoint(run.barrier);
        m_barrier = run.barrier;
        m_base = barrier->heapTop;
        m_top = s.heapTop;
        m_trailBase = barrier->trailTop;
        size_t words = (m_top - m_base + 63) / 64;
        m_marks.assign(words, 0);
        m_ranks.assign(words + 1, 0);
    }

    void collect()
    {
        findPairs();
        mark();
        rank();
        relocateRoots();
        relocateHeap();
        compactTrail();
        moveChoicepointTops();
        slide();
    }

    size_t liveCells() const { return m_ranks.back(); }

private:
    Machine& m;
    TermStore& s;
    uint32_t m_arity;
    size_t m_barrier;
    size_t m_base;
    size_t m_top;
    size_t m_trailBase;
    std::vector<uint64_t> m_marks;
    std::vector<uint64_t> m_ranks; // marked cells before each 64-cell word, and in all
    std::vector<size_t> m_pending; // marked cells whose content is still to trace
    // Environments walked in each pass (marking, relocating), by frame index (never 0, the end of
    // every chain): a word whose half for each pass holds the slots done, and in its top bit
    // whether the frame was reached already. A deep recursion that leaves choicepoints has
    // millions of them.
    CellMap<Cell> m_frames;
    static constexpr Cell s_reached = Cell(1) << 31;
    // Positions of the entry halves of value pairs in the run's part of the trail, ascending.
    std::vector<size_t> m_pairEntries;
    // Cells below the base that the trail names: their content may point into the collected part.
    std::vector<size_t> m_oldCells;

    static constexpr uint32_t s_stopInterval = 1 << 20;
    uint32_t m_stopCountdown = s_stopInterval;

    bool inside(size_t index) const { return index >= m_base && index < m_top; }
    bool isMarked(size_t index) const
    {
        size_t rel = index - m_base;
        return (m_marks[rel >> 6] >> (rel & 63)) & 1;
    }
    // Sets the cell's bit; false when it was set already or lies outside the collected part.
    [[gnu::always_inline]] bool setMark(size_t index)
    {
        if (!inside(index))
            return false;
        size_t rel = index - m_base;
        uint64_t bit = uint64_t(1) << (rel & 63);
        if (m_marks[rel >> 6] & bit)
            return false;
        m_marks[rel >> 6] |= bit;
        return true;
    }

    // --- marking ---

    // Marks the cell at `index`; a newly marked cell that points somewhere is traced later. A
    // cell that holds a constant needs no visit, so a long list of constants costs no stack.
    [[gnu::always_inline]] void markCell(size_t index)
    {
        if (setMark(index) && holdsIndex(s.heap[index]))
            m_pending.push_back(index);
    }

    // Marks what the value `c` (found in a root or in a marked cell) points at. A structure's last
    // argument (a list's tail) is followed in this loop rather than queued, and its other
    // arguments are queued: a long list costs no queue traffic per element, and the queue holds one
    // pending argument per level of nesting, not one per element.
    void trace(Cell c)
    {
        for (;;) {
            // Marking changes nothing but the mark bits, so it may stop half-way: a collection
            // of a large heap that meets the time bound ends at once with it.
            if (--m_stopCountdown == 0) [[unlikely]] {
                m_stopCountdown = s_stopInterval;
                s.checkStop();
            }
            size_t next; // the cell to follow, once marked
            switch (tagOf(c)) {
            case TagRef:
                next = cellValue(c);
                break;
            case TagStr: {
                size_t f = cellValue(c);
                if (!setMark(f))
                    return;
                size_t arity = functorArity(s.heap[f]);
                for (size_t k = 1; k < arity; ++k)
                    markCell(f + k);
                next = f + arity;
                break;
            }
            case TagList: {
                size_t at = cellValue(c);
                markCell(at);
                next = at + 1;
                break;
            }
            case TagBox: {
                size_t at = cellValue(c);
                if (setMark(at)) {
                    size_t payload = boxSize(s.heap[at]);
                    for (size_t k = 1; k <= payload; ++k)
                        setMark(at + k);
                }
                return;
            }
            default:
                return;
            }
            if (!setMark(next))
                return;
            c = s.heap[next];
            if (!holdsIndex(c))
                return;
        }
    }

    void drain()
    {
        while (!m_pending.empty()) {
            size_t at = m_pending.back();
            m_pending.pop_back();
            trace(s.heap[at]);
        }
    }

    // Calls `visit` on every root location in registers, environments and choicepoints, each
    // once in pass `pass`. An environment shared by several continuations is walked up to the
    // base only once; a later continuation into it may only add slots.
    template<typename Visit>
    void forEachRoot(Visit visit, int pass)
    {
        for (uint32_t i = 0; i < m_arity; ++i)
            visit(m.m_x[i]);
        auto walk = [&](size_t start, const Instr* startContinuation, uint32_t firstLive) {
            m.walkFrames(start, startContinuation, [&](size_t e, const Instr* continuation) {
                uint32_t live = e == start && firstLive != s_fromContinuation ? firstLive : liveSlots(continuation);
                Cell& state = *m_frames.insert(e, 0).first;
                unsigned shift = 32 * unsigned(pass);
                Cell half = (state >> shift) & 0xffffffff;
                uint32_t done = uint32_t(half & ~s_reached);
                Frame frame = m.frame(e);
                for (uint32_t k = done; k < live; ++k)
                    visit(frame.slot(k));
                state = (state & ~(Cell(0xffffffff) << shift)) | ((Cell(std::max(done, live)) | s_reached) << shift);
                return !(half & s_reached);
            });
        };
        walk(m.m_e, m.m_cp, s_fromContinuation);
        m.forEachChoicepoint(m_barrier, [&](Choicepoint* cp) {
            Cell* saved = cp->args();
            for (uint32_t i = 0; i < cp->arity; ++i)
                visit(saved[i]);
            // An if-then-else or disjunction resumes in its own clause's environment, whose
            // live slots it recorded; any other choicepoint resumes a continuation.
            if (cp->kind == ChoiceKind::Alternative && (cp->state & 1))
                walk(cp->env, nullptr, uint32_t(cp->state >> 1));
            else
                walk(cp->env, cp->cont, s_fromContinuation);
        });
    }

    // The trail reads unambiguously only from its top down: an entry with low bits set has its
    // old value below it.
    void findPairs()
    {
        for (size_t k = s.trailTop; k > m_trailBase;) {
            --k;
            if (TermStore::restoresValue(s.trail[k])) {
                m_pairEntries.push_back(k);
                --k;
            }
        }
        std::reverse(m_pairEntries.begin(), m_pairEntries.end());
    }

    void mark()
    {
        forEachRoot([&](Cell& c) { trace(c); }, 0);
        // The trail: old values to restore are live, and so is what the old cells it names now
        // point at. An entry for a cell of the collected part keeps nothing alive by itself.
        size_t pair = m_pairEntries.size();
        for (size_t k = s.trailTop; k > m_trailBase;) {
            --k;
            Cell entry = s.trail[k];
            size_t index = TermStore::trailIndex(entry);
            if (pair > 0 && m_pairEntries[pair - 1] == k) {
                --pair;
                trace(s.trail[--k]);
                if (TermStore::trailKind(entry) == TermStore::TrailKind::SlotValue)
                    continue;
            }
            if (index < m_base) {
                m_oldCells.push_back(index);
                trace(s.heap[index]);
            }
        }
        // catch/3's active flag lives on the heap, named by its choicepoint only.
        for (size_t b = m.m_b; b != m_barrier; b = m.choicepoint(b)->previous) {
            Choicepoint* cp = m.choicepoint(b);
            if (cp->kind == ChoiceKind::Catch)
                setMark(cp->state);
        }
        drain();
        std::sort(m_oldCells.begin(), m_oldCells.end());
        m_oldCells.erase(std::unique(m_oldCells.begin(), m_oldCells.end()), m_oldCells.end());
    }

    // --- relocating ---

    void rank()
    {
        uint64_t count = 0;
        for (size_t w = 0; w < m_marks.size(); ++w) {
            m_ranks[w] = count;
            count += uint64_t(std::popcount(m_marks[w]));
        }
        m_ranks.back() = count;
    }

    // Where the cell at `index` goes: its rank among the marked cells. An index at or past the
    // top (a choicepoint's heap top) goes to the new top.
    size_t forward(size_t index) const
    {
        if (index < m_base)
            return index;
        if (index >= m_top)
            return m_base + m_ranks.back() + (index - m_top);
        size_t rel = index - m_base;
        uint64_t below = m_marks[rel >> 6] & ((uint64_t(1) << (rel & 63)) - 1);
        return m_base + m_ranks[rel >> 6] + size_t(std::popcount(below));
    }

    void relocate(Cell& c) const
    {
        if (holdsIndex(c) && cellValue(c) >= m_base)
            c = withIndex(c, forward(cellValue(c)));
    }

    void relocateRoots()
    {
        forEachRoot([&](Cell& c) { relocate(c); }, 1);
        for (size_t index : m_oldCells)
            relocate(s.heap[index]);
        for (size_t entry : m_pairEntries)
            relocate(s.trail[entry - 1]);
    }

    // Rewrites the pointers held by marked cells; a box's payload is raw and stays as it is.
    void relocateHeap()
    {
        size_t rawUntil = 0;
        for (size_t w = 0; w < m_marks.size(); ++w) {
            for (uint64_t bits = m_marks[w]; bits; bits &= bits - 1) {
                size_t index = m_base + w * 64 + size_t(std::countr_zero(bits));
                if (index < rawUntil)
                    continue;
                Cell& c = s.heap[index];
                if (tagOf(c) == TagBoxHeader)
                    rawUntil = index + 1 + boxSize(c);
                else
                    relocate(c);
            }
        }
    }

    // Drops the entries that no backtracking can use and renames the others; each choicepoint's
    // trail top follows. An entry is undone by the newest choicepoint below it, and only when
    // what it restores survives backtracking to that choicepoint: a cell below its heap top that
    // is still reachable, or a slot below its environment top. Entries left behind by a cut (the
    // choicepoint they were made for is gone) or of dead cells go; entries only go, so the trail
    // is rewritten in place.
    void compactTrail()
    {
        // Choicepoints of the run, oldest first, whose trail tops are translated on the way.
        std::vector<Choicepoint*> points;
        for (size_t b = m.m_b; b != m_barrier; b = m.choicepoint(b)->previous)
            points.push_back(m.choicepoint(b));
        std::reverse(points.begin(), points.end());
        size_t next = 0;
        size_t write = m_trailBase;
        auto settle = [&](size_t read) {
            while (next < points.size() && points[next]->trailTop <= read)
                points[next++]->trailTop = write;
        };
        // The newest choicepoint whose trail top is at or below the entry being read, if any.
        auto undoer = [&]() -> Choicepoint* { return next == 0 ? nullptr : points[next - 1]; };
        // A cell below the base is older than the run: closing the run undoes its binding.
        auto kept = [&](size_t index) {
            if (index < m_base)
                return true;
            Choicepoint* cp = undoer();
            return cp && index < cp->heapTop && index < m_top && isMarked(index);
        };
        auto slotKept = [&](size_t index) {
            Choicepoint* cp = undoer();
            return index < (cp ? cp->envTop : m.choicepoint(m_barrier)->envTop);
        };
        size_t pair = 0;
        for (size_t read = m_trailBase; read < s.trailTop;) {
            settle(read);
            if (pair < m_pairEntries.size() && m_pairEntries[pair] == read + 1) {
                ++pair;
                Cell old = s.trail[read];
                Cell entry = s.trail[read + 1];
                size_t index = TermStore::trailIndex(entry);
                TermStore::TrailKind kind = TermStore::trailKind(entry);
                bool slot = kind == TermStore::TrailKind::SlotValue;
                if (slot ? slotKept(index) : kept(index)) {
                    s.trail[write++] = old;
                    s.trail[write++] = slot ? entry : TermStore::trailEntry(forward(index), kind);
                }
                read += 2;
                continue;
            }
            size_t index = TermStore::trailIndex(s.trail[read]);
            if (kept(index))
                s.trail[write++] = TermStore::trailEntry(forward(index), TermStore::TrailKind::Reset);
            ++read;
        }
        settle(s.trailTop);
        s.trailTop = write;
    }

    void moveChoicepointTops()
    {
        for (size_t b = m.m_b; b != m_barrier; b = m.choicepoint(b)->previous) {
            Choicepoint* cp = m.choicepoint(b);
            cp->heapTop = forward(cp->heapTop);
            if (cp->kind == ChoiceKind::Catch)
                cp->state = forward(cp->state);
        }
    }

    void slide()
    {
        size_t to = m_base;
        for (size_t w = 0; w < m_marks.size(); ++w) {
            uint64_t bits = m_marks[w];
            while (bits) {
                // A run of marked cells moves in one copy.
                unsigned first = unsigned(std::countr_zero(bits));
                unsigned length = unsigned(std::countr_one(bits >> first));
                size_t from = m_base + w * 64 + first;
                if (from != to)
                    std::memmove(s.heap + to, s.heap + from, length * sizeof(Cell));
                to += length;
                bits = first + length >= 64 ? 0 : bits & (~uint64_t(0) << (first + length));
            }
        }
        s.heapTop = to;
        s.heapBoundary = m.choicepoint(m.m_b)->heapTop;
    }
};

void Machine::collectGarbage(uint32_t arity)
{
    // A collection of a large heap is long work that cannot stop half-way: past the time bound,
    // the work ends here instead.
    m_store.checkStop();
    if (!m_schedule.always() && !m_schedule.atomsWanted() && postponeCollection())
        return;
    auto started = std::chrono::steady_clock::now();
    size_t before = m_store.heapTop;
    Collector collector(*this, arity);
    collector.collect();
    size_t live = collector.liveCells();
    // The trail cannot ask for more as it grows: its grant is renewed here, from what the heap
    // gave back.
    m_store.budget.rebalance();
    // The next collection is due once the heap has grown by as much as this one had to walk: the
    // cells it kept, and the environments, choicepoints and trail it scanned for roots (a deep
    // recursion that leaves choicepoints has far more of those than heap). So the cost stays
    // proportional to allocation, and is at least the minimum. A collection that found nearly
    // everything alive (a structure being built) lets the heap grow twice as far before the next.
    size_t scanned = live + rootCells();
    if ((before - m_store.heapTop) < live / 8)
        scanned *= 2;
    m_schedule.collectHeapAt(nextTrigger(std::max(MinimumGrowthCells, scanned), live));
    m_collectedTop = m_store.heapTop;
    // Pages the heap will not reach before the next collection go back to the system.
    if (!m_schedule.always())
        m_store.releaseAbove(m_schedule.heapTrigger(), m_store.trailTop + MinimumGrowthCells / 8);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m_collectorStatistics.collections += 1;
    m_collectorStatistics.cellsReclaimed += before - m_store.heapTop;
    m_collectorStatistics.seconds += seconds;
    m_collectorStatistics.longestPause = std::max(m_collectorStatistics.longestPause, seconds);
    if constexpr (g_verifying)
        verifyHeap();
    // The atom table asked for a collection: the heap now holds nothing dead of this run. (The
    // debugging switch collects atoms too, whenever there can be new ones to free.)
    if (m_schedule.atomsWanted() || (m_schedule.always() && m_store.atoms.changedSinceSweep()))
        m_engine.collectAtoms(arity);
}

// The heap as a collection must leave it: every cell well formed, every cell that holds an index
// pointing inside the heap at a cell of the right kind (a structure at its functor, a box at its
// header, a reference or a list pair at terms), no walk's variable mark left (a box header of no
// kind), and every trail entry naming a cell that exists.
void Machine::verifyHeap() const
{
    const Cell* heap = m_store.heap;
    size_t top = m_store.heapTop;
    [[maybe_unused]] auto isTerm = [&](size_t index) {
        Tag tag = tagOf(heap[index]);
        return tag != TagFunctor && tag != TagBoxHeader;
    };
    for (size_t i = 0; i < top; ++i) {
        Cell c = heap[i];
        [[maybe_unused]] size_t index = cellValue(c);
        switch (tagOf(c)) {
        case TagRef:
            ENGINE_VERIFY(index < top && isTerm(index));
            break;
        case TagStr:
            ENGINE_VERIFY(index < top && tagOf(heap[index]) == TagFunctor && functorArity(heap[index]) > 0
                && index + functorArity(heap[index]) < top);
            break;
        case TagList:
            ENGINE_VERIFY(index + 1 < top && isTerm(index) && isTerm(index + 1));
            break;
        case TagBox:
            ENGINE_VERIFY(index < top && tagOf(heap[index]) == TagBoxHeader);
            break;
        case TagFunctor:
            ENGINE_VERIFY(functorArity(c) > 0 && i + functorArity(c) < top);
            break;
        case TagBoxHeader:
            ENGINE_VERIFY(boxKind(c) == BoxInt64 || boxKind(c) == BoxFloat || boxKind(c) == BoxStream);
            ENGINE_VERIFY(boxSize(c) > 0 && i + boxSize(c) < top);
            i += boxSize(c); // the payload is raw bits
            break;
        default:
            break;
        }
    }
    for (size_t k = m_store.trailTop; k > 0;) {
        Cell entry = m_store.trail[--k];
        [[maybe_unused]] size_t index = TermStore::trailIndex(entry);
        if (TermStore::trailKind(entry) == TermStore::TrailKind::SlotValue)
            ENGINE_VERIFY(index < envTop());
        else
            ENGINE_VERIFY(index < top);
        if (TermStore::restoresValue(entry)) {
            ENGINE_VERIFY(k > 0);
            --k;
        }
    }
}

// A collection walks every environment, choicepoint and trail entry, whatever the heap holds.
// While those outweigh what the heap has grown by since the last collection, the collection waits
// for as much growth: a deep recursion that leaves choicepoints (fib/2 with its first two
// clauses) would otherwise spend most of its time walking them. It never waits for more than half
// of what the memory budget leaves the heap.
bool Machine::postponeCollection()
{
    size_t roots = rootCells();
    size_t grown = m_store.heapTop - std::min(m_store.heapTop, m_collectedTop);
    if (roots <= grown)
        return false;
    if (roots - grown > heapRoom())
        return false;
    m_schedule.collectHeapAt(m_store.heapTop + (roots - grown));
    return true;
}

size_t Machine::nextTrigger(size_t growth, size_t live) const
{
    // New cells may take at most half of what the budget leaves the heap, so that the heap is
    // collected before the budget runs out; but not so little that a heap that is all alive is
    // collected over and over as it nears the limit.
    size_t least = std::max(size_t(1) << 14, live / 8);
    return m_store.heapTop + std::max(std::min(growth, heapRoom()), least);
}

// What a collection walks for roots besides the heap: the environments, the choicepoints and the
// trail, in cells.
size_t Machine::rootCells() const { return envTop() + m_b / sizeof(Cell) + m_store.trailTop; }

// The most the heap may grow before a collection: half of what the memory budget leaves it.
size_t Machine::heapRoom() const { return (m_store.heapLimit - m_store.heapTop) / 2; }

} // namespace engine
