// The procedure table: every procedure by name and arity, with its clauses or its native code.
#pragma once

#include "builtins/builtin.h"
#include "solver/instructions.h"
#include "term/atom_table.h"
#include "term/cell.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace engine {

// A compiled clause. Clauses of a procedure form a doubly linked list in clause order, and each
// also sits on one index chain: the chain of its first-argument key, or the chain of clauses
// whose first argument is a variable. A clause is never unlinked while a call may still be
// iterating over it: retract only sets `died`; dead clauses are reclaimed when no query runs.
struct Clause {
    std::vector<Instr> code;
    uint64_t born = 0;          // database generation at which the clause became visible
    uint64_t died = UINT64_MAX; // generation at which it was retracted
    int64_t order = 0;          // position key: increasing in clause order (asserta counts down)
    Cell key = 0;               // first-argument key (0: variable or no argument)
    // Keys of the next arguments, by which a call selects clauses where the first does not.
    static constexpr uint32_t LaterKeys = 3;
    Cell laterKeys[LaterKeys] = {};
    Clause* next = nullptr;
    Clause* prev = nullptr;
    Clause* nextOnChain = nullptr;
    Clause* prevOnChain = nullptr;
    class Predicate* owner = nullptr;
    // The clause as a term, kept off-heap for clause/2 and retract/1 (head :- body).
    std::vector<Cell> savedCells;
    Cell savedRoot = 0;
    // Memory the clause holds, counted against the database's bound while it is installed.
    size_t bytes = 0;

    bool visibleAt(uint64_t generation) const { return born <= generation && generation < died; }
};

// Deterministic natives run inline; nondeterministic ones get a choicepoint; control constructs
// are handled by the machine itself.
enum class ControlKind : uint8_t {
    None,
    Call,     // call/1..8 (and the library's hidden twin)
    Catch,    // catch/3
    Findall,  // findall/3 (and the collector behind bagof/setof)
    Not,      // \+/1 called as a predicate (in a body it is compiled inline)
    Throw,    // throw/1
    CutTo,    // '$cut'/1: cut to a barrier passed as an integer
};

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
    bool isDynamic = false;
    bool isMulti = false;         // multifile
    bool isDiscontiguous = false;
    bool isPublic = false;
    bool isLibrary = false;       // defined by the built-in library text: static, listed by current_predicate/1
    bool isSystem = false;        // defined by the library text but presented as native
    bool isHidden = false;        // '$' helpers of the library text: invisible to clients
    bool isDefined = false;       // has been defined (clauses, a declaration or native code)
    // What entering this procedure makes the error context: itself, or nothing (hidden helpers
    // are no procedures of their own).
    Predicate* contextAs = this;
    bool hasDeadClauses = false;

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
    uint32_t clauseCount = 0; // living and dead, until reclaimed
    int64_t lowOrder = 0, highOrder = 0;
    std::unordered_map<Cell, ClauseChain> chains; // first-argument key -> clauses with that key
    ClauseChain varChain;                         // clauses whose first argument is a variable

    // Bumped by every change of the clause list (added, retracted, unlinked), so that the
    // selection remembered below is known to be current.
    uint64_t version = 0;
    // The last clause selection of a call without the index: for `selectedKey`, the first
    // matching clause, the next one, and where the search goes on after it.
    uint64_t selectedVersion = UINT64_MAX;
    Cell selectedKey = 0;
    Cell selectedSecondKey = 0;
    uint32_t selectedSecondArgument = 0;
    Clause* selectedFirst = nullptr;
    Clause* selectedSecond = nullptr;
    // How calls select clauses, derived from the clause heads when the clause list has changed
    // (`indexVersion` differs from `version`): whether any head has a key for the first
    // argument, and the later arguments that select clauses where the first does not (the list
    // of maplist/2), best first.
    uint64_t indexVersion = UINT64_MAX;
    uint32_t indexedClauseCount = UINT32_MAX; // clauses when it was derived
    bool firstKeyed = true;
    bool firstSelects = false; // the first argument keys as many heads as the best later one
    // The different first-argument keys of a short procedure's heads, if there are at most
    // MaxHeadKeys (else headKeyCount is UINT8_MAX; unused entries hold a key no term has), and
    // the first two clauses each selects: a call with no key (slot 0), with headKeys[k] (slot
    // k + 1), or with a key no head has (the last slot). Such a call needs no walk over the
    // clauses. `bySlots` says that no later argument selects as well: slots are all there is.
    static constexpr uint32_t MaxHeadKeys = 4;
    static constexpr uint32_t AbsentSlot = MaxHeadKeys + 1;
    uint8_t headKeyCount = UINT8_MAX;
    bool bySlots = false;
    Cell headKeys[MaxHeadKeys] = {};
    Clause* keySelections[MaxHeadKeys + 2][2] = {};
    uint8_t secondCount = 0;
    uint8_t secondArguments[Clause::LaterKeys] = {};

    bool isNative() const { return native != nullptr || control != ControlKind::None; }
    bool isUserDefined() const { return !isNative(); }

    ~Predicate();
    // Clauses are owned by their procedure from here on.
    void appendClause(Clause* clause);
    void prependClause(Clause* clause);
    // Moves every clause to the graveyard, where running calls can still walk them.
    void detachAllClauses(std::vector<std::unique_ptr<Clause>>& graveyard);
    // Unlinks and frees clauses that died; only when no call can be iterating over them.
    void reclaimDead();
    bool hasLivingClauses(uint64_t generation) const;
};

// The key by which an argument selects clauses: atoms and small integers are their own key,
// compounds their functor cell (found on `heap`); variables, floats and big integers have no
// key (0).
inline Cell indexKey(Cell derefed, const Cell* heap)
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

// An iteration over clauses that backtracking resumes (clause/2, retract/1): the next clause and
// the generation the iteration sees.
struct ClauseIteration {
    Clause* next;
    uint64_t generation;
};

class Database {
public:
    Database() = default;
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

    // Memory held by installed clauses. Installing past the bound throws ResourceExhausted.
    size_t bytes = 0;
    static constexpr size_t MaxBytes = size_t(4) << 30;
    // Counts a clause about to be installed (measuring it first).
    void account(Clause& clause);

    // Clauses no longer reachable from their procedure, freed once no query can reach them.
    std::vector<std::unique_ptr<Clause>> graveyard;
    // Frees the graveyard and unlinks dead clauses; only when no query is running.
    void reclaim();
    // Iterations of clause/2 and retract/1 in the running query; a redo state indexes them.
    std::vector<ClauseIteration> iterations;
    // Marks a clause retracted at the current generation.
    void retractClause(Clause* clause);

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
    std::unordered_map<uint64_t, std::unique_ptr<Predicate>> m_predicates;
    std::unordered_map<uint64_t, std::unique_ptr<Predicate>> m_hidden;
    std::vector<Predicate*> m_order;
    std::vector<Predicate*> m_withDeadClauses;
};

} // namespace engine
