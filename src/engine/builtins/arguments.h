// Argument checks for natives, one vocabulary for every family. Each check reads one argument and,
// when it is not what the built-in needs, records the standard error (TermStore::raise) and
// returns false, so that a native states only its own logic:
//     int64_t n;
//     if (!expectInteger(s, args[1], n))
//         return false;
// `arg` parameters take a register as the machine passes it (not dereferenced); cells handed back
// are dereferenced. An output is set on failure too (to a harmless value), so that no caller reads
// an indeterminate one. The ...OrVar checks take a dereferenced cell.
#pragma once

#include "term/errors.h"
#include "term/store.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

// Anything but a variable: instantiation_error.
inline bool expectBound(TermStore& s, Cell arg, Cell& out)
{
    out = s.deref(arg);
    return !TermStore::isVar(out) || raiseInstantiation(s);
}

// An atom: instantiation_error, type_error(atom, X).
inline bool expectAtom(TermStore& s, Cell arg, Cell& out)
{
    out = s.deref(arg);
    if (TermStore::isAtom(out)) [[likely]]
        return true;
    return TermStore::isVar(out) ? raiseInstantiation(s) : raiseType(s, atoms::atom, out);
}

// The name of an atom, with the errors of expectAtom.
inline bool expectAtomName(TermStore& s, Cell arg, std::string_view& out)
{
    Cell d;
    if (!expectAtom(s, arg, d)) {
        out = {};
        return false;
    }
    out = s.atomName(d);
    return true;
}

// An integer: instantiation_error, type_error(integer, X).
inline bool expectInteger(TermStore& s, Cell arg, int64_t& out)
{
    Cell d = s.deref(arg);
    if (tagOf(d) == TagInt) [[likely]] {
        out = smallIntValue(d);
        return true;
    }
    if (s.isInteger(d)) {
        out = s.integerValue(d);
        return true;
    }
    out = 0;
    return TermStore::isVar(d) ? raiseInstantiation(s) : raiseType(s, atoms::integer, d);
}

// An integer that is not negative: also domain_error(not_less_than_zero, X).
inline bool expectNatural(TermStore& s, Cell arg, int64_t& out)
{
    if (!expectInteger(s, arg, out))
        return false;
    return out >= 0 || raiseDomain(s, atoms::not_less_than_zero, s.deref(arg));
}

// An atom or a compound: instantiation_error, type_error(callable, X).
inline bool expectCallable(TermStore& s, Cell arg, Cell& out)
{
    out = s.deref(arg);
    if (TermStore::isCallable(out)) [[likely]]
        return true;
    return TermStore::isVar(out) ? raiseInstantiation(s) : raiseType(s, atoms::callable, out);
}

// A proper list, whose elements (not dereferenced) are appended to `elements`: instantiation_error
// for a partial list, type_error(list, L) for anything else, a cyclic list included.
bool expectList(TermStore& s, Cell arg, std::vector<Cell>& elements);

// A proper or partial list: type_error(list, L) for anything else. Its elements are appended to
// `elements` when given.
bool expectListOrPartial(TermStore& s, Cell arg, std::vector<Cell>* elements = nullptr);

// A variable or an atom: type_error(atom, X).
inline bool atomOrVar(TermStore& s, Cell d)
{
    return TermStore::isVar(d) || TermStore::isAtom(d) || raiseType(s, atoms::atom, d);
}

// A variable or an integer: type_error(integer, X).
inline bool integerOrVar(TermStore& s, Cell d)
{
    return TermStore::isVar(d) || s.isInteger(d) || raiseType(s, atoms::integer, d);
}

// A count that may be unbound, already accepted by integerOrVar: `out` is empty for a variable;
// domain_error(not_less_than_zero, X) for a negative integer.
inline bool countOrVar(TermStore& s, Cell d, std::optional<size_t>& out)
{
    if (TermStore::isVar(d)) {
        out.reset();
        return true;
    }
    int64_t value = s.integerValue(d);
    if (value < 0)
        return raiseDomain(s, atoms::not_less_than_zero, d);
    out = size_t(value);
    return true;
}

// --- characters: atoms of exactly one character ---

bool isCharacterAtom(const TermStore& s, Cell d);
// The code point of a one-character atom, or nothing for any other term.
std::optional<char32_t> characterCode(const TermStore& s, Cell d);
// The one-character atom of a code point accepted by utf8::isCharacterCode.
Cell characterAtom(TermStore& s, char32_t code);

} // namespace engine
