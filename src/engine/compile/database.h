// The procedure table: every procedure by name and arity, with its clauses or its native code.
#pragma once

#include "builtins/builtin.h"
#include "solver/instructions.h"
#include "term/atom_table.h"
#include "term/cell.h"
#include "term/store.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace engine {

struct SavedTerm;

// A compiled clause, in one allocation: this header, then `codeSize` instructions, then the keys
// of the arguments after the first (LaterKeys cells), then (when `savedSize` is not 0) the clause
// as a term, for clause/2 and retract/1: its root cell, then the cells the root indexes, laid out
// as a SavedTerm. A fact whose arguments are constants or variables met once needs no more code
// than one FactConstants instruction, which matches the arguments of the saved head that follows
// it; its root, always the structure at cell 0, is not stored, nor are its later keys, which are
// its arguments themselves. So a fact of three atoms takes 120 bytes.
//
// Clauses of a procedure form a doubly linked list in clause order, and once the procedure is
// indexed each also sits on one index chain: the chain of its first-argument key, or the chain of
// clauses whose first argument is a variable. Retracting a clause sets `died`; the clause leaves
// the list and its chain as soon as no call, clause/2 or retract/1 walking the procedure can
// reach it (see Database::retractClause), and is freed once no code pointer can either.
struct Clause {
    uint64_t born = 0;          // database generation at which the clause became visible
    uint64_t died = UINT64_MAX; // generation at which it was retracted
    int64_t order = 0;          // position key: increasing in clause order (asserta counts down)
    Cell key = 0;               // first-argument key (0: variable or no argument)
    // Keys of the next arguments are kept, by which a call selects clauses where the first does
    // not.
    static constexpr uint32_t LaterKeys = 3;
    Clause* next = nullptr;
    Clause* prev = nullptr;
    Clause* nextOnChain = nullptr;
    Clause* prevOnChain = nullptr;
    uint32_t codeSize = 0;
    uint32_t savedSize = 0; // cells of the saved term as stored; 0 when none
    // 1 when the code opens by matching the first argument with the constant that is its key: a
    // call known to have that key starts after it (see keyedCode).
    uint32_t keySkip = 0;

    // A clause holding `code` and, when `saved` is given, that term.
    // `laterKeys`, when given, holds LaterKeys keys of the next arguments (a fact of constants
    // needs none).
    static std::unique_ptr<Clause> make(std::span<const Instr> code, const SavedTerm* saved = nullptr, Cell key = 0,
        const Cell* laterKeys = nullptr);
    // The same clause without its saved term (for a procedure that nobody may inspect).
    static std::unique_ptr<Clause> withoutSavedTerm(const Clause& clause);

    const Instr* code() const { return reinterpret_cast<const Instr*>(this + 1); }
    std::span<const Instr> instructions() const { return { code(), codeSize }; }
    // Where a call runs the clause when its first argument's key is `callKey` (0: none).
    const Instr* keyedCode(Cell callKey) const { return callKey && callKey == key ? code() + keySkip : code(); }
    bool hasSavedTerm() const { return savedSize != 0; }
    bool isFactOfConstants() const { return codeSize == 1 && code()[0].op == Op::FactConstants; }
    // The key of argument `j` (1 to LaterKeys; 0: a variable, no such argument, or no key).
    Cell laterKey(uint32_t j) const
    {
        if (isFactOfConstants()) {
            if (j >= code()[0].a)
                return 0;
            Cell a = saved()[1 + j];
            return tagOf(a) == TagAtom || tagOf(a) == TagInt ? a : 0;
        }
        return laterKeys()[j - 1];
    }
    Cell savedRoot() const { return isFactOfConstants() ? makeStr(0) : saved()[0]; }
    std::span<const Cell> savedCells() const
    {
        return isFactOfConstants() ? std::span<const Cell> { saved(), savedSize } : std::span<const Cell> { saved() + 1, savedSize - 1 };
    }
    // Memory the clause holds.
    size_t bytes() const { return sizeOf(codeSize, isFactOfConstants(), savedSize); }
    // Whether running the clause ever leaves its code for a call or a native, or keeps a place in
    // it: if not, no instruction pointer can be inside its code while a native runs.
    bool isLeaf() const;

    bool visibleAt(uint64_t generation) const { return born <= generation && generation < died; }

    static void operator delete(void* p) { ::operator delete(p); }

private:
    Clause() = default;
    static size_t sizeOf(size_t codeSize, bool factOfConstants, size_t savedSize)
    {
        return sizeof(Clause) + codeSize * sizeof(Instr) + ((factOfConstants ? 0 : LaterKeys) + savedSize) * sizeof(Cell);
    }
    const Cell* laterKeys() const { return reinterpret_cast<const Cell*>(code() + codeSize); }
    const Cell* saved() const { return laterKeys() + (isFactOfConstants() ? 0 : LaterKeys); }
};
static_assert(sizeof(Clause) % alignof(Instr) == 0);

// Deterministic natives run inline; nondeterministic ones get a choicepoint; control constructs
// are handled by the machine itself.

struct ClauseChain {
    Clause* first = nullptr;
    Clause* last = nullptr;
};

class Predicate {
public:
    Predicate(uint32_t name, uint32_t arity)
        : name(name)
        , arity(arity)
    {
    }

    uint32_t name;
    uint32_t arity;
    class Database* database = nullptr; // null for procedures made by the engine itself

    // How clients see the procedure.
    struct Flags {
        bool dynamic = false;
        bool multifile = false;
        bool discontiguous = false;
        bool publicAccess = false; // clause/2 may read its clauses
        bool library = false;      // defined by the built-in library text: static, listed by current_predicate/1
        bool system = false;       // defined by the library text but presented as native
        bool hidden = false;       // '$' helpers of the library text: invisible to clients
        bool defined = false;      // has been defined (clauses, a declaration or native code)
    } flags;
    // What entering this procedure makes the error context: itself, or nothing (hidden helpers
    // are no procedures of their own).
    Predicate* contextAs = this;

    // Native code.
    BuiltinFn native = nullptr;
    // The native code as first registered; code compiled before a program replaced the native
    // keeps calling it.
    BuiltinFn nativeImpl = nullptr;
    uint32_t nativeFlags = 0;
    ControlKind control = ControlKind::None;

    // Clauses (user-defined procedures).
    Clause* first = nullptr;
    Clause* last = nullptr;
    uint32_t clauseCount = 0; // on the list: living, and retracted but still reachable
    int64_t lowOrder = 0, highOrder = 0;
    // The first-argument index, made by the first call that uses it (so that loading a large
    // table costs no index until it is asked) and kept up to date from then on.
    struct Index {
        bool built = false;
        std::unordered_map<Cell, ClauseChain> chains; // first-argument key -> clauses with that key
        ClauseChain varChain;                         // clauses whose first argument is a variable
    } index;

    // Calls with clauses left to try, and clause/2 and retract/1 iterations, that are walking
    // this procedure's clauses now (counted for dynamic procedures only: no other procedure
    // loses a clause while a query runs). While there are any, retracted clauses stay on the
    // list, noted in `deadClauses`: such a walk may still see them, or stand on one.
    uint32_t iterations = 0;
    std::vector<Clause*> deadClauses;

    // Bumped by every change of the clause list (added, retracted, unlinked), so that the
    // selection remembered below is known to be current; see changed().
    uint64_t version = 0;
    // The last clause selection of a call without the index: for `key`, the first matching
    // clause, the next one, and where the search goes on after it.
    struct Remembered {
        uint64_t version = UINT64_MAX;
        Cell key = 0;
        Cell secondKey = 0;
        uint32_t secondArgument = 0;
        Clause* first = nullptr;
        Clause* second = nullptr;
    } remembered;
    // A procedure of fewer than SlotClauses clauses and at most MaxHeadKeys first-argument keys
    // has its selections made in advance, one per key (a symbolic procedure over the operators of
    // an expression has about eight).
    static constexpr uint32_t SlotClauses = 16;
    static constexpr uint32_t MaxHeadKeys = 8;
    static constexpr uint32_t AbsentSlot = MaxHeadKeys + 1;
    // How calls select clauses, derived from the clause heads when the clause list has changed
    // (`selection.version` differs from `version`): whether any head has a key for the first
    // argument, and the later arguments that select clauses where the first does not (the list
    // of maplist/2), best first.
    struct Selection {
        uint64_t version = UINT64_MAX;
        uint32_t clauseCount = UINT32_MAX; // clauses when it was derived
        bool firstKeyed = true;
        bool firstSelects = false; // the first argument keys as many heads as the best later one
        // The different first-argument keys of a short procedure's heads, if there are at most
        // MaxHeadKeys (else headKeyCount is UINT8_MAX; unused entries hold a key no term has),
        // and the first two clauses each selects: a call with no key (slot 0), with headKeys[k]
        // (slot k + 1), or with a key no head has (the last slot). Such a call needs no walk
        // over the clauses. `bySlots` says that the procedure is such, and that the selection is
        // current (a change of the clause list clears it), so that a call needs to look at
        // nothing else unless its slot leaves a choice that a later argument may narrow.
        uint8_t headKeyCount = UINT8_MAX;
        bool bySlots = false;
        // The argument whose keys the slots hold: the first, or, where no head has a key there,
        // the later argument that selects best (secondArguments[0]).
        uint8_t slotArgument = 0;
        // bySlots, the procedure defined and its own error context: a call's whole selection
        // stays in the dispatch loop, with no test of the context, and a slot that no clause
        // matches holds code that fails (see enterBySlots). FastKeyed: some head has a
        // first-argument key, so the call looks at its first argument; FastPlain: none has.
        enum Fast : uint8_t {
            NotFast,
            FastKeyed,
            FastPlain
        };
        Fast fast = NotFast;
        // The slot of a call by the tag of its first argument alone (a variable: slot 0; a list:
        // the slot of '.'/2; an integer when no head has an integer key: the absent slot), or
        // ByKey when the key must be compared with the heads' keys.
        static constexpr uint8_t ByKey = 0xFF;
        uint8_t slotByTag[8] = {};
        // For a FastKeyed procedure, by the tag of a call's first argument: the address of the
        // code to run where the tag alone selects one clause and leaves no choice, so that such
        // a call selects with one load; else ChoiceByTag (the tag's slot leaves a choice) or
        // KeyByTag (the key must be compared with the heads' keys).
        static constexpr uintptr_t ChoiceByTag = 0, KeyByTag = 1;
        uintptr_t startByTag[8] = {};
        Cell headKeys[MaxHeadKeys] = {};
        // What a call of each slot selects: the first clause, the second (the one its
        // choicepoint resumes with, if any) and the key that choicepoint filters by.
        struct Entry {
            const Instr* start = nullptr; // the first clause's keyedCode() for the slot's key
            Clause* first = nullptr;
            Clause* second = nullptr;
            Cell key = 0;
        };
        Entry entries[MaxHeadKeys + 2];
        uint8_t secondCount = 0;
        uint8_t secondArguments[Clause::LaterKeys] = {};
    } selection;

    // The clause list has changed: the selection derived from it is not current any more.
    void changed()
    {
        ++version;
        selection.bySlots = false;
        selection.fast = Selection::NotFast;
    }

    bool isNative() const { return native != nullptr || control != ControlKind::None; }
    bool isUserDefined() const { return !isNative(); }

    ~Predicate();
    // Clauses are owned by their procedure from here on.
    void appendClause(Clause* clause);
    void prependClause(Clause* clause);
    // Moves every clause to the graveyard, where running calls can still walk them.
    void detachAllClauses(std::vector<std::unique_ptr<Clause>>& graveyard);
    // Takes a clause off the list and its chain; the caller owns it from here on.
    void unlink(Clause* clause);
    // Puts every clause on its chain.
    void buildIndex();
    bool hasLivingClauses(uint64_t generation) const;
};

// Whether indexKey() of `derefed` is a key, from its tag alone.
constexpr bool hasIndexKey(Cell derefed)
{
    constexpr uint32_t keyed = 1u << TagAtom | 1u << TagInt | 1u << TagList | 1u << TagStr;
    return keyed >> tagOf(derefed) & 1;
}

// The key by which an argument selects clauses: atoms and small integers are their own key,
// compounds their functor cell (found on `heap`); variables, floats and big integers have no
// key (0).
[[gnu::always_inline]] inline Cell indexKey(Cell derefed, const Cell* heap)
{
    switch (tagOf(derefed)) {
    case TagAtom:
    case TagInt:
        return derefed;
    case TagList:
        return makeFunctor(atoms::dot, 2);
    case TagStr:
        return heap[cellValue(derefed)];
    default:
        return 0;
    }
}

class Database {
public:
    explicit Database(TermStore& store);
    ~Database();

    // The procedure name/arity, or null.
    Predicate* find(uint32_t name, uint32_t arity) const
    {
        auto it = m_predicates.find(keyOf(name, arity));
        return it == m_predicates.end() ? nullptr : it->second.get();
    }
    Predicate* findOrCreate(uint32_t name, uint32_t arity);
    // The library text's '$' helpers live apart, so a client's '$x'/1 never reaches them.
    Predicate* findHidden(uint32_t name, uint32_t arity) const
    {
        auto it = m_hidden.find(keyOf(name, arity));
        return it == m_hidden.end() ? nullptr : it->second.get();
    }
    Predicate* findOrCreateHidden(uint32_t name, uint32_t arity);

    // Generation counter for the logical update view: bumped by every change of clauses.
    uint64_t generation = 1;

    // Memory held by clauses, installed or waiting to be freed, charged to the memory budget:
    // installing past it throws ResourceExhausted.
    size_t bytes = 0;
    // Counts a clause about to be installed, and the atoms it holds.
    void account(const Clause& clause);
    // Gives back what account() counted, when the clause is freed.
    void unaccount(const Clause& clause);

    // Clauses of procedures that a consult replaced: running calls may still walk them, so they
    // are freed when no query runs.
    std::vector<std::unique_ptr<Clause>> graveyard;
    // Frees what queries left behind: the graveyard and every clause taken off its list. Only
    // when no query is running.
    void reclaim();

    // Marks a clause of `pred` retracted at a new generation. With no iteration walking `pred`
    // it leaves the list at once; otherwise when the last iteration ends.
    void retractClause(Predicate& pred, Clause* clause);
    // An iteration over a dynamic procedure's clauses begins or ends.
    void beginIteration(Predicate& pred) { ++pred.iterations; }
    void endIteration(Predicate& pred)
    {
        if (--pred.iterations == 0 && !pred.deadClauses.empty())
            unlinkDead(pred);
    }

    // Clauses taken off their lists while a query runs wait here, since their code may still be
    // running (a clause that retracted itself) or be returned to. A leaf clause may be freed by
    // any native, because no native runs while an instruction pointer is inside a leaf's code;
    // the others only once nothing points into their code, which the machine finds out.
    void freeRetiredLeaves()
    {
        if (!m_retiredLeaves.empty())
            freeAll(m_retiredLeaves);
    }
    std::vector<Clause*>& retiredRules() { return m_retiredRules; }
    // Frees a clause that is on no list and that nothing can reach any more.
    void free(Clause* clause);

    template<typename Fn>
    void forEach(Fn fn) const
    {
        for (auto& [key, pred] : m_predicates)
            fn(*pred);
    }

    // Procedures in creation order (for current_predicate/1 enumeration to be stable).
    const std::vector<Predicate*>& inOrder() const { return m_order; }

private:
    static uint64_t keyOf(uint32_t name, uint32_t arity) { return (uint64_t(name) << 32) | arity; }
    void unlinkDead(Predicate& pred);
    void retire(Clause* clause);
    void freeAll(std::vector<Clause*>& clauses);

    TermStore& m_store;
    std::unordered_map<uint64_t, std::unique_ptr<Predicate>> m_predicates;
    std::unordered_map<uint64_t, std::unique_ptr<Predicate>> m_hidden;
    std::vector<Predicate*> m_order;
    std::vector<Clause*> m_retiredLeaves;
    std::vector<Clause*> m_retiredRules;
};

} // namespace engine
