// The procedure table and the clause lists of user-defined procedures.
#include "compile/database.h"

#include "compile/clause_atoms.h"

namespace engine {

static size_t measure(const Clause& c)
{
    return sizeof(Clause) + c.code.capacity() * sizeof(Instr) + c.savedCells.capacity() * sizeof(Cell);
}

Predicate::~Predicate()
{
    for (Clause* c = first; c;) {
        Clause* next = c->next;
        if (database)
            database->unaccount(*c);
        delete c;
        c = next;
    }
}

static ClauseChain& chainFor(Predicate& p, Cell key)
{
    return key ? p.chains[key] : p.varChain;
}

void Predicate::appendClause(Clause* clause)
{
    ++version;
    clause->owner = this;
    clause->order = clauseCount == 0 ? 0 : ++highOrder;
    if (clauseCount == 0)
        lowOrder = highOrder = 0;
    clause->prev = last;
    clause->next = nullptr;
    (last ? last->next : first) = clause;
    last = clause;
    ClauseChain& chain = chainFor(*this, clause->key);
    clause->prevOnChain = chain.last;
    clause->nextOnChain = nullptr;
    (chain.last ? chain.last->nextOnChain : chain.first) = clause;
    chain.last = clause;
    ++clauseCount;
}

void Predicate::prependClause(Clause* clause)
{
    ++version;
    clause->owner = this;
    clause->order = clauseCount == 0 ? 0 : --lowOrder;
    if (clauseCount == 0)
        lowOrder = highOrder = 0;
    clause->next = first;
    clause->prev = nullptr;
    (first ? first->prev : last) = clause;
    first = clause;
    ClauseChain& chain = chainFor(*this, clause->key);
    clause->nextOnChain = chain.first;
    clause->prevOnChain = nullptr;
    (chain.first ? chain.first->prevOnChain : chain.last) = clause;
    chain.first = clause;
    ++clauseCount;
}

void Predicate::detachAllClauses(std::vector<std::unique_ptr<Clause>>& graveyard)
{
    ++version;
    for (Clause* c = first; c;) {
        Clause* next = c->next;
        graveyard.emplace_back(c);
        c = next;
    }
    first = last = nullptr;
    chains.clear();
    varChain = {};
    clauseCount = 0;
}

void Predicate::reclaimDead()
{
    ++version;
    for (Clause* c = first; c;) {
        Clause* next = c->next;
        if (c->died != UINT64_MAX) {
            (c->prev ? c->prev->next : first) = c->next;
            (c->next ? c->next->prev : last) = c->prev;
            ClauseChain& chain = chainFor(*this, c->key);
            (c->prevOnChain ? c->prevOnChain->nextOnChain : chain.first) = c->nextOnChain;
            (c->nextOnChain ? c->nextOnChain->prevOnChain : chain.last) = c->prevOnChain;
            if (c->key && !chain.first)
                chains.erase(c->key);
            --clauseCount;
            if (database)
                database->unaccount(*c);
            delete c;
        }
        c = next;
    }
}

bool Predicate::hasLivingClauses(uint64_t generation) const
{
    for (Clause* c = first; c; c = c->next)
        if (c->visibleAt(generation))
            return true;
    return false;
}

Database::Database(TermStore& store)
    : m_store(store)
{
}

Database::~Database() = default;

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
    auto& slot = m_hidden[keyOf(name, arity)];
    if (!slot) {
        slot = std::make_unique<Predicate>(name, arity);
        slot->isHidden = true;
        slot->contextAs = nullptr;
        slot->database = this;
        m_store.atoms.addReference(name);
    }
    return slot.get();
}

void Database::account(Clause& clause)
{
    size_t size = measure(clause);
    if (!m_store.budget.charge(size))
        throw ResourceExhausted {};
    clause.bytes = size;
    bytes += size;
    AtomTable& atoms = m_store.atoms;
    forEachAtomOf(clause, [&](uint32_t atom) { atoms.addReference(atom); });
}

void Database::unaccount(Clause& clause)
{
    if (clause.bytes == 0)
        return;
    bytes -= clause.bytes;
    m_store.budget.release(clause.bytes);
    clause.bytes = 0;
    AtomTable& atoms = m_store.atoms;
    forEachAtomOf(clause, [&](uint32_t atom) { atoms.dropReference(atom); });
}

void Database::reclaim()
{
    for (auto& c : graveyard)
        unaccount(*c);
    graveyard.clear();
    iterations.clear();
    for (Predicate* p : m_withDeadClauses) {
        p->reclaimDead();
        p->hasDeadClauses = false;
    }
    m_withDeadClauses.clear();
}

void Database::retractClause(Clause* clause)
{
    clause->died = ++generation;
    Predicate* p = clause->owner;
    ++p->version;
    if (!p->hasDeadClauses) {
        p->hasDeadClauses = true;
        m_withDeadClauses.push_back(p);
    }
}

} // namespace engine
