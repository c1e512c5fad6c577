// The atom table: hashing, interning and look-up, and the sweep that frees unreferenced atoms.
#include "atom_table.h"

#include "memory_budget.h"
#include "utf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

static constexpr const char* s_predefined[] = {
#define ATOM(id, text) text,
#include "atoms.def"
#undef ATOM
};

namespace {

constexpr size_t s_blockSlots = 4096;
constexpr size_t s_initialSlots = 4096;

inline uint64_t mix(uint64_t a, uint64_t b)
{
    __uint128_t product = static_cast<__uint128_t>(a) * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

inline uint64_t load64(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline uint64_t load32(const char* p)
{
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// A hash of the name, eight bytes per multiplication. Short tails are read as two overlapping
// words (or three single bytes), which the length mixed in at the start keeps unambiguous.
inline uint64_t hashTail(uint64_t h, const char* p, size_t rest)
{
    if (rest >= 4) {
        h = mix(h ^ (load32(p) | (load32(p + rest - 4) << 32)), 0x4d5a2da51de1aa47ull);
    } else if (rest > 0) {
        uint64_t word = uint64_t(static_cast<unsigned char>(p[0])) | (uint64_t(static_cast<unsigned char>(p[rest / 2])) << 8)
            | (uint64_t(static_cast<unsigned char>(p[rest - 1])) << 16);
        h = mix(h ^ word, 0x4d5a2da51de1aa47ull);
    }
    return mix(h, 0x9e3779b97f4a7c15ull);
}

inline uint64_t hashName(const char* p, size_t n)
{
    uint64_t h = mix(n ^ 0x2d358dccaa6c78a5ull, 0x8bb84b93962eacc9ull);
    size_t rest = n;
    for (; rest >= 8; rest -= 8, p += 8)
        h = mix(h ^ load64(p), 0x4b33a62ed433d4a3ull);
    return hashTail(h, p, rest);
}

} // namespace

AtomTable::AtomTable(MemoryBudget* budget)
    : m_budget(budget)
{
    m_entries.reserve(1024);
    m_slots.assign(s_initialSlots, 0);
    m_mask = s_initialSlots - 1;
    for (const char* text : s_predefined) {
        // A duplicate in atoms.def would shift every later constant.
        if (intern(text) != m_entries.size() - 1)
            std::abort();
    }
    for (unsigned byte = 0; byte < 128; ++byte) {
        char c = char(byte);
        m_ascii[byte] = intern(std::string_view(&c, 1));
    }
}

AtomTable::~AtomTable()
{
    for (const Entry& e : m_entries)
        if (!(e.flags & FlagFree) && e.length >= ShortName)
            delete[] ownBlock(e);
    for (char* block : m_blocks)
        delete[] block;
    if (m_budget)
        m_budget->release(m_bytes);
}

size_t AtomTable::costOf(size_t length)
{
    // The entry, two index slots (the index is at most half full) and the name, with its hash if
    // it is long.
    size_t name = length < ShortName ? slotBytes(slotClass(length)) : length + 1 + (length >= LongName ? sizeof(uint64_t) : 0);
    return sizeof(Entry) + 2 * sizeof(uint64_t) + name;
}

// hashName, for a long name in pieces with a look at the stop flag between them.
uint64_t AtomTable::hashOf(std::string_view name) const
{
    if (name.size() < LongName) [[likely]]
        return hashName(name.data(), name.size());
    uint64_t h = mix(name.size() ^ 0x2d358dccaa6c78a5ull, 0x8bb84b93962eacc9ull);
    const char* p = name.data();
    size_t rest = name.size();
    while (rest >= 8) {
        checkStop();
        for (size_t words = std::min<size_t>(rest / 8, LongName / 8); words > 0; --words, rest -= 8, p += 8)
            h = mix(h ^ load64(p), 0x4b33a62ed433d4a3ull);
    }
    return hashTail(h, p, rest);
}

int64_t AtomTable::find(std::string_view name) const
{
    uint64_t h = hashName(name.data(), name.size());
    uint32_t h32 = uint32_t(h);
    for (size_t i = h32 & m_mask;; i = (i + 1) & m_mask) {
        uint64_t slot = m_slots[i];
        if (slot == 0)
            return -1;
        if (uint32_t(slot >> 32) == h32) {
            uint32_t atom = uint32_t(slot) - 1;
            const Entry& e = m_entries[atom];
            if (e.length == name.size() && std::memcmp(e.text, name.data(), name.size()) == 0)
                return atom;
        }
    }
}

uint32_t AtomTable::intern(std::string_view name)
{
    uint64_t h = hashOf(name);
    uint32_t h32 = uint32_t(h);
    size_t i = h32 & m_mask;
    for (;; i = (i + 1) & m_mask) {
        uint64_t slot = m_slots[i];
        if (slot == 0)
            break;
        if (uint32_t(slot >> 32) == h32) {
            uint32_t atom = uint32_t(slot) - 1;
            const Entry& e = m_entries[atom];
            if (e.length == name.size() && std::memcmp(e.text, name.data(), name.size()) == 0) [[likely]]
                return atom;
        }
    }
    return insert(name, h, i);
}

// A new atom for `name`, whose probe ended at the empty slot `slot`.
uint32_t AtomTable::insert(std::string_view name, uint64_t hash, size_t slot)
{
    if (name.size() >= UINT32_MAX || m_entries.size() >= UINT32_MAX - 1)
        throw ResourceExhausted {};
    size_t cost = costOf(name.size());
    if (m_budget && !m_budget->charge(cost))
        throw ResourceExhausted {};
    char* text = nullptr;
    try {
        if (m_freeIndices.empty() && m_entries.size() == m_entries.capacity())
            m_entries.reserve(2 * m_entries.capacity() + 1024);
        if (name.size() < ShortName) {
            text = allocateShortName(name.size());
        } else if (name.size() < LongName) {
            text = new char[name.size() + 1];
        } else {
            char* block = new char[sizeof(uint64_t) + name.size() + 1];
            std::memcpy(block, &hash, sizeof hash);
            text = block + sizeof(uint64_t);
        }
    } catch (std::bad_alloc&) {
        if (m_budget)
            m_budget->release(cost);
        throw;
    }
    size_t characters = 0;
    if (name.size() < LongName) [[likely]] {
        std::memcpy(text, name.data(), name.size());
        characters = utf8::countChars(name);
    } else {
        // Copied and counted in pieces, looking at the stop flag between them; a piece boundary
        // may split a character, which countChars counts from its first byte alone.
        for (size_t at = 0; at < name.size(); at += LongName * 16) {
            if (m_stop && m_stop->load(std::memory_order_relaxed)) {
                delete[](text - sizeof(uint64_t));
                if (m_budget)
                    m_budget->release(cost);
                throw TimeLimitReached {};
            }
            std::string_view piece = name.substr(at, LongName * 16);
            std::memcpy(text + at, piece.data(), piece.size());
            characters += utf8::countCharStarts(piece);
        }
        characters += utf8::isContinuation(name[0]) ? 1 : 0;
    }
    text[name.size()] = 0;
    m_bytes += cost;

    uint32_t atom;
    Entry entry { text, uint32_t(name.size()), uint32_t(characters), 0, 0 };
    if (!m_freeIndices.empty()) {
        atom = m_freeIndices.back();
        m_freeIndices.pop_back();
        m_entries[atom] = entry;
    } else {
        atom = uint32_t(m_entries.size());
        m_entries.push_back(entry);
    }
    m_slots[slot] = (uint64_t(uint32_t(hash)) << 32) | (uint64_t(atom) + 1);
    size_t live = liveCount();
    m_peak = std::max(m_peak, live);
    if (live * 2 > m_slots.size())
        growIndex();
    if (atom >= m_permanent)
        addCandidate(atom);
    if (live >= m_hookAt || m_bytes >= m_hookBytesAt) [[unlikely]] {
        m_hookAt = SIZE_MAX;
        m_hookBytesAt = SIZE_MAX;
        if (m_growthHook)
            m_growthHook();
    }
    return atom;
}

char* AtomTable::allocateShortName(size_t length)
{
    size_t size = slotClass(length);
    char*& list = m_freeShort[size];
    if (!list) {
        size_t bytes = slotBytes(size);
        m_blocks.reserve(m_blocks.size() + 1);
        char* block = new char[s_blockSlots * bytes];
        m_blocks.push_back(block);
        // Linked so that the block is used from its start.
        for (size_t k = s_blockSlots; k-- > 0;) {
            char* slot = block + k * bytes;
            std::memcpy(slot, &list, sizeof(char*));
            list = slot;
        }
    }
    char* slot = list;
    std::memcpy(&list, slot, sizeof(char*));
    return slot;
}

void AtomTable::growIndex() { resizeIndex(m_slots.size() * 2); }

void AtomTable::resizeIndex(size_t slots)
{
    std::vector<uint64_t> old(slots, 0);
    old.swap(m_slots);
    m_mask = m_slots.size() - 1;
    for (uint64_t slot : old) {
        if (slot == 0)
            continue;
        size_t i = uint32_t(slot >> 32) & m_mask;
        while (m_slots[i] != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }
}

void AtomTable::makePermanent()
{
    m_permanent = uint32_t(m_entries.size());
    m_candidates.clear();
}

void AtomTable::addCandidate(uint32_t atom)
{
    m_changed = true;
    Entry& e = m_entries[atom];
    if (e.flags & FlagCandidate)
        return;
    e.flags |= FlagCandidate;
    m_candidates.push_back(atom);
}

void AtomTable::beginMarking() { m_marks.assign((m_entries.size() + 63) / 64, 0); }

void AtomTable::markCells(const Cell* cells, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        markCell(cells[k]);
}

size_t AtomTable::sweep()
{
    size_t kept = 0;
    size_t freed = 0;
    for (uint32_t atom : m_candidates) {
        Entry& e = m_entries[atom];
        if (e.references > 0) {
            e.flags &= ~FlagCandidate;
        } else if ((m_marks[atom >> 6] >> (atom & 63)) & 1) {
            m_candidates[kept++] = atom;
        } else {
            free(atom);
            ++freed;
        }
    }
    m_candidates.resize(kept);
    m_changed = false;
    return freed;
}

void AtomTable::endMarking(size_t expected)
{
    std::vector<uint64_t>().swap(m_marks);
    if (m_candidates.capacity() > 4 * m_candidates.size() + 1024)
        std::vector<uint32_t>(m_candidates).swap(m_candidates);
    // After a sweep that freed most of a large table, the index and the entries shrink too, so
    // that memory at rest follows what is alive rather than what once was.
    size_t live = liveCount();
    size_t wanted = std::max(live * 4, expected * 2);
    if (m_slots.size() > s_initialSlots && live * 8 < m_slots.size()) {
        size_t slots = s_initialSlots;
        while (slots < wanted)
            slots *= 2;
        if (slots < m_slots.size())
            resizeIndex(slots);
    }
    if (m_entries.size() > live + live / 2 + 1024) {
        size_t end = m_entries.size();
        while (end > 0 && (m_entries[end - 1].flags & FlagFree))
            --end;
        if (end < m_entries.size()) {
            m_entries.resize(end);
            std::erase_if(m_freeIndices, [&](uint32_t atom) { return atom >= end; });
        }
        if (m_entries.capacity() > 2 * std::max(m_entries.size(), expected) + 1024)
            m_entries.shrink_to_fit();
        if (m_freeIndices.capacity() > 2 * m_freeIndices.size() + 1024)
            m_freeIndices.shrink_to_fit();
    }
}

// Unlinks the atom from the index (shifting the rest of its probe run back, so that no probe
// ever stops early), gives back its name and its index.
void AtomTable::free(uint32_t atom)
{
    Entry& e = m_entries[atom];
    uint64_t hash;
    if (e.length >= LongName)
        std::memcpy(&hash, e.text - sizeof(uint64_t), sizeof hash);
    else
        hash = hashName(e.text, e.length);
    size_t i = uint32_t(hash) & m_mask;
    uint64_t wanted = uint64_t(atom) + 1;
    while (uint32_t(m_slots[i]) != wanted)
        i = (i + 1) & m_mask;
    for (size_t j = i;;) {
        j = (j + 1) & m_mask;
        uint64_t slot = m_slots[j];
        if (slot == 0)
            break;
        size_t home = uint32_t(slot >> 32) & m_mask;
        // The entry at j may move into the hole at i unless its home lies cyclically in (i, j].
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            m_slots[i] = slot;
            i = j;
        }
    }
    m_slots[i] = 0;

    if (e.length < ShortName) {
        char* slot = const_cast<char*>(e.text);
        char*& list = m_freeShort[slotClass(e.length)];
        std::memcpy(slot, &list, sizeof(char*));
        list = slot;
    } else {
        delete[] ownBlock(e);
    }
    size_t cost = costOf(e.length);
    m_bytes -= cost;
    if (m_budget)
        m_budget->release(cost);
    // A freed index names the empty text until it is handed out again.
    e = Entry { "", 0, 0, 0, FlagFree };
    m_freeIndices.push_back(atom);
}

} // namespace engine
