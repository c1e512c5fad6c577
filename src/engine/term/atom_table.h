// The atom table: interned UTF-8 names, one index per distinct name, and the reclamation of the
// atoms that nothing refers to any more.
#pragma once

#include "cell.h"
#include "verify.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace engine {

class MemoryBudget;

// Thrown (as a C++ exception) when memory runs out: the heap, a stack, the trail, the atom table,
// the clause database or a findall/3 collection would pass the interpreter's memory budget. The
// machine unwinds and raises resource_error(memory) in its place, which a catch/3 can handle.
struct ResourceExhausted { };

// Thrown by long work (compiling, a native walking a large term) once the machine has been asked
// to stop at the time bound; the machine turns it into the time-limit error, which catch/3
// cannot intercept.
struct TimeLimitReached { };

namespace atoms {
enum : uint32_t {
#define ATOM(id, text) id,
#include "atoms.def"
#undef ATOM
    PredefinedCount
};
} // namespace atoms

// Each interpreter owns one table. The predefined atoms are interned first and in a fixed order,
// so atoms::nil and friends are valid in every table; then the one-character ASCII atoms, and
// everything else on demand.
//
// Layout: `m_entries` is indexed by atom. An entry points at its name: names of fewer than
// ShortName bytes sit in fixed slots of 8 or 16 bytes carved from shared blocks (no allocation of
// their own, and a freed slot is reused), longer ones in an allocation each. Every name is
// followed by a NUL. The index is an open-addressing hash table with linear probing; a slot holds
// the name's 32-bit hash beside the atom, so a probe compares names only when the hashes agree
// (and the entries need not keep the hash: a table of a million atoms is mostly entries).
//
// Reclamation: an atom is permanent when it was interned before makePermanent() (the engine's own
// names, its library's, its operators'); any other atom is freed by a sweep unless something
// holds it: a reference counted here (clauses and procedures hold their atoms outside the heap and
// count them), or a mark set since beginMarking() (the collector marks what the heap, the stacks
// and the interpreter's tables hold). Freed indices are handed out again.
class AtomTable {
public:
    explicit AtomTable(MemoryBudget* budget = nullptr);
    ~AtomTable();
    AtomTable(const AtomTable&) = delete;
    AtomTable& operator=(const AtomTable&) = delete;

    // Throws ResourceExhausted when a new name does not fit the budget.
    uint32_t intern(std::string_view name);
    // The index of an already interned name, or -1.
    int64_t find(std::string_view name) const;
    std::string_view name(uint32_t atom) const
    {
        const Entry& e = m_entries[atom];
        // An index kept past its atom's reclamation names nothing (until it is handed out again).
        ENGINE_VERIFY(!(e.flags & FlagFree));
        return { e.text, e.length };
    }
    // The number of characters in the name (see utf8::countChars).
    size_t characters(uint32_t atom) const
    {
        ENGINE_VERIFY(!(m_entries[atom].flags & FlagFree));
        return m_entries[atom].characters;
    }
    // The one-character atom of an ASCII byte.
    uint32_t asciiCharacter(unsigned char byte) const { return m_ascii[byte & 0x7F]; }

    // One past the highest index handed out; some indices below it may be free.
    size_t size() const { return m_entries.size(); }
    // Atoms that exist now, and the most that ever existed at once.
    size_t liveCount() const { return m_entries.size() - m_freeIndices.size(); }
    size_t peakCount() const { return m_peak; }
    // Bytes held for the atoms that exist now (entries, index slots and names), as charged to the
    // budget.
    size_t bytes() const { return m_bytes; }

    // --- reclamation ---

    // Every atom interned so far becomes permanent.
    void makePermanent();
    bool isPermanent(uint32_t atom) const { return atom < m_permanent; }
    void addReference(uint32_t atom)
    {
        if (atom >= m_permanent)
            ++m_entries[atom].references;
    }
    void dropReference(uint32_t atom)
    {
        if (atom >= m_permanent && --m_entries[atom].references == 0)
            addCandidate(atom);
    }
    // Atoms that a sweep might free: made, or dropped by their last reference, since the last
    // sweep, plus those that the last sweep found marked.
    size_t candidates() const { return m_candidates.size(); }
    // Whether atoms became candidates since the last sweep: otherwise a sweep that marks only the
    // tables (not the heap) can free nothing new.
    bool changedSinceSweep() const { return m_changed; }

    void beginMarking();
    void mark(uint32_t atom)
    {
        if (atom < m_entries.size())
            m_marks[atom >> 6] |= uint64_t(1) << (atom & 63);
    }
    // Marks the atom an atom or functor cell names; other cells name none.
    void markCell(Cell c)
    {
        Tag tag = tagOf(c);
        if (tag == TagAtom || tag == TagFunctor)
            mark(uint32_t(c >> 3));
    }
    // Marks every atom that `count` cells from `cells` may name. The cells need not be well
    // formed: a raw word that looks like an atom only keeps that atom a while longer.
    void markCells(const Cell* cells, size_t count);
    // Frees the candidates that are neither referenced nor marked; returns how many went.
    size_t sweep();
    // Gives back the marks (after a collection, so memory at rest stays small), and shrinks the
    // index and the entries to what is alive, but never below what `expected` atoms (where the
    // next collection is due) need: a loop that makes atoms and has them collected does not
    // regrow them step by step after every collection.
    void endMarking(size_t expected = 0);

    // Calls `hook` when the number of atoms reaches `count` or their bytes reach `bytes` (once;
    // set it again after).
    void setGrowthHook(std::function<void()> hook) { m_growthHook = std::move(hook); }
    void callHookAt(size_t count, size_t bytes)
    {
        m_hookAt = count;
        m_hookBytesAt = bytes;
    }

    // Interning a name of many MiB takes a while (its hash, its copy): once `*stop` is set, such
    // an intern gives up with TimeLimitReached, leaving the table as it was.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

    // Names of fewer bytes than this sit in fixed slots.
    static constexpr size_t ShortName = 16;

private:
    struct Entry {
        const char* text;
        uint32_t length;
        uint32_t characters;
        uint32_t references;
        uint32_t flags;
    };
    // Short names come in two slot sizes: up to 7 bytes, and up to 15 (with their NUL).
    static constexpr size_t TinyName = 8;
    // Names of this many bytes or more keep their hash before their text, so that freeing one
    // need not read it all again; and interning one looks at the stop flag as it goes.
    static constexpr size_t LongName = size_t(1) << 16;
    static size_t slotClass(size_t length) { return length < TinyName ? 0 : 1; }
    static size_t slotBytes(size_t slotClass) { return slotClass == 0 ? TinyName : ShortName; }
    enum : uint32_t {
        FlagCandidate = 1,
        FlagFree = 2
    };

    uint32_t insert(std::string_view name, uint64_t hash, size_t slot);
    uint64_t hashOf(std::string_view name) const;
    // The allocation of a name of ShortName bytes or more: a long one's hash comes first.
    static const char* ownBlock(const Entry& e) { return e.text - (e.length >= LongName ? sizeof(uint64_t) : 0); }
    void checkStop() const
    {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            throw TimeLimitReached {};
    }
    void addCandidate(uint32_t atom);
    void free(uint32_t atom);
    void growIndex();
    void resizeIndex(size_t slots);
    char* allocateShortName(size_t length);
    static size_t costOf(size_t length);

    std::vector<Entry> m_entries;
    std::vector<uint64_t> m_slots; // (hash << 32) | (atom + 1), or 0 when empty
    size_t m_mask = 0;
    std::vector<char*> m_blocks;                 // blocks of short-name slots
    char* m_freeShort[2] = { nullptr, nullptr }; // free short-name slots of each size, linked through their first bytes
    std::vector<uint32_t> m_freeIndices;
    size_t m_bytes = 0;
    size_t m_peak = 0;
    MemoryBudget* m_budget;

    uint32_t m_ascii[128];
    uint32_t m_permanent = UINT32_MAX;
    std::vector<uint32_t> m_candidates;
    bool m_changed = false;
    std::vector<uint64_t> m_marks;
    std::function<void()> m_growthHook;
    size_t m_hookAt = SIZE_MAX;
    size_t m_hookBytesAt = SIZE_MAX;
    const std::atomic<bool>* m_stop = nullptr;
};

} // namespace engine
