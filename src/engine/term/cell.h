// Tagged cells: the one word every Prolog term is made of.
#pragma once

#include <cstdint>

namespace engine {

// A cell is one 64-bit word; its low 3 bits are the tag and the remaining 61 bits the value.
//
//   tag        value                                   meaning
//   Ref        heap index                              a variable; an unbound one refers to itself
//   Atom       atom index                              an atom (see atom_table.h)
//   Int        61-bit two's complement integer         a small integer, stored inline
//   Str        heap index of a Functor cell            a compound; its arguments follow the functor
//   List       heap index of a (head, tail) pair       a '.'/2 cell; '.'/2 is never stored as Str
//   Functor    atom index (32 bits) | arity << 32      header of a compound, only on the heap
//   Box        heap index of a BoxHeader               a value too wide for one cell
//   BoxHeader  kind | payload size << 8                only on the heap, right before its payload
//
// Integers are canonical: a value that fits 61 bits is always an inline Int and never boxed, so
// two integers are equal exactly when their cells are equal or both are boxed with equal payloads.
// Every variable lives on the heap; binding the younger of two variables to the older keeps
// references pointing downwards, which backtracking (resetting the heap top) relies on.
using Cell = uint64_t;

enum Tag : uint64_t {
    TagRef = 0,
    TagAtom = 1,
    TagInt = 2,
    TagStr = 3,
    TagList = 4,
    TagFunctor = 5,
    TagBox = 6,
    TagBoxHeader = 7,
};

enum BoxKind : uint64_t {
    BoxInt64 = 1,  // payload: one cell holding an int64_t outside the inline range
    BoxFloat = 2,  // payload: one cell holding the bits of a double
    BoxStream = 3, // payload: one cell holding a stream id
};

constexpr int64_t SmallIntMin = -(int64_t(1) << 60);
constexpr int64_t SmallIntMax = (int64_t(1) << 60) - 1;
constexpr uint64_t MaxArity = (uint64_t(1) << 29) - 1;

constexpr Tag tagOf(Cell c) { return Tag(c & 7); }
constexpr uint64_t cellValue(Cell c) { return c >> 3; }

constexpr Cell makeRef(uint64_t index) { return (index << 3) | TagRef; }
constexpr Cell makeStr(uint64_t index) { return (index << 3) | TagStr; }
constexpr Cell makeList(uint64_t index) { return (index << 3) | TagList; }
constexpr Cell makeBox(uint64_t index) { return (index << 3) | TagBox; }
constexpr Cell makeAtom(uint32_t atom) { return (uint64_t(atom) << 3) | TagAtom; }
constexpr Cell makeSmallInt(int64_t v) { return (uint64_t(v) << 3) | TagInt; }
constexpr Cell makeFunctor(uint32_t atom, uint64_t arity) { return (arity << 35) | (uint64_t(atom) << 3) | TagFunctor; }
constexpr Cell makeBoxHeader(BoxKind kind, uint64_t size) { return (size << 11) | (uint64_t(kind) << 3) | TagBoxHeader; }

constexpr int64_t smallIntValue(Cell c) { return int64_t(c) >> 3; }
constexpr uint32_t atomOf(Cell c) { return uint32_t(c >> 3); }
constexpr uint32_t functorAtom(Cell f) { return uint32_t(f >> 3); }
constexpr uint64_t functorArity(Cell f) { return f >> 35; }
constexpr BoxKind boxKind(Cell header) { return BoxKind((header >> 3) & 0xff); }
constexpr uint64_t boxSize(Cell header) { return header >> 11; }

constexpr bool fitsSmallInt(int64_t v) { return v >= SmallIntMin && v <= SmallIntMax; }

// Whether the cell's value is a heap index: a reference, a structure, a list pair or a box (the
// cells that copying, saving and collecting move).
constexpr bool holdsIndex(Cell c)
{
    Tag tag = tagOf(c);
    return tag == TagRef || tag == TagStr || tag == TagList || tag == TagBox;
}
// A cell that holds an index, with the same tag and another index.
constexpr Cell withIndex(Cell c, uint64_t index) { return (index << 3) | tagOf(c); }

constexpr bool isRef(Cell c) { return tagOf(c) == TagRef; }
constexpr bool isAtomCell(Cell c) { return tagOf(c) == TagAtom; }
constexpr bool isSmallInt(Cell c) { return tagOf(c) == TagInt; }

} // namespace engine
