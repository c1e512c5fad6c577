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

#include "engine.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/walk.h"
#include "term/walk_support.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace engine {

bool isControlConstruct(const TermStore& s, Cell goal)
{
    if (!TermStore::isCallable(goal))
        return false;
    uint32_t name = TermStore::isAtom(goal) ? atomOf(goal) : s.nameOf(goal);
    uint64_t arity = TermStore::isAtom(goal) ? 0 : s.arityOf(goal);
    if (arity == 1 && name == atoms::naf) {
        // \+ of something that is not callable is an ordinary call that raises the error.
        Cell g = s.deref(s.arg(goal, 0));
        return TermStore::isVar(g) || TermStore::isCallable(g);
    }
    if (arity == 0)
        return name == atoms::cut || name == atoms::true_ || name == atoms::fail || name == atoms::false_;
    return arity == 2 && (name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar);
}

namespace {

// A conjunction, disjunction or if-then-else: the constructs whose parts are goals.
bool isControlPair(const TermStore& s, Cell g)
{
    if (tagOf(g) != TagStr || s.arityOf(g) != 2)
        return false;
    uint32_t name = s.nameOf(g);
    return name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar;
}

enum class GoalKind : uint8_t { Call, Native };

// One step of a lowered body.
enum class ItemKind : uint8_t {
    Head,        // the head and the clause's own cut barrier
    Goal,        // a call (Execute when `tail`) or an inline native
    Cut,         // cut to the barrier held in variable `term`
    Fail,
    ChoiceLevel, // variable `term` = the newest choicepoint (none yet: nothing cuts to it)
    Context,     // the error context becomes `pred`, as entering it would
    TryElse,     // push a choicepoint resuming at `label`
    RetryElse,   // the choicepoint now resumes at `label`
    TrustElse,   // pop the choicepoint
    Label,
    Jump,
    Exit,        // return from the clause
};

struct Item {
    ItemKind kind;
    GoalKind goal = GoalKind::Call;
    bool tail = false;
    uint32_t label = 0;     // TryElse/RetryElse/Jump: the target; Label: its id
    uint32_t construct = 0; // TryElse/RetryElse/TrustElse: the construct they belong to
    Cell term = 0;
    Predicate* pred = nullptr;
    uint32_t arity = 0;
};

// An inline disjunction, if-then-else or negation: its items [start, end) and its branches, the
// stretches of it that a path runs through from a start (its first item, or a label) to its end.
struct Construct {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<std::pair<uint32_t, uint32_t>> branches;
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
    uint32_t firstItem = UINT32_MAX;
    uint32_t lastItem = 0;
    uint32_t segment = UINT32_MAX; // the first straight stretch of code it occurs in
    uint32_t occurrences = 0;
    bool permanent = false;
    bool level = false;      // holds a cut barrier (a small integer), never a term
    bool trailed = false;    // set first inside a construct: the setting is trailed
    bool seen = false; // its first occurrence has been emitted
    uint32_t y = 0;
    uint32_t home = UINT32_MAX;
};

// How often the compiler looks at the stop flag and at its memory: every this many items, term
// nodes walked or instructions emitted.
constexpr uint32_t s_stopCheckInterval = 1 << 12;

// A clause's terms may share subterms: f(A, A), with A itself such a term, is small on the heap
// and exponentially large as a tree, and so is its code, which matches or builds the tree. The
// compiler's items and code, and the code still to come for the term nodes its analysis has
// walked (each becomes at least about one instruction), are charged to the interpreter's memory
// budget as they grow: a clause whose code the budget cannot hold ends in resource_error(memory)
// early, instead of filling the machine, and every loop over the tree looks at the stop flag.
class ClauseCompiler {
public:
    ClauseCompiler(Engine& engine, bool system)
        : m_engine(engine)
        , m_store(engine.store)
        , m_system(system)
    {
    }
    ~ClauseCompiler() { m_store.budget.release(m_charged); }
    ClauseCompiler(const ClauseCompiler&) = delete;
    ClauseCompiler& operator=(const ClauseCompiler&) = delete;

    // The code of a clause with head arguments `headArgs` and body `body`.
    std::vector<Instr> compile(const std::vector<Cell>& headArgs, Cell body)
    {
        m_headArgs = &headArgs;
        lower(body);
        analyse();
        emitAll();
        return std::move(m_code);
    }

private:
    Engine& m_engine;
    TermStore& m_store;
    bool m_system;
    const std::vector<Cell>* m_headArgs = nullptr;
    uint32_t m_stopCountdown = s_stopCheckInterval;

    size_t m_charged = 0;    // bytes taken from the budget
    uint64_t m_walked = 0;   // term nodes walked for variables
    uint64_t m_expected = 0; // of those, the nodes the code will match or build

    void checkStop()
    {
        if (--m_stopCountdown == 0) {
            m_stopCountdown = s_stopCheckInterval;
            m_engine.checkStop();
            chargeGrowth();
        }
    }

    void chargeGrowth()
    {
        uint64_t nodes = std::max<uint64_t>(m_expected ? m_expected : m_walked, m_code.capacity());
        size_t bytes = m_items.capacity() * sizeof(Item) + m_constructs.capacity() * sizeof(Construct) + nodes * sizeof(Instr);
        if (bytes <= m_charged)
            return;
        if (!m_store.budget.charge(bytes - m_charged))
            throw ResourceExhausted {};
        m_charged = bytes;
    }

    // --- 1. lowering the body ---

    std::vector<Item> m_items;
    std::vector<Construct> m_constructs;
    uint32_t m_labels = 0;
    Cell m_ownVar = 0; // the clause's own cut barrier, made when a `!` first needs it

    Predicate* lookup(uint32_t name, uint32_t arity)
    {
        Database& db = m_engine.database();
        if (m_system && m_store.atoms.name(name).starts_with('$'))
            return db.findOrCreateHidden(name, arity);
        return db.findOrCreate(name, arity);
    }

    Item goalItem(uint32_t name, Cell term, uint32_t arity, bool tail)
    {
        Predicate* p = lookup(name, arity);
        Item item { ItemKind::Goal };
        item.term = term;
        item.pred = p;
        item.arity = arity;
        bool inlineNative = p->nativeImpl && !(p->nativeFlags & (BuiltinNondet | BuiltinNested))
            && p->control == ControlKind::None && p->native == p->nativeImpl;
        item.goal = inlineNative ? GoalKind::Native : GoalKind::Call;
        item.tail = tail && item.goal == GoalKind::Call;
        return item;
    }

    // A pending piece of lowering work; the stack runs them in program order.
    struct Task {
        enum Kind : uint8_t { Body, Emit, OpenConstruct, CloseConstruct, OpenBranch, CloseBranch } kind;
        Cell term = 0; // Body: the goal
        // Body: what a `!` in it cuts to: the clause's own barrier, a ChoiceLevel item, or the
        // ChoiceLevel item emitted just before this task (a barrier inside a construct).
        uint32_t barrier = s_ownBarrier;
        bool tail = false;
        Item item { ItemKind::Exit };
        uint32_t construct = 0;
    };

    static constexpr uint32_t s_ownBarrier = UINT32_MAX;
    static constexpr uint32_t s_lastLevel = UINT32_MAX - 1;

    static Task body(Cell term, uint32_t barrier, bool tail)
    {
        Task t { Task::Body };
        t.term = term;
        t.barrier = barrier;
        t.tail = tail;
        return t;
    }
    static Task emitTask(Item item)
    {
        Task t { Task::Emit };
        t.item = item;
        return t;
    }
    static Task mark(Task::Kind kind, uint32_t construct)
    {
        Task t { kind };
        t.construct = construct;
        return t;
    }
    static Item simple(ItemKind kind, Cell term = 0)
    {
        Item item { kind };
        item.term = term;
        return item;
    }
    static Item labelled(ItemKind kind, uint32_t label, uint32_t construct = 0)
    {
        Item item { kind };
        item.label = label;
        item.construct = construct;
        return item;
    }

    Cell ownVar()
    {
        if (!m_ownVar)
            m_ownVar = m_store.newVar();
        return m_ownVar;
    }

    // The variable holding barrier `barrier`, made when a `!` first cuts to it.
    Cell barrierVar(uint32_t barrier)
    {
        if (barrier == s_ownBarrier)
            return ownVar();
        Item& level = m_items[barrier];
        if (!level.term)
            level.term = m_store.newVar();
        return level.term;
    }

    bool isBinary(Cell g, uint32_t name) const
    {
        return tagOf(g) == TagStr && m_store.arityOf(g) == 2 && m_store.nameOf(g) == name;
    }
    bool isDisjunction(Cell g) const { return isBinary(g, atoms::semicolon) || isBinary(g, atoms::bar); }

    void lower(Cell whole)
    {
        m_items.push_back(simple(ItemKind::Head));
        // A `!` at the top level cuts to the clause's own barrier, made on first use.
        std::vector<Task> tasks { body(whole, s_ownBarrier, true) };
        uint32_t lastLevel = 0;
        std::vector<Task> pieces; // the pieces of one construct, in program order
        auto pushPieces = [&] {
            for (size_t k = pieces.size(); k-- > 0;)
                tasks.push_back(std::move(pieces[k]));
            pieces.clear();
        };
        while (!tasks.empty()) {
            checkStop();
            Task task = std::move(tasks.back());
            tasks.pop_back();
            switch (task.kind) {
            case Task::Emit:
                if (task.item.kind == ItemKind::ChoiceLevel)
                    lastLevel = uint32_t(m_items.size());
                m_items.push_back(task.item);
                continue;
            case Task::OpenConstruct:
                m_constructs[task.construct].start = uint32_t(m_items.size());
                continue;
            case Task::CloseConstruct:
                m_constructs[task.construct].end = uint32_t(m_items.size());
                continue;
            case Task::OpenBranch:
                m_constructs[task.construct].branches.push_back({ uint32_t(m_items.size()), 0 });
                continue;
            case Task::CloseBranch:
                m_constructs[task.construct].branches.back().second = uint32_t(m_items.size());
                continue;
            case Task::Body:
                break;
            }
            Cell g = m_store.deref(task.term);
            uint32_t bang = task.barrier == s_lastLevel ? lastLevel : task.barrier;
            bool tail = task.tail;
            auto exitIfTail = [&] {
                if (tail)
                    m_items.push_back(simple(ItemKind::Exit));
            };
            switch (tagOf(g)) {
            case TagRef:
                m_items.push_back(goalItem(atoms::call, m_store.compound(atoms::call, { g }), 1, tail));
                if (m_items.back().goal == GoalKind::Native)
                    exitIfTail();
                continue;
            case TagAtom:
                switch (atomOf(g)) {
                case atoms::true_:
                    exitIfTail();
                    continue;
                case atoms::fail:
                case atoms::false_:
                    m_items.push_back(simple(ItemKind::Fail));
                    continue;
                case atoms::cut:
                    m_items.push_back(simple(ItemKind::Cut, barrierVar(bang)));
                    exitIfTail();
                    continue;
                default:
                    m_items.push_back(goalItem(atomOf(g), g, 0, tail));
                    if (m_items.back().goal == GoalKind::Native)
                        exitIfTail();
                    continue;
                }
            case TagStr:
            case TagList:
                break;
            default:
                throwType(m_store, atoms::callable, g);
            }
            uint32_t name = m_store.nameOf(g);
            uint64_t arity = m_store.arityOf(g);
            Cell* args = m_store.args(g);
            if (arity == 2 && name == atoms::comma) {
                tasks.push_back(body(args[1], bang, tail));
                tasks.push_back(body(args[0], bang, false));
                continue;
            }
            if (!isControlConstruct(m_store, g)) {
                if (arity > MaxRegisters / 2)
                    throw ResourceExhausted {};
                m_items.push_back(goalItem(name, g, uint32_t(arity), tail));
                if (m_items.back().goal == GoalKind::Native)
                    exitIfTail();
                continue;
            }
            if (arity == 2 && name == atoms::arrow) {
                // (C -> T): C once, then T. A cut in C is local to C: it cuts to the same level.
                Cell level = m_store.newVar();
                pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel, level)));
                pieces.push_back(body(args[0], s_lastLevel, false));
                pieces.push_back(emitTask(simple(ItemKind::Cut, level)));
                pieces.push_back(body(args[1], bang, tail));
                pushPieces();
                continue;
            }
            auto c = uint32_t(m_constructs.size());
            m_constructs.emplace_back();
            uint32_t end = tail ? 0 : m_labels++;
            if (arity == 1) {
                // Like the predicate \+/1, an inline \+ becomes the error context.
                Item context { ItemKind::Context };
                context.pred = lookup(atoms::naf, 1);
                pieces.push_back(emitTask(context));
            }
            pieces.push_back(mark(Task::OpenConstruct, c));
            if (arity == 1) {
                // \+ G: if G succeeds, cut its alternatives and the construct's and fail; else go
                // on. A cut in G cuts to the level after the construct's choicepoint.
                Cell level = m_store.newVar();
                uint32_t otherwise = m_labels++;
                pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel, level)));
                pieces.push_back(emitTask(labelled(ItemKind::TryElse, otherwise, c)));
                pieces.push_back(mark(Task::OpenBranch, c));
                pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel)));
                pieces.push_back(body(args[0], s_lastLevel, false));
                pieces.push_back(emitTask(simple(ItemKind::Cut, level)));
                pieces.push_back(emitTask(simple(ItemKind::Fail)));
                pieces.push_back(mark(Task::CloseBranch, c));
                pieces.push_back(emitTask(labelled(ItemKind::Label, otherwise)));
                pieces.push_back(mark(Task::OpenBranch, c));
                pieces.push_back(emitTask(labelled(ItemKind::TrustElse, 0, c)));
                pieces.push_back(mark(Task::CloseBranch, c));
                pieces.push_back(mark(Task::CloseConstruct, c));
                if (tail)
                    pieces.push_back(emitTask(simple(ItemKind::Exit)));
                pushPieces();
                continue;
            }
            // A disjunction: its alternatives, a chain A ; B ; C becoming one choicepoint. An
            // alternative (C -> T) is an if-then-else: a barrier saved before the choicepoint,
            // cut back to once C holds.
            std::vector<Cell> alternatives;
            Cell rest = g;
            for (;;) {
                if (isDisjunction(rest) && !isBinary(m_store.deref(m_store.arg(rest, 0)), atoms::arrow)) {
                    alternatives.push_back(m_store.arg(rest, 0));
                    rest = m_store.deref(m_store.arg(rest, 1));
                    continue;
                }
                break;
            }
            Cell level = 0;
            Cell condition = 0, then = 0;
            if (alternatives.empty()) {
                // The chain starts with an if-then-else: (C -> T ; E).
                Cell ite = m_store.deref(m_store.arg(rest, 0));
                level = m_store.newVar();
                condition = m_store.arg(ite, 0);
                then = m_store.arg(ite, 1);
                alternatives.push_back(0);
                alternatives.push_back(m_store.arg(rest, 1));
            } else {
                alternatives.push_back(rest);
            }
            if (level)
                pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel, level)));
            uint32_t next = m_labels++;
            pieces.push_back(emitTask(labelled(ItemKind::TryElse, next, c)));
            for (size_t k = 0; k < alternatives.size(); ++k) {
                if (k > 0) {
                    pieces.push_back(emitTask(labelled(ItemKind::Label, next)));
                    bool last = k + 1 == alternatives.size();
                    if (!last)
                        next = m_labels++;
                    pieces.push_back(mark(Task::OpenBranch, c));
                    pieces.push_back(emitTask(last ? labelled(ItemKind::TrustElse, 0, c) : labelled(ItemKind::RetryElse, next, c)));
                } else {
                    pieces.push_back(mark(Task::OpenBranch, c));
                }
                if (k == 0 && level) {
                    // A cut in the condition is local to it: it cuts to the level after the
                    // construct's choicepoint.
                    pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel)));
                    pieces.push_back(body(condition, s_lastLevel, false));
                    pieces.push_back(emitTask(simple(ItemKind::Cut, level)));
                    pieces.push_back(body(then, bang, tail));
                } else {
                    pieces.push_back(body(alternatives[k], bang, tail));
                }
                if (!tail && k + 1 < alternatives.size())
                    pieces.push_back(emitTask(labelled(ItemKind::Jump, end)));
                pieces.push_back(mark(Task::CloseBranch, c));
            }
            pieces.push_back(mark(Task::CloseConstruct, c));
            if (!tail)
                pieces.push_back(emitTask(labelled(ItemKind::Label, end)));
            pushPieces();
        }
    }

    // --- 2. and 3. classifying variables ---

    std::unordered_map<uint64_t, VarInfo> m_vars;
    uint32_t m_permanents = 0;
    uint32_t m_clearFrom = 0; // slots from here on start as [] (see markInsideConstructs)
    bool m_needEnv = false;
    // Variables made before the construct starting at an item: item -> variables.
    std::unordered_map<uint32_t, std::vector<Cell>> m_preInit;
    // Slots of permanent variables in order of first occurrence: firstItem of slot y.
    std::vector<uint32_t> m_slotFirst;

    VarInfo& info(Cell var) { return m_vars[cellValue(var)]; }

    // Calls `fn` on each distinct occurrence of a variable in `t` (once per occurrence).
    template<typename Fn>
    void forEachVar(Cell t, Fn fn)
    {
        std::vector<Cell> stack { t };
        while (!stack.empty()) {
            ++m_walked;
            checkStop();
            Cell c = m_store.deref(stack.back());
            stack.pop_back();
            switch (tagOf(c)) {
            case TagRef:
                fn(c);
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

    // The terms whose variables an item mentions.
    template<typename Fn>
    void forEachItemVar(uint32_t index, Fn fn)
    {
        const Item& item = m_items[index];
        switch (item.kind) {
        case ItemKind::Head:
            for (Cell a : *m_headArgs)
                forEachVar(a, fn);
            if (m_ownVar)
                fn(m_store.deref(m_ownVar));
            break;
        case ItemKind::Goal:
            if (item.arity)
                forEachVar(item.term, fn);
            break;
        case ItemKind::Cut:
        case ItemKind::ChoiceLevel:
            if (item.term)
                fn(m_store.deref(item.term));
            break;
        default:
            break;
        }
    }

    bool endsSegment(const Item& item) const { return item.kind == ItemKind::Goal && item.goal == GoalKind::Call && !item.tail; }

    void analyse()
    {
        // Where each variable occurs first and last.
        for (uint32_t i = 0; i < m_items.size(); ++i) {
            checkStop();
            forEachItemVar(i, [&](Cell v) {
                VarInfo& info = this->info(v);
                if (info.firstItem == UINT32_MAX)
                    info.firstItem = i;
                info.lastItem = i;
                ++info.occurrences;
            });
        }
        m_expected = std::max<uint64_t>(m_walked, 1);
        findPreInitialised();
        for (const Item& item : m_items)
            if (item.kind == ItemKind::ChoiceLevel && item.term)
                info(m_store.deref(item.term)).level = true;
        if (m_ownVar)
            info(m_store.deref(m_ownVar)).level = true;
        // Segments: straight stretches of code, broken by a call (which clobbers the registers)
        // and by a label (reached by backtracking, or by jumps from several branches). A variable
        // seen in two of them is permanent.
        uint32_t segment = 0;
        bool nonTailCall = false;
        for (uint32_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            if (item.kind == ItemKind::Label)
                ++segment;
            auto note = [&](Cell v) {
                VarInfo& info = this->info(v);
                if (info.segment == UINT32_MAX)
                    info.segment = segment;
                else if (info.segment != segment)
                    info.permanent = true;
            };
            if (auto it = m_preInit.find(i); it != m_preInit.end())
                for (Cell v : it->second)
                    note(v);
            forEachItemVar(i, note);
            if (endsSegment(item)) {
                nonTailCall = true;
                ++segment;
            }
        }
        // Slots in order of first occurrence (a variable made before a construct counts from there).
        std::vector<std::pair<uint32_t, uint64_t>> order;
        for (auto& [index, v] : m_vars)
            if (v.permanent)
                order.push_back({ v.firstItem, index });
        std::sort(order.begin(), order.end());
        m_permanents = uint32_t(order.size());
        m_slotFirst.clear();
        for (uint32_t y = 0; y < order.size(); ++y) {
            m_vars[order[y].second].y = y;
            m_slotFirst.push_back(order[y].first);
        }
        m_needEnv = nonTailCall || m_permanents > 0;
        markInsideConstructs();
    }

    // A slot first set inside a construct (after its choicepoint) may be read by the collector
    // at a call after the construct, when the path through it did not set the slot or set it on
    // a branch since backtracked over. Such slots start as [] when the environment is made, and
    // a setting that holds a term is trailed, so backtracking restores the [].
    void markInsideConstructs()
    {
        std::vector<int32_t> depth(m_items.size() + 1, 0);
        for (const Construct& c : m_constructs) {
            depth[c.start + 1] += 1;
            depth[c.end] -= 1;
        }
        for (size_t i = 1; i < depth.size(); ++i)
            depth[i] += depth[i - 1];
        m_clearFrom = m_permanents;
        for (auto& [index, v] : m_vars) {
            if (!v.permanent || depth[v.firstItem] == 0)
                continue;
            m_clearFrom = std::min(m_clearFrom, v.y);
            v.trailed = !v.level;
        }
    }

    // Slots whose variable is made at or before item `index`: on every path to it, the others
    // set or still [] (see markInsideConstructs).
    uint32_t liveAt(uint32_t index) const
    {
        return uint32_t(std::upper_bound(m_slotFirst.begin(), m_slotFirst.end(), index) - m_slotFirst.begin());
    }

    // A variable first met inside a branch and met again outside it must exist on every path:
    // it is made before the outermost construct whose branch holds its first occurrence but not
    // its last. Branches nest, so the open ones at an item form a stack whose ends never grow
    // with depth; the construct is found by binary search.
    void findPreInitialised()
    {
        struct Open {
            uint32_t end;
            uint32_t constructStart;
        };
        // Branch starts by item, each with its end and its construct's start.
        std::unordered_map<uint32_t, std::vector<Open>> startsAt;
        for (const Construct& c : m_constructs)
            for (auto [from, to] : c.branches)
                startsAt[from].push_back({ to, c.start });
        // Variables by their first item.
        std::unordered_map<uint32_t, std::vector<uint64_t>> firstAt;
        for (auto& [index, v] : m_vars)
            firstAt[v.firstItem].push_back(index);
        std::vector<Open> open;
        for (uint32_t i = 0; i < m_items.size(); ++i) {
            while (!open.empty() && open.back().end <= i)
                open.pop_back();
            if (auto it = startsAt.find(i); it != startsAt.end()) {
                // Several branches may start here (a construct first in another's branch): the
                // longest is the outermost.
                std::sort(it->second.begin(), it->second.end(), [](const Open& a, const Open& b) { return a.end > b.end; });
                for (const Open& o : it->second)
                    open.push_back(o);
            }
            auto first = firstAt.find(i);
            if (first == firstAt.end())
                continue;
            for (uint64_t index : first->second) {
                VarInfo& v = m_vars[index];
                uint32_t last = v.lastItem;
                // The shallowest open branch that ends at or before the last occurrence.
                auto it = std::partition_point(open.begin(), open.end(), [&](const Open& o) { return o.end > last; });
                if (it == open.end())
                    continue;
                v.firstItem = it->constructStart;
                m_preInit[it->constructStart].push_back(makeRef(index));
            }
        }
    }

    // --- code generation ---

    std::vector<Instr> m_code;
    uint32_t m_nextRegister = 0;
    std::vector<uint32_t> m_freeScratch;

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
        checkStop();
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
                {
                    emitFirstY(v);
                    emit(ops.variableY, v.y);
                }
                else if (v.occurrences > 1)
                    emit(ops.variableX, m_inHead ? headHomeOf(a) : homeOf(a));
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
            // [H|T] with both new in registers, the commonest head of list code, is one step.
            size_t at = m_code.size();
            if (tagOf(s) == TagList && at >= 3 && m_code[at - 3].op == Op::GetList && m_code[at - 2].op == Op::UnifyVariableX
                && m_code[at - 1].op == Op::UnifyVariableX) {
                Instr fused;
                fused.op = Op::GetListVars;
                fused.a = m_code[at - 3].b;
                fused.b = m_code[at - 2].a;
                fused.c = m_code[at - 1].a;
                m_code.resize(at - 3);
                m_code.push_back(fused);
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
                {
                    emitFirstY(v);
                    emit(Op::PutVariableY, v.y, reg);
                }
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

    // A temporary variable first met inside a head structure that is an argument of the first
    // call is given that argument's register, when nothing else needs the register any more: in
    // app([H|T], L, [H|R]) :- app(T, L, R), T and R go straight to X0 and X2 and the call moves
    // nothing. Variable -> the argument it is in the call.
    std::unordered_map<uint64_t, uint32_t> m_callPlaces;
    bool m_inHead = false;
    std::vector<bool> m_headPending; // head arguments not matched yet: their registers are needed

    void findCallPlaces()
    {
        m_callPlaces.clear();
        for (uint32_t index = 1; index < m_items.size(); ++index) {
            const Item& item = m_items[index];
            if (item.kind == ItemKind::Cut || item.kind == ItemKind::Context)
                continue;
            if (item.kind != ItemKind::Goal || m_preInit.count(index))
                return;
            if (item.goal == GoalKind::Native)
                continue;
            Cell* args = item.arity ? m_store.args(item.term) : nullptr;
            for (uint32_t j = 0; j < item.arity; ++j) {
                Cell a = m_store.deref(args[j]);
                if (tagOf(a) != TagRef)
                    continue;
                VarInfo& v = info(a);
                if (!v.permanent && !v.level)
                    m_callPlaces.try_emplace(cellValue(a), j);
            }
            return;
        }
    }

    uint32_t headHomeOf(Cell var)
    {
        auto place = m_callPlaces.find(cellValue(var));
        if (place != m_callPlaces.end()) {
            uint32_t j = place->second;
            bool free = (j >= m_headPending.size() || !m_headPending[j]) && !m_argHomes.count(j);
            if (free) {
                info(var).home = j;
                m_argHomes[j] = var;
                return j;
            }
        }
        return homeOf(var);
    }

    void emitCallArguments(const Item& g)
    {
        if (g.arity == 0)
            return;
        Cell* args = m_store.args(g.term);
        // The last argument each head variable still living in an argument register occurs in.
        std::unordered_map<uint64_t, uint32_t> lastArgument;
        if (!m_argHomes.empty()) {
            for (uint32_t j = 0; j < g.arity; ++j)
                forEachVar(args[j], [&](Cell v) {
                    auto home = m_argHomes.find(info(v).home);
                    if (home != m_argHomes.end() && home->second == v)
                        lastArgument[cellValue(v)] = j;
                });
        }
        for (uint32_t i = 0; i < g.arity; ++i) {
            // Writing argument i overwrites X[i]: a head variable living there that this call
            // still needs (in a later argument, or inside this one) moves out of the way first.
            auto home = m_argHomes.find(i);
            if (home != m_argHomes.end()) {
                Cell var = home->second;
                auto last = lastArgument.find(cellValue(var));
                bool needed = last != lastArgument.end()
                    && (last->second > i || (last->second == i && m_store.deref(args[i]) != var));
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
    bool emitArithmetic(const Item& g)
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
            // A temporary first met as the result (and not in the expression) just takes the
            // value: `I1 is I + 1` makes no heap variable to bind.
            Cell result = m_store.deref(args[0]);
            bool fresh = false;
            if (tagOf(result) == TagRef) {
                VarInfo& v = info(result);
                fresh = !v.seen && !v.permanent && !v.level;
                forEachVar(rhs, [&](Cell var) { fresh = fresh && var != result; });
            }
            if (fresh) {
                VarInfo& v = info(result);
                v.seen = true;
                v.home = base;
            } else {
                emitPut(args[0], base);
            }
            emitPut(m_store.arg(rhs, 0), base + 1);
            emitPut(m_store.arg(rhs, 1), base + 2);
            emit(fresh ? Op::ArithIsNew : Op::ArithIs, base, uint32_t(f == atoms::plus ? ArithOp::Add : ArithOp::Subtract),
                reinterpret_cast<uint64_t>(g.pred));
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

    // --- 4. emitting code ---

    std::vector<uint32_t> m_labelAt;                 // label -> instruction index
    std::vector<std::pair<size_t, uint32_t>> m_jumps; // instruction index -> label
    uint32_t m_argZone = 0;

    void emitJump(Op op, uint32_t live, uint32_t label, uint64_t c = 0)
    {
        m_jumps.push_back({ m_code.size(), label });
        emit(op, live, 0, c);
    }

    // Before the first setting of a permanent variable.
    void emitFirstY(const VarInfo& v)
    {
        if (v.trailed)
            emit(Op::TrailY, v.y);
    }

    // A call or a label ends every temporary: registers can be handed out afresh.
    void endSegment()
    {
        m_nextRegister = m_argZone;
        m_freeScratch.clear();
        m_argHomes.clear();
    }

    // The first occurrence of a variable that holds a cut barrier.
    void emitLevel(Cell var, Op inY, Op inX)
    {
        VarInfo& v = info(var);
        v.seen = true;
        if (v.permanent) {
            emit(inY, v.y);
        } else {
            v.home = scratch();
            emit(inX, v.home);
        }
    }

    void emitAll()
    {
        uint32_t headArity = uint32_t(m_headArgs->size());
        m_argZone = headArity;
        for (const Item& item : m_items)
            if (item.kind == ItemKind::Goal && item.goal == GoalKind::Call)
                m_argZone = std::max(m_argZone, item.arity);
        m_nextRegister = m_argZone;
        m_labelAt.assign(m_labels, UINT32_MAX);
        findCallPlaces();

        for (uint32_t index = 0; index < m_items.size(); ++index) {
            const Item& item = m_items[index];
            if (auto it = m_preInit.find(index); it != m_preInit.end()) {
                for (Cell var : it->second) {
                    VarInfo& v = info(var);
                    v.seen = true;
                    emitFirstY(v);
                    emit(Op::InitY, v.y);
                }
            }
            switch (item.kind) {
            case ItemKind::Head:
                emitHead();
                break;
            case ItemKind::Goal:
                if (item.goal == GoalKind::Native) {
                    emitNative(item);
                    break;
                }
                emitCallArguments(item);
                if (item.tail) {
                    if (m_needEnv)
                        emit(Op::Deallocate);
                    emit(Op::Execute, 0, item.arity, reinterpret_cast<uint64_t>(item.pred));
                } else {
                    emit(Op::Call, liveAt(index), item.arity, reinterpret_cast<uint64_t>(item.pred));
                    endSegment();
                }
                break;
            case ItemKind::Exit:
                if (m_needEnv)
                    emit(Op::Deallocate);
                emit(Op::Proceed);
                break;
            case ItemKind::Cut: {
                VarInfo& v = info(m_store.deref(item.term));
                if (v.permanent)
                    emit(Op::CutY, v.y);
                else
                    emit(Op::CutX, v.home);
                break;
            }
            case ItemKind::Fail:
                emit(Op::Fail);
                break;
            case ItemKind::ChoiceLevel:
                if (item.term)
                    emitLevel(m_store.deref(item.term), Op::ChoiceLevelY, Op::ChoiceLevelX);
                break;
            case ItemKind::Context:
                emit(Op::SetContext, 0, 0, reinterpret_cast<uint64_t>(item.pred));
                break;
            case ItemKind::TryElse:
                // The collector reads the environment's live slots from the choicepoint; `c` says
                // whether that environment is this clause's own.
                emitJump(Op::TryElse, liveAt(index), item.label, m_needEnv);
                break;
            case ItemKind::RetryElse:
                emitJump(Op::RetryElse, 0, item.label);
                break;
            case ItemKind::TrustElse:
                emit(Op::TrustElse);
                break;
            case ItemKind::Label:
                m_labelAt[item.label] = uint32_t(m_code.size());
                endSegment();
                break;
            case ItemKind::Jump:
                emitJump(Op::Jump, 0, item.label);
                break;
            }
        }
        for (auto [at, label] : m_jumps)
            m_code[at].b = uint32_t(int32_t(m_labelAt[label]) - int32_t(at));
    }

    void emitHead()
    {
        if (m_needEnv)
            emit(Op::Allocate, m_permanents, m_clearFrom);
        if (m_ownVar)
            emitLevel(m_store.deref(m_ownVar), Op::GetLevelY, Op::GetLevelX);
        const std::vector<Cell>& args = *m_headArgs;
        m_inHead = true;
        m_headPending.assign(args.size(), false);
        for (uint32_t i = 0; i < args.size(); ++i)
            m_headPending[i] = tagOf(m_store.deref(args[i])) != TagRef;
        // Head arguments that are variables first, so they take their argument register as home
        // before a structure elsewhere in the head could move them.
        for (uint32_t i = 0; i < args.size(); ++i)
            if (tagOf(m_store.deref(args[i])) == TagRef)
                emitGet(args[i], i, true);
        for (uint32_t i = 0; i < args.size(); ++i) {
            if (tagOf(m_store.deref(args[i])) != TagRef) {
                // Its first instruction reads the register; after that the register is free.
                m_headPending[i] = false;
                emitGet(args[i], i, true);
            }
        }
        m_inHead = false;
    }

    void emitNative(const Item& g)
    {
        if (emitArithmetic(g))
            return;
        // Arguments go above every live register, so temporaries survive the call.
        uint32_t base = m_nextRegister;
        if (uint64_t(base) + g.arity >= MaxRegisters)
            throw ResourceExhausted {};
        m_nextRegister += g.arity;
        Cell* args = g.arity ? m_store.args(g.term) : nullptr;
        for (uint32_t i = 0; i < g.arity; ++i)
            emitPut(args[i], base + i);
        // Registers above stay taken: a home handed out while the arguments were put may lie there.
        emit(Op::CallNative, base, g.arity, reinterpret_cast<uint64_t>(g.pred));
    }
};

} // namespace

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
