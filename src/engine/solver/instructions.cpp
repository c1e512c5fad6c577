// The instruction table derived from instructions.def, and the disassembler.
#include "solver/instructions.h"

#include "compile/database.h"
#include "term/atom_table.h"
#include "term/bit_cast.h"

#include <cstdio>

namespace engine {

// Expanding instructions.def in the same order as the Op enum puts each instruction's row at the
// index of its Op value, which is how dumpCode looks it up.
const OpInfo g_opInfo[OpCount] = {
#define INSTRUCTION(name, a, b, c, doc) { #name, Operand::a, Operand::b, Operand::c, doc },
#include "solver/instructions.def"
#undef INSTRUCTION
};

namespace {

std::string constantText(Cell c, const AtomTable& atoms)
{
    if (tagOf(c) == TagInt)
        return std::to_string(smallIntValue(c));
    if (tagOf(c) == TagAtom)
        return std::string(atoms.name(atomOf(c)));
    return "?";
}

// The low bit picks the bank and the rest is the index: 6 prints as X3, 7 as Y3.
std::string arithOperandText(uint32_t operand)
{
    return (operand & 1 ? "Y" : "X") + std::to_string(operand >> 1);
}

std::string operandText(Operand kind, uint64_t value, const Instr& i, size_t at, const AtomTable& atoms)
{
    switch (kind) {
    case Operand::None:
        return {};
    case Operand::Reg:
        return "X" + std::to_string(value);
    case Operand::Slot:
        return "Y" + std::to_string(value);
    case Operand::Count:
    case Operand::Arity:
        return std::to_string(value);
    case Operand::Live:
        return "live " + std::to_string(value);
    case Operand::ClearFrom:
        // With a = 3, a value of 1 prints "[] from Y1"; a value of 3 or more gives empty text,
        // which dumpCode leaves out.
        return value < i.a ? "[] from Y" + std::to_string(value) : std::string();
    case Operand::Constant:
        return constantText(Cell(value), atoms);
    case Operand::Functor:
        return std::string(atoms.name(functorAtom(value))) + "/" + std::to_string(functorArity(value));
    case Operand::Pred: {
        // The operand is the predicate's address itself, so the Predicate must still exist when
        // the code is listed.
        auto* pred = reinterpret_cast<const Predicate*>(value);
        return std::string(atoms.name(pred->name)) + "/" + std::to_string(pred->arity);
    }
    case Operand::BoxKind:
        // clang-format off
        return value == BoxFloat ? "float" : value == BoxInt64 ? "int64" : "box";
        // clang-format on
    case Operand::Payload:
        // The payload is 64 raw bits that only field a can interpret; 17 significant digits are
        // enough to tell any two doubles apart.
        if (i.a == BoxFloat) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", bitCast<double>(value));
            return buffer;
        }
        return std::to_string(int64_t(value));
    case Operand::Label:
        // The offset was widened without its sign, so it is narrowed back to int32_t first:
        // 0xFFFFFFFD at instruction 10 is -3 and prints @7.
        return "@" + std::to_string(int64_t(at) + int32_t(uint32_t(value)));
    case Operand::Mask: {
        std::string bits;
        // Bits 1 and 3 set print as "{1 3}"; an empty mask still prints "{}".
        for (uint32_t k = 0; k < 32; ++k)
            if (value & (uint64_t(1) << k))
                bits += (bits.empty() ? "" : " ") + std::to_string(k);
        return "{" + bits + "}";
    }
    case Operand::ArithLeft: {
        // Must stay in the order of ArithOp. The 4-bit field can hold values past the table, hence
        // the bounds check below. For example, 0x72 is operation 2 with left operand 7: "Y3, <".
        static const char* const s_names[] = { "+", "-", "<", ">", "=<", ">=", "=:=", "=\\=", "*" };
        size_t op = size_t(arithOpOf(uint32_t(value)));
        return arithOperandText(leftOperandOf(uint32_t(value))) + ", " + (op < std::size(s_names) ? s_names[op] : "?");
    }
    case Operand::ArithRight:
        if (isImmediateOperand(value))
            return std::to_string(smallIntValue(Cell(value)));
        return arithOperandText(rightOperandOf(value));
    }
    return {};
}

} // namespace

std::string dumpCode(std::span<const Instr> code, const AtomTable& atoms)
{
    std::string out;
    for (size_t at = 0; at < code.size(); ++at) {
        const Instr& i = code[at];
        const OpInfo& info = g_opInfo[size_t(i.op)];
        out += std::to_string(at);
        out += ": ";
        out += info.name;
        const char* separator = " ";
        // Fields a and b are widened so one loop handles all three; the whole instruction goes
        // along because some kinds also read field a.
        for (auto [kind, value] : { std::pair { info.a, uint64_t(i.a) }, std::pair { info.b, uint64_t(i.b) }, std::pair { info.c, i.c } }) {
            std::string text = operandText(kind, value, i, at, atoms);
            if (text.empty())
                continue;
            out += separator;
            out += text;
            separator = ", ";
        }
        out += '\n';
    }
    return out;
}

} // namespace engine
