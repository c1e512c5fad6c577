// Pieces shared by the term walks: an explicit stack that starts out with inline room, a flat hash
// map keyed by compound cells, and the temporary marks a walk puts on the variables it has seen.
#pragma once

#include "store.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

// How many compounds a walk enters before it starts keeping track of the compounds it has entered.
// Below it, walks cost nothing extra; past it, cyclic terms and heavily shared terms (whose tree
// unfolding can be exponentially larger than the term) still finish, and in linear time.
constexpr uint64_t WalkPlainSteps = 1 << 12;

// Work that grows with its input looks at the stop flag once every StopInterval steps, so that a
// request ends soon after its time bound while a step costs only a test. `step` counts from 1, and
// the first look comes after StopInterval steps, never at the start: a small term is never stopped,
// so raising the time-limit error (which copies and unifies small terms) cannot be stopped in turn.
constexpr uint64_t StopInterval = 1 << 12;

inline void pollStop(const TermStore& s, uint64_t step)
{
    if ((step & (StopInterval - 1)) == 0) [[unlikely]]
        s.checkStop();
}

// A stack for walks that must not recurse on the C++ stack. The first few entries live inside the
// object, so a walk over a small term allocates nothing.
template<class T, size_t InlineCount = 16>
class WalkStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    WalkStack() = default;
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    T& back() { return m_data[m_size - 1]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    // `item` must not refer into this stack: growing moves the entries.
    void push(const T& item)
    {
        if (m_size == m_capacity) [[unlikely]]
            grow();
        m_data[m_size++] = item;
    }
    void pop() { --m_size; }
    void clear() { m_size = 0; }

private:
    void grow()
    {
        size_t capacity = m_capacity * 2;
        std::unique_ptr<T[]> bigger(new T[capacity]);
        std::copy(m_data, m_data + m_size, bigger.get());
        m_spill = std::move(bigger);
        m_data = m_spill.get();
        m_capacity = capacity;
    }

    T m_inline[InlineCount];
    std::unique_ptr<T[]> m_spill;
    T* m_data = m_inline;
    size_t m_size = 0;
    size_t m_capacity = InlineCount;
};

// Two compounds walked side by side (unification, comparison).
struct CellPair {
    Cell first;
    Cell second;
    bool operator==(const CellPair&) const = default;
};

inline uint64_t mixBits(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}
inline uint64_t hashKey(Cell c) { return mixBits(c); }
inline uint64_t hashKey(CellPair p) { return mixBits(p.first * 0x9E3779B97F4A7C15ULL ^ p.second); }
// Compound cells are never 0 (their tag is not TagRef), so 0 marks a free slot.
inline bool isFreeKey(Cell c) { return c == 0; }
inline bool isFreeKey(CellPair p) { return p.first == 0; }

// Open-addressing hash map from compound cells (or pairs of them) to one cell of data, for the
// walks that need more than HeapBits: copies of compounds, and pairs of compounds walked side by
// side (and the collector's environments, by index, never 0 either). It allocates nothing until
// the first insertion.
template<class Key>
class CellMap {
public:
    // The value slot of `key`, and whether the key was added (its value is then `value`).
    std::pair<Cell*, bool> insert(Key key, Cell value)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        Slot* slot = probe(key);
        if (!isFreeKey(slot->key))
            return { &slot->value, false };
        slot->key = key;
        slot->value = value;
        ++m_used;
        return { &slot->value, true };
    }
    Cell* find(Key key)
    {
        if (m_slots.empty())
            return nullptr;
        Slot* slot = probe(key);
        return isFreeKey(slot->key) ? nullptr : &slot->value;
    }

private:
    struct Slot {
        Key key {};
        Cell value = 0;
    };

    Slot* probe(Key key)
    {
        size_t mask = m_slots.size() - 1;
        size_t i = hashKey(key) & mask;
        while (!isFreeKey(m_slots[i].key) && !(m_slots[i].key == key))
            i = (i + 1) & mask;
        return &m_slots[i];
    }
    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot {});
        for (const Slot& s : old)
            if (!isFreeKey(s.key))
                *probe(s.key) = s;
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
};

// One bit per heap cell, for the set of compounds a walk has entered (keyed by the index of their
// functor cell or list pair). It is sparse, in pages allocated on first use, so its cost follows the
// part of the heap the term occupies, and a term laid out contiguously touches few pages.
class HeapBits {
public:
    // Sets the bit of `index` and returns whether it was set already.
    bool testAndSet(size_t index)
    {
        uint64_t& word = wordOf(index);
        uint64_t bit = uint64_t(1) << (index & 63);
        bool was = word & bit;
        word |= bit;
        return was;
    }
    bool test(size_t index)
    {
        size_t page = index >> PageShift;
        return page < m_pages.size() && m_pages[page] && (m_pages[page][(index >> 6) & (PageWords - 1)] >> (index & 63) & 1);
    }
    void reset(size_t index) { wordOf(index) &= ~(uint64_t(1) << (index & 63)); }

private:
    static constexpr size_t PageShift = 15;
    static constexpr size_t PageWords = (size_t(1) << PageShift) / 64;

    uint64_t& wordOf(size_t index)
    {
        size_t page = index >> PageShift;
        if (page >= m_pages.size())
            m_pages.resize(page + 1);
        if (!m_pages[page])
            m_pages[page].reset(new uint64_t[PageWords]());
        return m_pages[page][(index >> 6) & (PageWords - 1)];
    }

    std::vector<std::unique_ptr<uint64_t[]>> m_pages;
};

// A walk marks a variable it has seen by overwriting the variable's cell with a BoxHeader cell, a
// value that no dereferenced term can otherwise have, so that dereferencing any later occurrence
// yields the mark. The mark carries a number for the walk's own use (where its copy went). This is
// cheaper than a set of variables and keeps term_variables linear in the term's size.
constexpr Cell variableMark(uint64_t number) { return makeBoxHeader(BoxKind(0), number); }
constexpr bool isVariableMark(Cell c) { return tagOf(c) == TagBoxHeader; }
constexpr uint64_t variableMarkNumber(Cell c) { return boxSize(c); }

// Owns the marks of one walk and removes them when the walk ends, by an exception too, so the
// walks taking a const TermStore leave the heap as they found it.
class VariableMarks {
public:
    explicit VariableMarks(const TermStore& s)
        : m_heap(s.heap)
    {
    }
    ~VariableMarks() { clear(); }
    VariableMarks(const VariableMarks&) = delete;
    VariableMarks& operator=(const VariableMarks&) = delete;

    // `var` is an unbound variable as deref gives it.
    void mark(Cell var, uint64_t number)
    {
        m_marked.push(cellValue(var));
        m_heap[cellValue(var)] = variableMark(number);
    }
    void clear()
    {
        for (size_t index : m_marked)
            m_heap[index] = makeRef(index);
        m_marked.clear();
    }

private:
    Cell* m_heap;
    WalkStack<size_t> m_marked;
};

} // namespace engine
