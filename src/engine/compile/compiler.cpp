// Compiling clauses into machine code.
//
// A clause is compiled in three steps: its body is flattened into a list of goals (control
// constructs become auxiliary procedures, compiled from a work list rather than by recursion),
// its variables are classified (a variable that lives across a call is permanent and gets a slot
// in the environment; every other one is temporary and gets a register), and then code is
// emitted for the head and for each goal.
#include "compile/compiler.h"

#include "engine.h"
#include "term/errors.h"
#include "term/walk.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace engine {

namespace {

enum class GoalKind { Call, Native, Cut, Fail };

struct Goal {
    GoalKind kind;
    Cell term = 0;               // the goal (Call, Native), or the barrier variable (Cut)
    Predicate* pred = nullptr;
    uint32_t arity = 0;
};

// A piece of a body: a term to flatten, or a cut to the clause's own barrier (the cut that
// commits an if-then-else or a negation to its first branch).
struct BodyPart {
    Cell term;
    bool localCut = false;
};

// One clause to compile: the head's arguments, the body, the variable a `!` in the body cuts
// to (0: the clause's own barrier, made when first needed) and the clause's own barrier
// variable (0 when the clause has none yet).
struct ClauseJob {
    Clause* clause;
    std::vector<Cell> headArgs;
    std::vector<BodyPart> body;
    Cell bangVar = 0;
    Cell ownVar = 0;
    uint32_t headName = 0;
};

// The instructions for the arguments of a structure: matched in a head, or built in a body.
struct ArgumentOps {
    Op variableX, variableY, valueX, valueY, constant, nil, boxed, voids;
};
constexpr ArgumentOps s_unifyOps { Op::UnifyVariableX, Op::UnifyVariableY, Op::UnifyValueX, Op::UnifyValueY,
    Op::UnifyConstant, Op::UnifyNil, Op::UnifyBoxed, Op::UnifyVoid };
constexpr ArgumentOps s_setOps { Op::SetVariableX, Op::SetVariableY, Op::SetValueX, Op::SetValueY,
    Op::SetConstant, Op::SetNil, Op::SetBoxed, Op::SetVoid };

struct VarInfo {
    int firstChunk = -1;
    int lastChunk = -1;
    uint32_t occurrences = 0;
    bool permanent = false;
    bool seen = false; // its first occurrence has been emitted
    uint32_t y = 0;
    uint32_t home = UINT32_MAX;
};

bool isControl(const TermStore& s, Cell goal)
{
    if (!TermStore::isCallable(goal))
        return false;
    uint32_t name = TermStore::isAtom(goal) ? atomOf(goal) : s.nameOf(goal);
    uint64_t arity = TermStore::isAtom(goal) ? 0 : s.arityOf(goal);
    if (arity == 1 && name == atoms::naf) {
        Cell g = s.deref(s.arg(goal, 0));
        return TermStore::isVar(g) || TermStore::isCallable(g);
    }
    return (arity == 2 && (name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar))
        || (arity == 0 && name == atoms::cut);
}

class ClauseCompiler {
public:
    ClauseCompiler(Engine& engine, bool system)
        : m_engine(engine)
        , m_store(engine.store)
        , m_system(system)
        , m_auxName(engine.store.atoms.intern("$aux"))
    {
    }

    void compileAll(std::deque<ClauseJob>& jobs)
    {
        while (!jobs.empty()) {
            ClauseJob job = std::move(jobs.front());
            jobs.pop_front();
            compile(job, jobs);
        }
    }

private:
    Engine& m_engine;
    TermStore& m_store;
    bool m_system;
    uint32_t m_auxName;
    Clause* m_root = nullptr;

public:
    void setRoot(Clause* root) { m_root = root; }

private:
    // --- flattening the body ---

    Predicate* lookup(uint32_t name, uint32_t arity)
    {
        Database& db = m_engine.database();
        if (m_system && m_store.atoms.name(name).starts_with('$'))
            return db.findOrCreateHidden(name, arity);
        return db.findOrCreate(name, arity);
    }

    // Does `t` hold a `!` that cuts the enclosing clause (not one inside \+ or call/N, nor in
    // the condition of an if-then-else)?
    bool hasTransparentCut(Cell t)
    {
        std::vector<Cell> stack { t };
        while (!stack.empty()) {
            Cell g = m_store.deref(stack.back());
            stack.pop_back();
            if (TermStore::isAtom(g)) {
                if (atomOf(g) == atoms::cut)
                    return true;
                continue;
            }
            if (tagOf(g) != TagStr || m_store.arityOf(g) != 2)
                continue;
            uint32_t name = m_store.nameOf(g);
            Cell* args = m_store.args(g);
            if (name == atoms::comma || name == atoms::semicolon || name == atoms::bar) {
                stack.push_back(args[0]);
                stack.push_back(args[1]);
            } else if (name == atoms::arrow) {
                stack.push_back(args[1]);
            }
        }
        return false;
    }

    void collectVars(Cell t, std::vector<Cell>& out, std::unordered_set<uint64_t>& seen)
    {
        std::vector<Cell> stack { t };
        while (!stack.empty()) {
            Cell c = m_store.deref(stack.back());
            stack.pop_back();
            switch (tagOf(c)) {
            case TagRef:
                if (seen.insert(cellValue(c)).second)
                    out.push_back(c);
                break;
            case TagStr:
            case TagList: {
                Cell* args = m_store.args(c);
                for (uint64_t i = m_store.arityOf(c); i-- > 0;)
                    stack.push_back(args[i]);
                break;
            }
            default:
                break;
            }
        }
    }

    Cell ensureBang(ClauseJob& job)
    {
        if (!job.bangVar) {
            if (!job.ownVar)
                job.ownVar = m_store.newVar();
            job.bangVar = job.ownVar;
        }
        return job.bangVar;
    }

    // Makes an auxiliary procedure for a control construct and queues its clauses; returns the
    // goal that calls it.
    Goal makeAuxiliary(Cell construct, ClauseJob& job, std::deque<ClauseJob>& jobs)
    {
        bool cuts = hasTransparentCut(construct);
        if (cuts)
            ensureBang(job);
        std::vector<Cell> vars;
        std::unordered_set<uint64_t> seen;
        collectVars(construct, vars, seen);
        if (cuts && !seen.count(cellValue(job.bangVar)))
            vars.push_back(job.bangVar);

        auto aux = std::make_unique<Predicate>(m_auxName, uint32_t(vars.size()));
        aux->isAuxiliary = true;
        aux->contextAs = nullptr;
        aux->isDefined = true;
        Predicate* auxPred = aux.get();
        m_root->auxiliaries.push_back(std::move(aux));

        auto addClause = [&](std::vector<BodyPart> body, bool ownBarrier) {
            ClauseJob sub;
            sub.clause = new Clause();
            sub.clause->born = 0;
            auxPred->appendClause(sub.clause);
            sub.headArgs = vars;
            sub.body = std::move(body);
            sub.bangVar = cuts ? job.bangVar : 0;
            sub.ownVar = ownBarrier ? m_store.newVar() : 0;
            sub.headName = m_auxName;
            jobs.push_back(std::move(sub));
            return jobs.back().ownVar;
        };

        Cell t = m_store.deref(construct);
        uint32_t name = TermStore::isAtom(t) ? atomOf(t) : m_store.nameOf(t);
        if (name == atoms::naf) {
            // \+ G: G once, then fail; otherwise succeed. Entering it enters \+/1.
            auxPred->contextAs = m_engine.database().findOrCreate(atoms::naf, 1);
            Cell own = m_store.newVar();
            ClauseJob sub;
            sub.clause = new Clause();
            auxPred->appendClause(sub.clause);
            sub.headArgs = vars;
            sub.body = { { opaque(m_store.arg(t, 0)) }, { own, true }, { makeAtom(atoms::fail) } };
            sub.ownVar = own;
            sub.headName = m_auxName;
            jobs.push_back(std::move(sub));
            addClause({}, false);
        } else if (name == atoms::arrow) {
            // (C -> T): C once, then T; fails when C fails.
            Cell own = m_store.newVar();
            ClauseJob sub;
            sub.clause = new Clause();
            auxPred->appendClause(sub.clause);
            sub.headArgs = vars;
            sub.body = { { opaque(m_store.arg(t, 0)) }, { own, true }, { m_store.arg(t, 1) } };
            sub.bangVar = cuts ? job.bangVar : 0;
            sub.ownVar = own;
            sub.headName = m_auxName;
            jobs.push_back(std::move(sub));
        } else {
            // A chain of alternatives A ; B ; C ... becomes one clause per alternative, so a long
            // chain costs no nesting.
            Cell alt = t;
            for (;;) {
                alt = m_store.deref(alt);
                bool isOr = tagOf(alt) == TagStr && m_store.arityOf(alt) == 2
                    && (m_store.nameOf(alt) == atoms::semicolon || m_store.nameOf(alt) == atoms::bar);
                Cell branch = isOr ? m_store.arg(alt, 0) : alt;
                Cell b = m_store.deref(branch);
                if (tagOf(b) == TagStr && m_store.arityOf(b) == 2 && m_store.nameOf(b) == atoms::arrow && isOr) {
                    Cell own = m_store.newVar();
                    ClauseJob sub;
                    sub.clause = new Clause();
                    auxPred->appendClause(sub.clause);
                    sub.headArgs = vars;
                    sub.body = { { opaque(m_store.arg(b, 0)) }, { own, true }, { m_store.arg(b, 1) } };
                    sub.bangVar = cuts ? job.bangVar : 0;
                    sub.ownVar = own;
                    sub.headName = m_auxName;
                    jobs.push_back(std::move(sub));
                } else {
                    addClause({ { branch } }, false);
                }
                if (!isOr)
                    break;
                alt = m_store.arg(alt, 1);
            }
        }
        Goal g;
        g.kind = GoalKind::Call;
        g.pred = auxPred;
        g.arity = uint32_t(vars.size());
        g.term = vars.empty() ? makeAtom(m_auxName) : m_store.compound(m_auxName, vars);
        return g;
    }

    // A goal in which a cut must stay local (the condition of an if-then-else, the goal of a
    // negation) is called through call/1 when it holds a cut.
    Cell opaque(Cell goal)
    {
        if (!hasTransparentCut(goal))
            return goal;
        return m_store.compound(atoms::call, { goal });
    }

    void flatten(ClauseJob& job, Cell whole, std::vector<Goal>& goals, std::deque<ClauseJob>& jobs)
    {
        std::vector<BodyPart> stack(job.body.rbegin(), job.body.rend());
        while (!stack.empty()) {
            BodyPart part = stack.back();
            stack.pop_back();
            if (part.localCut) {
                goals.push_back({ GoalKind::Cut, part.term });
                continue;
            }
            Cell g = m_store.deref(part.term);
            switch (tagOf(g)) {
            case TagRef:
                goals.push_back(callGoal(atoms::call, m_store.compound(atoms::call, { g }), 1));
                continue;
            case TagAtom:
                switch (atomOf(g)) {
                case atoms::true_:
                    continue;
                case atoms::fail:
                case atoms::false_:
                    goals.push_back({ GoalKind::Fail });
                    continue;
                case atoms::cut:
                    goals.push_back({ GoalKind::Cut, ensureBang(job) });
                    continue;
                default:
                    goals.push_back(callGoal(atomOf(g), g, 0));
                    continue;
                }
            case TagStr:
            case TagList: {
                uint32_t name = m_store.nameOf(g);
                uint64_t arity = m_store.arityOf(g);
                if (arity == 2 && name == atoms::comma) {
                    stack.push_back({ m_store.arg(g, 1) });
                    stack.push_back({ m_store.arg(g, 0) });
                    continue;
                }
                if (isControl(m_store, g)) {
                    goals.push_back(makeAuxiliary(g, job, jobs));
                    continue;
                }
                if (arity > MaxRegisters / 2)
                    throw ResourceExhausted {};
                goals.push_back(callGoal(name, g, uint32_t(arity)));
                continue;
            }
            default:
                throwType(m_store, atoms::callable, whole);
            }
        }
    }

    Goal callGoal(uint32_t name, Cell term, uint32_t arity)
    {
        Predicate* p = lookup(name, arity);
        Goal g;
        g.term = term;
        g.pred = p;
        g.arity = arity;
        bool inlineNative = p->nativeImpl && !(p->nativeFlags & (BuiltinNondet | BuiltinNested))
            && p->control == ControlKind::None && p->native == p->nativeImpl;
        g.kind = inlineNative ? GoalKind::Native : GoalKind::Call;
        return g;
    }

    // --- code generation ---

    std::unordered_map<uint64_t, VarInfo> m_vars;
    std::vector<Instr> m_code;
    uint32_t m_nextRegister = 0;
    std::vector<uint32_t> m_freeScratch;

    VarInfo& info(Cell var) { return m_vars[cellValue(var)]; }

    void noteVars(Cell t, int chunk)
    {
        std::vector<Cell> stack { t };
        while (!stack.empty()) {
            Cell c = m_store.deref(stack.back());
            stack.pop_back();
            switch (tagOf(c)) {
            case TagRef: {
                VarInfo& v = info(c);
                if (v.firstChunk < 0)
                    v.firstChunk = chunk;
                v.lastChunk = chunk;
                ++v.occurrences;
                break;
            }
            case TagStr:
            case TagList: {
                Cell* args = m_store.args(c);
                for (uint64_t i = m_store.arityOf(c); i-- > 0;)
                    stack.push_back(args[i]);
                break;
            }
            default:
                break;
            }
        }
    }

    uint32_t scratch()
    {
        if (!m_freeScratch.empty()) {
            uint32_t r = m_freeScratch.back();
            m_freeScratch.pop_back();
            return r;
        }
        if (m_nextRegister >= MaxRegisters)
            throw ResourceExhausted {};
        return m_nextRegister++;
    }
    void release(uint32_t r) { m_freeScratch.push_back(r); }

    void emit(Op op, uint32_t a = 0, uint32_t b = 0, uint64_t c = 0)
    {
        Instr i;
        i.op = op;
        i.a = a;
        i.b = b;
        i.c = c;
        m_code.push_back(i);
    }

    // Boxed constants are copied into the instruction: kind in `a`, payload in `c`.
    void boxedOperands(Cell box, uint32_t& kind, uint64_t& payload)
    {
        Cell* p = m_store.heap + cellValue(box);
        kind = uint32_t(boxKind(p[0]));
        payload = p[1];
    }

    uint32_t homeOf(Cell var)
    {
        VarInfo& v = info(var);
        if (v.home == UINT32_MAX)
            v.home = scratch();
        return v.home;
    }

    // One argument of a structure being matched (unify_*) or built (set_*): a variable, a
    // constant or a boxed constant. False for a compound argument, which the caller places.
    bool emitArgument(Cell a, const ArgumentOps& ops)
    {
        switch (tagOf(a)) {
        case TagRef: {
            VarInfo& v = info(a);
            if (!v.seen) {
                v.seen = true;
                if (v.permanent)
                    emit(ops.variableY, v.y);
                else if (v.occurrences > 1)
                    emit(ops.variableX, homeOf(a));
                else if (!m_code.empty() && m_code.back().op == ops.voids)
                    m_code.back().a = m_code.back().a + 1;
                else
                    emit(ops.voids, 1);
            } else if (v.permanent) {
                emit(ops.valueY, v.y);
            } else {
                emit(ops.valueX, v.home);
            }
            return true;
        }
        case TagAtom:
        case TagInt:
            emit(a == makeAtom(atoms::nil) ? ops.nil : ops.constant, 0, 0, a);
            return true;
        case TagBox: {
            uint32_t kind;
            uint64_t payload;
            boxedOperands(a, kind, payload);
            emit(ops.boxed, kind, 0, payload);
            return true;
        }
        default:
            return false;
        }
    }

    // Head argument `t` against register `reg`.
    void emitGet(Cell t, uint32_t reg, bool topLevel)
    {
        struct Pending {
            Cell term;
            uint32_t reg;
        };
        std::deque<Pending> pending;
        t = m_store.deref(t);
        switch (tagOf(t)) {
        case TagRef: {
            VarInfo& v = info(t);
            if (!v.seen) {
                v.seen = true;
                if (v.permanent)
                    emit(Op::GetVariableY, v.y, reg);
                else if (v.occurrences > 1) {
                    if (topLevel && v.home == UINT32_MAX) {
                        v.home = reg;
                        m_argHomes[reg] = t;
                    } else if (v.home != reg)
                        emit(Op::GetVariableX, homeOf(t), reg);
                }
            } else if (v.permanent) {
                emit(Op::GetValueY, v.y, reg);
            } else {
                emit(Op::GetValueX, v.home, reg);
            }
            return;
        }
        case TagAtom:
        case TagInt:
            emit(t == makeAtom(atoms::nil) ? Op::GetNil : Op::GetConstant, 0, reg, t);
            return;
        case TagBox: {
            uint32_t kind;
            uint64_t payload;
            boxedOperands(t, kind, payload);
            emit(Op::GetBoxed, kind, reg, payload);
            return;
        }
        default:
            break;
        }
        pending.push_back({ t, reg });
        while (!pending.empty()) {
            Pending p = pending.front();
            pending.pop_front();
            Cell s = p.term;
            if (tagOf(s) == TagList)
                emit(Op::GetList, 0, p.reg);
            else
                emit(Op::GetStructure, 0, p.reg, m_store.heap[cellValue(s)]);
            if (p.reg != reg)
                release(p.reg);
            Cell* args = m_store.args(s);
            uint64_t n = m_store.arityOf(s);
            for (uint64_t i = 0; i < n; ++i) {
                Cell a = m_store.deref(args[i]);
                if (!emitArgument(a, s_unifyOps)) {
                    uint32_t r = scratch();
                    emit(Op::UnifyVariableX, r);
                    pending.push_back({ a, r });
                }
            }
        }
    }

    // Builds compound `t` on the heap into register `target`, innermost compounds first: a
    // post-order walk whose finished subterms wait in scratch registers on `results` until their
    // parent consumes them (and releases the registers).
    void emitBuild(Cell t, uint32_t target)
    {
        struct Frame {
            Cell term;
            bool expanded;
        };
        std::vector<Frame> stack { { t, false } };
        std::vector<uint32_t> results;
        while (!stack.empty()) {
            if (!stack.back().expanded) {
                stack.back().expanded = true;
                Cell term = stack.back().term;
                Cell* args = m_store.args(term);
                for (uint64_t i = m_store.arityOf(term); i-- > 0;) {
                    Cell a = m_store.deref(args[i]);
                    if (TermStore::isCompound(a))
                        stack.push_back({ a, false });
                }
                continue;
            }
            Cell term = stack.back().term;
            stack.pop_back();
            Cell* args = m_store.args(term);
            uint64_t n = m_store.arityOf(term);
            size_t compoundChildren = 0;
            for (uint64_t i = 0; i < n; ++i)
                if (TermStore::isCompound(m_store.deref(args[i])))
                    ++compoundChildren;
            size_t firstChild = results.size() - compoundChildren;
            uint32_t reg = stack.empty() ? target : scratch();
            if (tagOf(term) == TagList)
                emit(Op::PutList, 0, reg);
            else
                emit(Op::PutStructure, 0, reg, m_store.heap[cellValue(term)]);
            size_t child = firstChild;
            for (uint64_t i = 0; i < n; ++i) {
                Cell a = m_store.deref(args[i]);
                if (!emitArgument(a, s_setOps)) {
                    emit(Op::SetValueX, results[child]);
                    release(results[child]);
                    ++child;
                }
            }
            results.resize(firstChild);
            if (!stack.empty())
                results.push_back(reg);
        }
    }

    // Body argument `t` into register `reg`.
    void emitPut(Cell t, uint32_t reg)
    {
        t = m_store.deref(t);
        switch (tagOf(t)) {
        case TagRef: {
            VarInfo& v = info(t);
            if (!v.seen) {
                v.seen = true;
                if (v.permanent)
                    emit(Op::PutVariableY, v.y, reg);
                else if (v.occurrences > 1)
                    emit(Op::PutVariableX, homeOf(t), reg);
                else
                    emit(Op::PutVariableX, reg, reg);
            } else if (v.permanent) {
                emit(Op::PutValueY, v.y, reg);
            } else if (v.home != reg) {
                emit(Op::PutValueX, v.home, reg);
            }
            return;
        }
        case TagAtom:
        case TagInt:
            emit(t == makeAtom(atoms::nil) ? Op::PutNil : Op::PutConstant, 0, reg, t);
            return;
        case TagBox: {
            uint32_t kind;
            uint64_t payload;
            boxedOperands(t, kind, payload);
            emit(Op::PutBoxed, kind, reg, payload);
            return;
        }
        default:
            emitBuild(t, reg);
        }
    }

    // Head variables kept in their argument register: register -> variable.
    std::unordered_map<uint32_t, Cell> m_argHomes;

    bool occursIn(Cell var, Cell t)
    {
        std::vector<Cell> stack { t };
        while (!stack.empty()) {
            Cell c = m_store.deref(stack.back());
            stack.pop_back();
            if (c == var)
                return true;
            if (TermStore::isCompound(c)) {
                Cell* a = m_store.args(c);
                for (uint64_t i = 0; i < m_store.arityOf(c); ++i)
                    stack.push_back(a[i]);
            }
        }
        return false;
    }

    void emitCallArguments(const Goal& g)
    {
        if (g.arity == 0)
            return;
        Cell* args = m_store.args(g.term);
        for (uint32_t i = 0; i < g.arity; ++i) {
            // Writing argument i overwrites X[i]: a head variable living there that this call
            // still needs (in a later argument, or inside this one) moves out of the way first.
            auto home = m_argHomes.find(i);
            if (home != m_argHomes.end()) {
                Cell var = home->second;
                bool needed = false;
                if (m_store.deref(args[i]) != var) {
                    for (uint32_t j = i; j < g.arity && !needed; ++j)
                        needed = occursIn(var, args[j]);
                }
                if (needed) {
                    uint32_t fresh = scratch();
                    emit(Op::GetVariableX, fresh, i);
                    info(var).home = fresh;
                }
                m_argHomes.erase(home);
            }
            emitPut(args[i], i);
        }
    }

    // `X is A + B`, `X is A - B` and the arithmetic comparisons get instructions of their own
    // that settle small integers inline. False when the goal is not of that shape.
    bool emitArithmetic(const Goal& g)
    {
        if (g.arity != 2)
            return false;
        Cell* args = m_store.args(g.term);
        uint32_t name = g.pred->name;
        ArithOp op;
        switch (name) {
        case atoms::less:
            op = ArithOp::Less;
            break;
        case atoms::greater:
            op = ArithOp::Greater;
            break;
        case atoms::lessEq:
            op = ArithOp::LessEqual;
            break;
        case atoms::greaterEq:
            op = ArithOp::GreaterEqual;
            break;
        case atoms::arithEq:
            op = ArithOp::Equal;
            break;
        case atoms::arithNe:
            op = ArithOp::NotEqual;
            break;
        case atoms::is: {
            Cell rhs = m_store.deref(args[1]);
            if (tagOf(rhs) != TagStr || m_store.arityOf(rhs) != 2)
                return false;
            uint32_t f = m_store.nameOf(rhs);
            if (f != atoms::plus && f != atoms::minus)
                return false;
            uint32_t base = m_nextRegister;
            if (uint64_t(base) + 3 >= MaxRegisters)
                throw ResourceExhausted {};
            m_nextRegister += 3;
            emitPut(args[0], base);
            emitPut(m_store.arg(rhs, 0), base + 1);
            emitPut(m_store.arg(rhs, 1), base + 2);
            emit(Op::ArithIs, base, uint32_t(f == atoms::plus ? ArithOp::Add : ArithOp::Subtract), reinterpret_cast<uint64_t>(g.pred));
            return true;
        }
        default:
            return false;
        }
        uint32_t base = m_nextRegister;
        if (uint64_t(base) + 2 >= MaxRegisters)
            throw ResourceExhausted {};
        m_nextRegister += 2;
        emitPut(args[0], base);
        emitPut(args[1], base + 1);
        emit(Op::ArithCompare, base, uint32_t(op), reinterpret_cast<uint64_t>(g.pred));
        return true;
    }

    void compile(ClauseJob& job, std::deque<ClauseJob>& jobs)
    {
        m_vars.clear();
        m_code.clear();
        m_freeScratch.clear();
        m_argHomes.clear();

        Cell whole = job.body.size() == 1 && !job.body[0].localCut ? job.body[0].term : makeAtom(atoms::true_);
        std::vector<Goal> goals;
        flatten(job, whole, goals, jobs);

        // Chunks: a call ends one. The head and the own barrier belong to chunk 0.
        uint32_t headArity = uint32_t(job.headArgs.size());
        uint32_t argZone = headArity;
        for (Cell a : job.headArgs)
            noteVars(a, 0);
        if (job.ownVar)
            noteVars(job.ownVar, 0);
        int chunk = 0;
        int calls = 0;
        for (Goal& g : goals) {
            if (g.kind == GoalKind::Cut)
                noteVars(g.term, chunk);
            else if (g.kind != GoalKind::Fail) {
                noteVars(g.term, chunk);
                if (g.kind == GoalKind::Call) {
                    argZone = std::max(argZone, g.arity);
                    ++chunk;
                    ++calls;
                }
            }
        }
        bool lastIsCall = !goals.empty() && goals.back().kind == GoalKind::Call;
        bool needEnv = calls > 1 || (calls == 1 && !lastIsCall);
        uint32_t permanents = 0;
        for (auto& [index, v] : m_vars) {
            if (needEnv && v.firstChunk != v.lastChunk) {
                v.permanent = true;
                v.y = permanents++;
            }
        }
        m_nextRegister = argZone;

        if (needEnv)
            emit(Op::Allocate, permanents);
        if (job.ownVar) {
            VarInfo& v = info(job.ownVar);
            v.seen = true;
            if (v.permanent)
                emit(Op::GetLevel, v.y, 1);
            else {
                v.home = scratch();
                emit(Op::GetLevel, v.home, 0);
            }
        }
        // Head arguments that are variables first, so they take their argument register as home
        // before a structure elsewhere in the head could move them.
        for (uint32_t i = 0; i < headArity; ++i)
            if (tagOf(m_store.deref(job.headArgs[i])) == TagRef)
                emitGet(job.headArgs[i], i, true);
        for (uint32_t i = 0; i < headArity; ++i)
            if (tagOf(m_store.deref(job.headArgs[i])) != TagRef)
                emitGet(job.headArgs[i], i, true);

        for (size_t gi = 0; gi < goals.size(); ++gi) {
            Goal& g = goals[gi];
            bool last = gi + 1 == goals.size();
            switch (g.kind) {
            case GoalKind::Fail:
                emit(Op::Fail);
                break;
            case GoalKind::Cut: {
                VarInfo& v = info(g.term);
                if (v.permanent)
                    emit(Op::CutY, v.y);
                else
                    emit(Op::CutX, v.home);
                break;
            }
            case GoalKind::Native: {
                if (emitArithmetic(g))
                    break;
                // Arguments go above every live register, so temporaries survive the call.
                uint32_t base = m_nextRegister;
                if (uint64_t(base) + g.arity >= MaxRegisters)
                    throw ResourceExhausted {};
                m_nextRegister += g.arity;
                Cell* args = g.arity ? m_store.args(g.term) : nullptr;
                for (uint32_t i = 0; i < g.arity; ++i)
                    emitPut(args[i], base + i);
                // Registers above stay taken: a home handed out while the arguments were put
                // may lie there.
                emit(Op::CallNative, base, g.arity, reinterpret_cast<uint64_t>(g.pred));
                break;
            }
            case GoalKind::Call:
                emitCallArguments(g);
                if (last) {
                    if (needEnv)
                        emit(Op::Deallocate);
                    emit(Op::Execute, 0, g.arity, reinterpret_cast<uint64_t>(g.pred));
                } else {
                    emit(Op::Call, permanents, g.arity, reinterpret_cast<uint64_t>(g.pred));
                }
                break;
            }
        }
        if (!lastIsCall) {
            if (needEnv)
                emit(Op::Deallocate);
            emit(Op::Proceed);
        }
        job.clause->code = std::move(m_code);
        m_code = {};
    }
};

} // namespace

// A cyclic clause or goal has no finite code.
static void checkAcyclic(TermStore& s, Cell t)
{
    if (!isAcyclic(s, t))
        throwRepresentation(s, s.atoms.intern("cyclic_term"));
}

std::unique_ptr<Clause> Compiler::compileClause(Cell clause, bool system)
{
    checkAcyclic(m_store, clause);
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
    if (TermStore::isVar(body))
        body = m_store.compound(atoms::call, { body });
    checkBody(body);

    auto result = std::make_unique<Clause>();
    ClauseJob job;
    job.clause = result.get();
    if (TermStore::isCompound(head)) {
        Cell* args = m_store.args(head);
        job.headArgs.assign(args, args + m_store.arityOf(head));
        job.headName = m_store.nameOf(head);
        if (job.headArgs.size() > MaxRegisters / 2)
            throw ResourceExhausted {};
    } else {
        job.headName = atomOf(head);
    }
    job.body = { { body } };
    if (!job.headArgs.empty())
        result->key = indexKey(m_store.deref(job.headArgs[0]));
    std::deque<ClauseJob> jobs;
    jobs.push_back(std::move(job));
    ClauseCompiler compiler(m_engine, system);
    compiler.setRoot(result.get());
    compiler.compileAll(jobs);
    return result;
}

std::unique_ptr<Clause> Compiler::compileGoal(Cell goal, const std::vector<Cell>& variables, bool system)
{
    checkAcyclic(m_store, goal);
    Cell body = m_store.deref(goal);
    if (TermStore::isVar(body))
        body = m_store.compound(atoms::call, { body });
    checkBody(body);
    auto result = std::make_unique<Clause>();
    ClauseJob job;
    job.clause = result.get();
    job.headArgs = variables;
    job.body = { { body } };
    std::deque<ClauseJob> jobs;
    jobs.push_back(std::move(job));
    ClauseCompiler compiler(m_engine, system);
    compiler.setRoot(result.get());
    compiler.compileAll(jobs);
    return result;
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
void Compiler::checkBody(Cell body)
{
    std::vector<Cell> stack { body };
    while (!stack.empty()) {
        Cell g = m_store.deref(stack.back());
        stack.pop_back();
        if (TermStore::isVar(g))
            continue;
        if (!TermStore::isCallable(g))
            throwType(m_store, atoms::callable, body);
        if (tagOf(g) == TagStr && m_store.arityOf(g) == 2) {
            uint32_t name = m_store.nameOf(g);
            if (name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar) {
                stack.push_back(m_store.arg(g, 0));
                stack.push_back(m_store.arg(g, 1));
            }
        }
    }
}

Cell Compiler::storedBody(Cell body)
{
    // Post-order rebuild over the control constructs, with an explicit stack: each entry is a
    // goal to convert, or a construct whose two converted parts wait on `results`.
    struct Task {
        Cell term;
        bool assemble;
    };
    std::vector<Task> tasks { { body, false } };
    std::vector<Cell> results;
    while (!tasks.empty()) {
        Task t = tasks.back();
        tasks.pop_back();
        Cell g = m_store.deref(t.term);
        if (t.assemble) {
            Cell right = results.back();
            results.pop_back();
            Cell left = results.back();
            results.pop_back();
            Cell* args = m_store.args(g);
            if (left == m_store.deref(args[0]) && right == m_store.deref(args[1]))
                results.push_back(g);
            else
                results.push_back(m_store.compound(m_store.nameOf(g), { left, right }));
            continue;
        }
        if (TermStore::isVar(g)) {
            results.push_back(m_store.compound(atoms::call, { g }));
            continue;
        }
        if (tagOf(g) == TagStr && m_store.arityOf(g) == 2) {
            uint32_t name = m_store.nameOf(g);
            if (name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar) {
                tasks.push_back({ g, true });
                tasks.push_back({ m_store.arg(g, 1), false });
                tasks.push_back({ m_store.arg(g, 0), false });
                continue;
            }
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
