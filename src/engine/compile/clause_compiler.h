// The compiler of one clause, for the files that hold its steps: lowering.cpp lowers the body
// into items, variables.cpp classifies the variables and gives them their places, emission.cpp
// emits the code; compiler.cpp runs them (see its first comment for the steps).
#pragma once

#include "compile/database.h"
#include "engine.h"
#include "solver/instructions.h"
#include "term/store.h"
#include "term/walk_support.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace engine::compiling {

// A conjunction, disjunction or if-then-else: the constructs whose parts are goals.
inline bool isControlPair(const TermStore& s, Cell g)
{
    if (tagOf(g) != TagStr || s.arityOf(g) != 2)
        return false;
    uint32_t name = s.nameOf(g);
    return name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar;
}

enum class GoalKind : uint8_t {
    Call,
    Native
};

// One step of a lowered body.
enum class ItemKind : uint8_t {
    Head, // the head and the clause's own cut barrier
    Goal, // a call (Execute when `tail`) or an inline native
    Cut,  // cut to the barrier held in variable `term`
    Fail,
    ChoiceLevel, // variable `term` = the newest choicepoint (none yet: nothing cuts to it)
    Context,     // the error context becomes `pred`, as entering it would
    TryElse,     // push a choicepoint resuming at `label`
    RetryElse,   // the choicepoint now resumes at `label`
    TrustElse,   // pop the choicepoint
    Label,
    Jump,
    Exit, // return from the clause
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
    bool level = false;   // holds a cut barrier (a small integer), never a term
    bool trailed = false; // set first inside a construct: the setting is trailed
    bool seen = false;    // its first occurrence has been emitted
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
        // Room for a usual clause at once, in place of growing through every size below it.
        m_items.reserve(16);
        m_code.reserve(32);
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

    Predicate* lookup(uint32_t name, uint32_t arity);

    Item goalItem(uint32_t name, Cell term, uint32_t arity, bool tail);

    // A pending piece of lowering work; the stack runs them in program order.
    struct Task {
        enum Kind : uint8_t {
            Body,
            Emit,
            OpenConstruct,
            CloseConstruct,
            OpenBranch,
            CloseBranch
        } kind;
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

    Cell ownVar();

    // The variable holding barrier `barrier`, made when a `!` first cuts to it.
    Cell barrierVar(uint32_t barrier);

    bool isBinary(Cell g, uint32_t name) const
    {
        return tagOf(g) == TagStr && m_store.arityOf(g) == 2 && m_store.nameOf(g) == name;
    }
    bool isDisjunction(Cell g) const { return isBinary(g, atoms::semicolon) || isBinary(g, atoms::bar); }

    void lower(Cell whole);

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
        WalkStack<Cell> stack;
        stack.push(t);
        while (!stack.empty()) {
            ++m_walked;
            checkStop();
            Cell c = m_store.deref(stack.back());
            stack.pop();
            switch (tagOf(c)) {
            case TagRef:
                fn(c);
                break;
            case TagStr:
            case TagList: {
                Cell* args = m_store.args(c);
                for (uint64_t i = m_store.arityOf(c); i-- > 0;)
                    stack.push(args[i]);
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

    void analyse();

    // A slot first set inside a construct (after its choicepoint) may be read by the collector
    // at a call after the construct, when the path through it did not set the slot or set it on
    // a branch since backtracked over. Such slots start as [] when the environment is made, and
    // a setting that holds a term is trailed, so backtracking restores the [].
    void markInsideConstructs();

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
    void findPreInitialised();

    // --- code generation ---

    std::vector<Instr> m_code;
    struct PendingGet {
        Cell term;
        uint32_t reg;
    };
    std::vector<PendingGet> m_pendingGets; // emitGet's queue of structures still to match
    uint32_t m_nextRegister = 0;
    std::vector<uint32_t> m_freeScratch;

    uint32_t scratch();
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
    void boxedOperands(Cell box, uint32_t& kind, uint64_t& payload);

    uint32_t homeOf(Cell var);

    // One argument of a structure being matched (unify_*) or built (set_*): a variable, a
    // constant or a boxed constant. False for a compound argument, which the caller places.
    bool emitArgument(Cell a, const ArgumentOps& ops);

    // A constant `t` against register `reg` (get) or into it (put): [] and the other atoms and
    // small integers by their instructions, a boxed one with its payload. False for any other term.
    bool emitRegisterConstant(Cell t, uint32_t reg, Op nil, Op constant, Op boxed);

    // Head argument `t` against register `reg`.
    void emitGet(Cell t, uint32_t reg, bool topLevel);

    // Builds compound `t` on the heap into register `target`, innermost compounds first: a
    // post-order walk whose finished subterms wait in scratch registers on `results` until their
    // parent consumes them (and releases the registers).
    void emitBuild(Cell t, uint32_t target);

    // Body argument `t` into register `reg`.
    void emitPut(Cell t, uint32_t reg);

    // Head variables kept in their argument register: register -> variable.
    std::unordered_map<uint32_t, Cell> m_argHomes;

    // A temporary variable first met inside a head structure that is an argument of the first
    // call is given that argument's register, when nothing else needs the register any more: in
    // app([H|T], L, [H|R]) :- app(T, L, R), T and R go straight to X0 and X2 and the call moves
    // nothing. Variable -> the argument it is in the call.
    std::unordered_map<uint64_t, uint32_t> m_callPlaces;
    bool m_inHead = false;
    std::vector<bool> m_headPending; // head arguments not matched yet: their registers are needed

    void findCallPlaces();

    uint32_t headHomeOf(Cell var);

    void emitCallArguments(const Item& g);

    // `X is A + B`, `X is A - B` and the arithmetic comparisons get instructions of their own
    // that settle small integers inline. False when the goal is not of that shape.
    bool emitArithmetic(const Item& g);
    bool emitUnify(const Item& g);
    // The operand of a term for the inline arithmetic and unification: the register or slot a
    // variable already lives in, else a new register the term is put in.
    uint32_t operandOf(Cell t);
    // As operandOf for an arithmetic operand: a sum, difference or product is evaluated inline
    // into a register first (see ArithTerm), up to s_inlineDepth levels deep.
    uint32_t evaluatedOperandOf(Cell t, uint32_t depth);
    static constexpr uint32_t s_inlineDepth = 4;
    // As evaluatedOperandOf, or a small integer as its own cell (the right operand).
    uint64_t rightOperandOf(Cell t, uint32_t depth);
    // Whether `var` is a variable first met here that does not occur in `other`.
    bool firstMetHere(Cell var, Cell other);
    // A register above every one in use.
    uint32_t nextRegister();

    // --- 4. emitting code ---

    std::vector<uint32_t> m_labelAt;                  // label -> instruction index
    std::vector<std::pair<size_t, uint32_t>> m_jumps; // instruction index -> label
    uint32_t m_argZone = 0;

    void emitJump(Op op, uint32_t live, uint32_t label, uint64_t c = 0);

    // Before the first setting of a permanent variable.
    void emitFirstY(const VarInfo& v);

    // A call or a label ends every temporary: registers can be handed out afresh.
    void endSegment();

    // The first occurrence of a variable that holds a cut barrier.
    void emitLevel(Cell var, Op inY, Op inX);

    void emitAll();

    void emitHead();

    void emitNative(const Item& g);
};

} // namespace engine::compiling
