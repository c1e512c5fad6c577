// Term store: cell layout, atoms, construction and unification (cyclic terms included).
#include "term/store.h"

#include <gtest/gtest.h>

using namespace engine;

TEST(Cells, IntegersAreCanonical)
{
    TermStore s;
    EXPECT_EQ(tagOf(s.integer(SmallIntMax)), TagInt);
    EXPECT_EQ(tagOf(s.integer(SmallIntMax + 1)), TagBox);
    for (int64_t v : { int64_t(0), int64_t(-1), SmallIntMin, SmallIntMax, INT64_MAX, INT64_MIN }) {
        Cell c = s.integer(v);
        EXPECT_TRUE(s.isInteger(c));
        EXPECT_EQ(s.integerValue(c), v);
    }
    EXPECT_TRUE(s.unify(s.integer(INT64_MAX), s.integer(INT64_MAX)));
    EXPECT_FALSE(s.unify(s.integer(INT64_MAX), s.integer(INT64_MIN)));
}

TEST(Atoms, PredefinedAndInterned)
{
    AtomTable t;
    EXPECT_EQ(t.name(atoms::nil), "[]");
    EXPECT_EQ(t.intern("[]"), uint32_t(atoms::nil));
    uint32_t a = t.intern("héllo");
    EXPECT_EQ(t.intern("héllo"), a);
    EXPECT_EQ(t.find("nope"), -1);
}

TEST(Unify, CompoundsListsAndBacktracking)
{
    TermStore s;
    Cell x = s.newVar(), y = s.newVar();
    Cell f1 = s.compound(s.atoms.intern("f"), { x, s.atom("b") });
    Cell f2 = s.compound(s.atoms.intern("f"), { s.atom("a"), y });
    s.heapBoundary = s.heapTop; // as if a choicepoint were here
    size_t mark = s.trailTop;
    ASSERT_TRUE(s.unify(f1, f2));
    EXPECT_EQ(s.deref(x), s.atom("a"));
    EXPECT_EQ(s.deref(y), s.atom("b"));
    s.undoTrail(mark);
    EXPECT_TRUE(TermStore::isVar(s.deref(x)));
    EXPECT_FALSE(s.unify(s.floating(0.0), s.floating(-0.0)));
    EXPECT_TRUE(s.unify(s.floating(1.5), s.floating(1.5)));
    EXPECT_EQ(s.compound(atoms::dot, { x, y }) & 7, TagList);
}

TEST(Unify, TerminatesOnCyclicTerms)
{
    TermStore s;
    // X = [a|X], Y = [a|Y], X = Y.
    Cell x = s.newVar(), y = s.newVar();
    ASSERT_TRUE(s.unify(x, s.list(s.atom("a"), x)));
    ASSERT_TRUE(s.unify(y, s.list(s.atom("a"), y)));
    EXPECT_TRUE(s.unify(x, y));
    Cell z = s.newVar();
    ASSERT_TRUE(s.unify(z, s.list(s.atom("b"), z)));
    EXPECT_FALSE(s.unify(x, z));
}

TEST(Unify, DeepListsUseNoCppStack)
{
    TermStore s;
    Cell a = s.atom("[]"), b = s.atom("[]");
    for (int i = 0; i < 1000000; ++i) {
        a = s.list(s.newVar(), a);
        b = s.list(s.integer(i), b);
    }
    EXPECT_TRUE(s.unify(a, b));
}
