// The term store: heap, trail and atom table, with term construction, dereferencing, binding and
// unification. Everything that reads or builds terms goes through it.
#pragma once

#include "address_space.h"
#include "atom_table.h"
#include "cell.h"
#include "deadline.h"
#include "memory_budget.h"
#include "region.h"

#include <atomic>
#include "bit_cast.h"
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace engine {

// The largest the heap and the trail can ever be (their address-space reservations); the memory
// budget bounds them well before that.
struct StoreLimits {
    size_t heapCells = address_space::heapCells;
    size_t trailCells = address_space::trailCells;
};

class TermStore {
public:
    explicit TermStore(StoreLimits limits = {});
    ~TermStore();
    TermStore(const TermStore&) = delete;
    TermStore& operator=(const TermStore&) = delete;

    // Tells stores apart even when one takes the address of another that is gone.
    const uint64_t serial;
    // The one bound on the memory of the interpreter that owns this store.
    MemoryBudget budget;
    AtomTable atoms;

    // Heap (global stack). Cells [0, heapTop) are in use. heapLimit (never below heapTop) is what
    // the memory budget leaves the heap: allocating past it means the budget is spent. A little
    // room above the reservation is kept for building the error term that reports exhaustion.
    Cell* heap;
    size_t heapTop = 0;
    size_t heapLimit = 0;

    // Trail: each entry undoes one change, its kind in its two low bits and the index of the
    // changed cell above them. A Reset entry resets heap[index] to an unbound variable. A
    // HeapValue entry is pushed after the old value, for the rare destructive assignments:
    // restore heap[index] to that value. A SlotValue entry likewise restores the environment slot
    // localBase[index]. An entry with an old value therefore reads unambiguously only from the
    // top of the trail down.
    Cell* trail;
    size_t trailTop = 0;
    size_t trailLimit = 0;
    enum class TrailKind : Cell {
        Reset = 0,
        HeapValue = 1,
        SlotValue = 2
    };
    static constexpr Cell trailEntry(size_t index, TrailKind kind) { return (Cell(index) << 2) | Cell(kind); }
    static constexpr TrailKind trailKind(Cell entry) { return TrailKind(entry & 3); }
    static constexpr size_t trailIndex(Cell entry) { return size_t(entry >> 2); }
    // Whether the entry below holds the old value this one restores.
    static constexpr bool restoresValue(Cell entry) { return trailKind(entry) != TrailKind::Reset; }
    // The machine's environment stack, for slot entries.
    Cell* localBase = nullptr;

    // An error raised by a native, which records it here and returns false; the machine then
    // throws it. With `pendingWrap` the term is an ISO formal term that the machine wraps in
    // error(Formal, Context); without, it is the ball itself.
    bool hasPending = false;
    bool pendingWrap = false;
    Cell pendingError = 0;
    bool raise(Cell term, bool wrap = true)
    {
        hasPending = true;
        pendingWrap = wrap;
        pendingError = term;
        return false;
    }

    // Set (from any thread) when the time bound has passed. The machine looks at it between
    // calls; work that grows with its input calls checkStop() every few thousand steps, so that a
    // request ends soon after its bound. Where no thread can set the flag, the work has a
    // deadline, looked at in the same places.
    std::atomic<bool> stopRequested { false };
    Deadline deadline;
    void checkStop() const
    {
        if (stopRequested.load(std::memory_order_relaxed) || deadline.passed()) [[unlikely]]
            throw TimeLimitReached {};
    }

    // Bindings of variables below this heap index must be trailed: they are older than the
    // newest choicepoint. The machine keeps it equal to the newest choicepoint's heap top.
    size_t heapBoundary = 0;

    size_t allocate(size_t cells)
    {
        if (cells > heapLimit - heapTop) [[unlikely]]
            throw ResourceExhausted {};
        size_t at = heapTop;
        heapTop += cells;
        return at;
    }
    // allocate() of a count known to be small (an instruction's, below 2^32), which cannot
    // overflow when added to the top: one compare with the limit.
    size_t allocateFew(size_t cells)
    {
        size_t at = heapTop;
        size_t top = at + cells;
        if (top > heapLimit) [[unlikely]]
            throw ResourceExhausted {};
        heapTop = top;
        return at;
    }
    // For error terms only: may dip into the reserve above heapLimit.
    size_t allocateReserve(size_t cells);

    Cell deref(Cell c) const { return derefOn(heap, c); }
    // deref on a heap the caller holds in a register (the dispatch loop), which spares reloading
    // the store's heap at every step.
    static Cell derefOn(const Cell* heap, Cell c)
    {
        while (tagOf(c) == TagRef) {
            Cell next = heap[cellValue(c)];
            if (next == c)
                return c;
            c = next;
        }
        return c;
    }

    Cell newVar()
    {
        size_t at = allocateFew(1);
        heap[at] = makeRef(at);
        return heap[at];
    }

    // Binds the unbound variable `var` (a dereferenced Ref) to `value`.
    void bind(Cell var, Cell value)
    {
        size_t at = cellValue(var);
        heap[at] = value;
        if (at < heapBoundary)
            pushTrail(trailEntry(at, TrailKind::Reset));
    }
    // Overwrites heap[index] so that backtracking restores its old content.
    void assignTrailed(size_t index, Cell value);
    // Records environment slot localBase[index] so that backtracking restores its content.
    void trailSlot(size_t index)
    {
        pushTrail(localBase[index]);
        pushTrail(trailEntry(index, TrailKind::SlotValue));
    }
    void pushTrail(Cell entry)
    {
        if (trailTop >= trailLimit) [[unlikely]]
            throw ResourceExhausted {};
        trail[trailTop++] = entry;
    }
    // Undoes every binding trailed since `mark`.
    void undoTrail(size_t mark);

    // Unification without occurs check; terminates on cyclic terms. The common cases (a variable,
    // two equal constants) are settled inline; compounds and boxes take the general walk.
    [[gnu::always_inline]] bool unify(Cell a, Cell b)
    {
        a = deref(a);
        b = deref(b);
        if (a == b)
            return true;
        if (tagOf(a) == TagRef) {
            if (tagOf(b) == TagRef && cellValue(b) > cellValue(a))
                bind(b, a);
            else
                bind(a, b);
            return true;
        }
        if (tagOf(b) == TagRef) {
            bind(b, a);
            return true;
        }
        if (tagOf(a) != tagOf(b) || tagOf(a) == TagAtom || tagOf(a) == TagInt)
            return false;
        return unifyCompound(a, b);
    }
    bool unifyCompound(Cell a, Cell b);

    // --- construction ---
    Cell atom(std::string_view name) { return makeAtom(atoms.intern(name)); }
    Cell integer(int64_t v)
    {
        if (fitsSmallInt(v)) [[likely]]
            return makeSmallInt(v);
        return boxed(BoxInt64, uint64_t(v));
    }
    Cell floating(double v) { return boxed(BoxFloat, bitCast<uint64_t>(v)); }
    Cell stream(uint64_t id) { return boxed(BoxStream, id); }
    Cell list(Cell head, Cell tail)
    {
        size_t at = allocateFew(2);
        heap[at] = head;
        heap[at + 1] = tail;
        return makeList(at);
    }
    // A list of `items` ending in `tail`.
    Cell listOf(std::span<const Cell> items, Cell tail = makeAtom(atoms::nil));
    // name(args...); '.'/2 becomes a List cell and arity 0 an atom.
    Cell compound(uint32_t name, std::span<const Cell> args);
    Cell compound(uint32_t name, std::initializer_list<Cell> args) { return compound(name, std::span<const Cell>(args.begin(), args.size())); }
    // A compound with `arity` fresh variables as arguments (arity > 0).
    Cell compoundWithVars(uint32_t name, uint64_t arity);

    // --- inspection; every argument must be dereferenced ---
    static bool isVar(Cell d) { return tagOf(d) == TagRef; }
    static bool isAtom(Cell d) { return tagOf(d) == TagAtom; }
    static bool isCompound(Cell d) { return tagOf(d) == TagStr || tagOf(d) == TagList; }
    static bool isCallable(Cell d) { return isAtom(d) || isCompound(d); }
    bool isInteger(Cell d) const { return tagOf(d) == TagInt || (tagOf(d) == TagBox && boxKind(heap[cellValue(d)]) == BoxInt64); }
    bool isFloat(Cell d) const { return tagOf(d) == TagBox && boxKind(heap[cellValue(d)]) == BoxFloat; }
    bool isNumber(Cell d) const { return tagOf(d) == TagInt || (tagOf(d) == TagBox && boxKind(heap[cellValue(d)]) != BoxStream); }
    bool isStream(Cell d) const { return tagOf(d) == TagBox && boxKind(heap[cellValue(d)]) == BoxStream; }
    bool isAtomic(Cell d) const { return tagOf(d) == TagAtom || tagOf(d) == TagInt || tagOf(d) == TagBox; }

    int64_t integerValue(Cell d) const { return tagOf(d) == TagInt ? smallIntValue(d) : int64_t(heap[cellValue(d) + 1]); }
    double floatValue(Cell d) const { return bitCast<double>(heap[cellValue(d) + 1]); }
    uint64_t streamId(Cell d) const { return heap[cellValue(d) + 1]; }

    // Name and arity of a compound (List gives '.'/2).
    uint32_t nameOf(Cell d) const { return tagOf(d) == TagList ? uint32_t(atoms::dot) : functorAtom(heap[cellValue(d)]); }
    uint64_t arityOf(Cell d) const { return tagOf(d) == TagList ? 2 : functorArity(heap[cellValue(d)]); }
    // Pointer to the first argument of a compound; arguments are not dereferenced.
    Cell* args(Cell d) const { return tagOf(d) == TagList ? heap + cellValue(d) : heap + cellValue(d) + 1; }
    Cell arg(Cell d, uint64_t i) const { return args(d)[i]; }

    std::string_view atomName(Cell atomCell) const { return atoms.name(atomOf(atomCell)); }

    // Bytes in use by everything the budget counts.
    size_t bytesInUse() const { return budget.bytesInUse(); }
    // Gives unused pages above the current tops back to the system.
    void releaseUnused() { releaseAbove(heapTop, trailTop); }
    // Gives back the pages above the given heap and trail cells.
    void releaseAbove(size_t heapCells, size_t trailCells);

    // A boxed value of one payload cell.
    Cell boxed(BoxKind kind, uint64_t payload)
    {
        size_t at = allocateFew(2);
        heap[at] = makeBoxHeader(kind, 1);
        heap[at + 1] = payload;
        return makeBox(at);
    }

private:
    // The trail as an area of the budget. Its check sits inside every binding, where a call would
    // cost the machine's hottest code registers: it never asks for more (see BudgetedArea).
    struct TrailArea final : BudgetedArea {
        TermStore& store;
        explicit TrailArea(TermStore& s)
            : store(s)
        { }
        size_t bytesInUse() const override;
        size_t setGrant(size_t bytes) override;
    };

    size_t m_heapCapacity;
    size_t m_trailCapacity;
    Region m_heapRegion;
    Region m_trailRegion;
    TrailArea m_trailArea { *this };
};

// Bindings made for a trial (does this unify? is that an instance?) that are all undone when it
// ends, those of variables newer than the last choicepoint too: while it lives every binding is
// trailed.
class TrialBindings {
public:
    explicit TrialBindings(TermStore& s)
        : m_store(s)
        , m_trailMark(s.trailTop)
        , m_heapBoundary(s.heapBoundary)
    {
        s.heapBoundary = s.heapTop;
    }
    ~TrialBindings()
    {
        m_store.undoTrail(m_trailMark);
        m_store.heapBoundary = m_heapBoundary;
    }
    TrialBindings(const TrialBindings&) = delete;
    TrialBindings& operator=(const TrialBindings&) = delete;

private:
    TermStore& m_store;
    size_t m_trailMark;
    size_t m_heapBoundary;
};

} // namespace engine
