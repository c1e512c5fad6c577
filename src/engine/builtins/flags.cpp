// Flags: set_prolog_flag/2 and current_prolog_flag/2 over the nine flags of an interpreter.
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "engine.h"
#include "term/errors.h"

namespace engine {

namespace {

// The flags in the order current_prolog_flag/2 enumerates them.
constexpr uint32_t s_flagNames[] = {
    // clang-format off
    atoms::bounded, atoms::max_integer, atoms::min_integer, atoms::integer_rounding_function,
    atoms::char_conversion, atoms::debug, atoms::max_arity, atoms::unknown, atoms::double_quotes,
    // clang-format on
};

// Gives a flag's current value as a cell. Five flags have fixed values, and the other four are
// read from e.flags, so a change by set_prolog_flag/2 shows at the next query. Callers pass only
// names from s_flagNames: a new name there needs a case here, and one in set_prolog_flag/2 if it
// can be changed.
Cell flagValue(Engine& e, uint32_t flag)
{
    TermStore& s = e.store;
    switch (flag) {
    case atoms::bounded:
        return makeAtom(atoms::true_);
    case atoms::max_integer:
        return s.integer(INT64_MAX);
    case atoms::min_integer:
        return s.integer(INT64_MIN);
    case atoms::integer_rounding_function:
        return makeAtom(atoms::toward_zero);
    case atoms::char_conversion:
        return makeAtom(e.flags.charConversion ? atoms::on : atoms::off);
    case atoms::debug:
        return makeAtom(e.flags.debug ? atoms::on : atoms::off);
    case atoms::max_arity:
        return makeAtom(atoms::unbounded);
    case atoms::unknown:
        switch (e.flags.unknown) {
        case UnknownFlag::Error:
            return makeAtom(atoms::error);
        case UnknownFlag::Fail:
            return makeAtom(atoms::fail);
        case UnknownFlag::Warning:
            return makeAtom(atoms::warning);
        }
        break;
    case atoms::double_quotes:
        switch (e.flags.doubleQuotes) {
        case DoubleQuotes::Chars:
            return makeAtom(atoms::chars);
        case DoubleQuotes::Codes:
            return makeAtom(atoms::codes);
        case DoubleQuotes::Atom:
            return makeAtom(atoms::atom);
        }
        break;
    }
    // Reached only for a name without a case or an enum value not listed above; 0 is not meant as
    // a flag value.
    return 0;
}

bool isFlag(uint32_t name)
{
    for (uint32_t f : s_flagNames)
        if (f == name)
            return true;
    return false;
}

bool bi_set_prolog_flag_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell flag = s.deref(args[0]);
    Cell value = s.deref(args[1]);
    // The order of the checks decides the error: an unbound flag or value comes first, then a flag
    // that is not an atom, then an unknown name. So set_prolog_flag(1, X) raises an instantiation
    // error, not a type error.
    if (TermStore::isVar(flag) || TermStore::isVar(value))
        return raiseInstantiation(s);
    if (!TermStore::isAtom(flag))
        return raiseType(s, atoms::atom, flag);
    uint32_t name = atomOf(flag);
    if (!isFlag(name))
        return raiseDomain(s, atoms::prolog_flag, flag);
    // The culprit is the pair Flag+Value: setting debug to maybe reports debug+maybe.
    auto badValue = [&]() { return raiseDomain(s, atoms::flag_value, s.compound(atoms::plus, { flag, value })); };
    // A value that is not an atom becomes UINT32_MAX, which matches none of the accepted atoms, so
    // 1 ends in badValue like a wrong atom does.
    uint32_t v = TermStore::isAtom(value) ? atomOf(value) : UINT32_MAX;
    switch (name) {
    case atoms::char_conversion:
    case atoms::debug: {
        if (v != atoms::on && v != atoms::off)
            return badValue();
        (name == atoms::debug ? e.flags.debug : e.flags.charConversion) = v == atoms::on;
        return true;
    }
    case atoms::unknown:
        if (v == atoms::error)
            e.flags.unknown = UnknownFlag::Error;
        else if (v == atoms::fail)
            e.flags.unknown = UnknownFlag::Fail;
        else if (v == atoms::warning)
            e.flags.unknown = UnknownFlag::Warning;
        else
            return badValue();
        return true;
    case atoms::double_quotes:
        if (v == atoms::chars)
            e.flags.doubleQuotes = DoubleQuotes::Chars;
        else if (v == atoms::codes)
            e.flags.doubleQuotes = DoubleQuotes::Codes;
        else if (v == atoms::atom)
            e.flags.doubleQuotes = DoubleQuotes::Atom;
        else
            return badValue();
        return true;
    // The flags left are known but fixed, so even setting bounded to its present value true raises
    // a permission error.
    default:
        return raisePermission(s, atoms::modify, atoms::flag, flag);
    }
}

bool bi_current_prolog_flag_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell flag = s.deref(args[0]);
    // A named flag has one value, so this branch leaves no alternative behind.
    if (!TermStore::isVar(flag)) {
        if (!TermStore::isAtom(flag))
            return raiseType(s, atoms::atom, flag);
        if (!isFlag(atomOf(flag)))
            return raiseDomain(s, atoms::prolog_flag, flag);
        return s.unify(args[1], flagValue(e, atomOf(flag)));
    }
    constexpr size_t count = sizeof(s_flagNames) / sizeof(s_flagNames[0]);
    // The redo state is the index to resume at, so each retry continues after the flag last given.
    for (size_t i = e.redoState(); i < count; ++i) {
        size_t mark = s.trailTop;
        // The name can be bound before the value fails to unify. With current_prolog_flag(F, off),
        // F is first bound to bounded, whose value is true; unless the trail is undone, F keeps
        // that name and no later flag can match.
        if (s.unify(flag, makeAtom(s_flagNames[i])) && s.unify(args[1], flagValue(e, s_flagNames[i]))) {
            // No retry is asked for after the last flag: at i = 8 of 9 the call ends without an
            // alternative.
            if (i + 1 < count)
                e.retryWith(i + 1);
            return true;
        }
        s.undoTrail(mark);
    }
    return false;
}

const BuiltinRow g_flagsBuiltins[] = {
    { "set_prolog_flag", 2, bi_set_prolog_flag_2, "set_prolog_flag(+Flag, +Value): sets a changeable flag, such as double_quotes or unknown" },
    { "current_prolog_flag", 2, bi_current_prolog_flag_2, "current_prolog_flag(?Flag, ?Value): enumerates the flags and their values", BuiltinNondet },
};

} // namespace

const BuiltinTable g_flagsBuiltinTable = g_flagsBuiltins;

} // namespace engine
