// The atoms a compiled clause holds outside the heap: its code's constants and functors, and its
// saved term. The database counts them as references while the clause is installed; the atom
// collector marks those of goals compiled on the fly.
#pragma once

#include "compile/database.h"

namespace engine {

// Whether operand `c` of each instruction holds a cell: a constant or a functor.
inline constexpr bool s_cellOperands[OpCount] = {
#define INSTRUCTION(name, a, b, c, doc) Operand::c == Operand::Constant || Operand::c == Operand::Functor,
#include "solver/instructions.def"
#undef INSTRUCTION
};

// Calls `fn` with each atom the clause names, once per occurrence (so that counting up and then
// down again balances).
template<class Fn>
void forEachAtomOf(const Clause& clause, Fn fn)
{
    for (const Instr& i : clause.instructions()) {
        if (s_cellOperands[size_t(i.op)]) {
            Cell c = i.c;
            if (tagOf(c) == TagAtom || tagOf(c) == TagFunctor)
                fn(uint32_t(c >> 3));
        }
    }
    // The saved term has the heap's layout: a box's payload is raw bits, not cells.
    if (!clause.hasSavedTerm())
        return;
    std::span<const Cell> cells = clause.savedCells();
    for (size_t k = 0; k < cells.size(); ++k) {
        Cell c = cells[k];
        switch (tagOf(c)) {
        case TagAtom:
        case TagFunctor:
            fn(uint32_t(c >> 3));
            break;
        case TagBoxHeader:
            k += boxSize(c);
            break;
        default:
            break;
        }
    }
    if (tagOf(clause.savedRoot()) == TagAtom)
        fn(atomOf(clause.savedRoot()));
}

} // namespace engine
