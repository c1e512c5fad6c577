// The instruction set of the abstract machine (listed once, in instructions.def), the layout of
// compiled code, and a disassembler for it.
#pragma once

#include "term/cell.h"

#include <cstdint>
#include <span>
#include <string>

namespace engine {

class AtomTable;

enum class Op : uint8_t {
#define INSTRUCTION(name, a, b, c, doc) name,
#include "solver/instructions.def"
#undef INSTRUCTION
};

constexpr size_t OpCount = 0
#define INSTRUCTION(name, a, b, c, doc) +1
#include "solver/instructions.def"
#undef INSTRUCTION
    ;

// What an operand field holds (see instructions.def).
enum class Operand : uint8_t {
    None,
    Reg,
    Slot,
    Count,
    Arity,
    Constant,
    Functor,
    Pred,
    BoxKind,
    Payload,
    Label,
    ArithLeft,
    ArithRight,
    Live,
    ClearFrom,
    Mask
};

struct OpInfo {
    const char* name;
    Operand a, b, c;
    const char* doc;
};

// Name, operand kinds and description of each instruction, indexed by Op.
extern const OpInfo g_opInfo[OpCount];

// One instruction: 16 bytes, so code is a flat array with no pointer chasing per operand.
// `a` is a register number (24 bits: a clause may use up to MaxRegisters registers).
struct Instr {
    Op op;
    uint32_t a : 24 = 0;
    uint32_t b = 0;
    uint64_t c = 0;
};

constexpr uint32_t MaxRegisters = (1u << 24) - 1;

enum class ArithOp : uint32_t {
    Add,
    Subtract,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Equal,
    NotEqual,
    Multiply
};

// The operands of the inline arithmetic read registers and slots in place, with no moves into
// argument registers first. A register operand is index << 1, plus 1 for a Y slot. `b` holds the
// operation in its low 4 bits and the left operand above them; `c` holds the right operand
// shifted past the tag bits (so its tag is TagRef), or a small integer as its own cell.
constexpr uint32_t arithOperand(uint32_t index, bool slot) { return index << 1 | uint32_t(slot); }
constexpr uint32_t arithLeft(ArithOp op, uint32_t operand) { return uint32_t(op) | operand << 4; }
constexpr uint64_t arithRight(uint32_t operand) { return uint64_t(operand) << 3; }
constexpr ArithOp arithOpOf(uint32_t b) { return ArithOp(b & 15); }
constexpr uint32_t leftOperandOf(uint32_t b) { return b >> 4; }
constexpr bool isImmediateOperand(uint64_t c) { return tagOf(Cell(c)) == TagInt; }
constexpr uint32_t rightOperandOf(uint64_t c) { return uint32_t(c >> 3); }

// The jump target of an instruction with a Label operand: `b` counts instructions from it.
inline const Instr* labelTarget(const Instr* i) { return i + int32_t(i->b); }

// A listing of `code`, one instruction per line: "  3: call 2, append/3 (live 1)". Atoms and
// functors are named through `atoms`.
std::string dumpCode(std::span<const Instr> code, const AtomTable& atoms);

} // namespace engine
