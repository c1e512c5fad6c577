// Term walks with explicit stacks: variables, groundness, acyclicity, occurs check, subsumption.
#include "walk.h"

#include "walk_support.h"

namespace engine {

namespace {

// Arguments still to visit: next[i] for i < count.
struct ArgsPending {
    const Cell* next;
    uint64_t count;
};

// Calls visit(d) on every dereferenced subterm of `t` that is not a compound, depth first and left
// to right, until visit returns false; returns whether the walk went to the end. Past
// WalkPlainSteps the walk skips every compound it has entered before: on a finite term everything
// below it has been visited already, and on a cyclic one that is what makes the walk end.
template<class Visit>
bool forEachLeaf(const TermStore& s, Cell t, Visit&& visit)
{
    WalkStack<ArgsPending> stack;
    HeapBits entered;
    uint64_t steps = 0;
    for (;;) {
        Cell d = s.deref(t);
        if (TermStore::isCompound(d)) {
            pollStop(s, ++steps);
            if (steps <= WalkPlainSteps || !entered.testAndSet(cellValue(d))) {
                const Cell* args = s.args(d);
                uint64_t arity = s.arityOf(d);
                // The queued run leaves the stack before its last argument: lists stay flat.
                if (arity > 1)
                    stack.push({ args + 1, arity - 1 });
                t = args[0];
                continue;
            }
        } else if (!visit(d)) {
            return false;
        }
        if (stack.empty())
            return true;
        ArgsPending& top = stack.back();
        t = *top.next++;
        if (--top.count == 0)
            stack.pop();
    }
}

// Brent's cycle detection along a chain of compounds, each the last argument of the one before
// (a list's spine, or f(f(...))).
struct Chain {
    Cell lap = 0;
    uint64_t lapLength = 1;
    uint64_t steps = 0;

    void start(Cell node)
    {
        lap = node;
        lapLength = 1;
        steps = 0;
    }
    // Whether `node`, the next compound of the chain, has been on it before.
    bool closesCycle(Cell node)
    {
        if (node == lap)
            return true;
        if (++steps == lapLength) {
            lap = node;
            lapLength *= 2;
            steps = 0;
        }
        return false;
    }
};

enum class Plain {
    Acyclic,
    Cyclic,
    Unknown
};

// Whether the chain of last arguments from `node` comes back to itself; `chain` holds the chain
// that led to `node`.
bool lastArgumentsCycle(const TermStore& s, Cell node, Chain chain)
{
    for (uint64_t step = 1;; ++step) {
        pollStop(s, step);
        node = s.deref(s.args(node)[s.arityOf(node) - 1]);
        if (!TermStore::isCompound(node))
            return false;
        if (chain.closesCycle(node))
            return true;
    }
}

// acyclic_term/1 as a tree walk. A walk that ends without entering any compound twice has shown
// the term to be a finite tree, and a chain that comes back to itself has found a cycle. A
// compound entered twice (noticed past WalkPlainSteps) is shared or on a cycle; a cycle through
// last arguments only, as in a cyclic list, is still settled here, anything else needs the full
// search.
Plain plainAcyclic(const TermStore& s, Cell t)
{
    struct Pending {
        const Cell* next;
        uint64_t count;
        Chain chain; // resumed with the last of the arguments
    };
    WalkStack<Pending> stack;
    HeapBits entered;
    Chain chain;
    bool continuesChain = false;
    uint64_t steps = 0;
    for (;;) {
        Cell d = s.deref(t);
        if (TermStore::isCompound(d)) {
            if (continuesChain) {
                if (chain.closesCycle(d))
                    return Plain::Cyclic;
            } else {
                chain.start(d);
            }
            pollStop(s, ++steps);
            if (steps > WalkPlainSteps && entered.testAndSet(cellValue(d)))
                return lastArgumentsCycle(s, d, chain) ? Plain::Cyclic : Plain::Unknown;
            const Cell* args = s.args(d);
            uint64_t arity = s.arityOf(d);
            continuesChain = arity == 1;
            if (arity > 1)
                stack.push({ args + 1, arity - 1, chain });
            t = args[0];
            continue;
        }
        if (stack.empty())
            return Plain::Acyclic;
        Pending& top = stack.back();
        t = *top.next++;
        continuesChain = --top.count == 0;
        if (continuesChain) {
            chain = top.chain;
            stack.pop();
        }
    }
}

} // namespace

void termVariables(const TermStore& s, Cell t, std::vector<Cell>& out)
{
    VariableMarks marks(s);
    forEachLeaf(s, t, [&](Cell d) {
        // A variable seen before dereferences to its mark, which is not a Ref.
        if (TermStore::isVar(d)) {
            out.push_back(d);
            marks.mark(d, 0);
        }
        return true;
    });
}

bool isGround(const TermStore& s, Cell t)
{
    return forEachLeaf(s, t, [](Cell d) { return !TermStore::isVar(d); });
}

bool occursIn(const TermStore& s, Cell var, Cell t)
{
    return !forEachLeaf(s, t, [var](Cell d) { return d != var; });
}

bool isAcyclic(const TermStore& s, Cell t)
{
    Plain plain = plainAcyclic(s, t);
    if (plain != Plain::Unknown)
        return plain == Plain::Acyclic;
    // Depth-first search over the graph of compounds. A compound met again while it is still on
    // the path from the root closes a cycle; one met again after it was finished is only shared.
    // Every compound keeps its frame until all its arguments are done, because finishing it early
    // (as the other walks do for a last argument) would hide a cycle through a list's tail.
    struct Frame {
        Cell node;
        const Cell* next;
        uint64_t count;
    };
    HeapBits onPath, finished;
    WalkStack<Frame> stack;
    Cell root = s.deref(t);
    onPath.testAndSet(cellValue(root));
    stack.push({ root, s.args(root), s.arityOf(root) });
    for (uint64_t step = 1; !stack.empty(); ++step) {
        pollStop(s, step);
        Frame& top = stack.back();
        if (top.count == 0) {
            onPath.reset(cellValue(top.node));
            finished.testAndSet(cellValue(top.node));
            stack.pop();
            continue;
        }
        --top.count;
        Cell d = s.deref(*top.next++);
        if (!TermStore::isCompound(d) || finished.test(cellValue(d)))
            continue;
        if (onPath.testAndSet(cellValue(d)))
            return false;
        stack.push({ d, s.args(d), s.arityOf(d) });
    }
    return true;
}

namespace {

// Pending argument runs of a unification: a[i] against b[i] for i < count.
struct UnifyPending {
    const Cell* a;
    const Cell* b;
    uint64_t count;
};

} // namespace

bool unifyWithOccursCheck(TermStore& s, Cell a, Cell b)
{
    WalkStack<UnifyPending> stack;
    HeapBits enteredA;
    CellMap<CellPair> enteredPairs;
    uint64_t steps = 0;
    for (;;) {
        a = s.deref(a);
        b = s.deref(b);
        if (a != b) {
            Tag tagA = tagOf(a), tagB = tagOf(b);
            if (tagA == TagRef && tagB == TagRef) {
                // Younger to older, as TermStore::unify binds.
                if (cellValue(b) > cellValue(a))
                    s.bind(b, a);
                else
                    s.bind(a, b);
            } else if (tagA == TagRef) {
                if (occursIn(s, a, b))
                    return false;
                s.bind(a, b);
            } else if (tagB == TagRef) {
                if (occursIn(s, b, a))
                    return false;
                s.bind(b, a);
            } else if (tagA != tagB) {
                return false;
            } else if (tagA == TagStr || tagA == TagList) {
                const Cell* argsA = s.args(a);
                const Cell* argsB = s.args(b);
                uint64_t arity = 2;
                if (tagA == TagStr) {
                    if (argsA[-1] != argsB[-1])
                        return false;
                    arity = functorArity(argsA[-1]);
                }
                // The inputs may be cyclic already (made by =/2). A pair entered before is being
                // unified further up; pairs are recorded as in compareTerms.
                pollStop(s, ++steps);
                if (steps <= WalkPlainSteps || !enteredA.testAndSet(cellValue(a)) || enteredPairs.insert({ a, b }, 0).second) {
                    if (arity > 1)
                        stack.push({ argsA + 1, argsB + 1, arity - 1 });
                    a = argsA[0];
                    b = argsB[0];
                    continue;
                }
            } else if (tagA == TagBox) {
                // Boxes are equal when header and payload are (floats by their bits).
                const Cell* boxA = s.heap + cellValue(a);
                const Cell* boxB = s.heap + cellValue(b);
                if (boxA[0] != boxB[0] || boxA[1] != boxB[1])
                    return false;
            } else {
                return false;
            }
        }
        if (stack.empty())
            return true;
        UnifyPending& top = stack.back();
        a = *top.a++;
        b = *top.b++;
        if (--top.count == 0)
            stack.pop();
    }
}

bool subsumesTerm(TermStore& s, Cell general, Cell specific)
{
    std::vector<Cell> specificVariables;
    termVariables(s, specific, specificVariables);

    TrialBindings trial(s);

    if (!unifyWithOccursCheck(s, general, specific))
        return false;
    // `specific` is an instance of `general` exactly when the unifier left the variables of
    // `specific` unbound and distinct; a second one dereferencing to a marked variable is not.
    VariableMarks marks(s);
    for (Cell v : specificVariables) {
        Cell d = s.deref(v);
        if (!TermStore::isVar(d))
            return false;
        marks.mark(d, 0);
    }
    return true;
}

ListShape inspectList(const TermStore& s, Cell list, std::vector<Cell>* elements)
{
    // Brent's cycle detection: `lap` is the list cell where the current lap started, and a spine
    // that comes back to it is cyclic.
    Cell d = s.deref(list);
    Cell lap = d;
    uint64_t lapLength = 1, steps = 0, length = 0;
    while (tagOf(d) == TagList) {
        pollStop(s, ++length);
        const Cell* pair = s.heap + cellValue(d);
        if (elements)
            elements->push_back(pair[0]);
        d = s.deref(pair[1]);
        if (d == lap)
            return ListShape::Other;
        if (++steps == lapLength) {
            lap = d;
            lapLength *= 2;
            steps = 0;
        }
    }
    if (d == makeAtom(atoms::nil))
        return ListShape::Proper;
    return TermStore::isVar(d) ? ListShape::Partial : ListShape::Other;
}

} // namespace engine
