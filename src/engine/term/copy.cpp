// Copying terms onto the heap or into a SavedTerm, with one walk for both.
#include "copy.h"

#include "walk_support.h"

#include <optional>

namespace engine {

namespace {

// Where a copy is written: the heap itself, with the store's indices. copy_term/2 of a large term
// looks at the stop flag as it goes.
class HeapOutput {
public:
    static constexpr bool PollsStop = true;

    explicit HeapOutput(TermStore& s)
        : m_store(s)
        , m_start(s.heapTop)
    {
    }
    size_t allocate(size_t cells) { return m_store.allocate(cells); }
    void set(size_t index, Cell value) { m_store.heap[index] = value; }
    // Boxed values are never changed in place, so the copy can share them.
    Cell box(Cell d) { return d; }
    void discard() { m_store.heapTop = m_start; }

private:
    TermStore& m_store;
    size_t m_start;
};

// Where a copy is written: a saved term's own cells, with indices into them. A large copy (a
// findall/3 solution, a ball) looks at the stop flag as it goes; a small one never does, so the
// machine can always save the ball of the time-limit error itself.
class SavedOutput {
public:
    static constexpr bool PollsStop = true;

    SavedOutput(const TermStore& s, std::vector<Cell>& cells)
        : m_heap(s.heap)
        , m_cells(cells)
    {
    }
    size_t allocate(size_t cells)
    {
        size_t at = m_cells.size();
        m_cells.resize(at + cells);
        return at;
    }
    void set(size_t index, Cell value) { m_cells[index] = value; }
    Cell box(Cell d)
    {
        const Cell* source = m_heap + cellValue(d);
        size_t size = boxSize(source[0]) + 1;
        size_t at = allocate(size);
        std::copy(source, source + size, m_cells.begin() + at);
        return makeBox(at);
    }
    void discard() { m_cells.clear(); }

private:
    const Cell* m_heap;
    std::vector<Cell>& m_cells;
};

// Arguments still to copy: source[i] goes to output index target + i, for i < count.
struct CopyPending {
    const Cell* source;
    size_t target;
    uint64_t count;
};

// One copy of one term. A variable met for the first time becomes a new variable in the argument
// slot it is copied into, and its original cell is marked with that slot's index, so every later
// occurrence dereferences to the mark and becomes a reference to the same slot.
//
// A plain copy copies the term as a tree and gives up when it enters a compound a second time,
// which it notices once past WalkPlainSteps. The second attempt maps every compound to its copy,
// which closes cycles and keeps sharing, so a heavily shared term does not explode into its tree
// unfolding. Only shared and cyclic terms pay for the map.
template<class Output>
class Copier {
public:
    Copier(const TermStore& s, Output& output, CellMap<Cell>* copies)
        : m_store(s)
        , m_output(output)
        , m_copies(copies)
        , m_marks(s)
    {
    }

    // The copy of `term`, or nothing when a plain copy gave up.
    std::optional<Cell> copy(Cell term)
    {
        Cell root;
        Cell d = m_store.deref(term);
        switch (tagOf(d)) {
        case TagRef: {
            size_t at = m_output.allocate(1);
            m_output.set(at, makeRef(at));
            return makeRef(at);
        }
        case TagBox:
            return m_output.box(d);
        case TagStr:
        case TagList:
            if (!enter(d, root))
                return std::nullopt;
            break;
        default:
            return d;
        }
        while (!m_stack.empty()) {
            CopyPending& top = m_stack.back();
            Cell source = *top.source++;
            size_t target = top.target++;
            // Leave the stack before the last argument is copied: lists keep it flat.
            if (--top.count == 0)
                m_stack.pop();
            d = m_store.deref(source);
            switch (tagOf(d)) {
            case TagRef:
                m_marks.mark(d, target);
                m_output.set(target, makeRef(target));
                break;
            case TagBoxHeader: // a variable copied before
                m_output.set(target, makeRef(variableMarkNumber(d)));
                break;
            case TagBox: {
                Cell box = m_output.box(d);
                m_output.set(target, box);
                break;
            }
            case TagStr:
            case TagList: {
                Cell compound;
                if (!enter(d, compound))
                    return std::nullopt;
                m_output.set(target, compound);
                break;
            }
            default:
                m_output.set(target, d);
                break;
            }
        }
        return root;
    }

private:
    // Allocates the copy of compound `d` and queues its arguments.
    bool enter(Cell d, Cell& copy)
    {
        ++m_steps;
        if constexpr (Output::PollsStop)
            pollStop(m_store, m_steps);
        if (m_copies) {
            if (Cell* known = m_copies->find(d)) {
                copy = *known;
                return true;
            }
        } else if (m_steps > WalkPlainSteps && m_entered.testAndSet(cellValue(d))) {
            return false;
        }
        const Cell* source = m_store.heap + cellValue(d);
        uint64_t count = 2;
        size_t target;
        if (tagOf(d) == TagList) {
            target = m_output.allocate(2);
            copy = makeList(target);
        } else {
            Cell functor = *source++;
            count = functorArity(functor);
            size_t at = m_output.allocate(count + 1);
            m_output.set(at, functor);
            copy = makeStr(at);
            target = at + 1;
        }
        if (m_copies)
            m_copies->insert(d, copy);
        m_stack.push({ source, target, count });
        return true;
    }

    const TermStore& m_store;
    Output& m_output;
    CellMap<Cell>* m_copies;
    VariableMarks m_marks;
    WalkStack<CopyPending> m_stack;
    HeapBits m_entered;
    uint64_t m_steps = 0;
};

template<class Output>
Cell copyWith(const TermStore& s, Output& output, Cell t)
{
    {
        Copier<Output> plain(s, output, nullptr);
        if (std::optional<Cell> copy = plain.copy(t))
            return *copy;
    }
    output.discard();
    CellMap<Cell> copies;
    Copier<Output> shared(s, output, &copies);
    return *shared.copy(t);
}

// Moves a saved cell that holds an index to `base`.
Cell relocate(Cell c, size_t base) { return holdsIndex(c) ? withIndex(c, cellValue(c) + base) : c; }

} // namespace

Cell copyTerm(TermStore& s, Cell t)
{
    HeapOutput output(s);
    return copyWith(s, output, t);
}

void saveTerm(const TermStore& s, Cell t, SavedTerm& out)
{
    out.cells.clear();
    // A small term then fills one allocation, in place of one for every size it grows through.
    out.cells.reserve(16);
    SavedOutput output(s, out.cells);
    out.root = copyWith(s, output, t);
}

Cell restoreTerm(TermStore& s, const SavedTerm& saved) { return restoreTerm(s, saved.cells, saved.root); }

// Restoring looks at the stop flag once every this many cells.
constexpr size_t s_restorePollMask = (size_t(1) << 20) - 1;

Cell restoreTerm(TermStore& s, std::span<const Cell> cells, Cell root)
{
    size_t size = cells.size();
    if (size == 0)
        return root;
    size_t base = s.allocate(size);
    Cell* to = s.heap + base;
    const Cell* from = cells.data();
    for (size_t i = 0; i < size; ++i) {
        // As copying does: only a large restore is ever stopped.
        if ((i & s_restorePollMask) == s_restorePollMask) [[unlikely]]
            s.checkStop();
        Cell c = from[i];
        to[i] = relocate(c, base);
        if (tagOf(c) == TagBoxHeader) {
            // A box's payload is raw bits, not cells: copy it as it is.
            for (uint64_t n = boxSize(c); n > 0; --n, ++i)
                to[i + 1] = from[i + 1];
        }
    }
    return relocate(root, base);
}

} // namespace engine
