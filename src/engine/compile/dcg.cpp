// Grammar rules: translating `Head --> Body` into a clause.
#include "compile/dcg.h"

#include "term/errors.h"
#include "term/walk.h"

#include <vector>

namespace engine {

namespace {

// Threads a pair of list variables through a grammar body: each item becomes a goal that relates
// the list before it to the rest after it.
class Translator {
public:
    explicit Translator(TermStore& store)
        : m_store(store)
    {
    }

    // Body item `b` from list `in` to rest `out`. Explicit work list: each task either translates
    // one item into a result slot or assembles a result from the slots of its parts.
    Cell body(Cell b, Cell in, Cell out)
    {
        // A translation task uses item, in and out; an assembly task reads the slots named in
        // parts, and a negation also in and out. The explicit stack keeps deeply nested bodies
        // from using up the native one.
        struct Task {
            enum Kind {
                Translate,
                Conjunction,
                Disjunction,
                IfThen,
                Negation
            } kind;
            Cell item, in, out;
            size_t slot;     // where the result goes
            size_t parts[2]; // result slots of the parts (assembly tasks)
            Cell extra;      // Negation: the fresh variable; IfThen: unused
        };
        // Slot 0 receives the whole body; further slots are added as items split into parts.
        std::vector<Cell> results(1, 0);
        std::vector<Task> tasks;
        tasks.push_back({ Task::Translate, b, in, out, 0, { 0, 0 }, 0 });
        while (!tasks.empty()) {
            // Taken by value, because the pushes below may move the vector's elements.
            Task t = tasks.back();
            tasks.pop_back();
            switch (t.kind) {
            case Task::Conjunction:
                // The assembly task was pushed before the tasks for its parts, so by the time it
                // is popped both slots are filled.
                results[t.slot] = m_store.compound(atoms::comma, { results[t.parts[0]], results[t.parts[1]] });
                continue;
            case Task::Disjunction:
                results[t.slot] = m_store.compound(atoms::semicolon, { results[t.parts[0]], results[t.parts[1]] });
                continue;
            case Task::IfThen:
                results[t.slot] = m_store.compound(atoms::arrow, { results[t.parts[0]], results[t.parts[1]] });
                continue;
            case Task::Negation:
                // A negation consumes nothing, so the rest is unified with the list it started
                // from: \+ a from S0 to S gives \+ a(S0, V), S0 = S.
                results[t.slot] = m_store.compound(atoms::comma,
                    { m_store.compound(atoms::naf, { results[t.parts[0]] }), unifyGoal(t.in, t.out) });
                continue;
            case Task::Translate:
                break;
            }
            Cell item = m_store.deref(t.item);
            if (TermStore::isVar(item)) {
                // What the variable will stand for is known only when the clause runs, so the
                // translation is left to phrase/3 at that time.
                results[t.slot] = m_store.compound(atoms::phrase, { item, t.in, t.out });
                continue;
            }
            if (item == makeAtom(atoms::nil)) {
                // The empty list consumes nothing. It is an atom here, so it is tested before the
                // general case, which would make a nonterminal of it.
                results[t.slot] = unifyGoal(t.in, t.out);
                continue;
            }
            if (tagOf(item) == TagList) {
                std::vector<Cell> elements;
                // Partial lists and lists with another tail are refused, since the rest has to
                // take the place of the closing [].
                if (inspectList(m_store, item, &elements) != ListShape::Proper)
                    throwType(m_store, atoms::list, item);
                // The elements are put in front of the rest: [a, b] from S0 to S gives S0 = [a,
                // b|S].
                results[t.slot] = unifyGoal(t.in, m_store.listOf(elements, t.out));
                continue;
            }
            // A number as a body item, for instance, ends here with a type error.
            if (!TermStore::isCallable(item))
                throwType(m_store, atoms::callable, item);
            uint32_t name = TermStore::isAtom(item) ? atomOf(item) : m_store.nameOf(item);
            uint64_t arity = TermStore::isAtom(item) ? 0 : m_store.arityOf(item);
            if (arity == 2 && name == atoms::comma) {
                // The left part ends where the right one begins: (a, b) from S0 to S gives a(S0,
                // M), b(M, S).
                Cell mid = m_store.newVar();
                size_t a = newSlot(results), c = newSlot(results);
                tasks.push_back({ Task::Conjunction, 0, 0, 0, t.slot, { a, c }, 0 });
                tasks.push_back({ Task::Translate, m_store.arg(item, 1), mid, t.out, c, { 0, 0 }, 0 });
                // Pushed last so that it is taken first: the left part is translated completely
                // before the right one, and an error in it is the one reported.
                tasks.push_back({ Task::Translate, m_store.arg(item, 0), t.in, mid, a, { 0, 0 }, 0 });
                continue;
            }
            // Both branches get the same pair of lists, as just one of them supplies the solution
            // at a time. A bar is translated like a semicolon and comes out as one.
            if (arity == 2 && (name == atoms::semicolon || name == atoms::bar)) {
                size_t a = newSlot(results), c = newSlot(results);
                tasks.push_back({ Task::Disjunction, 0, 0, 0, t.slot, { a, c }, 0 });
                tasks.push_back({ Task::Translate, m_store.arg(item, 1), t.in, t.out, c, { 0, 0 }, 0 });
                tasks.push_back({ Task::Translate, m_store.arg(item, 0), t.in, t.out, a, { 0, 0 }, 0 });
                continue;
            }
            if (arity == 2 && name == atoms::arrow) {
                // The condition may consume input, and the branch goes on from where it stopped.
                // An else branch needs no case of its own: the disjunction around this item starts
                // it again from the original list.
                Cell mid = m_store.newVar();
                size_t a = newSlot(results), c = newSlot(results);
                tasks.push_back({ Task::IfThen, 0, 0, 0, t.slot, { a, c }, 0 });
                tasks.push_back({ Task::Translate, m_store.arg(item, 1), mid, t.out, c, { 0, 0 }, 0 });
                tasks.push_back({ Task::Translate, m_store.arg(item, 0), t.in, mid, a, { 0, 0 }, 0 });
                continue;
            }
            if (arity == 1 && name == atoms::naf) {
                size_t a = newSlot(results);
                tasks.push_back({ Task::Negation, 0, t.in, t.out, t.slot, { a, 0 }, 0 });
                // What the negated item leaves over goes to a fresh variable that nothing else
                // uses, so the negation does not depend on the rest that follows.
                tasks.push_back({ Task::Translate, m_store.arg(item, 0), t.in, m_store.newVar(), a, { 0, 0 }, 0 });
                continue;
            }
            if (arity == 1 && name == atoms::curly) {
                // The goal in braces is kept untranslated and consumes nothing: {G} gives G, S0 =
                // S.
                results[t.slot] = m_store.compound(atoms::comma, { m_store.arg(item, 0), unifyGoal(t.in, t.out) });
                continue;
            }
            if (arity == 0 && name == atoms::cut) {
                // The cut stays a plain goal of the clause, and the lists are unified after it.
                results[t.slot] = m_store.compound(atoms::comma, { item, unifyGoal(t.in, t.out) });
                continue;
            }
            if (arity == 1 && name == atoms::call) {
                // Covers call with one argument; with more, extend() below appends the two lists
                // in the same way.
                results[t.slot] = m_store.compound(atoms::call, { m_store.arg(item, 0), t.in, t.out });
                continue;
            }
            if (arity == 1 && name == atoms::phrase) {
                results[t.slot] = m_store.compound(atoms::phrase, { m_store.arg(item, 0), t.in, t.out });
                continue;
            }
            // An ordinary nonterminal: digit(D) from S0 to S becomes digit(D, S0, S).
            results[t.slot] = extend(item, t.in, t.out);
        }
        return results[0];
    }

    // `t` with two more arguments.
    Cell extend(Cell t, Cell in, Cell out)
    {
        t = m_store.deref(t);
        // A body handles variables before it gets here, so this is the error for a rule whose head
        // is a variable.
        if (TermStore::isVar(t))
            throwInstantiation(m_store);
        if (!TermStore::isCallable(t))
            throwType(m_store, atoms::callable, t);
        // An atom has no arguments to carry over: a becomes a(S0, S).
        if (TermStore::isAtom(t))
            return m_store.compound(atomOf(t), { in, out });
        std::vector<Cell> args(m_store.args(t), m_store.args(t) + m_store.arityOf(t));
        args.push_back(in);
        args.push_back(out);
        return m_store.compound(m_store.nameOf(t), args);
    }

    Cell unifyGoal(Cell a, Cell b) { return m_store.compound(atoms::equals, { a, b }); }

private:
    // Hands out an index, not a reference, since adding a slot may move the others.
    static size_t newSlot(std::vector<Cell>& results)
    {
        results.push_back(0);
        return results.size() - 1;
    }

    TermStore& m_store;
};

} // namespace

// Expects a rule with two arguments, head and body. For instance, greeting --> [hi], name becomes
// greeting(S0, S) :- S0 = [hi|M], name(M, S).
Cell translateGrammarRule(TermStore& store, Cell rule)
{
    Translator t(store);
    Cell head = store.deref(store.arg(rule, 0));
    Cell body = store.arg(rule, 1);
    Cell s0 = store.newVar();
    Cell s = store.newVar();
    if (tagOf(head) == TagStr && store.nameOf(head) == atoms::comma && store.arityOf(head) == 2) {
        // Head, Pushback --> Body
        Cell pushback = store.deref(store.arg(head, 1));
        std::vector<Cell> elements;
        if (inspectList(store, pushback, &elements) != ListShape::Proper)
            throwType(store, atoms::list, pushback);
        Cell mid = store.newVar();
        Cell newHead = t.extend(store.arg(head, 0), s0, s);
        // The body stops at an intermediate list, and the pushed back elements are put in front of
        // that: a, [x] --> b becomes a(S0, S) :- b(S0, M), S = [x|M]. The elements are unified
        // after the body has run.
        Cell goal = store.compound(atoms::comma, { t.body(body, s0, mid), t.unifyGoal(s, store.listOf(elements, mid)) });
        return store.compound(atoms::neck, { newHead, goal });
    }
    Cell newHead = t.extend(head, s0, s);
    return store.compound(atoms::neck, { newHead, t.body(body, s0, s) });
}

} // namespace engine

namespace engine {

// Translates a body without a head, between lists that the caller supplies. It throws the same
// errors as a rule with that body.
Cell translateGrammarBody(TermStore& store, Cell body, Cell in, Cell out)
{
    Translator t(store);
    return t.body(body, in, out);
}

} // namespace engine
