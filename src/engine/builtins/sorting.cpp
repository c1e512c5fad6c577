// Sorting by the standard order of terms: sort/2 and keysort/2.
#include "builtins/builtin.h"
#include "engine.h"
#include "term/compare.h"
#include "term/errors.h"
#include "term/walk.h"

#include <algorithm>
#include <vector>

namespace engine {

// The elements of the list to be sorted, which must be a proper list.
static void inputElements(TermStore& s, Cell list, std::vector<Cell>& elements)
{
    switch (inspectList(s, list, &elements)) {
    case ListShape::Proper:
        return;
    case ListShape::Partial:
        throwInstantiation(s);
    case ListShape::Other:
        throwType(s, atoms::list, s.deref(list));
    }
}

static bool isPair(const TermStore& s, Cell d)
{
    return tagOf(d) == TagStr && s.heap[cellValue(d)] == makeFunctor(atoms::minus, 2);
}

// The sorted argument may be given, but then it must be a list or a partial list, and for keysort/2
// its elements must be variables or pairs.
static void checkSortedArgument(TermStore& s, Cell list, bool ofPairs)
{
    std::vector<Cell> elements;
    if (inspectList(s, list, ofPairs ? &elements : nullptr) == ListShape::Other)
        throwType(s, atoms::list, s.deref(list));
    for (Cell element : elements) {
        Cell d = s.deref(element);
        if (!TermStore::isVar(d) && !isPair(s, d))
            throwType(s, atoms::pair, d);
    }
}

static bool bi_sort_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::vector<Cell> elements;
    inputElements(s, args[0], elements);
    checkSortedArgument(s, args[1], false);
    std::stable_sort(elements.begin(), elements.end(), [&s](Cell a, Cell b) { return compareTerms(s, a, b) < 0; });
    auto end = std::unique(elements.begin(), elements.end(), [&s](Cell a, Cell b) { return compareTerms(s, a, b) == 0; });
    elements.erase(end, elements.end());
    return s.unify(args[1], s.listOf(elements));
}

static bool bi_keysort_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::vector<Cell> elements;
    inputElements(s, args[0], elements);
    struct Keyed {
        Cell key;
        Cell element;
    };
    std::vector<Keyed> pairs;
    pairs.reserve(elements.size());
    for (Cell element : elements) {
        Cell d = s.deref(element);
        if (TermStore::isVar(d))
            throwInstantiation(s);
        if (!isPair(s, d))
            throwType(s, atoms::pair, d);
        pairs.push_back({ s.arg(d, 0), d });
    }
    checkSortedArgument(s, args[1], true);
    std::stable_sort(pairs.begin(), pairs.end(), [&s](const Keyed& a, const Keyed& b) { return compareTerms(s, a.key, b.key) < 0; });
    for (size_t i = 0; i < pairs.size(); ++i)
        elements[i] = pairs[i].element;
    return s.unify(args[1], s.listOf(elements));
}

const BuiltinRow g_sortingBuiltins[] = {
    { "sort", 2, bi_sort_2 },
    { "keysort", 2, bi_keysort_2 },
};
extern const BuiltinTable g_sortingBuiltinTable;
const BuiltinTable g_sortingBuiltinTable = g_sortingBuiltins;

} // namespace engine
