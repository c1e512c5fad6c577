// The standard order of terms, walked with an explicit stack.
#include "compare.h"

#include "walk_support.h"

#include <cmath>

namespace engine {

namespace {

// The classes of the standard order. Streams have no place in it; they go between atoms and
// compounds, ordered by their ids, so that sort/2 and == behave consistently on them.
enum Rank {
    RankVar,
    RankNumber,
    RankAtom,
    RankStream,
    RankCompound
};

Rank rankOf(const TermStore& s, Cell d)
{
    switch (tagOf(d)) {
    case TagRef:
        return RankVar;
    case TagInt:
        return RankNumber;
    case TagAtom:
        return RankAtom;
    case TagBox:
        return boxKind(s.heap[cellValue(d)]) == BoxStream ? RankStream : RankNumber;
    default:
        return RankCompound;
    }
}

template<class T>
int threeWay(T x, T y) { return x < y ? -1 : (y < x ? 1 : 0); }

int compareFloats(double x, double y)
{
    if (x < y)
        return -1;
    if (x > y)
        return 1;
    if (x == y) {
        // Equal values differ only as 0.0 and -0.0, which must not compare equal: they do not
        // unify, and == is defined through this order.
        return threeWay(!std::signbit(x), !std::signbit(y));
    }
    // Arithmetic never yields NaN, but a total order must place it somewhere: before all numbers.
    bool nanX = std::isnan(x), nanY = std::isnan(y);
    if (nanX != nanY)
        return nanX ? -1 : 1;
    return threeWay(bitCast<uint64_t>(x), bitCast<uint64_t>(y));
}

// Exact comparison of an integer with a float: converting either to the other's type would round
// (2^53 + 1 and 2^53 are the same double). On equal values the float comes first.
int compareIntegerFloat(int64_t i, double f)
{
    if (std::isnan(f))
        return 1;
    if (f >= 9223372036854775808.0)
        return -1;
    if (f < -9223372036854775808.0)
        return 1;
    double whole = std::trunc(f);
    int r = threeWay(i, int64_t(whole));
    if (r != 0)
        return r;
    double fraction = f - whole;
    if (fraction > 0)
        return -1;
    if (fraction < 0)
        return 1;
    return 1;
}

int compareNumbers(const TermStore& s, Cell a, Cell b)
{
    bool floatA = s.isFloat(a), floatB = s.isFloat(b);
    if (!floatA && !floatB)
        return threeWay(s.integerValue(a), s.integerValue(b));
    if (floatA && floatB)
        return compareFloats(s.floatValue(a), s.floatValue(b));
    if (floatA)
        return -compareIntegerFloat(s.integerValue(b), s.floatValue(a));
    return compareIntegerFloat(s.integerValue(a), s.floatValue(b));
}

int compareAtoms(const TermStore& s, uint32_t a, uint32_t b)
{
    if (a == b)
        return 0;
    // char_traits<char> compares as unsigned char, so this is byte order.
    int r = s.atoms.name(a).compare(s.atoms.name(b));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Two distinct terms of the same rank other than compounds.
int compareSameRank(const TermStore& s, Rank rank, Cell a, Cell b)
{
    switch (rank) {
    case RankVar:
        return threeWay(cellValue(a), cellValue(b));
    case RankNumber:
        return compareNumbers(s, a, b);
    case RankAtom:
        return compareAtoms(s, atomOf(a), atomOf(b));
    case RankStream:
        return threeWay(s.streamId(a), s.streamId(b));
    default:
        return 0;
    }
}

// Argument runs still to compare: a[i] against b[i] for i < count.
struct ComparePending {
    const Cell* a;
    const Cell* b;
    uint64_t count;
};

int compareCompounds(const TermStore& s, Cell a, Cell b)
{
    WalkStack<ComparePending> stack;
    HeapBits enteredA;
    CellMap<CellPair> enteredPairs;
    uint64_t steps = 0;
    for (;;) {
        a = s.deref(a);
        b = s.deref(b);
        if (a != b) {
            Rank rankA = rankOf(s, a), rankB = rankOf(s, b);
            if (rankA != rankB)
                return rankA < rankB ? -1 : 1;
            if (rankA != RankCompound) {
                if (int r = compareSameRank(s, rankA, a, b))
                    return r;
            } else {
                uint64_t arity = s.arityOf(a);
                int r = threeWay(arity, s.arityOf(b));
                if (r == 0)
                    r = compareAtoms(s, s.nameOf(a), s.nameOf(b));
                if (r != 0)
                    return r;
                // A pair met again is already being compared further up (or was found equal):
                // counting it equal here lets cyclic terms finish, and any difference below it is
                // found where it was first entered. Pairs are only recorded once their left
                // compound is met again, so a large term without sharing needs no hashing; a pair
                // is then walked at most twice.
                pollStop(s, ++steps);
                bool metAgain = steps > WalkPlainSteps && enteredA.testAndSet(cellValue(a)) && !enteredPairs.insert({ a, b }, 0).second;
                if (!metAgain) {
                    // Arguments go left to right. The run after the first is queued, and it leaves
                    // the stack before its last argument is walked, so lists keep the stack flat.
                    const Cell* argsA = s.args(a);
                    const Cell* argsB = s.args(b);
                    if (arity > 1)
                        stack.push({ argsA + 1, argsB + 1, arity - 1 });
                    a = argsA[0];
                    b = argsB[0];
                    continue;
                }
            }
        }
        if (stack.empty())
            return 0;
        ComparePending& top = stack.back();
        a = *top.a++;
        b = *top.b++;
        if (--top.count == 0)
            stack.pop();
    }
}

} // namespace

int compareTerms(const TermStore& s, Cell a, Cell b)
{
    // Most comparisons settle on the first pair of cells, and those need none of the walk's state.
    a = s.deref(a);
    b = s.deref(b);
    if (a == b)
        return 0;
    // Two small integers, the keys of most sorts, compare as such.
    if (tagOf(a) == TagInt && tagOf(b) == TagInt)
        return threeWay(smallIntValue(a), smallIntValue(b));
    Rank rankA = rankOf(s, a), rankB = rankOf(s, b);
    if (rankA != rankB)
        return rankA < rankB ? -1 : 1;
    if (rankA != RankCompound)
        return compareSameRank(s, rankA, a, b);
    // Two compounds of the same functor: their arguments in order, only those that are compounds
    // themselves taking the walk (sorting pairs Key-Value mostly settles on the key).
    bool sameFunctor = tagOf(a) == tagOf(b) && (tagOf(a) == TagList || s.heap[cellValue(a)] == s.heap[cellValue(b)]);
    if (!sameFunctor)
        return compareCompounds(s, a, b);
    const Cell* argsA = s.args(a);
    const Cell* argsB = s.args(b);
    uint64_t arity = s.arityOf(a);
    for (uint64_t i = 0; i < arity; ++i) {
        Cell x = s.deref(argsA[i]);
        Cell y = s.deref(argsB[i]);
        if (x == y)
            continue;
        if (tagOf(x) == TagInt && tagOf(y) == TagInt)
            return threeWay(smallIntValue(x), smallIntValue(y));
        Rank rankX = rankOf(s, x), rankY = rankOf(s, y);
        if (rankX != rankY)
            return rankX < rankY ? -1 : 1;
        if (int r = rankX == RankCompound ? compareCompounds(s, x, y) : compareSameRank(s, rankX, x, y))
            return r;
    }
    return 0;
}

} // namespace engine
