// Clauses: clause/2, current_predicate/1, asserta/1, assertz/1, retract/1, retractall/1, abolish/1.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "compile/compiler.h"
#include "compile/database.h"
#include "engine.h"
#include "solver/machine.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/walk_support.h"

namespace engine {

namespace {

struct ClauseParts {
    Cell head;
    Cell body;
};

ClauseParts splitClause(TermStore& s, Cell clause)
{
    Cell c = s.deref(clause);
    if (tagOf(c) == TagStr && s.nameOf(c) == atoms::neck && s.arityOf(c) == 2)
        return { s.deref(s.arg(c, 0)), s.deref(s.arg(c, 1)) };
    return { c, makeAtom(atoms::true_) };
}

// The stored clause as a term on the heap.
Cell restoreClause(TermStore& s, const Clause& clause) { return restoreTerm(s, clause.savedCells(), clause.savedRoot()); }

// A procedure that clients may not inspect or change: natives and library procedures.
bool isPrivate(const Predicate& p) { return p.isNative() || p.flags.library || p.flags.system; }

Cell indicatorOf(TermStore& s, Cell head)
{
    return indicator(s, TermStore::isAtom(head) ? atomOf(head) : s.nameOf(head), TermStore::isAtom(head) ? 0 : s.arityOf(head));
}

Predicate* procedureOf(Engine& e, Cell head)
{
    TermStore& s = e.store;
    return e.database().find(TermStore::isAtom(head) ? atomOf(head) : s.nameOf(head),
        uint32_t(TermStore::isAtom(head) ? 0 : s.arityOf(head)));
}

bool assertClause(Engine& e, Cell clause, bool atEnd)
{
    TermStore& s = e.store;
    Cell c;
    if (!expectBound(s, clause, c))
        return false;
    ClauseParts parts = splitClause(s, c);
    if (!expectCallable(s, parts.head, parts.head))
        return false;
    Compiler compiler(e);
    if (!TermStore::isVar(parts.body)) {
        try {
            compiler.checkCallable(parts.body);
        } catch (PrologError&) {
            return raiseType(s, atoms::callable, parts.body);
        }
    }
    Database& db = e.database();
    uint32_t name = TermStore::isAtom(parts.head) ? atomOf(parts.head) : s.nameOf(parts.head);
    uint64_t arity = TermStore::isAtom(parts.head) ? 0 : s.arityOf(parts.head);
    if (arity > MaxRegisters / 2)
        return raiseResource(s, atoms::memory);
    Predicate* pred = db.findOrCreate(name, uint32_t(arity));
    if (pred->flags.defined && (!pred->flags.dynamic || isPrivate(*pred)))
        return raisePermission(s, atoms::modify, atoms::static_procedure, indicator(s, name, arity));
    e.machine().collectRetiredClauses();
    std::unique_ptr<Clause> compiled = compiler.compileClause(c, false, true);
    if (!pred->flags.defined) {
        pred->flags.defined = true;
        pred->flags.dynamic = true;
        pred->flags.publicAccess = true;
    }
    db.account(*compiled);
    compiled->born = ++db.generation;
    if (atEnd)
        pred->appendClause(compiled.release());
    else
        pred->prependClause(compiled.release());
    return true;
}

bool bi_asserta_1(Engine& e, Cell* args) { return assertClause(e, args[0], false); }
bool bi_assertz_1(Engine& e, Cell* args) { return assertClause(e, args[0], true); }

// A walk over the clauses of `pred` visible now that may match a first argument with key `key` (0:
// any): through the first-argument index on a large procedure, else along the list. Clauses come
// from Machine::nextVisible, which leaves the cursors past the clause it gives, so that clause can
// be retracted at once.
ClauseIteration startWalk(Engine& e, Predicate* pred, Cell key)
{
    ClauseIteration walk {};
    walk.pred = pred;
    walk.generation = e.database().generation;
    walk.chains = key && pred->clauseCount >= Machine::IndexThreshold;
    if (walk.chains) {
        if (!pred->index.built)
            pred->buildIndex();
        auto it = pred->index.chains.find(key);
        walk.cursorA = it == pred->index.chains.end() ? nullptr : it->second.first;
        walk.cursorV = pred->index.varChain.first;
    } else {
        walk.cursorA = pred->first;
        walk.cursorV = nullptr;
    }
    return walk;
}

// clause/2 and retract/1 share the walk: the first clause visible to the iteration (at the
// generation of its first call) whose copy unifies with Head :- Body; retract/1 also retracts it.
// Like a call, the walk passes over clauses whose first argument cannot match without restoring
// them, through the first-argument index on a large procedure, so that retract(p(K, _)) costs as
// much as the clauses with K there and leaves no alternative when there is one. It leaves an
// alternative when another clause may match, holding the iteration (with the machine) so that the
// clauses it may still reach stay on the procedure's list.
bool nextMatchingClause(Engine& e, Predicate* pred, Cell head, Cell body, bool retract)
{
    TermStore& s = e.store;
    Machine& machine = e.machine();
    machine.collectRetiredClauses();
    Cell key = TermStore::isCompound(head) ? indexKey(s.deref(s.arg(head, 0)), s.heap) : 0;
    ClauseIteration walk {};
    // Retracted clauses stay on the list while iterations walk it, and then there may be many (a
    // table emptied inside a loop over it): every skip over them looks at the stop flag once it
    // is done, which keeps the skip itself tight.
    auto advance = [&] {
        Clause* next = Machine::nextVisible(walk.cursorA, walk.cursorV, key, walk.chains, walk.generation);
        s.checkStop();
        return next;
    };
    Clause* c;
    if (ClauseIteration* iteration = machine.nativeIteration()) {
        walk = *iteration;
        c = walk.next;
    } else {
        walk = startWalk(e, pred, key);
        c = advance();
    }
    for (; c; c = advance()) {
        size_t mark = s.trailTop;
        ClauseParts stored = splitClause(s, restoreClause(s, *c));
        if (s.unify(head, stored.head) && s.unify(body, stored.body)) {
            // The next clause is found before this one is retracted: with no iteration holding
            // the procedure, retracting takes it off the list at once.
            walk.next = advance();
            if (retract && c->died == UINT64_MAX)
                e.database().retractClause(*pred, c);
            if (walk.next) {
                if (ClauseIteration* iteration = machine.nativeIteration())
                    *iteration = walk;
                else
                    machine.beginNativeIteration(walk);
                e.retryWith(1);
            }
            return true;
        }
        s.undoTrail(mark);
    }
    return false;
}

bool bi_clause_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell head;
    if (!expectCallable(s, args[0], head))
        return false;
    Cell body = s.deref(args[1]);
    if (!TermStore::isVar(body) && !TermStore::isCallable(body))
        return raiseType(s, atoms::callable, body);
    Predicate* pred = procedureOf(e, head);
    if (!pred || !pred->flags.defined)
        return false;
    if (isPrivate(*pred) || !pred->flags.publicAccess)
        return raisePermission(s, atoms::access, atoms::private_procedure, indicatorOf(s, head));
    return nextMatchingClause(e, pred, head, body, false);
}

bool bi_retract_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell clause;
    if (!expectBound(s, args[0], clause))
        return false;
    ClauseParts parts = splitClause(s, clause);
    if (!expectCallable(s, parts.head, parts.head))
        return false;
    Predicate* pred = procedureOf(e, parts.head);
    if (!pred || !pred->flags.defined)
        return false;
    if (isPrivate(*pred) || !pred->flags.dynamic)
        return raisePermission(s, atoms::modify, atoms::static_procedure, indicatorOf(s, parts.head));
    return nextMatchingClause(e, pred, parts.head, parts.body, true);
}

bool bi_abolish_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell pi;
    if (!expectBound(s, args[0], pi))
        return false;
    if (tagOf(pi) != TagStr || s.nameOf(pi) != atoms::slash || s.arityOf(pi) != 2)
        return raiseType(s, atoms::predicate_indicator, pi);
    Cell name = s.deref(s.arg(pi, 0));
    Cell arity = s.deref(s.arg(pi, 1));
    if (TermStore::isVar(name) || TermStore::isVar(arity))
        return raiseInstantiation(s);
    int64_t n;
    if (!expectAtom(s, name, name) || !expectNatural(s, arity, n))
        return false;
    if (uint64_t(n) > MaxRegisters / 2)
        return true;
    Predicate* pred = e.database().find(atomOf(name), uint32_t(n));
    if (!pred || !pred->flags.defined)
        return true;
    if (isPrivate(*pred) || !pred->flags.dynamic)
        return raisePermission(s, atoms::modify, atoms::static_procedure, pi);
    Database& db = e.database();
    e.machine().collectRetiredClauses();
    for (Clause* c = pred->first; c;) {
        Clause* next = c->next;
        if (c->died == UINT64_MAX)
            db.retractClause(*pred, c);
        c = next;
    }
    pred->flags.defined = false;
    pred->flags.dynamic = false;
    pred->flags.publicAccess = false;
    // Its selection failed the calls no clause matched: now they raise an existence error.
    pred->changed();
    return true;
}

// The procedures current_predicate/1 lists: those of the library text and of the client, with
// clauses or declared dynamic, and the natives that were library procedures once; never other
// natives, hidden helpers or procedures presented as native.
bool isListed(const Predicate& p, uint64_t generation)
{
    if (p.flags.hidden || p.flags.system || !p.flags.defined)
        return false;
    if (p.isNative())
        return p.nativeFlags & BuiltinListed;
    return p.flags.library || p.flags.dynamic || p.hasLivingClauses(generation);
}

bool bi_current_predicate_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell pi = s.deref(args[0]);
    Cell name = 0, arity = 0;
    if (!TermStore::isVar(pi)) {
        if (tagOf(pi) != TagStr || s.nameOf(pi) != atoms::slash || s.arityOf(pi) != 2)
            return raiseType(s, atoms::predicate_indicator, pi);
        name = s.deref(s.arg(pi, 0));
        arity = s.deref(s.arg(pi, 1));
        if ((!TermStore::isVar(name) && !TermStore::isAtom(name)) || (!TermStore::isVar(arity) && !s.isInteger(arity)))
            return raiseType(s, atoms::predicate_indicator, pi);
        if (TermStore::isAtom(name) && s.isInteger(arity)) {
            int64_t n = s.integerValue(arity);
            if (n < 0 || uint64_t(n) > MaxRegisters / 2)
                return false;
            Predicate* p = e.database().find(atomOf(name), uint32_t(n));
            return p && isListed(*p, e.database().generation);
        }
    }
    const auto& all = e.database().inOrder();
    uint64_t generation = e.database().generation;
    for (size_t i = e.redoState(); i < all.size(); ++i) {
        const Predicate& p = *all[i];
        if (!isListed(p, generation))
            continue;
        size_t mark = s.trailTop;
        if (s.unify(pi, indicator(s, p.name, p.arity))) {
            e.retryWith(i + 1);
            return true;
        }
        s.undoTrail(mark);
    }
    return false;
}

// Whether the head's arguments are distinct variables: then every clause of its procedure
// matches it (retractall(p(_, _)), the usual way to empty a table).
bool matchesEveryClause(const TermStore& s, Cell head)
{
    if (TermStore::isAtom(head))
        return true;
    const Cell* args = s.args(head);
    uint64_t arity = s.arityOf(head);
    if (arity > 8)
        return false;
    for (uint64_t i = 0; i < arity; ++i) {
        Cell a = s.deref(args[i]);
        if (!TermStore::isVar(a))
            return false;
        for (uint64_t j = 0; j < i; ++j)
            if (s.deref(args[j]) == a)
                return false;
    }
    return true;
}

// retractall(Head): retracts every clause whose head unifies with Head, among those there when it
// is called; a procedure that does not exist becomes a dynamic one without clauses. One walk over
// the clauses, each matched with its bindings undone at once (no choicepoint, no retract/1 per
// clause).
bool bi_retractall_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell head;
    if (!expectCallable(s, args[0], head))
        return false;
    uint64_t arity = TermStore::isAtom(head) ? 0 : s.arityOf(head);
    if (arity > MaxRegisters / 2)
        return raiseResource(s, atoms::memory);
    Database& db = e.database();
    Predicate* pred = db.findOrCreate(TermStore::isAtom(head) ? atomOf(head) : s.nameOf(head), uint32_t(arity));
    if (!pred->flags.defined) {
        pred->flags.defined = true;
        pred->flags.dynamic = true;
        pred->flags.publicAccess = true;
        return true;
    }
    if (isPrivate(*pred) || !pred->flags.dynamic)
        return raisePermission(s, atoms::modify, atoms::static_procedure, indicatorOf(s, head));
    e.machine().collectRetiredClauses();
    bool every = matchesEveryClause(s, head);
    Cell key = arity > 0 && !every ? indexKey(s.deref(s.arg(head, 0)), s.heap) : 0;
    ClauseIteration walk = startWalk(e, pred, key);
    uint64_t step = 0;
    while (Clause* c = Machine::nextVisible(walk.cursorA, walk.cursorV, key, walk.chains, walk.generation)) {
        bool matches = every;
        if (!matches) {
            size_t heapMark = s.heapTop;
            {
                TrialBindings trial(s);
                matches = s.unify(head, splitClause(s, restoreClause(s, *c)).head);
            }
            s.heapTop = heapMark;
        }
        if (matches)
            db.retractClause(*pred, c);
        pollStop(s, ++step);
    }
    return true;
}

const BuiltinRow g_databaseBuiltins[] = {
    { "asserta", 1, bi_asserta_1, "asserta(+Clause): adds Clause before the clauses of its procedure, which must be dynamic or new" },
    { "assertz", 1, bi_assertz_1, "assertz(+Clause): adds Clause after the clauses of its procedure, which must be dynamic or new" },
    { "clause", 2, bi_clause_2, "clause(+Head, ?Body): enumerates the clauses of a public (dynamic) procedure that unify with Head :- Body", BuiltinNondet },
    { "retract", 1, bi_retract_1, "retract(+Clause): removes the first clause of a dynamic procedure that unifies with Clause; the next one on backtracking", BuiltinNondet },
    { "retractall", 1, bi_retractall_1, "retractall(+Head): removes every clause whose head unifies with Head; succeeds also when there is none", BuiltinListed },
    { "abolish", 1, bi_abolish_1, "abolish(+Name/Arity): removes a dynamic procedure with all its clauses" },
    { "current_predicate", 1, bi_current_predicate_1, "current_predicate(?Name/Arity): enumerates the defined procedures of the program and of the library", BuiltinNondet },
};

} // namespace

const BuiltinTable g_databaseBuiltinTable = g_databaseBuiltins;

} // namespace engine
