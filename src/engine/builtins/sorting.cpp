// Sorting by the standard order of terms: sort/2 and keysort/2.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "engine.h"
#include "term/compare.h"
#include "term/errors.h"
#include "term/walk.h"
#include "term/walk_support.h"

#include <algorithm>
#include <vector>

namespace engine {

static bool isPair(const TermStore& s, Cell d)
{
    return tagOf(d) == TagStr && s.heap[cellValue(d)] == makeFunctor(atoms::minus, 2);
}

// The sorted argument may be given, but then it must be a list or a partial list, and for keysort/2
// its elements must be variables or pairs.
static bool checkSortedArgument(TermStore& s, Cell list, bool ofPairs)
{
    std::vector<Cell> elements;
    if (!expectListOrPartial(s, list, ofPairs ? &elements : nullptr))
        return false;
    for (Cell element : elements) {
        Cell d = s.deref(element);
        if (!TermStore::isVar(d) && !isPair(s, d))
            return raiseType(s, atoms::pair, d);
    }
    return true;
}

// The standard order as a comparator that looks at the stop flag as it goes: a sort makes
// n log n comparisons, too many to make without looking. Equal cells and two small integers, the
// usual keys, are settled without the walk.
class OrderBefore {
public:
    explicit OrderBefore(const TermStore& s)
        : m_store(s)
    {
    }
    int compare(Cell a, Cell b)
    {
        pollStop(m_store, ++m_steps);
        a = m_store.deref(a);
        b = m_store.deref(b);
        if (a == b)
            return 0;
        if (tagOf(a) == TagInt && tagOf(b) == TagInt)
            return smallIntValue(a) < smallIntValue(b) ? -1 : 1;
        return compareTerms(m_store, a, b);
    }

private:
    const TermStore& m_store;
    uint64_t m_steps = 0;
};

static bool bi_sort_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::vector<Cell> elements;
    if (!expectList(s, args[0], elements) || !checkSortedArgument(s, args[1], false))
        return false;
    OrderBefore order(s);
    std::stable_sort(elements.begin(), elements.end(), [&order](Cell a, Cell b) { return order.compare(a, b) < 0; });
    auto end = std::unique(elements.begin(), elements.end(), [&order](Cell a, Cell b) { return order.compare(a, b) == 0; });
    elements.erase(end, elements.end());
    return s.unify(args[1], s.listOf(elements));
}

static bool bi_keysort_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::vector<Cell> elements;
    if (!expectList(s, args[0], elements))
        return false;
    struct Keyed {
        Cell key;
        Cell element;
    };
    std::vector<Keyed> pairs;
    pairs.reserve(elements.size());
    for (Cell element : elements) {
        Cell d = s.deref(element);
        if (TermStore::isVar(d))
            return raiseInstantiation(s);
        if (!isPair(s, d))
            return raiseType(s, atoms::pair, d);
        pairs.push_back({ s.arg(d, 0), d });
    }
    if (!checkSortedArgument(s, args[1], true))
        return false;
    OrderBefore order(s);
    std::stable_sort(pairs.begin(), pairs.end(), [&order](const Keyed& a, const Keyed& b) { return order.compare(a.key, b.key) < 0; });
    for (size_t i = 0; i < pairs.size(); ++i)
        elements[i] = pairs[i].element;
    return s.unify(args[1], s.listOf(elements));
}

const BuiltinRow g_sortingBuiltins[] = {
    { "sort", 2, bi_sort_2, "sort(+List, ?Sorted): Sorted is List in the standard order of terms, duplicates removed" },
    { "keysort", 2, bi_keysort_2, "keysort(+Pairs, ?Sorted): Sorted is the list of Key-Value pairs Pairs ordered by key, stable, duplicates kept" },
};
extern const BuiltinTable g_sortingBuiltinTable;
const BuiltinTable g_sortingBuiltinTable = g_sortingBuiltins;

} // namespace engine
