// The procedure table, the clause lists of user-defined procedures, and when their clauses go.
#include "compile/database.h"

#include "compile/clause_atoms.h"
#include "term/copy.h"
#include "term/verify.h"

#include <algorithm>
#include <new>

namespace engine {

// --- clauses ---

std::unique_ptr<Clause> Clause::make(std::span<const Instr> code, const SavedTerm* saved, Cell key, const Cell* laterKeys)
{
    // A lone FactConstants instruction takes its arguments from the saved head, so such a clause
    // must come with a saved term, and with its root at cell 0, since savedRoot() answers
    // makeStr(0) without storing it.
    bool factOfConstants = code.size() == 1 && code[0].op == Op::FactConstants;
    ENGINE_VERIFY(!factOfConstants || (saved && saved->root == makeStr(0)));
    // The extra cell holds the root. A fact p(a, b, c) stores 4 cells, its functor and three
    // arguments; a clause whose term has 10 cells stores 11.
    size_t savedSize = saved ? saved->cells.size() + (factOfConstants ? 0 : 1) : 0;
    // Both sizes are narrowed to 32-bit fields below, so larger ones are refused before anything
    // is allocated.
    if (code.size() > UINT32_MAX || savedSize > UINT32_MAX)
        throw ResourceExhausted {};
    // The constructor sets up the header alone; the arrays behind it are raw memory until filled
    // in below. The code has to go in first, because laterKeys() and saved() find their place from
    // codeSize and from the first instruction.
    std::unique_ptr<Clause> clause(new (::operator new(sizeOf(code.size(), factOfConstants, savedSize))) Clause());
    clause->key = key;
    clause->codeSize = uint32_t(code.size());
    clause->savedSize = uint32_t(savedSize);
    std::copy(code.begin(), code.end(), const_cast<Instr*>(clause->code()));
    // A key settles the match of the first argument: a constant is the head's own, with no
    // binding to make; a list cell or a structure is then read by the next instruction.
    if (key && !code.empty() && code[0].b == 0
        && ((code[0].op == Op::GetConstant && Cell(code[0].c) == key) || (code[0].op == Op::GetNil && key == makeAtom(atoms::nil))
            || (code[0].op == Op::MatchKeyX0 && Cell(code[0].c) == key)))
        clause->keySkip = 1;
    if (!factOfConstants) {
        Cell* keys = const_cast<Cell*>(clause->laterKeys());
        // Without given keys the cells become 0, which means no key, so a call cannot rule the
        // clause out by them.
        if (laterKeys)
            std::copy(laterKeys, laterKeys + LaterKeys, keys);
        else
            std::fill(keys, keys + LaterKeys, Cell(0));
    }
    if (saved) {
        Cell* cells = const_cast<Cell*>(clause->saved());
        if (!factOfConstants)
            *cells++ = saved->root;
        std::copy(saved->cells.begin(), saved->cells.end(), cells);
    }
    return clause;
}

std::unique_ptr<Clause> Clause::withoutSavedTerm(const Clause& clause)
{
    // A fact of constants matches its arguments against the saved head, so it cannot run without
    // it.
    ENGINE_VERIFY(!clause.isFactOfConstants());
    std::unique_ptr<Clause> copy = make(clause.instructions(), nullptr, clause.key, clause.laterKeys());
    // The copy keeps the generations in which the clause is visible. Its order and links keep
    // their defaults until it is put on a list.
    copy->born = clause.born;
    copy->died = clause.died;
    return copy;
}

// Goes by a list of instructions known to stay within the clause. An instruction added later
// counts as leaving it until it is listed here, which merely delays the freeing of the clause.
bool Clause::isLeaf() const
{
    for (const Instr& i : instructions()) {
        switch (i.op) {
        case Op::GetVariableX:
        case Op::GetValueX:
        case Op::GetConstant:
        case Op::GetNil:
        case Op::GetBoxed:
        case Op::GetStructure:
        case Op::GetList:
        case Op::MatchKeyX0:
        case Op::ReadList:
        case Op::ReadStructure:
        case Op::UnifyVariableX:
        case Op::UnifyValueX:
        case Op::UnifyConstant:
        case Op::UnifyNil:
        case Op::UnifyBoxed:
        case Op::UnifyVoid:
        case Op::Proceed:
        case Op::FactConstants:
            continue;
        default:
            return false;
        }
    }
    return true;
}

// --- procedures ---

Predicate::~Predicate()
{
    for (Clause* c = first; c;) {
        // The link is read before the clause that holds it is deleted.
        Clause* next = c->next;
        if (database)
            database->unaccount(*c);
        delete c;
        c = next;
    }
}

static ClauseChain& chainFor(Predicate& p, Cell key)
{
    // Looking up a key that has no chain yet creates an empty one, which the caller is expected to
    // fill.
    return key ? p.index.chains[key] : p.index.varChain;
}

static void appendToChain(Predicate& p, Clause* clause)
{
    ClauseChain& chain = chainFor(p, clause->key);
    clause->prevOnChain = chain.last;
    clause->nextOnChain = nullptr;
    (chain.last ? chain.last->nextOnChain : chain.first) = clause;
    chain.last = clause;
}

// Order numbers restart at 0 when the list is empty, then grow upwards here and downwards in
// prependClause(). Appending A and B and then prepending C gives A 0, B 1 and C -1, so comparing
// numbers gives the clause order without renumbering.
void Predicate::appendClause(Clause* clause)
{
    changed();
    clause->order = clauseCount == 0 ? 0 : ++highOrder;
    if (clauseCount == 0)
        lowOrder = highOrder = 0;
    clause->prev = last;
    clause->next = nullptr;
    (last ? last->next : first) = clause;
    last = clause;
    // Before the index is built there is nothing to maintain: buildIndex() will find the clause on
    // the list.
    if (index.built)
        appendToChain(*this, clause);
    ++clauseCount;
}

void Predicate::prependClause(Clause* clause)
{
    changed();
    clause->order = clauseCount == 0 ? 0 : --lowOrder;
    if (clauseCount == 0)
        lowOrder = highOrder = 0;
    clause->next = first;
    clause->prev = nullptr;
    (first ? first->prev : last) = clause;
    first = clause;
    // The clause goes to the front of its chain as well, so that each chain stays in clause order.
    if (index.built) {
        ClauseChain& chain = chainFor(*this, clause->key);
        clause->nextOnChain = chain.first;
        clause->prevOnChain = nullptr;
        (chain.first ? chain.first->prevOnChain : chain.last) = clause;
        chain.first = clause;
    }
    ++clauseCount;
}

void Predicate::detachAllClauses(std::vector<std::unique_ptr<Clause>>& graveyard)
{
    changed();
    for (Clause* c = first; c;) {
        Clause* next = c->next;
        // The clause keeps its own links, so a walk standing on it can still go on. The graveyard
        // owns it from here, which is why deadClauses has to be emptied too: unlinkDead() would
        // otherwise retire the same clause a second time.
        graveyard.emplace_back(c);
        c = next;
    }
    first = last = nullptr;
    index.built = false;
    index.chains.clear();
    index.varChain = {};
    clauseCount = 0;
    // Retracted clauses went along with the rest.
    deadClauses.clear();
}

void Predicate::unlink(Clause* c)
{
    changed();
    (c->prev ? c->prev->next : first) = c->next;
    (c->next ? c->next->prev : last) = c->prev;
    if (index.built) {
        ClauseChain& chain = chainFor(*this, c->key);
        (c->prevOnChain ? c->prevOnChain->nextOnChain : chain.first) = c->nextOnChain;
        (c->nextOnChain ? c->nextOnChain->prevOnChain : chain.last) = c->prevOnChain;
        // A key whose last clause went loses its map entry, so that a table with ever changing
        // keys does not pile up empty chains. The chain for key 0 is not in the map.
        if (c->key && !chain.first)
            index.chains.erase(c->key);
    }
    --clauseCount;
}

// Expects empty chains and must not run on an index already built, or clauses would be linked
// twice. Going through the list from the front puts each chain in clause order.
void Predicate::buildIndex()
{
    for (Clause* c = first; c; c = c->next)
        appendToChain(*this, c);
    index.built = true;
}

// The clause count cannot answer this, since it includes retracted clauses that are still on the
// list.
bool Predicate::hasLivingClauses(uint64_t generation) const
{
    for (Clause* c = first; c; c = c->next)
        if (c->visibleAt(generation))
            return true;
    return false;
}

// --- the database ---

Database::Database(TermStore& store)
    : m_store(store)
{
}

Database::~Database()
{
    for (Clause* c : m_retiredLeaves)
        delete c;
    for (Clause* c : m_retiredRules)
        delete c;
}

Predicate* Database::findOrCreate(uint32_t name, uint32_t arity)
{
    auto [it, added] = m_predicates.try_emplace(keyOf(name, arity));
    if (added) {
        it->second = std::make_unique<Predicate>(name, arity);
        it->second->database = this;
        m_order.push_back(it->second.get());
        // A procedure lasts as long as the database, and so does its name.
        m_store.atoms.addReference(name);
    }
    return it->second.get();
}

Predicate* Database::findOrCreateHidden(uint32_t name, uint32_t arity)
{
    // Hidden procedures are not added to m_order, so inOrder() does not show them.
    auto& slot = m_hidden[keyOf(name, arity)];
    if (!slot) {
        slot = std::make_unique<Predicate>(name, arity);
        slot->flags.hidden = true;
        slot->contextAs = nullptr;
        slot->database = this;
        m_store.atoms.addReference(name);
    }
    return slot.get();
}

void Database::account(const Clause& clause)
{
    size_t size = clause.bytes();
    // The charge comes first, so that a refusal leaves the byte count and the atom references as
    // they were.
    if (!m_store.budget.charge(size))
        throw ResourceExhausted {};
    bytes += size;
    AtomTable& atoms = m_store.atoms;
    forEachAtomOf(clause, [&](uint32_t atom) { atoms.addReference(atom); });
}

// Reads the clause's size and atoms, so it has to run before the clause is deleted.
void Database::unaccount(const Clause& clause)
{
    size_t size = clause.bytes();
    bytes -= size;
    m_store.budget.release(size);
    AtomTable& atoms = m_store.atoms;
    forEachAtomOf(clause, [&](uint32_t atom) { atoms.dropReference(atom); });
}

void Database::retractClause(Predicate& pred, Clause* clause)
{
    // With the generation at 7 the clause dies at 8: a call that began at 7 still sees it, one
    // that begins at 8 does not.
    clause->died = ++generation;
    // Needed even though unlink() does the same, because with a walk in progress the unlinking
    // waits, while remembered selections must lapse now.
    pred.changed();
    if (pred.iterations == 0) {
        pred.unlink(clause);
        retire(clause);
    } else {
        pred.deadClauses.push_back(clause);
    }
}

void Database::unlinkDead(Predicate& pred)
{
    for (Clause* c : pred.deadClauses) {
        pred.unlink(c);
        retire(c);
    }
    pred.deadClauses.clear();
    // A procedure that lost many clauses at once (a table emptied and filled again) does not
    // keep the room.
    if (pred.deadClauses.capacity() > 64)
        std::vector<Clause*>().swap(pred.deadClauses);
}

// Sorted by kind, since leaves can be freed by a running native while rules must wait until
// nothing points into their code.
void Database::retire(Clause* clause)
{
    (clause->isLeaf() ? m_retiredLeaves : m_retiredRules).push_back(clause);
}

void Database::free(Clause* clause)
{
    unaccount(*clause);
    delete clause;
}

void Database::freeAll(std::vector<Clause*>& clauses)
{
    for (Clause* c : clauses)
        free(c);
    clauses.clear();
    // Clearing keeps the capacity, so after a large batch the vector is swapped for an empty one.
    if (clauses.capacity() > 1024)
        std::vector<Clause*>().swap(clauses);
}

void Database::reclaim()
{
    // Clearing the graveyard deletes its clauses, so their memory and atoms are given back first.
    for (auto& c : graveyard)
        unaccount(*c);
    graveyard.clear();
    freeAll(m_retiredLeaves);
    freeAll(m_retiredRules);
#if defined(ENGINE_SANITIZE)
    // Every iteration ended with the query that began it, and took its procedure's retracted
    // clauses off the list as it ended.
    forEach([](const Predicate& p) { ENGINE_VERIFY(p.iterations == 0 && p.deadClauses.empty()); });
#endif
}

} // namespace engine
