// The operator table.
#include "op_table.h"

namespace engine {

void OpTable::define(uint32_t atom, OpType type, uint16_t priority)
{
    auto [it, added] = m_entries.try_emplace(atom);
    if (added)
        m_order.push_back(atom);
    OpEntry& e = it->second;
    OpClass c = opClassOf(type);
    e.defs[int(c)] = { priority, type };
}

} // namespace engine
