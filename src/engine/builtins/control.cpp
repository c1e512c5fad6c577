// Control and system natives that are not meta-calls (those live in the machine): repeat/0,
// halt/1, consult/1, and the hidden helpers behind call_nth/2, bagof/3, phrase/3, length/2.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "compile/compiler.h"
#include "compile/consult.h"
#include "compile/database.h"
#include "compile/dcg.h"
#include "engine.h"
#include "solver/machine.h"
#include "term/errors.h"
#include "term/walk.h"
#include "term/walk_support.h"

#include <unordered_set>

namespace engine {

namespace {

bool bi_repeat_0(Engine& e, Cell*)
{
    e.retryWith(1);
    return true;
}

bool bi_halt_1(Engine& e, Cell* args)
{
    int64_t status;
    if (!expectInteger(e.store, args[0], status))
        return false;
    throw HaltRequest { int(status) };
}

bool consultOne(Engine& e, Cell file)
{
    TermStore& s = e.store;
    Cell f;
    if (!expectAtom(s, file, f))
        return false;
    if (auto failure = ensureLoaded(e, f)) {
        if (failure->ball)
            return s.raise(failure->ball, false);
        return raiseSyntax(s, failure->text);
    }
    return true;
}

bool bi_consult_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell files = s.deref(args[0]);
    if (tagOf(files) != TagList)
        return consultOne(e, files);
    std::vector<Cell> items;
    if (!expectList(s, files, items))
        return false;
    for (Cell item : items)
        if (!consultOne(e, item))
            return false;
    return true;
}

// '$counter'(C): a fresh counter for call_nth/2.
bool bi_counter_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    return s.unify(args[0], s.compound(s.atoms.intern("$counter"), { makeSmallInt(0) }));
}

// '$counter_inc'(C, N): increments the counter, surviving backtracking, and gives its new value.
bool bi_counter_inc_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell c = s.deref(args[0]);
    Cell* slot = s.args(c);
    int64_t n = smallIntValue(s.deref(*slot)) + 1;
    *slot = makeSmallInt(n);
    return s.unify(args[1], makeSmallInt(n));
}

// '$free_variables'(Template, Goal, Stripped, Witness): strips V^ from Goal and gives the
// variables of the rest that occur neither in Template nor in any V, as '$w'(...), the one
// variable itself, or [].
bool bi_free_variables_4(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::vector<Cell> bound;
    termVariables(s, args[0], bound);
    Cell goal = s.deref(args[1]);
    while (tagOf(goal) == TagStr && s.nameOf(goal) == atoms::caret && s.arityOf(goal) == 2) {
        termVariables(s, s.arg(goal, 0), bound);
        goal = s.deref(s.arg(goal, 1));
    }
    std::unordered_set<Cell> excluded(bound.begin(), bound.end());
    std::vector<Cell> all, free;
    termVariables(s, goal, all);
    for (Cell v : all)
        if (!excluded.count(v))
            free.push_back(v);
    // One free variable, the usual case, is its own witness: the keys bagof/3 sorts by are then
    // the variable's values, which compare without a walk.
    Cell witness = makeAtom(atoms::nil);
    if (free.size() == 1)
        witness = free[0];
    else if (!free.empty())
        witness = s.compound(s.atoms.intern("$w"), free);
    return s.unify(args[2], goal) && s.unify(args[3], witness);
}

// '$dcg_body'(Body, S0, S, Goal)
bool bi_dcg_body_4(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    return s.unify(args[3], translateGrammarBody(s, args[0], args[1], args[2]));
}

// '$dcg_rule'(Rule, Clause): fails unless Rule is a grammar rule.
bool bi_dcg_rule_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell rule = s.deref(args[0]);
    if (tagOf(rule) != TagStr || s.nameOf(rule) != atoms::dcgArrow || s.arityOf(rule) != 2)
        return false;
    return s.unify(args[1], translateGrammarRule(s, rule));
}

bool bi_has_term_expansion_0(Engine& e, Cell*)
{
    Predicate* p = e.database().find(atoms::term_expansion, 2);
    return p && p->isUserDefined() && p->flags.defined;
}

// '$skip_list'(List, Length, Tail): the number of cells of List's spine and what ends it;
// fails on a cyclic spine.
bool bi_skip_list_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell l = s.deref(args[0]);
    Cell slow = l;
    int64_t n = 0;
    while (tagOf(l) == TagList) {
        l = s.deref(s.args(l)[1]);
        pollStop(s, uint64_t(++n));
        if ((n & 1) == 0) {
            slow = s.deref(s.args(slow)[1]);
            if (slow == l && tagOf(l) == TagList)
                return false;
        }
    }
    return s.unify(args[1], s.integer(n)) && s.unify(args[2], l);
}

// '$make_list'(N, List): a list of N fresh variables. It serves length/2 alone, whose error it
// raises as length/2's: the calls length/2 makes before it (var/1, is/2) are no context for it.
bool bi_make_list_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    int64_t n = s.integerValue(s.deref(args[0]));
    if (n < 0)
        return false;
    if (uint64_t(n) > (s.heapLimit - s.heapTop) / 2)
        return raiseResourceOf(s, atoms::memory, s.atoms.intern("length"), 2);
    Cell list = makeAtom(atoms::nil);
    size_t at = s.allocate(size_t(n) * 2);
    for (int64_t i = n; i-- > 0;) {
        pollStop(s, uint64_t(n - i));
        s.heap[at + 2 * i] = makeRef(at + 2 * i);
        s.heap[at + 2 * i + 1] = list;
        list = makeList(at + 2 * i);
    }
    return s.unify(args[1], list);
}

// '$goal_check'(G): type_error(callable, G) unless G can be called (bagof/3 and setof/3 check
// their goal before collecting, so the error names them).
bool bi_goal_check_1(Engine& e, Cell* args)
{
    Compiler compiler(e);
    compiler.checkCallable(args[0]);
    return true;
}

const BuiltinRow g_controlBuiltins[] = {
    { "call", 1, nullptr, "call(+Goal): calls Goal; a cut inside Goal is local to it", 0, ControlKind::Call },
    { "call", 2, nullptr, "call(+Goal, ?A1): calls Goal with A1 added as its last argument", 0, ControlKind::Call },
    { "call", 3, nullptr, "call(+Goal, ?A1, ?A2): calls Goal with A1 to A2 added as its last arguments", 0, ControlKind::Call },
    { "call", 4, nullptr, "call(+Goal, ?A1, ?A2, ?A3): calls Goal with A1 to A3 added as its last arguments", 0, ControlKind::Call },
    { "call", 5, nullptr, "call(+Goal, ?A1, ?A2, ?A3, ?A4): calls Goal with A1 to A4 added as its last arguments", 0, ControlKind::Call },
    { "call", 6, nullptr, "call(+Goal, ?A1, ?A2, ?A3, ?A4, ?A5): calls Goal with A1 to A5 added as its last arguments", 0, ControlKind::Call },
    { "call", 7, nullptr, "call(+Goal, ?A1, ?A2, ?A3, ?A4, ?A5, ?A6): calls Goal with A1 to A6 added as its last arguments", 0, ControlKind::Call },
    { "call", 8, nullptr, "call(+Goal, ?A1, ?A2, ?A3, ?A4, ?A5, ?A6, ?A7): calls Goal with A1 to A7 added as its last arguments", 0, ControlKind::Call },
    { "catch", 3, nullptr, "catch(+Goal, ?Catcher, +Recovery): calls Goal; a ball thrown inside it that unifies with Catcher runs Recovery instead", 0, ControlKind::Catch },
    { "findall", 3, nullptr, "findall(?Template, +Goal, ?List): List holds a copy of Template for each solution of Goal, in order", 0, ControlKind::Findall },
    { "\\+", 1, nullptr, "\\+ +Goal: true when Goal has no solution; binds nothing", 0, ControlKind::Not },
    { "throw", 1, nullptr, "throw(+Ball): raises a copy of Ball, caught by the nearest catch/3 whose Catcher unifies with it", 0, ControlKind::Throw },
    // The library's own meta-calls go through hidden twins, so that a program replacing
    // findall/3 or call/1 does not change what bagof/3 or phrase/3 do.
    { "$findall", 3, nullptr, nullptr, 0, ControlKind::Findall },
    { "$call", 1, nullptr, nullptr, 0, ControlKind::Call },
    { "$goal_check", 1, bi_goal_check_1 },
    { "repeat", 0, bi_repeat_0, "repeat: succeeds, and again each time it is backtracked into", BuiltinNondet },
    { "halt", 1, bi_halt_1, "halt(+Status): ends the whole service process at once, with exit status Status; no reply is sent" },
    { "consult", 1, bi_consult_1, "consult(+File): compiles a file of the in-memory file system (or each file of a list) into the program", BuiltinNested },
    { "$counter", 1, bi_counter_1 },
    { "$counter_inc", 2, bi_counter_inc_2 },
    { "$free_variables", 4, bi_free_variables_4 },
    { "$dcg_body", 4, bi_dcg_body_4 },
    { "$dcg_rule", 2, bi_dcg_rule_2 },
    { "$has_term_expansion", 0, bi_has_term_expansion_0 },
    { "$skip_list", 3, bi_skip_list_3 },
    { "$make_list", 2, bi_make_list_2 },
};

} // namespace

const BuiltinTable g_controlBuiltinTable = g_controlBuiltins;

} // namespace engine
