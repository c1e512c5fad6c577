// Meta-called control constructs compiled once per shape: call((X = 1, Y = X)) runs code made for
// the body's skeleton, in which every goal's arguments are abstracted into head arguments.
#pragma once

#include "compile/database.h"
#include "term/store.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace engine {

class Engine;

// The skeleton of a body is its control structure (',', ';', '->', '|', \+, and the atoms among
// them: !, true, fail) with the name and arity of each goal; the goals' arguments are left out.
// `(X = N, Y = X)` and `(A = 7, B = A)` share the skeleton `(_ = _, _ = _)`, compiled as the body
// of a clause whose head passes the four arguments in order. Because a goal's arguments are
// passed as they are, the code means exactly what compiling the body itself would: variables are
// the caller's, and a cut is local to the meta-call (it cuts to the clause's own barrier).
class GoalCache {
public:
    // Bodies larger than this, in control nodes and goals or in goal arguments, are compiled as
    // they are each time (they are rare, and a cyclic body must not be walked for ever).
    static constexpr size_t MaxNodes = 64;
    static constexpr size_t MaxArguments = 256;
    static constexpr size_t MaxEntries = 1024;

    // The code for `goal` (dereferenced, a control construct), with the arguments of its goals
    // written in order to `registers`. Null when the body is too large, when some part of its
    // control structure is not callable, or when the cache is full: the caller then compiles the
    // goal as it is, which also raises the right error.
    const Clause* find(Engine& engine, Cell goal, Cell* registers);
    // How many arguments the last successful find() wrote.
    size_t argumentCount() const { return m_argumentCount; }

    // Frees code no longer looked up (stale entries, or everything once the cache is full). Only
    // when no run can be executing cached code, and no query holds code it has not run yet.
    void trim();
    // A query prepared with cached code holds the cache until it is closed.
    void pin() { ++m_pins; }
    void unpin() { --m_pins; }

    // Every clause the cache holds (the atom collector marks the atoms of their code).
    template<typename Fn>
    void forEachClause(Fn fn) const
    {
        for (const auto& [key, entry] : m_entries)
            fn(*entry->clause);
    }

private:
    struct Entry {
        std::unique_ptr<Clause> clause;
        // Natives the code calls inline: a program that replaces one of them makes the code stale.
        std::vector<Predicate*> inlined;
    };
    struct SkeletonHash {
        size_t operator()(const std::vector<uint64_t>& key) const;
    };

    bool describe(const TermStore& store, Cell goal, Cell* registers);
    std::unique_ptr<Entry> compile(Engine& engine);

    std::unordered_map<std::vector<uint64_t>, std::unique_ptr<Entry>, SkeletonHash> m_entries;
    // The skeleton of the goal being looked up: one word per node in prefix order.
    std::vector<uint64_t> m_key;
    std::vector<Cell> m_stack;
    size_t m_argumentCount = 0;
    size_t m_pins = 0;
    // Entries made stale, kept until no run can be executing them.
    std::vector<std::unique_ptr<Entry>> m_retired;
};

} // namespace engine
