// The operator table: for each atom, its prefix, infix and postfix definitions.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace engine {

class AtomTable;

enum class OpType : uint8_t {
    XFX,
    XFY,
    YFX,
    FY,
    FX,
    XF,
    YF
};

enum class OpClass : uint8_t {
    Prefix = 0,
    Infix = 1,
    Postfix = 2
};

constexpr OpClass opClassOf(OpType t)
{
    switch (t) {
    case OpType::FY:
    case OpType::FX:
        return OpClass::Prefix;
    case OpType::XF:
    case OpType::YF:
        return OpClass::Postfix;
    default:
        return OpClass::Infix;
    }
}

struct OpDef {
    uint16_t priority = 0; // 0: not defined
    OpType type = OpType::XFX;
};

// The three possible definitions of one atom, indexed by OpClass.
struct OpEntry {
    OpDef defs[3];
    const OpDef& prefix() const { return defs[0]; }
    const OpDef& infix() const { return defs[1]; }
    const OpDef& postfix() const { return defs[2]; }
};

class OpTable {
public:
    // Null when the atom has no operator definition at all.
    const OpEntry* lookup(uint32_t atom) const
    {
        auto it = m_entries.find(atom);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    // Defines (priority > 0) or removes (priority 0) an operator. Checks of what may be defined
    // (an infix and a postfix of one name, `,`, `|`) belong to op/3.
    void define(uint32_t atom, OpType type, uint16_t priority);

    // Every atom with at least one definition, in definition order (for current_op/3).
    const std::vector<uint32_t>& atomsInOrder() const { return m_order; }

private:
    std::unordered_map<uint32_t, OpEntry> m_entries;
    std::vector<uint32_t> m_order;
};

// Defines the operators every new interpreter starts with.
void addStandardOperators(AtomTable& atoms, OpTable& ops);

} // namespace engine
