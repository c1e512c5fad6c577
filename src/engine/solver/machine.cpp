// The abstract machine: the dispatch loop, clause selection, backtracking, cut, exceptions and
// the meta-calls (call/N, \+, catch/3, findall/3).
//
// Nothing here recurses on the C++ stack per Prolog call: a call moves the instruction pointer,
// a return follows the continuation, and backtracking pops the choicepoint stack. The only C++
// re-entry is a nested run (a directive run by consult/1 from inside a query).
#include "solver/machine.h"

#include "compile/compiler.h"
#include "engine.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/walk.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <exception>
#include <new>

namespace engine {

namespace {

constexpr size_t s_localCells = size_t(1) << 27;   // 1 GiB of environments
constexpr size_t s_choiceBytes = size_t(1) << 30;  // 1 GiB of choicepoints
constexpr uint32_t s_budget = 1 << 14;             // calls between two looks at the stop flag
constexpr uint32_t s_chainThreshold = 8;           // clauses before the first-argument index is used

Instr makeInstr(Op op)
{
    Instr i;
    i.op = op;
    return i;
}

} // namespace

Machine::Machine(Engine& engine)
    : m_engine(engine)
    , m_store(engine.store)
    , m_localRegion(s_localCells * sizeof(Cell))
    , m_choiceRegion(s_choiceBytes)
    , m_registerRegion((size_t(MaxRegisters) + 1) * sizeof(Cell))
    , m_database(&engine.database())
{
    m_local = static_cast<Cell*>(m_localRegion.base());
    m_localLimit = s_localCells - 16;
    m_choiceBase = static_cast<char*>(m_choiceRegion.base());
    m_choiceLimit = s_choiceBytes;
    m_x = static_cast<Cell*>(m_registerRegion.base());
    // Environment 0 is an empty frame that every run starts from.
    m_local[0] = 0;
    m_local[1] = 0;
    m_local[2] = 0;
    m_e = 0;
    // Choicepoint 0 is a permanent barrier below every run.
    Choicepoint& bottom = pushChoicepoint(ChoiceKind::Barrier, 0);
    bottom.heapTop = 0;
    bottom.trailTop = 0;
    m_b = 0;
    m_stopCode[0] = makeInstr(Op::StopSuccess);
    m_catchExitCode[0] = makeInstr(Op::CatchExit);
    m_catchExitCode[1] = makeInstr(Op::Deallocate);
    m_catchExitCode[2] = makeInstr(Op::Proceed);
    m_findallCode[0] = makeInstr(Op::FindallCollect);
    m_budget = s_budget;
}

Machine::~Machine() = default;

// --- stacks ---

size_t Machine::envTop() const
{
    size_t top = m_e + 3 + m_local[m_e + 2];
    size_t protectedTop = reinterpret_cast<const Choicepoint*>(m_choiceBase + m_b)->envTop;
    return top > protectedTop ? top : protectedTop;
}

size_t Machine::allocateFrame(uint32_t slots)
{
    size_t e = envTop();
    if (e + 3 + slots >= m_localLimit)
        throw ResourceExhausted {};
    m_local[e] = m_e;
    m_local[e + 1] = reinterpret_cast<Cell>(m_cp);
    m_local[e + 2] = slots;
    return e;
}

Choicepoint& Machine::pushChoicepoint(ChoiceKind kind, uint32_t arity)
{
    size_t at = m_choiceTop;
    size_t bytes = sizeof(Choicepoint) + arity * sizeof(Cell);
    if (at + bytes > m_choiceLimit)
        throw ResourceExhausted {};
    auto* cp = reinterpret_cast<Choicepoint*>(m_choiceBase + at);
    cp->kind = kind;
    cp->arity = arity;
    cp->previous = m_b;
    cp->env = m_e;
    cp->cont = m_cp;
    cp->heapTop = m_store.heapTop;
    cp->trailTop = m_store.trailTop;
    cp->envTop = at == 0 ? 3 : envTop();
    cp->context = m_context;
    Cell* saved = cp->args();
    for (uint32_t i = 0; i < arity; ++i)
        saved[i] = m_x[i];
    m_choiceTop = at + bytes;
    m_b = at;
    m_store.heapBoundary = m_store.heapTop;
    return *cp;
}

void Machine::popChoicepoint()
{
    Choicepoint* cp = choicepoint(m_b);
    m_choiceTop = m_b;
    m_b = cp->previous;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
}

void Machine::cutTo(size_t barrier)
{
    if (m_b > barrier) {
        Choicepoint* target = choicepoint(barrier);
        m_choiceTop = barrier + sizeof(Choicepoint) + target->arity * sizeof(Cell);
        m_b = barrier;
        m_store.heapBoundary = target->heapTop;
    }
}

// --- clause selection ---

// The next clause visible at `generation` that may match `key`, advancing the cursors. Without
// chains, `a` walks the clause list; with them, `a` walks the key's chain and `v` the chain of
// clauses with a variable first argument, and the two are merged in clause order.
Clause* Machine::nextVisible(Clause*& a, Clause*& v, Cell key, bool chains, uint64_t generation)
{
    if (!chains) {
        while (a) {
            Clause* c = a;
            a = c->next;
            if (c->visibleAt(generation) && (key == 0 || c->key == 0 || c->key == key))
                return c;
        }
        return nullptr;
    }
    while (a && !a->visibleAt(generation))
        a = a->nextOnChain;
    while (v && !v->visibleAt(generation))
        v = v->nextOnChain;
    if (!a && !v)
        return nullptr;
    Clause* c;
    if (!v || (a && a->order < v->order)) {
        c = a;
        a = a->nextOnChain;
    } else {
        c = v;
        v = v->nextOnChain;
    }
    return c;
}

// The first clause from `c` on that is visible at `generation` and whose first argument may
// match `key`.
static inline Clause* firstMatch(Clause* c, Cell key, uint64_t generation)
{
    for (; c; c = c->next)
        if (c->visibleAt(generation) && (key == 0 || c->key == 0 || c->key == key))
            return c;
    return nullptr;
}

void Machine::undefinedProcedure(Predicate* pred, uint32_t arity)
{
    if (m_engine.flags.unknown != UnknownFlag::Error)
        return;
    throwExistence(m_store, atoms::procedure, indicator(m_store, pred->name, arity));
}

// Enters `pred` with its arguments in X[0..arity). Sets m_p to the code to run next; leaves it
// null when the call fails.
void Machine::enter(Predicate* pred, uint32_t arity)
{
    if (--m_budget == 0) [[unlikely]]
        checkStop();
    if (pred->isUserDefined()) {
        m_b0 = m_b;
        uint64_t generation = m_database->generation;
        Cell key = arity > 0 ? indexKey(m_store.deref(m_x[0])) : 0;
        Clause* c;
        Clause* n;
        Clause* a = nullptr;
        Clause* v = nullptr;
        bool chains = key && pred->clauseCount >= s_chainThreshold;
        if (!chains) {
            // Few clauses: walk the list, skipping those whose first argument cannot match. A
            // call with the same key as the previous one, the procedure unchanged, selects the
            // same clauses.
            if (pred->selectedVersion == pred->version && pred->selectedKey == key) {
                c = pred->selectedFirst;
                n = pred->selectedSecond;
            } else {
                c = firstMatch(pred->first, key, generation);
                n = c ? firstMatch(c->next, key, generation) : nullptr;
                pred->selectedVersion = pred->version;
                pred->selectedKey = key;
                pred->selectedFirst = c;
                pred->selectedSecond = n;
            }
            a = n ? n->next : nullptr;
        } else {
            auto it = pred->chains.find(key);
            a = it == pred->chains.end() ? nullptr : it->second.first;
            v = pred->varChain.first;
            c = nextVisible(a, v, key, true, generation);
            n = c ? nextVisible(a, v, key, true, generation) : nullptr;
        }
        if (!c) [[unlikely]] {
            if (!pred->isDefined)
                undefinedProcedure(pred, arity);
            m_p = nullptr;
            return;
        }
        // An unknown procedure is never entered, so it does not become the error context.
        if (Predicate* context = pred->contextAs)
            m_context = context;
        if (n) {
            Choicepoint& cp = pushChoicepoint(ChoiceKind::Clauses, arity);
            cp.pred = pred;
            cp.nextClause = n;
            cp.cursorA = a;
            cp.cursorV = v;
            cp.key = key;
            cp.generation = generation;
            cp.chains = chains;
        }
        m_p = c->code.data();
        return;
    }
    if (pred->control != ControlKind::None) {
        if (!enterControl(pred, arity))
            m_p = nullptr;
        return;
    }
    if (pred->contextAs)
        m_context = pred->contextAs;
    if (!(pred->nativeFlags & BuiltinNondet)) {
        m_p = pred->native(m_engine, m_x) ? m_cp : nullptr;
        return;
    }
    Choicepoint& cp = pushChoicepoint(ChoiceKind::Native, arity);
    size_t at = m_b;
    cp.native = pred->native;
    cp.state = 0;
    m_engine.m_redoState = 0;
    m_engine.m_retryRequested = false;
    bool ok = pred->native(m_engine, m_x);
    if (m_b == at) {
        if (ok && m_engine.m_retryRequested)
            choicepoint(at)->state = m_engine.m_retryState;
        else
            popChoicepoint();
    }
    m_p = ok ? m_cp : nullptr;
}

// Calls `goal` with `extra` more arguments, as call/N does: the goal is opaque to cut.
void Machine::callGoal(Cell goal, uint32_t extra, Cell* extraArgs, Predicate* via)
{
    Cell g = m_store.deref(goal);
    if (TermStore::isVar(g))
        throwInstantiation(m_store);
    if (!TermStore::isCallable(g))
        throwType(m_store, atoms::callable, g);
    uint32_t name = TermStore::isAtom(g) ? atomOf(g) : m_store.nameOf(g);
    uint64_t own = TermStore::isAtom(g) ? 0 : m_store.arityOf(g);
    uint64_t total = own + extra;
    if (total > MaxRegisters / 2)
        throw ResourceExhausted {};
    bool control = false;
    if (total == 2)
        control = name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar;
    else if (total == 1)
        control = name == atoms::naf;
    else if (total == 0)
        control = name == atoms::cut;
    if (control || (total == 0 && (name == atoms::true_ || name == atoms::fail || name == atoms::false_))) {
        Cell full = g;
        if (extra) {
            std::vector<Cell> args;
            Cell* own_ = own ? m_store.args(g) : nullptr;
            args.assign(own_, own_ + own);
            args.insert(args.end(), extraArgs, extraArgs + extra);
            full = m_store.compound(name, args);
        }
        std::vector<Cell> vars;
        termVariables(m_store, full, vars);
        Compiler compiler(m_engine);
        auto compiled = compiler.compileGoal(full, vars);
        if (m_temporary.size() >= m_temporaryLimit)
            collectTemporary();
        m_temporary.push_back(std::move(compiled));
        const Clause& clause = *m_temporary.back();
        for (size_t i = 0; i < vars.size(); ++i)
            m_x[i] = vars[i];
        m_b0 = m_b;
        m_p = clause.code.data();
        return;
    }
    if (extra) {
        // The extra arguments sit in the argument registers that the goal's own arguments are
        // about to fill: move them up first.
        std::memmove(m_x + own, extraArgs, extra * sizeof(Cell));
    }
    if (own)
        std::memcpy(m_x, m_store.args(g), own * sizeof(Cell));
    Predicate* pred = m_engine.database().findOrCreate(name, uint32_t(total));
    (void)via;
    enter(pred, uint32_t(total));
}

bool Machine::enterControl(Predicate* pred, uint32_t arity)
{
    if (pred->contextAs)
        m_context = pred->contextAs;
    switch (pred->control) {
    case ControlKind::Call:
        callGoal(m_x[0], arity - 1, m_x + 1, pred);
        return m_p != nullptr;
    case ControlKind::Not: {
        Cell g = m_store.deref(m_x[0]);
        if (TermStore::isVar(g))
            throwInstantiation(m_store);
        if (!TermStore::isCallable(g))
            throwType(m_store, atoms::callable, g);
        callGoal(m_store.compound(atoms::naf, { g }), 0, nullptr, pred);
        return m_p != nullptr;
    }
    case ControlKind::Throw: {
        Cell ball = m_store.deref(m_x[0]);
        if (TermStore::isVar(ball))
            throwInstantiation(m_store);
        throw PrologError { ball, false };
    }
    case ControlKind::Catch: {
        // The active flag lives on the heap below the choicepoint, so that deactivating it on
        // exit is undone by backtracking into the goal.
        size_t flag = m_store.allocate(1);
        m_store.heap[flag] = makeSmallInt(1);
        Choicepoint& cp = pushChoicepoint(ChoiceKind::Catch, 3);
        cp.state = flag;
        cp.bagMark = m_bags.size();
        size_t catchAt = m_b;
        size_t frame = allocateFrame(1);
        m_local[frame + 3] = makeSmallInt(int64_t(catchAt));
        m_e = frame;
        m_cp = m_catchExitCode;
        callGoal(choicepoint(catchAt)->args()[0], 0, nullptr, pred);
        return m_p != nullptr;
    }
    case ControlKind::Findall: {
        Cell list = m_store.deref(m_x[2]);
        if (inspectList(m_store, list) == ListShape::Other)
            throwType(m_store, atoms::list, list);
        Choicepoint& cp = pushChoicepoint(ChoiceKind::Findall, 3);
        cp.state = m_bags.size();
        m_bags.emplace_back();
        size_t frame = allocateFrame(2);
        m_local[frame + 3] = m_x[0];
        m_local[frame + 4] = makeSmallInt(int64_t(cp.state));
        m_e = frame;
        m_cp = m_findallCode;
        callGoal(m_x[1], 0, nullptr, pred);
        return m_p != nullptr;
    }
    case ControlKind::CutTo: {
        Cell b = m_store.deref(m_x[0]);
        cutTo(size_t(smallIntValue(b)));
        m_p = m_cp;
        return true;
    }
    case ControlKind::None:
        break;
    }
    return false;
}

static size_t bagBytes(const std::vector<SavedTerm>& bag)
{
    size_t bytes = 0;
    for (const SavedTerm& t : bag)
        bytes += t.cells.size() * sizeof(Cell) + sizeof(SavedTerm);
    return bytes;
}

void Machine::dropBags(size_t mark)
{
    while (m_bags.size() > mark) {
        m_bagBytes -= bagBytes(m_bags.back());
        m_bags.pop_back();
    }
}

bool Machine::finishFindall(Choicepoint& cp)
{
    std::vector<SavedTerm> bag = std::move(m_bags[cp.state]);
    m_bagBytes -= bagBytes(bag);
    m_bags.resize(cp.state);
    Cell result = cp.args()[2];
    popChoicepoint();
    std::vector<Cell> items;
    items.reserve(bag.size());
    for (const SavedTerm& saved : bag)
        items.push_back(restoreTerm(m_store, saved));
    Cell list = m_store.listOf(items);
    return m_store.unify(list, result);
}

// Frees the meta-called goals that nothing can reach any more: no instruction pointer,
// continuation, environment or choicepoint points into their code or their auxiliary procedures.
void Machine::collectTemporary()
{
    struct Range {
        const Instr* begin;
        const Instr* end;
        size_t owner;
    };
    std::vector<Range> ranges;
    std::unordered_map<const void*, size_t> objects;
    for (size_t i = 0; i < m_temporary.size(); ++i) {
        const Clause& clause = *m_temporary[i];
        ranges.push_back({ clause.code.data(), clause.code.data() + clause.code.size(), i });
        for (auto& aux : clause.auxiliaries) {
            objects[aux.get()] = i;
            for (Clause* c = aux->first; c; c = c->next) {
                objects[c] = i;
                ranges.push_back({ c->code.data(), c->code.data() + c->code.size(), i });
            }
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<bool> live(m_temporary.size(), false);
    auto markCode = [&](const Instr* p) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), p, [](const Instr* q, const Range& r) { return q < r.begin; });
        if (it != ranges.begin() && p < (--it)->end)
            live[it->owner] = true;
    };
    auto markObject = [&](const void* p) {
        auto it = objects.find(p);
        if (it != objects.end())
            live[it->second] = true;
    };
    std::unordered_set<size_t> framesSeen;
    auto markFrames = [&](size_t e) {
        while (e != 0 && framesSeen.insert(e).second) {
            markCode(reinterpret_cast<const Instr*>(m_local[e + 1]));
            e = m_local[e];
        }
    };
    markCode(m_p);
    markCode(m_cp);
    markFrames(m_e);
    for (const Run& run : m_runs) {
        markCode(run.savedP);
        markCode(run.savedCP);
        markFrames(run.savedE);
    }
    for (size_t b = m_b;; b = choicepoint(b)->previous) {
        Choicepoint* cp = choicepoint(b);
        markCode(cp->cont);
        markFrames(cp->env);
        if (cp->kind == ChoiceKind::Clauses) {
            markObject(cp->pred);
            markObject(cp->nextClause);
        }
        if (b == 0)
            break;
    }
    size_t kept = 0;
    for (size_t i = 0; i < m_temporary.size(); ++i)
        if (live[i])
            m_temporary[kept++] = std::move(m_temporary[i]);
    m_temporary.resize(kept);
    m_temporaryLimit = std::max<size_t>(1024, 2 * kept);
}

void Machine::releaseMemory()
{
    m_localRegion.release(size_t(1) << 16);
    m_choiceRegion.release(m_choiceTop + (size_t(1) << 16));
    m_registerRegion.release(size_t(1) << 20);
    m_store.releaseUnused();
}

// --- backtracking ---

// Restores the newest choicepoint and resumes from it. False when it is the run's barrier.
bool Machine::backtrack()
{
    for (;;) {
        // A failure-driven loop over natives (repeat, fail) enters no procedure: it has to look
        // at the stop flag here too.
        if (--m_budget == 0) [[unlikely]]
            checkStop();
        Choicepoint* cp = choicepoint(m_b);
        m_store.undoTrail(cp->trailTop);
        m_store.heapTop = cp->heapTop;
        m_e = cp->env;
        m_cp = cp->cont;
        m_context = cp->context;
        Cell* saved = cp->args();
        for (uint32_t i = 0; i < cp->arity; ++i)
            m_x[i] = saved[i];
        switch (cp->kind) {
        case ChoiceKind::Barrier:
            return false;
        case ChoiceKind::Clauses: {
            Clause* c = cp->nextClause;
            Clause* n = nextVisible(cp->cursorA, cp->cursorV, cp->key, cp->chains, cp->generation);
            m_b0 = cp->previous;
            if (n)
                cp->nextClause = n;
            else
                popChoicepoint();
            m_p = c->code.data();
            return true;
        }
        case ChoiceKind::Native: {
            size_t at = m_b;
            m_b0 = cp->previous;
            m_engine.m_redoState = cp->state;
            m_engine.m_retryRequested = false;
            bool ok = cp->native(m_engine, m_x);
            if (m_b == at) {
                if (ok && m_engine.m_retryRequested)
                    choicepoint(at)->state = m_engine.m_retryState;
                else
                    popChoicepoint();
            }
            if (ok) {
                m_p = m_cp;
                return true;
            }
            continue;
        }
        case ChoiceKind::Catch:
            popChoicepoint();
            continue;
        case ChoiceKind::Findall:
            if (finishFindall(*cp)) {
                m_p = m_cp;
                return true;
            }
            continue;
        }
    }
}

// --- exceptions ---

Cell Machine::errorTerm(Cell formal)
{
    Cell context = m_context ? indicator(m_store, m_context->name, m_context->arity) : m_store.newVar();
    size_t at = m_store.allocateReserve(3);
    m_store.heap[at] = makeFunctor(atoms::error, 2);
    m_store.heap[at + 1] = formal;
    m_store.heap[at + 2] = context;
    return makeStr(at);
}

// Unwinds to the newest active catch/3 whose catcher unifies with a copy of `ball` and runs its
// recovery goal; false when no catch/3 of the current run takes it (the run then ends with it).
void Machine::throwBall(Cell ball, bool catchable)
{
    SavedTerm saved;
    saveTerm(m_store, ball, saved);
    size_t barrier = m_runs.back().barrier;
    for (;;) {
        Choicepoint* cp = choicepoint(m_b);
        if (m_b == barrier) {
            m_store.undoTrail(cp->trailTop);
            m_store.heapTop = cp->heapTop;
            m_store.heapBoundary = cp->heapTop;
            dropBags(cp->bagMark);
            m_uncaught = restoreTerm(m_store, saved);
            m_p = nullptr;
            throw RunResult::Error;
        }
        if (cp->kind == ChoiceKind::Catch && catchable && m_store.heap[cp->state] == makeSmallInt(1)) {
            m_store.undoTrail(cp->trailTop);
            m_store.heapTop = cp->heapTop;
            m_store.heapBoundary = cp->heapTop;
            m_e = cp->env;
            m_cp = cp->cont;
            m_context = cp->context;
            dropBags(cp->bagMark);
            Cell copy = restoreTerm(m_store, saved);
            size_t mark = m_store.trailTop;
            if (m_store.unify(cp->args()[1], copy)) {
                Cell recovery = cp->args()[2];
                popChoicepoint();
                callGoal(recovery, 0, nullptr, nullptr);
                return;
            }
            m_store.undoTrail(mark);
        }
        m_choiceTop = m_b;
        m_b = cp->previous;
        m_store.heapBoundary = choicepoint(m_b)->heapTop;
    }
}

// resource_error(Resource), built in the heap's reserve.
Cell Machine::resourceFormal(uint32_t resource)
{
    size_t at = m_store.allocateReserve(2);
    m_store.heap[at] = makeFunctor(atoms::resource_error, 1);
    m_store.heap[at + 1] = makeAtom(resource);
    return makeStr(at);
}

void Machine::checkStop()
{
    m_budget = s_budget;
    if (m_stopRequested.load(std::memory_order_relaxed))
        throwBall(errorTerm(resourceFormal(atoms::time_limit)), false);
}

// --- the dispatch loop ---

// A constant of the head against the cell `t`: a variable is bound to it, anything else must be it.
inline bool Machine::matchConstant(Cell t, Cell constant)
{
    Cell d = m_store.deref(t);
    if (d == constant)
        return true;
    if (tagOf(d) != TagRef)
        return false;
    m_store.bind(d, constant);
    return true;
}

// The boxed constant of instruction `i` (kind in `a`, payload in `c`), made on the heap.
inline Cell Machine::boxedConstant(const Instr* i) { return m_store.boxed(BoxKind(i->a), i->c); }

// matchConstant for a boxed constant: equal boxes have equal headers and payloads.
inline bool Machine::matchBoxed(Cell t, const Instr* i)
{
    Cell d = m_store.deref(t);
    if (tagOf(d) == TagRef) {
        m_store.bind(d, boxedConstant(i));
        return true;
    }
    if (tagOf(d) != TagBox)
        return false;
    const Cell* box = m_store.heap + cellValue(d);
    return box[0] == makeBoxHeader(BoxKind(i->a), 1) && box[1] == i->c;
}

#define Y(n) m_local[m_e + 3 + (n)]

RunResult Machine::execute()
{
    // An exception from C++ is turned into a Prolog ball here and thrown at the top of the next
    // round, inside the try, so that an error raised while unwinding (a recovery goal that is not
    // callable) is handled the same way.
    bool pending = false;
    bool pendingWrap = false;
    bool pendingCatchable = true;
    Cell pendingTerm = 0;
    for (;;) {
        try {
            if (pending) {
                pending = false;
                Cell ball = pendingWrap ? errorTerm(pendingTerm) : pendingTerm;
                throwBall(ball, pendingCatchable);
            }
            // The heap and the registers never move: keeping them in locals spares reloading
            // them after every store into the heap.
            Cell* const heap = m_store.heap;
            Cell* const x = m_x;
            // The program counter and the structure pointer live in locals; m_p is written back
            // only where a call or backtracking takes over.
            const Instr* p = m_p;
            Cell* s = nullptr;
            bool writeMode = false;
            if (!p)
                goto fail;
            // Threaded dispatch: each instruction jumps straight to the next one's code.
            static const void* const s_dispatch[] = {
                &&L_GetVariableX,
                &&L_GetVariableY,
                &&L_GetValueX,
                &&L_GetValueY,
                &&L_GetConstant,
                &&L_GetNil,
                &&L_GetBoxed,
                &&L_GetStructure,
                &&L_GetList,
                &&L_UnifyVariableX,
                &&L_UnifyVariableY,
                &&L_UnifyValueX,
                &&L_UnifyValueY,
                &&L_UnifyConstant,
                &&L_UnifyNil,
                &&L_UnifyBoxed,
                &&L_UnifyVoid,
                &&L_PutVariableX,
                &&L_PutVariableY,
                &&L_PutValueX,
                &&L_PutValueY,
                &&L_PutConstant,
                &&L_PutNil,
                &&L_PutBoxed,
                &&L_PutStructure,
                &&L_PutList,
                &&L_SetVariableX,
                &&L_SetVariableY,
                &&L_SetValueX,
                &&L_SetValueY,
                &&L_SetConstant,
                &&L_SetNil,
                &&L_SetBoxed,
                &&L_SetVoid,
                &&L_Allocate,
                &&L_Deallocate,
                &&L_Call,
                &&L_Execute,
                &&L_Proceed,
                &&L_CallNative,
                &&L_ArithIs,
                &&L_ArithCompare,
                &&L_GetLevel,
                &&L_CutY,
                &&L_NeckCut,
                &&L_CutX,
                &&L_Fail,
                &&L_StopSuccess,
                &&L_CatchExit,
                &&L_FindallCollect,
            };
#define NEXT()                                  \
    do {                                        \
        i = p;                                  \
        goto* s_dispatch[size_t(i->op)];        \
    } while (0)
            for (;;) {
                {
                const Instr* i = p;
                switch (i->op) {
                case Op::GetVariableX:
                L_GetVariableX:
                    x[i->a] = x[i->b];
                    p = i + 1;
                    NEXT();
                case Op::GetVariableY:
                L_GetVariableY:
                    Y(i->a) = x[i->b];
                    p = i + 1;
                    NEXT();
                case Op::GetValueX:
                L_GetValueX:
                    if (!(m_store.unify(x[i->a], x[i->b])))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::GetValueY:
                L_GetValueY:
                    if (!(m_store.unify(Y(i->a), x[i->b])))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::GetConstant:
                L_GetConstant:
                case Op::GetNil:
                L_GetNil:
                    if (!matchConstant(x[i->b], i->op == Op::GetNil ? makeAtom(atoms::nil) : Cell(i->c)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::GetBoxed:
                L_GetBoxed:
                    if (!matchBoxed(x[i->b], i))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::GetStructure:
                L_GetStructure: {
                    Cell d = m_store.deref(x[i->b]);
                    if (tagOf(d) == TagStr) {
                        Cell* f = heap + cellValue(d);
                        if (*f == i->c) {
                            s = f + 1;
                            writeMode = false;
                            p = i + 1;
                        } else
                            goto fail;
                    } else if (tagOf(d) == TagRef) {
                        size_t n = functorArity(i->c);
                        size_t at = m_store.allocate(n + 1);
                        heap[at] = i->c;
                        m_store.bind(d, makeStr(at));
                        s = heap + at + 1;
                        writeMode = true;
                        p = i + 1;
                    } else
                        goto fail;
                    NEXT();
                }
                case Op::GetList:
                L_GetList: {
                    Cell d = m_store.deref(x[i->b]);
                    if (tagOf(d) == TagList) {
                        s = heap + cellValue(d);
                        writeMode = false;
                        p = i + 1;
                    } else if (tagOf(d) == TagRef) {
                        size_t at = m_store.allocate(2);
                        m_store.bind(d, makeList(at));
                        s = heap + at;
                        writeMode = true;
                        p = i + 1;
                    } else
                        goto fail;
                    NEXT();
                }
                case Op::UnifyVariableX:
                L_UnifyVariableX:
                    if (writeMode) {
                        *s = makeRef(size_t(s - heap));
                    }
                    x[i->a] = *s++;
                    p = i + 1;
                    NEXT();
                case Op::UnifyVariableY:
                L_UnifyVariableY:
                    if (writeMode)
                        *s = makeRef(size_t(s - heap));
                    Y(i->a) = *s++;
                    p = i + 1;
                    NEXT();
                case Op::UnifyValueX:
                L_UnifyValueX:
                    if (writeMode) {
                        *s++ = x[i->a];
                        p = i + 1;
                    } else
                        if (!(m_store.unify(x[i->a], *s++)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::UnifyValueY:
                L_UnifyValueY:
                    if (writeMode) {
                        *s++ = Y(i->a);
                        p = i + 1;
                    } else
                        if (!(m_store.unify(Y(i->a), *s++)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::UnifyConstant:
                L_UnifyConstant:
                case Op::UnifyNil:
                L_UnifyNil: {
                    Cell c = i->op == Op::UnifyNil ? makeAtom(atoms::nil) : Cell(i->c);
                    if (writeMode)
                        *s++ = c;
                    else if (!matchConstant(*s++, c))
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                case Op::UnifyBoxed:
                L_UnifyBoxed:
                    if (writeMode) {
                        Cell* slot = s++;
                        *slot = boxedConstant(i);
                    } else if (!matchBoxed(*s++, i))
                        goto fail;
                    p = i + 1;
                    NEXT();
                case Op::UnifyVoid:
                L_UnifyVoid:
                    if (writeMode) {
                        for (uint32_t k = 0; k < i->a; ++k, ++s)
                            *s = makeRef(size_t(s - heap));
                    } else
                        s += i->a;
                    p = i + 1;
                    NEXT();
                case Op::PutVariableX:
                L_PutVariableX: {
                    size_t at = m_store.allocate(1);
                    Cell v = makeRef(at);
                    heap[at] = v;
                    x[i->a] = v;
                    x[i->b] = v;
                    p = i + 1;
                    NEXT();
                }
                case Op::PutVariableY:
                L_PutVariableY: {
                    size_t at = m_store.allocate(1);
                    Cell v = makeRef(at);
                    heap[at] = v;
                    Y(i->a) = v;
                    x[i->b] = v;
                    p = i + 1;
                    NEXT();
                }
                case Op::PutValueX:
                L_PutValueX:
                    x[i->b] = x[i->a];
                    p = i + 1;
                    NEXT();
                case Op::PutValueY:
                L_PutValueY:
                    x[i->b] = Y(i->a);
                    p = i + 1;
                    NEXT();
                case Op::PutConstant:
                L_PutConstant:
                    x[i->b] = i->c;
                    p = i + 1;
                    NEXT();
                case Op::PutNil:
                L_PutNil:
                    x[i->b] = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                case Op::PutBoxed:
                L_PutBoxed:
                    x[i->b] = boxedConstant(i);
                    p = i + 1;
                    NEXT();
                case Op::PutStructure:
                L_PutStructure: {
                    size_t n = functorArity(i->c);
                    size_t at = m_store.allocate(n + 1);
                    heap[at] = i->c;
                    x[i->b] = makeStr(at);
                    s = heap + at + 1;
                    p = i + 1;
                    NEXT();
                }
                case Op::PutList:
                L_PutList: {
                    size_t at = m_store.allocate(2);
                    x[i->b] = makeList(at);
                    s = heap + at;
                    p = i + 1;
                    NEXT();
                }
                case Op::SetVariableX:
                L_SetVariableX:
                    *s = makeRef(size_t(s - heap));
                    x[i->a] = *s++;
                    p = i + 1;
                    NEXT();
                case Op::SetVariableY:
                L_SetVariableY:
                    *s = makeRef(size_t(s - heap));
                    Y(i->a) = *s++;
                    p = i + 1;
                    NEXT();
                case Op::SetValueX:
                L_SetValueX:
                    *s++ = x[i->a];
                    p = i + 1;
                    NEXT();
                case Op::SetValueY:
                L_SetValueY:
                    *s++ = Y(i->a);
                    p = i + 1;
                    NEXT();
                case Op::SetConstant:
                L_SetConstant:
                    *s++ = i->c;
                    p = i + 1;
                    NEXT();
                case Op::SetNil:
                L_SetNil:
                    *s++ = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                case Op::SetBoxed:
                L_SetBoxed: {
                    Cell* slot = s++;
                    *slot = boxedConstant(i);
                    p = i + 1;
                    NEXT();
                }
                case Op::SetVoid:
                L_SetVoid:
                    for (uint32_t k = 0; k < i->a; ++k, ++s)
                        *s = makeRef(size_t(s - heap));
                    p = i + 1;
                    NEXT();
                case Op::Allocate:
                L_Allocate:
                    m_e = allocateFrame(i->a);
                    p = i + 1;
                    NEXT();
                case Op::Deallocate:
                L_Deallocate:
                    m_cp = reinterpret_cast<const Instr*>(m_local[m_e + 1]);
                    m_e = m_local[m_e];
                    p = i + 1;
                    NEXT();
                case Op::Call:
                L_Call:
                    m_cp = i + 1;
                    enter(reinterpret_cast<Predicate*>(i->c), i->b);
                    p = m_p;
                    if (!p)
                        goto fail;
                    NEXT();
                case Op::Execute:
                L_Execute:
                    enter(reinterpret_cast<Predicate*>(i->c), i->b);
                    p = m_p;
                    if (!p)
                        goto fail;
                    NEXT();
                case Op::Proceed:
                L_Proceed:
                    p = m_cp;
                    NEXT();
                case Op::CallNative:
                L_CallNative: {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    if (!(pred->nativeImpl(m_engine, x + i->a)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                case Op::ArithIs:
                L_ArithIs: {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    Cell left = m_store.deref(x[i->a + 1]);
                    Cell right = m_store.deref(x[i->a + 2]);
                    if (tagOf(left) == TagInt && tagOf(right) == TagInt) [[likely]] {
                        // Two 61-bit integers: the exact result fits 64 bits.
                        int64_t v = ArithOp(i->b) == ArithOp::Add ? smallIntValue(left) + smallIntValue(right)
                                                                   : smallIntValue(left) - smallIntValue(right);
                        if (!m_store.unify(x[i->a], m_store.integer(v)))
                            goto fail;
                    } else {
                        x[i->a + 1] = m_store.compound(ArithOp(i->b) == ArithOp::Add ? atoms::plus : atoms::minus, { left, right });
                        if (!pred->nativeImpl(m_engine, x + i->a))
                            goto fail;
                    }
                    p = i + 1;
                    NEXT();
                }
                case Op::ArithCompare:
                L_ArithCompare: {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    Cell left = m_store.deref(x[i->a]);
                    Cell right = m_store.deref(x[i->a + 1]);
                    bool holds;
                    if (tagOf(left) == TagInt && tagOf(right) == TagInt) [[likely]] {
                        int64_t l = smallIntValue(left), r = smallIntValue(right);
                        switch (ArithOp(i->b)) {
                        case ArithOp::Less:
                            holds = l < r;
                            break;
                        case ArithOp::Greater:
                            holds = l > r;
                            break;
                        case ArithOp::LessEqual:
                            holds = l <= r;
                            break;
                        case ArithOp::GreaterEqual:
                            holds = l >= r;
                            break;
                        case ArithOp::Equal:
                            holds = l == r;
                            break;
                        default:
                            holds = l != r;
                            break;
                        }
                    } else {
                        holds = pred->nativeImpl(m_engine, x + i->a);
                    }
                    if (!holds)
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                case Op::GetLevel:
                L_GetLevel:
                    if (i->b)
                        Y(i->a) = makeSmallInt(int64_t(m_b0));
                    else
                        x[i->a] = makeSmallInt(int64_t(m_b0));
                    p = i + 1;
                    NEXT();
                case Op::CutY:
                L_CutY:
                    cutTo(size_t(smallIntValue(Y(i->a))));
                    p = i + 1;
                    NEXT();
                case Op::CutX:
                L_CutX:
                    cutTo(size_t(smallIntValue(x[i->a])));
                    p = i + 1;
                    NEXT();
                case Op::NeckCut:
                L_NeckCut:
                    cutTo(m_b0);
                    p = i + 1;
                    NEXT();
                case Op::Fail:
                L_Fail:
                    goto fail;
                    NEXT();
                case Op::StopSuccess:
                L_StopSuccess:
                    return RunResult::Success;
                case Op::CatchExit:
                L_CatchExit: {
                    size_t at = size_t(smallIntValue(Y(0)));
                    if (m_b == at)
                        popChoicepoint();
                    else
                        m_store.assignTrailed(choicepoint(at)->state, makeSmallInt(0));
                    p = i + 1;
                    NEXT();
                }
                case Op::FindallCollect:
                L_FindallCollect: {
                    auto& bag = m_bags[size_t(smallIntValue(Y(1)))];
                    bag.emplace_back();
                    saveTerm(m_store, Y(0), bag.back());
                    m_bagBytes += bag.back().cells.size() * sizeof(Cell) + sizeof(SavedTerm);
                    if (m_bagBytes > MaxBagBytes)
                        throw ResourceExhausted {};
                    goto fail;
                    NEXT();
                }
                }
                }
#undef NEXT
            fail:
                if (!backtrack())
                    return RunResult::Failure;
                p = m_p;
            }
        } catch (PrologError& error) {
            pending = true;
            pendingWrap = error.wrapContext;
            pendingCatchable = true;
            pendingTerm = error.term;
        } catch (ResourceExhausted&) {
            pending = true;
            pendingWrap = true;
            pendingCatchable = true;
            pendingTerm = resourceFormal(atoms::memory);
        } catch (std::bad_alloc&) {
            pending = true;
            pendingWrap = true;
            pendingCatchable = true;
            pendingTerm = resourceFormal(atoms::memory);
        } catch (RunResult result) {
            return result;
        } catch (HaltRequest& halt) {
            if (m_runs.size() > 1)
                throw;
            m_haltStatus = halt.status;
            return RunResult::Halt;
        } catch (std::exception& fault) {
            std::string text = "panic: ";
            text += fault.what();
            pending = true;
            pendingWrap = false;
            pendingCatchable = false;
            pendingTerm = m_store.atom(text);
        }
    }
}

#undef Y

// --- runs ---

RunResult Machine::start(const Clause& clause, const std::vector<Cell>& arguments)
{
    Run run;
    run.savedP = m_p;
    run.savedCP = m_cp;
    run.savedE = m_e;
    run.savedB0 = m_b0;
    run.savedContext = m_context;
    run.heapMark = m_store.heapTop;
    run.trailMark = m_store.trailTop;
    if (!m_runs.empty()) {
        // An outer run is in the middle of a native call: keep its registers.
        run.savedRegisters.assign(m_x, m_x + 256);
    }
    Choicepoint& barrier = pushChoicepoint(ChoiceKind::Barrier, 0);
    barrier.bagMark = m_bags.size();
    run.barrier = m_b;
    m_runs.push_back(std::move(run));
    if (arguments.size() > MaxRegisters / 2)
        throw ResourceExhausted {};
    for (size_t i = 0; i < arguments.size(); ++i)
        m_x[i] = arguments[i];
    m_context = nullptr;
    m_cp = m_stopCode;
    m_b0 = m_b;
    m_p = clause.code.data();
    m_budget = s_budget;
    try {
        return execute();
    } catch (HaltRequest&) {
        close();
        throw;
    }
}

RunResult Machine::next()
{
    m_p = nullptr;
    try {
        return execute();
    } catch (HaltRequest&) {
        close();
        throw;
    }
}

void Machine::close()
{
    if (m_runs.empty())
        return;
    Run run = std::move(m_runs.back());
    m_runs.pop_back();
    Choicepoint* barrier = choicepoint(run.barrier);
    dropBags(barrier->bagMark);
    m_store.undoTrail(barrier->trailTop);
    m_store.heapTop = barrier->heapTop;
    m_choiceTop = run.barrier;
    m_b = barrier->previous;
    m_store.heapBoundary = choicepoint(m_b)->heapTop;
    m_p = run.savedP;
    m_cp = run.savedCP;
    m_e = run.savedE;
    m_b0 = run.savedB0;
    m_context = run.savedContext;
    if (!run.savedRegisters.empty())
        std::memcpy(m_x, run.savedRegisters.data(), run.savedRegisters.size() * sizeof(Cell));
    if (m_runs.empty()) {
        m_temporary.clear();
        m_engine.database().reclaim();
    }
}

RunResult Machine::solveOnce(const Clause& clause, const std::vector<Cell>& arguments, bool keepBindings)
{
    RunResult result = start(clause, arguments);
    if (keepBindings && result == RunResult::Success) {
        // Drop the run's choicepoints but keep its heap and the bindings it trailed.
        Run run = std::move(m_runs.back());
        m_runs.pop_back();
        Choicepoint* barrier = choicepoint(run.barrier);
        dropBags(barrier->bagMark);
        m_choiceTop = run.barrier;
        m_b = barrier->previous;
        m_store.heapBoundary = choicepoint(m_b)->heapTop;
        m_p = run.savedP;
        m_cp = run.savedCP;
        m_e = run.savedE;
        m_b0 = run.savedB0;
        m_context = run.savedContext;
        if (!run.savedRegisters.empty())
            std::memcpy(m_x, run.savedRegisters.data(), run.savedRegisters.size() * sizeof(Cell));
        return result;
    }
    if (result == RunResult::Error) {
        // The caller reads the error before the run is closed; keep the ball above the heap top
        // by copying it out and back.
        SavedTerm saved;
        saveTerm(m_store, m_uncaught, saved);
        close();
        m_uncaught = restoreTerm(m_store, saved);
        return result;
    }
    close();
    return result;
}

} // namespace engine
