// The term store: construction and unification.
#include "store.h"

#include "walk_support.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace engine {

// Cells kept above heapLimit for the term that reports exhaustion.
static constexpr size_t s_heapReserveCells = 1 << 16;

static std::atomic<uint64_t> s_serials { 0 };

TermStore::TermStore(StoreLimits limits)
    : serial(s_serials.fetch_add(1) + 1)
    , atoms(&budget)
    , m_heapCapacity(limits.heapCells)
    , m_trailCapacity(limits.trailCells)
    // Large pages: a collection sweeps all of the heap, a loop that leaves garbage revisits the
    // same megabytes between collections, and deep recursion walks the trail (and the machine's
    // local and choice stacks) a page at a time: fewer faults and TLB misses outweigh the larger
    // pages' cost of faulting.
    , m_heapRegion((limits.heapCells + s_heapReserveCells) * sizeof(Cell), true)
    , m_trailRegion(limits.trailCells * sizeof(Cell), true)
{
    atoms.setStopFlag(&stopRequested);
    heap = static_cast<Cell*>(m_heapRegion.base());
    trail = static_cast<Cell*>(m_trailRegion.base());
    budget.attachHeap(&heapLimit, &heapTop, m_heapCapacity);
    budget.attach(m_trailArea, false);
}

TermStore::~TermStore()
{
    budget.detach(m_trailArea);
    // The atom table gives its memory back after the heap's fields are gone.
    budget.attachHeap(nullptr, nullptr, 0);
}

size_t TermStore::TrailArea::bytesInUse() const { return store.trailTop * sizeof(Cell); }

size_t TermStore::TrailArea::setGrant(size_t bytes)
{
    size_t cells = std::max(std::min(bytes / sizeof(Cell), store.m_trailCapacity), store.trailTop);
    store.trailLimit = cells;
    return cells * sizeof(Cell);
}

size_t TermStore::allocateReserve(size_t cells)
{
    // The reserve: a few cells past the heap's limit (past the reservation, if need be, which
    // keeps room for them), used only when the heap is full or the budget spent, and not worth
    // counting. The limit follows the top, so that nothing else allocates past it.
    if (cells > heapLimit + s_heapReserveCells - heapTop || heapTop + cells > m_heapCapacity + s_heapReserveCells)
        throw ResourceExhausted {};
    size_t at = heapTop;
    heapTop += cells;
    heapLimit = std::max(heapLimit, heapTop);
    return at;
}

void TermStore::assignTrailed(size_t index, Cell value)
{
    pushTrail(heap[index]);
    pushTrail(trailEntry(index, TrailKind::HeapValue));
    heap[index] = value;
}

void TermStore::undoTrail(size_t mark)
{
    while (trailTop > mark) {
        Cell entry = trail[--trailTop];
        size_t index = trailIndex(entry);
        switch (trailKind(entry)) {
        case TrailKind::Reset:
            heap[index] = makeRef(index);
            break;
        case TrailKind::HeapValue:
            heap[index] = trail[--trailTop];
            break;
        case TrailKind::SlotValue:
            localBase[index] = trail[--trailTop];
            break;
        }
    }
}

void TermStore::releaseAbove(size_t heapCells, size_t trailCells)
{
    m_heapRegion.release(std::max(heapCells, heapTop) * sizeof(Cell));
    m_trailRegion.release(std::max(trailCells, trailTop) * sizeof(Cell));
}

Cell TermStore::listOf(std::span<const Cell> items, Cell tail)
{
    if (items.empty())
        return tail;
    size_t at = allocate(2 * items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        heap[at + 2 * i] = items[i];
        heap[at + 2 * i + 1] = i + 1 < items.size() ? makeList(at + 2 * i + 2) : tail;
    }
    return makeList(at);
}

Cell TermStore::compound(uint32_t name, std::span<const Cell> args)
{
    if (args.empty())
        return makeAtom(name);
    if (name == atoms::dot && args.size() == 2)
        return list(args[0], args[1]);
    size_t at = allocate(args.size() + 1);
    heap[at] = makeFunctor(name, args.size());
    std::memcpy(heap + at + 1, args.data(), args.size() * sizeof(Cell));
    return makeStr(at);
}

Cell TermStore::compoundWithVars(uint32_t name, uint64_t arity)
{
    if (name == atoms::dot && arity == 2) {
        size_t at = allocate(2);
        heap[at] = makeRef(at);
        heap[at + 1] = makeRef(at + 1);
        return makeList(at);
    }
    size_t at = allocate(arity + 1);
    heap[at] = makeFunctor(name, arity);
    for (uint64_t i = 1; i <= arity; ++i)
        heap[at + i] = makeRef(at + i);
    return makeStr(at);
}

namespace {

// Pending argument runs of a unification: compare a[i] with b[i] for i < count.
struct UnifyFrame {
    Cell* a;
    Cell* b;
    uint64_t count;
};

struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const { return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second); }
};

// After this many compound pairs a unification starts remembering the pairs it has entered, so
// that cyclic terms (which unification without occurs check can build) cannot make it loop.
constexpr uint64_t s_cycleCheckAfter = 1 << 20;

} // namespace

bool TermStore::unifyCompound(Cell a, Cell b)
{
    // Inline room first: most unifications of compounds are small and allocate nothing.
    WalkStack<UnifyFrame> stack;
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> entered;
    uint64_t compoundPairs = 0;
    for (;;) {
        a = deref(a);
        b = deref(b);
        if (a != b) {
            Tag ta = tagOf(a), tb = tagOf(b);
            if (ta == TagRef) {
                if (tb == TagRef && cellValue(b) > cellValue(a))
                    bind(b, a);
                else
                    bind(a, b);
            } else if (tb == TagRef) {
                bind(b, a);
            } else if (ta != tb) {
                return false;
            } else if (ta == TagList || ta == TagStr) {
                Cell* pa = heap + cellValue(a);
                Cell* pb = heap + cellValue(b);
                uint64_t n = 2;
                if (ta == TagStr) {
                    if (*pa != *pb)
                        return false;
                    n = functorArity(*pa);
                    ++pa;
                    ++pb;
                }
                bool skip = false;
                pollStop(*this, ++compoundPairs);
                if (compoundPairs > s_cycleCheckAfter)
                    skip = !entered.emplace(cellValue(a), cellValue(b)).second;
                if (!skip) {
                    // Walk the last argument in this loop, the others later: lists stay flat.
                    if (n > 1)
                        stack.push({ pa, pb, n - 1 });
                    a = pa[n - 1];
                    b = pb[n - 1];
                    continue;
                }
            } else if (ta == TagBox) {
                Cell* pa = heap + cellValue(a);
                Cell* pb = heap + cellValue(b);
                if (pa[0] != pb[0])
                    return false;
                if (boxKind(pa[0]) == BoxFloat) {
                    // Floats unify when their bits agree (so 0.0 and -0.0 differ, NaN equals itself).
                    if (pa[1] != pb[1])
                        return false;
                } else if (pa[1] != pb[1]) {
                    return false;
                }
            } else {
                return false;
            }
        }
        // Next pending pair.
        for (;;) {
            if (stack.empty())
                return true;
            UnifyFrame& top = stack.back();
            if (top.count == 0) {
                stack.pop();
                continue;
            }
            --top.count;
            a = *top.a++;
            b = *top.b++;
            break;
        }
    }
}

} // namespace engine
