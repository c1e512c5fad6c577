// Compiling clauses into machine code.
//
// A clause is compiled in four steps, none of which recurses on the C++ stack:
//   1. its body is lowered into a flat list of items: goals, cuts, and the jumps and labels of
//      the control constructs, which are compiled inline (an if-then-else becomes a choicepoint
//      whose alternative is the else branch, cut away once the condition holds);
//   2. variables are classified: one that lives across a call, or across a label (where a
//      branch starts after backtracking, or branches join), is permanent and gets a slot in the
//      environment; every other one is temporary and gets a register. A variable first met inside
//      a branch but used outside it is made before the construct, so every path sees it made;
//   3. permanent variables get their slots in order of first occurrence, so that at each call
//      the slots already set on every path to it are a prefix: the call records its length for
//      the collector;
//   4. code is emitted for the head and for each item.
// Every step is linear in the size of the clause.
#include "compile/compiler.h"

#include "compile/clause_compiler.h"

#include "engine.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/walk.h"
#include "term/walk_support.h"

#include <algorithm>
#include <unordered_map>

namespace engine {

bool isControlConstruct(const TermStore& s, Cell goal)
{
    if (!TermStore::isCallable(goal))
        return false;
    uint32_t name = TermStore::isAtom(goal) ? atomOf(goal) : s.nameOf(goal);
    uint64_t arity = TermStore::isAtom(goal) ? 0 : s.arityOf(goal);
    if (!isControlName(name, arity))
        return false;
    if (arity == 1) {
        // \+ of something that is not callable is an ordinary call that raises the error.
        Cell g = s.deref(s.arg(goal, 0));
        return TermStore::isVar(g) || TermStore::isCallable(g);
    }
    return true;
}

using compiling::ClauseCompiler;
using compiling::isControlPair;

// A cyclic clause or goal has no finite code.
static void checkAcyclic(TermStore& s, Cell t)
{
    if (!isAcyclic(s, t))
        throwRepresentation(s, s.atoms.intern("cyclic_term"));
}

// Whether `head :- true` may be stored as its head alone: not when the head itself reads as a
// clause, (H :- B) :- true.
static bool storesAsHead(const TermStore& s, Cell head, Cell body)
{
    return body == makeAtom(atoms::true_) && !(tagOf(head) == TagStr && s.nameOf(head) == atoms::neck && s.arityOf(head) == 2);
}

// A fact of at most 32 arguments that are atoms, small integers and variables that occur once
// compiles to one FactConstants instruction over its saved head. The instruction's `b` marks the
// arguments that are constants.
static bool isConstantsFact(const TermStore& s, Cell head, Cell body, uint32_t& constants)
{
    if (!storesAsHead(s, head, body) || tagOf(head) != TagStr || s.arityOf(head) > 32)
        return false;
    const Cell* args = s.args(head);
    uint64_t arity = s.arityOf(head);
    constants = 0;
    for (uint64_t i = 0; i < arity; ++i) {
        Cell a = s.deref(args[i]);
        switch (tagOf(a)) {
        case TagAtom:
        case TagInt:
            constants |= uint32_t(1) << i;
            break;
        case TagRef:
            for (uint64_t j = 0; j < i; ++j)
                if (s.deref(args[j]) == a)
                    return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// A clause that opens by matching its first argument with a list cell or a structure opens
// with MatchKeyX0 instead, followed by the same step on a term known to be there (Read*),
// where a call selected by that key starts.
static void splitFirstMatch(std::vector<Instr>& code)
{
    if (code.empty())
        return;
    Instr& first = code[0];
    Op read;
    Cell key = makeFunctor(atoms::dot, 2);
    switch (first.op) {
    case Op::GetListVars:
    case Op::GetListValueVar:
        if (first.a != 0)
            return;
        read = first.op == Op::GetListVars ? Op::ReadListVars : Op::ReadListValueVar;
        break;
    case Op::GetList:
    case Op::GetStructure:
        if (first.b != 0)
            return;
        read = first.op == Op::GetList ? Op::ReadList : Op::ReadStructure;
        if (first.op == Op::GetStructure)
            key = first.c;
        break;
    default:
        return;
    }
    first.op = read;
    Instr match;
    match.op = Op::MatchKeyX0;
    match.c = key;
    code.insert(code.begin(), match);
}

// A clause that opens with a guard, `p(...) :- Tests, !, ...` where the head and the tests only
// match and compare, starts with GuardLevelX: a call that selects it and has other clauses left
// makes no choicepoint unless the guard fails. Its `b` says whether the guard writes an argument
// register or allocates the environment, so that the arguments and the environment are saved.
// A first argument's constant is matched before it (a call selected by that key skips the match,
// and so starts at the guard).
static void markGuard(std::vector<Instr>& code, uint32_t arity)
{
    size_t opening = !code.empty() && (code[0].op == Op::GetConstant || code[0].op == Op::GetNil) && code[0].b == 0 ? 1 : 0;
    bool allocates = opening < code.size() && code[opening].op == Op::Allocate;
    size_t level = opening + allocates;
    if (level >= code.size() || code[level].op != Op::GetLevelX || code[level].a < arity)
        return;
    uint32_t reg = code[level].a;
    bool writes = allocates;
    auto writesArgument = [&](uint32_t r) { writes = writes || r < arity; };
    for (size_t at = level + 1; at < code.size(); ++at) {
        const Instr& i = code[at];
        switch (i.op) {
        case Op::CutX:
            if (i.a != reg)
                return;
            // The level is taken before the environment is made: it reads no register.
            code[level].op = Op::GuardLevelX;
            code[level].b = writes;
            if (allocates)
                std::swap(code[opening], code[level]);
            return;
        case Op::GetVariableX:
        case Op::UnifyVariableX:
        case Op::ArithTerm:
            if (i.a == reg)
                return;
            writesArgument(i.a);
            break;
        case Op::GetListVars:
            if (i.b == reg || i.c == reg)
                return;
            writesArgument(i.b);
            writesArgument(uint32_t(i.c));
            break;
        case Op::GetListValueVar:
            if (i.c == reg)
                return;
            writesArgument(uint32_t(i.c));
            break;
        case Op::ArithCompare:
        case Op::GetValueX:
        case Op::GetValueY:
        case Op::GetVariableY:
        case Op::GetConstant:
        case Op::GetNil:
        case Op::GetBoxed:
        case Op::GetStructure:
        case Op::GetList:
        case Op::UnifyVariableY:
        case Op::UnifyValueX:
        case Op::UnifyValueY:
        case Op::UnifyConstant:
        case Op::UnifyNil:
        case Op::UnifyBoxed:
        case Op::UnifyVoid:
            break;
        default:
            return;
        }
    }
}

std::unique_ptr<Clause> Compiler::compileClause(Cell clause, bool system, bool keepTerm)
{
    Cell t = m_store.deref(clause);
    Cell head = t, body = makeAtom(atoms::true_);
    if (tagOf(t) == TagStr && m_store.nameOf(t) == atoms::neck && m_store.arityOf(t) == 2) {
        head = m_store.deref(m_store.arg(t, 0));
        body = m_store.deref(m_store.arg(t, 1));
    }
    if (TermStore::isVar(head))
        throwInstantiation(m_store);
    if (!TermStore::isCallable(head))
        throwType(m_store, atoms::callable, head);
    uint32_t constants;
    if (isConstantsFact(m_store, head, body, constants)) {
        // The saved head is the fact's code and its stored form at once: a fact reads back as
        // Head :- true. It holds no compound, so it is no cycle either. The head is saved through
        // a buffer that keeps its room from clause to clause: asserting a fact allocates the
        // clause and nothing else.
        static thread_local SavedTerm s_head;
        saveTerm(m_store, head, s_head);
        Instr match;
        match.op = Op::FactConstants;
        match.a = uint32_t(m_store.arityOf(head));
        match.b = constants;
        std::unique_ptr<Clause> fact = Clause::make({ &match, 1 }, &s_head, indexKey(m_store.deref(m_store.args(head)[0]), m_store.heap));
        if (s_head.cells.capacity() > 64)
            std::vector<Cell>().swap(s_head.cells);
        return fact;
    }
    checkAcyclic(m_store, clause);
    Cell stored = 0;
    if (keepTerm)
        stored = storesAsHead(m_store, head, body) ? head : m_store.compound(atoms::neck, { head, storedBody(body) });
    if (TermStore::isVar(body))
        body = m_store.compound(atoms::call, { body });
    checkBody(body);

    std::vector<Cell> headArgs;
    Cell key = 0;
    Cell laterKeys[Clause::LaterKeys] = {};
    if (TermStore::isCompound(head)) {
        Cell* args = m_store.args(head);
        headArgs.assign(args, args + m_store.arityOf(head));
        if (headArgs.size() > MaxRegisters / 2)
            throw ResourceExhausted {};
        key = indexKey(m_store.deref(headArgs[0]), m_store.heap);
        for (size_t j = 1; j < headArgs.size() && j <= Clause::LaterKeys; ++j)
            laterKeys[j - 1] = indexKey(m_store.deref(headArgs[j]), m_store.heap);
    }
    ClauseCompiler compiler(m_engine, system);
    std::vector<Instr> code = compiler.compile(headArgs, body);
    markGuard(code, uint32_t(headArgs.size()));
    splitFirstMatch(code);
    SavedTerm saved;
    if (keepTerm)
        saveTerm(m_store, stored, saved);
    return Clause::make(code, keepTerm ? &saved : nullptr, key, laterKeys);
}

std::unique_ptr<Clause> Compiler::compileGoal(Cell goal, const std::vector<Cell>& variables, bool system)
{
    checkAcyclic(m_store, goal);
    Cell body = m_store.deref(goal);
    if (TermStore::isVar(body))
        body = m_store.compound(atoms::call, { body });
    checkBody(body);
    ClauseCompiler compiler(m_engine, system);
    return Clause::make(compiler.compile(variables, body));
}

void Compiler::checkCallable(Cell goal)
{
    Cell g = m_store.deref(goal);
    if (TermStore::isVar(g))
        throwInstantiation(m_store);
    checkBody(g);
}

// Every part of a body's control structure must be callable (a variable is fine: it becomes
// call/1); otherwise the whole body is the culprit. \+ is a predicate, not a control construct:
// its argument is checked only when it is called.
//
// A body may share its parts, (G, G) with G itself such a conjunction, and be exponentially larger
// as a tree than on the heap: past the first few thousand steps each construct is checked once.
void Compiler::checkBody(Cell body)
{
    if (TermStore::isAtom(m_store.deref(body)))
        return;
    std::vector<Cell> stack { body };
    HeapBits checked;
    for (uint64_t step = 1; !stack.empty(); ++step) {
        pollStop(m_store, step);
        Cell g = m_store.deref(stack.back());
        stack.pop_back();
        if (TermStore::isVar(g))
            continue;
        if (!TermStore::isCallable(g))
            throwType(m_store, atoms::callable, body);
        if (isControlPair(m_store, g)) {
            if (step > WalkPlainSteps && checked.testAndSet(cellValue(g)))
                continue;
            stack.push_back(m_store.arg(g, 0));
            stack.push_back(m_store.arg(g, 1));
        }
    }
}

Cell Compiler::storedBody(Cell body)
{
    // Post-order rebuild over the control constructs, with an explicit stack: each entry is a
    // goal to convert, or a construct whose two converted parts wait on `results`. Past the first
    // few thousand steps, a construct met again takes the form made for it the first time, so a
    // body that shares its parts keeps its sharing and is walked once.
    struct Task {
        Cell term;
        bool assemble;
    };
    std::vector<Task> tasks { { body, false } };
    std::vector<Cell> results;
    CellMap<Cell> made;
    for (uint64_t step = 1; !tasks.empty(); ++step) {
        pollStop(m_store, step);
        Task t = tasks.back();
        tasks.pop_back();
        Cell g = m_store.deref(t.term);
        if (t.assemble) {
            Cell right = results.back();
            results.pop_back();
            Cell left = results.back();
            results.pop_back();
            Cell* args = m_store.args(g);
            Cell stored = left == m_store.deref(args[0]) && right == m_store.deref(args[1]) ? g : m_store.compound(m_store.nameOf(g), { left, right });
            if (step > WalkPlainSteps)
                made.insert(g, stored);
            results.push_back(stored);
            continue;
        }
        if (TermStore::isVar(g)) {
            results.push_back(m_store.compound(atoms::call, { g }));
            continue;
        }
        if (isControlPair(m_store, g)) {
            if (Cell* stored = step > WalkPlainSteps ? made.find(g) : nullptr) {
                results.push_back(*stored);
                continue;
            }
            tasks.push_back({ g, true });
            tasks.push_back({ m_store.arg(g, 1), false });
            tasks.push_back({ m_store.arg(g, 0), false });
            continue;
        }
        results.push_back(g);
    }
    return results.back();
}

Compiler::Compiler(Engine& engine)
    : m_engine(engine)
    , m_store(engine.store)
{
}

} // namespace engine
