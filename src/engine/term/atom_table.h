// The atom table: interned UTF-8 names, one index per distinct name.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

// Thrown (as a C++ exception) when a bounded store is full: the heap, the trail, the atom table,
// the clause database. The machine unwinds and raises resource_error(memory) in its place, which
// a catch/3 can handle.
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
}

// Each interpreter owns one table. The predefined atoms are interned first and in a fixed order,
// so atoms::nil and friends are valid in every table; everything else is interned on demand.
// Names are stored once in a deque (stable addresses), and the index maps views onto them.
class AtomTable {
public:
    AtomTable();
    AtomTable(const AtomTable&) = delete;
    AtomTable& operator=(const AtomTable&) = delete;

    uint32_t intern(std::string_view name);
    // The index of an already interned name, or -1.
    int64_t find(std::string_view name) const;
    std::string_view name(uint32_t atom) const { return m_names[atom]; }
    size_t size() const { return m_names.size(); }
    // Bytes held by names, for the memory bound.
    size_t bytes() const { return m_bytes; }
    // Interning a new name past this many bytes throws ResourceExhausted.
    static constexpr size_t MaxBytes = size_t(1) << 30;

private:
    std::deque<std::string> m_storage;
    std::vector<std::string_view> m_names;
    std::unordered_map<std::string_view, uint32_t> m_index;
    size_t m_bytes = 0;
};

} // namespace engine
