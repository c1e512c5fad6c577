// The atom table: interning and lookup.
#include "atom_table.h"

#include <cstdlib>

namespace engine {

static constexpr const char* s_predefined[] = {
#define ATOM(id, text) text,
#include "atoms.def"
#undef ATOM
};

AtomTable::AtomTable()
{
    m_names.reserve(1024);
    m_index.reserve(1024);
    for (const char* text : s_predefined) {
        // A duplicate in atoms.def would shift every later constant.
        if (intern(text) != m_names.size() - 1)
            std::abort();
    }
}

uint32_t AtomTable::intern(std::string_view name)
{
    auto it = m_index.find(name);
    if (it != m_index.end())
        return it->second;
    if (m_bytes + name.size() > MaxBytes)
        throw ResourceExhausted {};
    m_storage.emplace_back(name);
    std::string_view stored = m_storage.back();
    auto atom = uint32_t(m_names.size());
    m_names.push_back(stored);
    m_index.emplace(stored, atom);
    m_bytes += name.size() + 48;
    return atom;
}

int64_t AtomTable::find(std::string_view name) const
{
    auto it = m_index.find(name);
    return it == m_index.end() ? -1 : int64_t(it->second);
}

} // namespace engine
