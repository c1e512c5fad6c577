// The operator table.
#include "op_table.h"

#include "term/atom_table.h"

namespace engine {

// An atom enters m_order only when its entry is first created, so redefining it neither repeats it
// nor moves it.
void OpTable::define(uint32_t atom, OpType type, uint16_t priority)
{
    auto [it, added] = m_entries.try_emplace(atom);
    if (added)
        m_order.push_back(atom);
    OpEntry& e = it->second;
    OpClass c = opClassOf(type);
    // One slot per class: `-` keeps yfx 500 in slot 1 and fy 200 in slot 0 side by side, while a
    // second infix definition overwrites the first.
    e.defs[int(c)] = { priority, type };
}

void addStandardOperators(AtomTable& atoms, OpTable& ops)
{
    struct Definition {
        uint16_t priority;
        OpType type;
        const char* names;
    };
    // Names are separated by single spaces.
    static constexpr Definition s_definitions[] = {
        { 1200, OpType::XFX, ":- -->" },
        { 1200, OpType::FX, ":- ?-" },
        { 1105, OpType::XFY, "|" },
        { 1100, OpType::XFY, ";" },
        { 1050, OpType::XFY, "->" },
        { 1000, OpType::XFY, "," },
        { 900, OpType::FY, "\\+" },
        { 700, OpType::XFX, "= \\= == \\== @< @=< @> @>= =.. is =:= =\\= < =< > >=" },
        { 600, OpType::XFY, ":" },
        { 500, OpType::YFX, "+ - /\\ \\/" },
        { 400, OpType::YFX, "* / // div rem mod << >>" },
        { 200, OpType::XFX, "**" },
        { 200, OpType::XFY, "^" },
        { 200, OpType::FY, "+ - \\" },
    };
    for (const Definition& definition : s_definitions) {
        std::string_view names = definition.names;
        // Takes one name per pass. For "+ - \" the first space is at 1, giving "+" and leaving "-
        // \". At the last name find() returns npos, so substr() takes all that remains and names
        // becomes empty, which ends the loop.
        while (!names.empty()) {
            size_t space = names.find(' ');
            std::string_view name = names.substr(0, space);
            ops.define(atoms.intern(name), definition.type, definition.priority);
            names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        }
    }
}

} // namespace engine
