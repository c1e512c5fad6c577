// The cache of compiled meta-called bodies, keyed by their skeletons (see goal_cache.h).
#include "solver/goal_cache.h"

#include "compile/compiler.h"
#include "engine.h"

namespace engine {

namespace {

// Skeleton words: a goal that is a variable (called as call/1), an atom goal (its atom cell), a
// goal f(...) (its functor cell) or a control construct (its functor cell with this bit set; a
// goal's arity is at most MaxArguments, so its functor cell never has the bit).
constexpr uint64_t s_variableGoal = 0;
constexpr uint64_t s_control = uint64_t(1) << 63;

} // namespace

size_t GoalCache::SkeletonHash::operator()(const std::vector<uint64_t>& key) const
{
    uint64_t h = key.size();
    for (uint64_t word : key)
        h = (h ^ word) * 0x9e3779b97f4a7c15ull + (h >> 29);
    return size_t(h);
}

// Walks the body in prefix order, writing its skeleton to m_key and its goals' arguments to
// `registers`.
bool GoalCache::describe(const TermStore& store, Cell goal, Cell* registers)
{
    m_key.clear();
    m_stack.clear();
    m_stack.push_back(goal);
    size_t count = 0;
    while (!m_stack.empty()) {
        if (m_key.size() >= MaxNodes)
            return false;
        Cell g = store.deref(m_stack.back());
        m_stack.pop_back();
        switch (tagOf(g)) {
        case TagRef:
            if (count >= MaxArguments)
                return false;
            m_key.push_back(s_variableGoal);
            registers[count++] = g;
            break;
        case TagAtom:
            m_key.push_back(g);
            break;
        case TagStr:
        case TagList: {
            uint32_t name = store.nameOf(g);
            uint64_t arity = store.arityOf(g);
            Cell* args = store.args(g);
            if (isControlConstruct(store, g)) {
                m_key.push_back(makeFunctor(name, arity) | s_control);
                for (uint64_t i = arity; i-- > 0;)
                    m_stack.push_back(args[i]);
                break;
            }
            // \+ of a term that is not callable is a goal only as it stands: with a variable in
            // place of its argument, the skeleton would compile to an inline negation.
            if (arity > MaxArguments - count || (arity == 1 && name == atoms::naf))
                return false;
            m_key.push_back(makeFunctor(name, arity));
            for (uint64_t i = 0; i < arity; ++i)
                registers[count++] = args[i];
            break;
        }
        default:
            // Not callable: compiling the body as it is raises the error.
            return false;
        }
    }
    m_argumentCount = count;
    return true;
}

// Compiles the skeleton in m_key: the body is rebuilt with fresh variables for the goals'
// arguments (and for goals that are variables), which become the head arguments in the order
// describe() wrote the actual arguments.
std::unique_ptr<GoalCache::Entry> GoalCache::compile(Engine& engine)
{
    TermStore& s = engine.store;
    size_t mark = s.heapTop;
    std::vector<Cell> head;
    // Each node fills a hole: a fresh variable cell that the node's term overwrites.
    size_t root = s.allocate(1);
    s.heap[root] = makeRef(root);
    std::vector<size_t> holes { root };
    for (uint64_t node : m_key) {
        size_t hole = holes.back();
        holes.pop_back();
        if (node == s_variableGoal) {
            head.push_back(makeRef(hole));
            continue;
        }
        if (tagOf(node) == TagAtom) {
            s.heap[hole] = node;
            continue;
        }
        Cell functor = node & ~s_control;
        uint64_t arity = functorArity(functor);
        Cell t = s.compoundWithVars(functorAtom(functor), arity);
        s.heap[hole] = t;
        size_t first = size_t(s.args(t) - s.heap);
        if (node & s_control) {
            for (uint64_t i = arity; i-- > 0;)
                holes.push_back(first + i);
        } else {
            for (uint64_t i = 0; i < arity; ++i)
                head.push_back(makeRef(first + i));
        }
    }
    auto entry = std::make_unique<Entry>();
    Compiler compiler(engine);
    entry->clause = compiler.compileGoal(makeRef(root), head);
    s.heapTop = mark;
    for (const Instr& i : entry->clause->instructions())
        if (i.op == Op::CallNative)
            entry->inlined.push_back(reinterpret_cast<Predicate*>(i.c));
    return entry;
}

const Clause* GoalCache::find(Engine& engine, Cell goal, Cell* registers)
{
    if (!describe(engine.store, goal, registers))
        return nullptr;
    auto it = m_entries.find(m_key);
    if (it != m_entries.end()) {
        Entry& entry = *it->second;
        bool current = true;
        for (Predicate* p : entry.inlined)
            current = current && p->native == p->nativeImpl;
        if (current)
            return entry.clause.get();
        // A native the code calls inline has been replaced by the program's own procedure.
        m_retired.push_back(std::move(it->second));
        m_entries.erase(it);
    }
    if (m_entries.size() >= MaxEntries)
        return nullptr;
    auto entry = compile(engine);
    const Clause* clause = entry->clause.get();
    m_entries.emplace(m_key, std::move(entry));
    return clause;
}

void GoalCache::trim()
{
    if (m_pins)
        return;
    m_retired.clear();
    if (m_entries.size() >= MaxEntries)
        m_entries.clear();
}

} // namespace engine
