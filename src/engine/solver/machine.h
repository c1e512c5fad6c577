// The abstract machine that runs compiled clauses: registers, environments, choicepoints,
// clause selection, cut, catch/throw, and the meta-calls.
#pragma once

#include "compile/database.h"
#include "solver/goal_cache.h"
#include "term/copy.h"
#include "solver/instructions.h"
#include "term/region.h"
#include "term/store.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Engine;

// What the heap collector has done so far (see Machine::collectorStatistics).
struct CollectorStatistics {
    uint64_t collections = 0;
    uint64_t cellsReclaimed = 0;
    double seconds = 0;      // in all
    double longestPause = 0; // the longest single collection
};

// How a run of the machine ended.
enum class RunResult {
    Success, // reached the end of the goal: a solution
    Failure, // no (more) solutions
    Error,   // an exception that nothing caught; see Machine::uncaughtError()
    Halt,    // halt/0,1 was called; see Machine::haltStatus()
};

// Thrown through the C++ stack when halt/1 runs inside a nested goal (a directive of a consult).
struct HaltRequest {
    int status;
};

// Choicepoints live in their own region, each a fixed header followed by the saved argument
// registers. `B` is the byte offset of the newest one; a cut barrier is such an offset.
enum class ChoiceKind : uint8_t {
    Barrier,     // the base of a run: backtracking into it ends the run
    Clauses,     // the remaining clauses of a call
    Native,      // a nondeterministic native to be called again
    Catch,       // catch/3: transparent to backtracking, the target of a throw while active
    Findall,     // findall/3: backtracking into it delivers the collected list
    Alternative, // an inline disjunction, if-then-else or negation: resume at `alternative`
};

struct Choicepoint {
    ChoiceKind kind;
    bool chains;        // Clauses: the search walks the index chains
    uint32_t arity;     // saved argument registers that follow the header
    size_t previous;    // offset of the previous choicepoint
    size_t env;         // E
    const Instr* cont;  // CP
    size_t heapTop;     // H
    size_t trailTop;    // TR
    size_t envTop;      // top of the environment stack, protected from reuse
    Predicate* context; // the error context register
    // What each kind keeps; the kinds share the room. Clauses: the procedure, the next clause to
    // try and where the search goes on after it, with the keys and generation of the call.
    // Native: the built-in and its state. Catch: the active flag's heap index (state) and the bag
    // mark. Barrier: the bag mark. Findall: the bag index (state). Alternative: where to resume,
    // and in `state` the environment's live slots (<< 1) and whether the environment is the
    // clause's own (bit 0).
    union {
        Predicate* pred;
        BuiltinFn native;
        const Instr* alternative;
    };
    union {
        Clause* nextClause;
        uint64_t state;
    };
    union {
        Clause* cursorA;
        size_t bagMark;
    };
    Clause* cursorV;
    Cell key;
    Cell secondKey; // of argument secondArgument (0: the call selected by no later argument)
    uint64_t generation;
    uint32_t secondArgument;

    Cell* args() { return reinterpret_cast<Cell*>(this + 1); }
};

// A walk over a dynamic procedure's clauses that backtracking resumes: the clauses left to try by
// a call (kept in its choicepoint), or the place of a clause/2 or retract/1 call. While it lasts,
// the procedure's retracted clauses stay on its list (see Predicate::iterations). Iterations are
// kept in the order of the choicepoints that hold them, and end when those are removed.
struct ClauseIteration {
    size_t choicepoint; // offset of the choicepoint that holds it
    Predicate* pred;
    // clause/2 and retract/1: the next clause to try, where the walk goes on after it (see
    // Machine::nextVisible) and the generation they see.
    Clause* next;
    Clause* cursorA;
    Clause* cursorV;
    bool chains;
    uint64_t generation;
};

// The one limit a procedure entry, a return and a backtrack compare the heap top with: past it
// the machine looks at what is due. Whatever needs the machine's attention lowers it: the heap's
// next collection (set after each collection and at the start and end of each run), the atom
// table asking for its atoms to be collected (to zero), the stop asked for from another thread
// (to zero), a deadline to look at the clock for (zero while it is set), and the debugging switch
// that collects at every entry. So the common path is one comparison.
class CollectionSchedule {
public:
    explicit CollectionSchedule(const TermStore& store)
        : m_store(store)
    {
    }

    bool due(size_t heapTop) const { return heapTop >= m_limit.load(std::memory_order_acquire); }
    // The heap's next collection, past `trigger`.
    void collectHeapAt(size_t trigger)
    {
        m_heapTrigger = m_always ? 0 : trigger;
        settle();
    }
    // Where the heap's schedule stands, for a nested run to restore when it ends.
    size_t heapTrigger() const { return m_heapTrigger; }
    bool heapDue(size_t heapTop) const { return heapTop >= m_heapTrigger; }
    void requestAtoms()
    {
        m_atomsWanted = true;
        settle();
    }
    bool atomsWanted() const { return m_atomsWanted; }
    // The atoms were collected: the heap's own schedule holds again.
    void atomsCollected()
    {
        m_atomsWanted = false;
        settle();
    }
    void setAlways(bool always) { m_always = always; }
    bool always() const { return m_always; }
    // From any thread, once the store's stop flag is set: the next check stops the work.
    void interrupt()
    {
        m_interrupted.store(true, std::memory_order_seq_cst);
        m_limit.store(0, std::memory_order_seq_cst);
    }
    // While the machine does not run.
    void clearInterrupt()
    {
        m_interrupted.store(false, std::memory_order_seq_cst);
        settle();
    }
    // Sets the limit from what is due. The interruption is read after the store, so that one that
    // came meanwhile is never overwritten (interrupt() stores the limit after the flag).
    void settle()
    {
        bool polling = m_atomsWanted || m_store.deadline.isSet();
        m_limit.store(polling ? 0 : m_heapTrigger, std::memory_order_seq_cst);
        if (m_interrupted.load(std::memory_order_seq_cst))
            m_limit.store(0, std::memory_order_seq_cst);
    }

private:
    const TermStore& m_store;
    std::atomic<size_t> m_limit { 0 };
    std::atomic<bool> m_interrupted { false };
    size_t m_heapTrigger = 0;
    bool m_atomsWanted = false;
    bool m_always = false;
};

class Machine {
public:
    explicit Machine(Engine& engine);
    ~Machine();

    // Starts running `clause` (a compiled goal) with `arguments` in its head registers, on top of
    // whatever runs now; returns at its first solution, failure, error or halt.
    RunResult start(const Clause& clause, const std::vector<Cell>& arguments);
    // Backtracks into the most recent start() for its next solution.
    RunResult next();
    // Discards what is left of the most recent start(): its choicepoints, bindings and heap.
    void close();
    // Like start() then close(), keeping the bindings of the first solution when `keepBindings`.
    RunResult solveOnce(const Clause& clause, const std::vector<Cell>& arguments, bool keepBindings);

    // The ball of the exception that ended the last run with RunResult::Error, copied onto the
    // heap (valid until the run is closed).
    Cell uncaughtError() const { return m_uncaught; }
    int haltStatus() const { return m_haltStatus; }

    // Asks the running machine to stop; the run then ends with resource_error(time_limit), which
    // catch/3 cannot intercept. Safe to call from any thread.
    void requestStop()
    {
        m_store.stopRequested.store(true, std::memory_order_seq_cst);
        m_schedule.interrupt();
    }
    bool stopRequested() const { return m_store.stopRequested.load(std::memory_order_relaxed); }
    // While the machine does not run (between requests).
    void clearStop()
    {
        m_store.stopRequested.store(false, std::memory_order_relaxed);
        m_schedule.clearInterrupt();
    }
    // For work outside the machine that the same stop should end (writing an error's text).
    const std::atomic<bool>& stopFlag() const { return m_store.stopRequested; }

    // The procedure that the meta-call code runs on a goal in X[0] (the library's own call/1).
    void setMetaCall(Predicate* call);

    // Whether the innermost run has choicepoints above its barrier.
    bool alternativesLeft() const { return !m_runs.empty() && m_b != m_runs.back().barrier; }

    // Runs are nested (a directive inside a consult called from a query): the depth.
    size_t runDepth() const { return m_runs.size(); }

    // Code for a query's goal from the cache of meta-called bodies, with the arguments to start it
    // with; null when the goal is not one the cache takes. The cache stays pinned until
    // releaseGoal().
    const Clause* cachedGoal(Cell goal, std::vector<Cell>& arguments);
    void releaseGoal() { m_goalCache.unpin(); }

    // Meta-called goals compiled on the fly, kept until no run can reach them.
    std::vector<std::unique_ptr<Clause>>& temporaryClauses() { return m_temporary; }

    // For clause/2 and retract/1, called as nondeterministic natives: the iteration held by the
    // running call's choicepoint, or null; and a new one for it.
    ClauseIteration* nativeIteration()
    {
        return !m_iterations.empty() && m_iterations.back().choicepoint == m_b ? &m_iterations.back() : nullptr;
    }
    void beginNativeIteration(const ClauseIteration& iteration);

    // A procedure of this many clauses or more is walked through its first-argument index by a
    // call whose first argument has a key.
    static constexpr uint32_t IndexThreshold = 8;
    // The next clause visible at `generation` that may match `key`, advancing the cursors.
    // Without chains, `a` walks the clause list; with them, `a` walks the key's chain and `v` the
    // chain of clauses with a variable first argument, and the two are merged in clause order.
    static Clause* nextVisible(Clause*& a, Clause*& v, Cell key, bool chains, uint64_t generation);

    // Frees the clauses taken off their lists while the query runs that nothing can reach any
    // more: no instruction pointer, continuation or alternative points into their code. Run by
    // natives; the database asks when enough of them wait.
    void collectRetiredClauses();

    // The context register: the procedure most recently entered, or null.
    Predicate* context() const { return m_context; }
    // The built-in that does what the inline arithmetic `op` leaves to it (is/2 for + and -).
    Predicate* arithPredicate(ArithOp op);

    // Gives the pages of the stacks above their current tops back to the system (after a
    // query or a compile, so that memory returns to its base between requests).
    void releaseMemory();

    const CollectorStatistics& collectorStatistics() const { return m_collectorStatistics; }
    // Bytes of environments in use.
    size_t localBytesInUse() const { return envTop() * sizeof(Cell); }
    // A debugging switch: collect at every procedure entry (to test the collector).
    void setCollectAlways(bool always) { m_schedule.setAlways(always); }

    // A run collects its heap once it has grown by this many cells since it began or since the
    // last collection (or by what that collection kept, if more), unless the memory budget has
    // less room left.
    static constexpr size_t MinimumGrowthCells = size_t(1) << 20; // 8 MiB

    // Bytes held by findall/3 collections (charged to the memory budget).
    size_t bagBytes() const { return m_bagBytes; }

    // Marks, in the atom table, every atom that the machine's state may hold: the heap, the
    // environments, the choicepoints, the trail, the registers (the first `liveRegisters`, and
    // those outer runs saved), the findall/3 collections, the balls, and the code of the goals
    // being run. It reads the stacks as plain words, which may keep a dead atom a while longer
    // but never misses a live one.
    void markAtoms(AtomTable& atoms, uint32_t liveRegisters);
    // Asks for the atoms to be collected at the next procedure entry.
    void requestAtomCollection() { m_schedule.requestAtoms(); }

private:
    friend class Engine;
    struct Run {
        const Clause* clause; // the goal the run started with
        size_t barrier;
        const Instr* savedP;
        const Instr* savedCP;
        size_t savedE;
        size_t savedB0;
        Predicate* savedContext;
        std::vector<Cell> savedRegisters;
        size_t savedTrigger;
    };
    class Collector;
    friend class Collector;

    RunResult execute();
    bool backtrack();
    // In line in callGoal, its one caller (and entryCode in enterTarget): call/N of a built-in
    // goes through one frame less.
    [[gnu::always_inline]] void enter(Predicate* pred, uint32_t arity);
    [[gnu::always_inline]] const Instr* entryCode(Predicate* pred, uint32_t arity);
    const Instr* enterClauses(Predicate* pred, uint32_t arity);
    template<Predicate::Selection::Fast Mode>
    const Instr* enterBySlots(Predicate* pred, uint32_t arity, Cell* x, const Cell* heap, uintptr_t byTag);
    void selectClauses(Predicate* pred, Cell key, uint32_t second, Cell secondKey);
    const Instr* enterChains(Predicate* pred, uint32_t arity, Cell key, uint32_t second, Cell secondKey);
    const Instr* noClause(Predicate* pred, uint32_t arity);
    [[gnu::always_inline]] bool laterArgumentSelects(const Predicate* pred, bool firstHasKey) const;
    // The rest of enterBySlots() for a slot that leaves a choice, out of line: the path without
    // one keeps its values in registers.
    [[gnu::noinline]] const Instr* enterWithChoice(Predicate* pred, uint32_t arity, const Predicate::Selection::Entry* entry);
    // The choice of a call that runs `start` (a clause's code) with `next` and the clauses after
    // it left: deferred when `start` opens a guard, else a choicepoint.
    [[gnu::always_inline]] void chooseLater(Predicate* pred, uint32_t arity, const Instr* start, Clause* next, Cell key);
    // The choice of a call whose selected clause opens with a guard (GuardLevelX), kept in
    // registers instead of a choicepoint: the guard's cut drops it, its failure makes it. False
    // when it cannot be kept so (too many arguments to keep).
    [[gnu::always_inline]] bool deferChoice(Predicate* pred, uint32_t arity, Clause* next, Cell key, bool keepArguments)
    {
        if (keepArguments) {
            if (arity > DeferredChoice::MaxArguments)
                return false;
            for (uint32_t k = 0; k < arity; ++k)
                m_deferred.arguments[k] = m_x[k];
            m_deferred.env = m_e;
        }
        m_deferred.pred = pred;
        m_deferred.next = next;
        m_deferred.key = key;
        m_deferred.heapTop = m_store.heapTop;
        m_deferred.trailTop = m_store.trailTop;
        m_deferred.context = m_context;
        m_deferred.arity = arity;
        m_deferred.keptArguments = keepArguments;
        // Bindings the guard makes are trailed, as if the choicepoint were there.
        m_store.heapBoundary = m_store.heapTop;
        return true;
    }
    void dropDeferredChoice()
    {
        m_deferred.pred = nullptr;
        size_t boundary = choicepoint(m_b)->heapTop;
        m_store.heapBoundary = boundary;
        // The guard's bindings (all plain resets) of variables newer than the choicepoint left
        // need no undoing any more: a deterministic recursion does not grow the trail with them.
        size_t keep = m_deferred.trailTop;
        for (size_t k = keep; k < m_store.trailTop; ++k)
            if (TermStore::trailIndex(m_store.trail[k]) < boundary)
                m_store.trail[keep++] = m_store.trail[k];
        m_store.trailTop = keep;
    }
    // The guard failed: its bindings undone, the next clause's code (with a choicepoint for the
    // ones after it, if any).
    const Instr* resumeDeferredChoice();
    // The rest of resumeDeferredChoice() where clauses follow the one it resumes with.
    [[gnu::noinline]] void chooseAfterResuming(Predicate* pred, const Instr* start);
    void pushClauseChoicepoint(Predicate* pred, uint32_t arity, Clause* next, Clause* a, Clause* v, Cell key, uint32_t second,
        Cell secondKey, bool chains);
    void enterBuiltin(Predicate* pred, uint32_t arity);
    [[gnu::always_inline]] const Instr* runDeterministic(Predicate* pred);
    void enterControl(Predicate* pred, uint32_t arity);
    void callGoal(Cell goal, uint32_t extra);
    Predicate* callTarget(Cell* x, const Cell* heap, uint32_t& arity);
    // call/N (`call`, of `arity` arguments) entered from the loop: the code to run next, or null
    // when the call fails or raises an error.
    [[gnu::noinline]] const Instr* enterCall(Predicate* call, uint32_t arity);
    // The rest of enterCall() for a goal that is not a deterministic native.
    [[gnu::noinline]] const Instr* enterTarget(Predicate* pred, uint32_t arity);
    Predicate* procedure(uint32_t name, uint32_t arity);
    void enterGoalClause(Cell goal);
    void undefinedProcedure(Predicate* pred, uint32_t arity);
    bool throwBall(Cell ball, bool catchable = true);
    void raise(Cell ball);
    bool matchConstant(Cell t, Cell constant);
    bool matchBoxed(Cell t, const Instr* i);
    Cell boxedConstant(const Instr* i);
    Cell errorTerm(Cell formal);
    Cell resourceFormal(uint32_t resource);
    void cutTo(size_t barrier);
    void beginIteration(Predicate* pred);
    // Ends the iterations of choicepoints removed from the stack (at or above its top).
    void endIterations();
    Choicepoint& pushChoicepoint(ChoiceKind kind, uint32_t arity);
    void popChoicepoint();
    Choicepoint* choicepoint(size_t offset) { return reinterpret_cast<Choicepoint*>(m_choiceBase + offset); }

    // An environment frame on the local stack, at cell index `e`: the environment it was made in
    // (E at its Allocate), the continuation that returns out of it, how many slots it has, and
    // the slots (the permanent variables Y0...).
    struct Frame {
        static constexpr size_t HeaderCells = 3;
        Cell* cells;
        size_t previous() const { return cells[0]; }
        const Instr* continuation() const { return reinterpret_cast<const Instr*>(cells[1]); }
        size_t slotCount() const { return cells[2]; }
        Cell& slot(size_t k) const { return cells[HeaderCells + k]; }
    };
    Frame frame(size_t e) const { return Frame { m_local + e }; }
    // The local stack index of slot `k` of environment `e` (for the trail's slot entries).
    static size_t slotIndex(size_t e, size_t k) { return e + Frame::HeaderCells + k; }

    // Walks the chain of environments from `e` towards environment 0, calling
    // `visit(e, continuation)` with each and the continuation that returns into it (`continuation`
    // for the first, then the one each frame below saved); stops where `visit` returns false (a
    // frame that an earlier chain reached already: chains share their older part).
    template<typename Visit>
    void walkFrames(size_t e, const Instr* continuation, Visit visit) const
    {
        while (e != 0 && visit(e, continuation)) {
            Frame f = frame(e);
            continuation = f.continuation();
            e = f.previous();
        }
    }
    // Calls `visit(cp)` with the choicepoints from the newest down to the one at `barrier`,
    // exclusive.
    template<typename Visit>
    void forEachChoicepoint(size_t barrier, Visit visit)
    {
        for (size_t b = m_b; b != barrier; b = choicepoint(b)->previous)
            visit(choicepoint(b));
    }
    size_t allocateFrame(uint32_t slots);
    size_t envTop() const;
    // The slow path of the per-call check (CollectionSchedule::due): the stop, the clock while a
    // deadline is set, and at a safe point (a procedure entry with `arity` live registers) the
    // collection of the heap and of atoms.
    [[gnu::noinline]] void atLimit(uint32_t arity, bool safePoint);
    void reindex(Predicate* pred);
    Cell secondKeyOf(const Predicate* pred, Cell key, uint32_t& argument) const;
    bool finishFindall(Choicepoint& cp);
    void dropBags(size_t mark);
    template<typename Fn>
    void forEachCodePointer(Fn fn);
    void collectTemporary();
    // Puts back what `run` saved of the machine's registers when it started.
    void restoreRegisters(const Run& run);
    // Ends the innermost run: its choicepoints go and, unless `keepBindings`, its bindings and its
    // heap; the registers are as the run found them.
    void endRun(bool keepBindings);
    void collectGarbage(uint32_t arity);
    // Whether a due collection waits instead (it then sets the next trigger), see collectGarbage.
    bool postponeCollection();
    size_t m_collectedTop = 0; // the heap top after the last collection, or at the run's start
    // Checks the heap and the trail as a collection leaves them (ENGINE_VERIFY).
    void verifyHeap() const;
    // The heap top past which the next collection is due: grown by `growth` cells, or by half of
    // what the memory budget has left if that is less (`live`: what the last collection kept).
    size_t nextTrigger(size_t growth, size_t live) const;
    size_t rootCells() const;
    size_t heapRoom() const;
    [[gnu::noinline, gnu::cold]] size_t allocateFrameGrowing(uint32_t slots);
    [[gnu::noinline, gnu::cold]] Choicepoint& pushChoicepointGrowing(ChoiceKind kind, uint32_t arity);

    Engine& m_engine;
    TermStore& m_store;

    // Registers.
    const Instr* m_p = nullptr;  // next instruction
    const Instr* m_cp = nullptr; // continuation
    size_t m_e = 0;              // current environment (cell index into m_local)
    size_t m_b = 0;              // newest choicepoint (byte offset into the choice region)
    size_t m_b0 = 0;             // cut barrier of the clause being entered
    Predicate* m_context = nullptr;
    struct DeferredChoice {
        static constexpr uint32_t MaxArguments = 8;
        Predicate* pred = nullptr; // null: none
        Clause* next = nullptr;
        Cell key = 0;
        size_t heapTop = 0;
        size_t trailTop = 0;
        Predicate* context = nullptr;
        size_t env = 0;
        uint32_t arity = 0;
        bool keptArguments = false;
        Cell arguments[MaxArguments] = {};
    } m_deferred;
    Predicate* m_arithPredicates[9] = {};
    Cell* m_x; // argument and temporary registers

    // Environments: [previous E, continuation, slot count, slots...].
    Region m_localRegion;
    Cell* m_local;
    size_t m_localLimit;
    Region m_choiceRegion;
    char* m_choiceBase;
    size_t m_choiceTop = 0; // first free byte
    size_t m_choiceLimit;
    Region m_registerRegion;
    Database* m_database;

    // Iterations over dynamic procedures, in choicepoint order, and the offset of the newest
    // one's choicepoint (0 when there is none: choicepoint 0 holds none), so that removing a
    // choicepoint costs one comparison when no iteration is involved.
    std::vector<ClauseIteration> m_iterations;
    size_t m_iterationTop = 0;
    // How many retired rules wait before collectRetiredClauses looks for those it can free.
    size_t m_retiredLimit = 256;
    // The environment and choicepoint stacks as areas of the memory budget: their limits above
    // are where their grants end.
    struct LocalArea final : BudgetedArea {
        Machine& machine;
        explicit LocalArea(Machine& m)
            : machine(m)
        { }
        size_t bytesInUse() const override;
        size_t setGrant(size_t bytes) override;
    };
    struct ChoiceArea final : BudgetedArea {
        Machine& machine;
        explicit ChoiceArea(Machine& m)
            : machine(m)
        { }
        size_t bytesInUse() const override;
        size_t setGrant(size_t bytes) override;
    };
    LocalArea m_localArea { *this };
    ChoiceArea m_choiceArea { *this };

    std::vector<Run> m_runs;
    std::vector<std::unique_ptr<Clause>> m_temporary;
    GoalCache m_goalCache;
    struct ProcedureSlot {
        uint64_t key = 0;
        Predicate* pred = nullptr;
    };
    static constexpr unsigned s_procedureSlotBits = 8;
    ProcedureSlot m_procedures[size_t(1) << s_procedureSlotBits];
    SavedTerm m_ball; // the ball being thrown, copied off the heap
    // The solutions a findall/3 has collected, saved off the heap one after another in `cells`
    // (each with its own indices, from its start), so that collecting allocates nothing per
    // solution once the vectors have grown.
    struct Bag {
        struct Item {
            size_t start;
            size_t size;
            Cell root;
        };
        std::vector<Cell> cells;
        std::vector<Item> items;
        size_t bytes() const { return cells.size() * sizeof(Cell) + items.size() * sizeof(Item); }
    };
    std::vector<Bag> m_bags;
    std::vector<Bag> m_spareBags; // emptied bags whose vectors are kept for the next ones
    SavedTerm m_solution;         // a solution being saved, before it joins its bag
    size_t m_bagBytes = 0;
    void retireBag(Bag&& bag);
    // Meta-called goals are compiled into m_temporary; past this count the unreachable ones go.
    size_t m_temporaryLimit = 1024;

    CollectionSchedule m_schedule { m_store };
    CollectorStatistics m_collectorStatistics;

    Cell m_uncaught = 0;
    int m_haltStatus = 0;
    uint32_t m_budget = 0;

    // Code the machine jumps to: the end of a run, the end of catch/3's goal, findall's collector,
    // and the meta-call of a goal in X[0]. A continuation is preceded by a FrameInfo that tells
    // the collector how many slots of its environment are live.
    Instr m_stopCode[2];
    Instr m_catchExitCode[4];
    Instr m_findallCode[2];
    Instr m_metaCallCode[1];
};

} // namespace engine
