// Operators and character conversion: op/3, current_op/3, char_conversion/2 and
// current_char_conversion/2. The tables they change are the ones the reader and writer use.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "engine.h"
#include "term/errors.h"
#include "term/walk.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Changes the engine's operator table and character conversion map for Prolog programs, and
// enumerates both. The predicates that change something check their arguments first and touch the
// table last, so an error leaves it as it was. Where several answers are possible, the enumerating
// predicates collect at most two matches from the redo state on: the first is the answer, and the
// second, if there is one, gives the state to retry from, so the last answer leaves no
// choicepoint. This array is searched in both directions, from specifier atom to operator type and
// back.
constexpr std::pair<uint32_t, OpType> s_specifiers[] = {
    // clang-format off
    { atoms::xfx, OpType::XFX }, { atoms::xfy, OpType::XFY }, { atoms::yfx, OpType::YFX },
    { atoms::fy, OpType::FY }, { atoms::fx, OpType::FX }, { atoms::xf, OpType::XF }, { atoms::yf, OpType::YF },
    // clang-format on
};

// Empty both for a term that is no atom and for an atom outside the table. op/3 tests for an atom
// beforehand to raise a type error instead; current_op/3 raises a domain error for both.
std::optional<OpType> specifier(Cell d)
{
    if (!TermStore::isAtom(d))
        return std::nullopt;
    for (auto [name, type] : s_specifiers)
        if (name == atomOf(d))
            return type;
    return std::nullopt;
}

// The inverse of specifier(), searching the same array. A type without a row there comes out as
// xfx, so a new OpType needs its row to be reported under its own name.
uint32_t specifierName(OpType type)
{
    for (auto [name, t] : s_specifiers)
        if (t == type)
            return name;
    return atoms::xfx;
}

// op(+Priority, +Specifier, +Operators): every name is checked before any is defined, so a
// failing call changes nothing.
bool bi_op_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell priority = s.deref(args[0]);
    Cell specifierTerm = s.deref(args[1]);
    Cell operators = s.deref(args[2]);
    if (TermStore::isVar(priority) || TermStore::isVar(specifierTerm) || TermStore::isVar(operators))
        return raiseInstantiation(s);
    if (!s.isInteger(priority))
        return raiseType(s, atoms::integer, priority);
    if (s.integerValue(priority) < 0 || s.integerValue(priority) > 1200)
        return raiseDomain(s, atoms::operator_priority, priority);
    if (!TermStore::isAtom(specifierTerm))
        return raiseType(s, atoms::atom, specifierTerm);
    std::optional<OpType> type = specifier(specifierTerm);
    if (!type)
        return raiseDomain(s, atoms::operator_specifier, specifierTerm);
    // The range check above keeps this narrowing lossless: 1200 is the largest value that gets
    // here.
    uint16_t p = uint16_t(s.integerValue(priority));
    OpClass opClass = opClassOf(*type);

    std::vector<Cell> names;
    // The atom [] is taken as the empty list and not as a name, so op(200, xfy, []) declares
    // nothing and succeeds, while [] as an element of a list is refused below.
    if (TermStore::isAtom(operators) && operators != makeAtom(atoms::nil)) {
        names.push_back(operators);
    } else {
        if (!expectList(s, operators, names))
            return false;
        // The loops below call atomOf on each element directly, so all of them must be atoms by
        // then.
        for (Cell& name : names)
            if (!expectAtom(s, name, name))
                return false;
    }
    for (Cell name : names) {
        uint32_t atom = atomOf(name);
        // The priority is not looked at here, so the comma can be neither redefined nor removed.
        if (atom == atoms::comma)
            return raisePermission(s, atoms::modify, atoms::operator_, name);
        if (atom == atoms::nil || atom == atoms::curly)
            return raisePermission(s, atoms::create, atoms::operator_, name);
        // The bar may only be an infix operator of priority 1001 or more, or be removed: op(1100,
        // xfy, '|') passes, op(1000, xfy, '|') and op(1100, fy, '|') raise, and priority 0 passes
        // with any specifier.
        if (atom == atoms::bar && p != 0 && (opClass != OpClass::Infix || p < 1001))
            return raisePermission(s, atoms::create, atoms::operator_, name);
        // An infix and a postfix operator of one name could not be told apart after an operand.
        if (p != 0 && opClass != OpClass::Prefix) {
            // A slot with priority 0 counts as undefined, so only a live definition of the
            // opposite class blocks the new one.
            const OpEntry* entry = e.ops.lookup(atom);
            OpClass other = opClass == OpClass::Infix ? OpClass::Postfix : OpClass::Infix;
            if (entry && entry->defs[int(other)].priority != 0)
                return raisePermission(s, atoms::create, atoms::operator_, name);
        }
    }
    // Removing an operator from a name that has no entry is skipped, so priority 0 does not reach
    // define() for an unknown name.
    for (Cell name : names)
        if (p != 0 || e.ops.lookup(atomOf(name)))
            e.ops.define(atomOf(name), *type, p);
    return true;
}

// The definitions current_op/3 enumerates, in the table's order: a state is the index of an atom
// times three plus the class.
bool bi_current_op_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell priority = s.deref(args[0]);
    Cell specifierTerm = s.deref(args[1]);
    Cell name = s.deref(args[2]);
    if (!TermStore::isVar(priority) && (!s.isInteger(priority) || s.integerValue(priority) < 0 || s.integerValue(priority) > 1200))
        return raiseDomain(s, atoms::operator_priority, priority);
    if (!TermStore::isVar(specifierTerm) && !specifier(specifierTerm))
        return raiseDomain(s, atoms::operator_specifier, specifierTerm);
    if (!atomOrVar(s, name))
        return false;

    // With the name given, the walk covers just the three classes of that one atom, states 0 to 2,
    // and not the whole table.
    std::vector<uint32_t> single;
    const std::vector<uint32_t>* order = &e.ops.atomsInOrder();
    if (!TermStore::isVar(name)) {
        single.push_back(atomOf(name));
        order = &single;
    }
    struct Match {
        uint64_t state;
        Cell priority, specifierTerm, name;
    };
    std::vector<Match> found;
    uint64_t total = uint64_t(order->size()) * 3;
    // State 13, for example, is the atom at index 4 (13 / 3) and class 1 (13 % 3). The loop stops
    // at the second match, which is all that is needed to know whether to retry.
    for (uint64_t state = e.redoState(); state < total && found.size() < 2; ++state) {
        uint32_t atom = (*order)[state / 3];
        const OpEntry* entry = e.ops.lookup(atom);
        if (!entry)
            continue;
        const OpDef& def = entry->defs[state % 3];
        if (def.priority == 0)
            continue;
        Match m { state, makeSmallInt(def.priority), makeAtom(specifierName(def.type)), makeAtom(atom) };
        // A trial unification, undone whether it succeeds or not, so that the bindings of one
        // candidate do not affect the next. Unifying all three together also respects a variable
        // shared between arguments.
        size_t mark = s.trailTop;
        bool matches = s.unify(priority, m.priority) && s.unify(specifierTerm, m.specifierTerm) && s.unify(name, m.name);
        s.undoTrail(mark);
        if (matches)
            found.push_back(m);
    }
    if (found.empty())
        return false;
    // The retry starts at the second match itself, which is then found again as the first.
    if (found.size() == 2)
        e.retryWith(found[1].state);
    const Match& m = found[0];
    return s.unify(priority, m.priority) && s.unify(specifierTerm, m.specifierTerm) && s.unify(name, m.name);
}

bool bi_char_conversion_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell in = s.deref(args[0]);
    Cell out = s.deref(args[1]);
    if (TermStore::isVar(in) || TermStore::isVar(out))
        return raiseInstantiation(s);
    std::optional<char32_t> from = characterCode(s, in);
    std::optional<char32_t> to = characterCode(s, out);
    if (!from || !to)
        return raiseRepresentation(s, atoms::character);
    // Mapping a character to itself removes its entry, so the map holds only real conversions and
    // the enumeration below needs no filter for identities.
    if (*from == *to)
        e.charConversion.erase(*from);
    else
        e.charConversion[*from] = *to;
    return true;
}

// With the input character known, its conversion (itself when none is set); otherwise the pairs
// that convert a character to another one, by input character.
bool bi_current_char_conversion_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell in = s.deref(args[0]);
    Cell out = s.deref(args[1]);
    if ((!TermStore::isVar(in) && !isCharacterAtom(s, in)) || (!TermStore::isVar(out) && !isCharacterAtom(s, out)))
        return raiseRepresentation(s, atoms::character);
    if (!TermStore::isVar(in)) {
        // The check above has established that the atom is a single character, so the optional
        // holds a value.
        char32_t from = *characterCode(s, in);
        auto it = e.charConversion.find(from);
        return s.unify(out, it == e.charConversion.end() ? in : characterAtom(s, it->second));
    }
    // The redo state is an index into this vector, which is rebuilt on each call; sorting gives
    // the indices a fixed order that does not depend on how the map iterates.
    std::vector<std::pair<char32_t, char32_t>> pairs(e.charConversion.begin(), e.charConversion.end());
    std::sort(pairs.begin(), pairs.end());
    std::optional<char32_t> wanted = TermStore::isVar(out) ? std::nullopt : characterCode(s, out);
    std::vector<size_t> matches;
    for (size_t i = e.redoState(); i < pairs.size() && matches.size() < 2; ++i)
        if (!wanted || pairs[i].second == *wanted)
            matches.push_back(i);
    if (matches.empty())
        return false;
    if (matches.size() == 2)
        e.retryWith(matches[1]);
    const auto& [from, to] = pairs[matches[0]];
    return s.unify(in, characterAtom(s, from)) && s.unify(out, characterAtom(s, to));
}

// The two rows marked BuiltinNondet are the ones whose functions use redoState() and retryWith().
const BuiltinRow g_operatorsBuiltins[] = {
    { "op", 3, bi_op_3, "op(+Priority, +Type, +Names): declares the operators Names (an atom or a list), or removes them with priority 0" },
    { "current_op", 3, bi_current_op_3, "current_op(?Priority, ?Type, ?Name): enumerates the operators", BuiltinNondet },
    { "char_conversion", 2, bi_char_conversion_2, "char_conversion(+In, +Out): terms read from now on have the character In read as Out" },
    { "current_char_conversion", 2, bi_current_char_conversion_2, "current_char_conversion(?In, ?Out): enumerates the character conversions in force", BuiltinNondet },
};

} // namespace

const BuiltinTable g_operatorsBuiltinTable = g_operatorsBuiltins;

} // namespace engine
