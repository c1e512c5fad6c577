// The instruction set of the abstract machine, and the layout of compiled code.
#pragma once

#include "term/cell.h"

#include <cstdint>

namespace engine {

class Predicate;

// WAM-style instructions. Registers: X[0..] are argument and temporary registers (argument i of
// a call is X[i]); Y[n] are the permanent variables of the current environment.
//
// Head instructions (get_*/unify_*) match a clause head against the argument registers: in read
// mode unify_* walk an existing structure through S, in write mode they build one on the heap.
// Body instructions (put_*/set_*) load the argument registers of the next goal.
enum class Op : uint8_t {
    // head: a = register, b = argument index unless noted
    GetVariableX, // X[a] = X[b]
    GetVariableY, // Y[a] = X[b]
    GetValueX,    // unify(X[a], X[b])
    GetValueY,    // unify(Y[a], X[b])
    GetConstant,  // X[b] ~ constant c (atom or small integer)
    GetNil,       // X[b] ~ []
    GetBoxed,     // X[b] ~ boxed constant: kind in a, payload in c
    GetStructure, // X[b] ~ functor cell c
    GetList,      // X[b] ~ [_|_]
    UnifyVariableX,
    UnifyVariableY,
    UnifyValueX,
    UnifyValueY,
    UnifyConstant,
    UnifyNil,
    UnifyBoxed,
    UnifyVoid, // a = count
    // body
    PutVariableX, // X[a] = X[b] = new heap variable
    PutVariableY, // Y[a] = X[b] = new heap variable
    PutValueX,    // X[b] = X[a]
    PutValueY,    // X[b] = Y[a]
    PutConstant,  // X[b] = c
    PutNil,
    PutBoxed,     // X[b] = new box of kind a, payload c
    PutStructure, // X[b] = new structure with functor c; set_* follow
    PutList,      // X[b] = new list cell; set_* follow
    SetVariableX,
    SetVariableY,
    SetValueX,
    SetValueY,
    SetConstant,
    SetNil,
    SetBoxed,
    SetVoid, // a = count
    // control
    Allocate,   // a = number of permanent variables
    Deallocate,
    Call,       // c = Predicate*
    Execute,    // c = Predicate*
    Proceed,
    CallNative, // c = Predicate* of a deterministic native (its nativeImpl); arguments in X[a..]
    // Arithmetic on small integers without a call, falling back to the native otherwise.
    // c = Predicate* (is/2 or the comparison), b = the operation.
    ArithIs,      // X[a] is X[a+1] (+ or -) X[a+2]
    ArithCompare, // X[a] (< > =< >= =:= =\=) X[a+1]
    GetLevel,   // Y[a] = cut barrier of this clause
    CutY,       // cut back to the barrier saved in Y[a]
    NeckCut,    // cut back to the barrier of this clause (before any call)
    CutX,       // cut back to the barrier held (as an integer) in X[a]
    Fail,
    // special continuations, in code the machine owns
    StopSuccess,    // the query succeeded: the machine returns to its caller
    CatchExit,      // catch/3's goal has exited: deactivate its frame, return to catch's caller
    FindallCollect, // findall/3: save a copy of the template and fail
};

// One instruction: 16 bytes, so code is a flat array with no pointer chasing per operand.
// `a` is a register number (24 bits: a clause may use up to MaxRegisters registers).
struct Instr {
    Op op;
    uint32_t a : 24 = 0;
    uint32_t b = 0;
    uint64_t c = 0;
};

constexpr uint32_t MaxRegisters = (1u << 24) - 1;

enum class ArithOp : uint32_t { Add, Subtract, Less, Greater, LessEqual, GreaterEqual, Equal, NotEqual };

} // namespace engine
