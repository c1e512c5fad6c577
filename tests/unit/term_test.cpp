// Term store: cell layout, atoms, construction and unification (cyclic terms included).
#include "term/store.h"

#include "term/utf8.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// Atoms freed by sweeps and made again, at random, against a plain map of what should exist: the
// index (whose deletions shift probe runs back) finds exactly the atoms that exist, by the names
// they were made with, and freed indices are handed out again.
TEST(Atoms, SweepsFreeWhatNothingHoldsAndTheIndexStaysExact)
{
    AtomTable t;
    t.makePermanent();
    size_t permanent = t.liveCount();
    std::mt19937 random(7);
    std::map<std::string, uint32_t> model;
    std::map<std::string, int> references;
    size_t highest = t.size();
    for (int round = 0; round < 40; ++round) {
        for (int k = 0; k < 3000; ++k) {
            // Few distinct names, so that rounds make some again after they were freed.
            std::string name = "n" + std::to_string(random() % 20000);
            if (round % 2)
                name += std::string(20, 'x'); // long names have their own allocations
            uint32_t atom = t.intern(name);
            auto [it, fresh] = model.try_emplace(name, atom);
            EXPECT_EQ(it->second, atom) << name;
            if (fresh && random() % 8 == 0) {
                t.addReference(atom);
                ++references[name];
            }
        }
        // Keep a few by marks, drop some references.
        t.beginMarking();
        std::vector<std::string> marked;
        for (auto& [name, atom] : model) {
            if (random() % 5 == 0) {
                t.mark(atom);
                marked.push_back(name);
            }
        }
        for (auto it = references.begin(); it != references.end();) {
            if (random() % 3 == 0) {
                t.dropReference(model.at(it->first));
                it = references.erase(it);
            } else {
                ++it;
            }
        }
        t.sweep();
        t.endMarking();
        for (auto it = model.begin(); it != model.end();) {
            bool held = references.count(it->first) || std::find(marked.begin(), marked.end(), it->first) != marked.end();
            if (held) {
                EXPECT_EQ(t.name(it->second), it->first);
                EXPECT_EQ(t.find(it->first), int64_t(it->second));
                ++it;
            } else {
                EXPECT_EQ(t.find(it->first), -1) << it->first;
                it = model.erase(it);
            }
        }
        EXPECT_EQ(t.liveCount(), permanent + model.size());
        highest = std::max(highest, t.size());
    }
    // Freed indices were reused: the table never grew to the number of atoms ever made.
    EXPECT_LT(t.size(), size_t(40 * 3000));
    EXPECT_EQ(t.name(atoms::nil), "[]");
    EXPECT_EQ(t.characters(t.intern("héllo")), 5u);
}

// Long names are interned in pieces (their hash, their copy and their count looking at the stop
// flag between pieces) and keep their hash for freeing: they must find, count, free and come back
// exactly as short ones do, and a stop leaves the table as it was.
TEST(Atoms, LongNamesInPiecesAndStoppable)
{
    AtomTable t;
    t.makePermanent();
    std::atomic<bool> stop { false };
    t.setStopFlag(&stop);
    // Multi-byte characters wherever a piece may end, a stray continuation byte first.
    std::string huge = "\x80";
    while (huge.size() < (size_t(5) << 20))
        huge += "a\xC3\xA9\xE2\x82\xAC" + std::string(997, 'b');
    std::vector<std::string> names { std::string((1 << 16) - 1, 'x'), std::string(1 << 16, 'y'), huge };
    for (int round = 0; round < 2; ++round) {
        std::vector<uint32_t> made;
        for (const std::string& name : names) {
            uint32_t atom = t.intern(name);
            made.push_back(atom);
            EXPECT_EQ(t.name(atom), name);
            EXPECT_EQ(t.characters(atom), engine::utf8::countChars(name));
            EXPECT_EQ(t.find(name), int64_t(atom));
            EXPECT_EQ(t.intern(name), atom);
        }
        // Keep the middle one, free the others.
        t.beginMarking();
        t.mark(made[1]);
        EXPECT_EQ(t.sweep(), 2u);
        t.endMarking();
        EXPECT_EQ(t.find(names[0]), -1);
        EXPECT_EQ(t.find(names[1]), int64_t(made[1]));
        EXPECT_EQ(t.find(names[2]), -1);
    }
    size_t live = t.liveCount(), bytes = t.bytes();
    stop = true;
    EXPECT_THROW(t.intern(huge), TimeLimitReached);
    EXPECT_THROW(t.intern(huge + "z"), TimeLimitReached);
    EXPECT_EQ(t.liveCount(), live);
    EXPECT_EQ(t.bytes(), bytes);
    EXPECT_EQ(t.find(huge), -1);
    // A short name is never stopped.
    EXPECT_GE(t.intern("short"), 0u);
    stop = false;
    EXPECT_EQ(t.name(t.intern(huge)), huge);
}

TEST(Atoms, PermanentAtomsAndOneCharacterAtomsAreNeverFreed)
{
    AtomTable t;
    uint32_t early = t.intern("made before");
    t.makePermanent();
    uint32_t late = t.intern("made after");
    t.beginMarking();
    EXPECT_EQ(t.sweep(), 1u);
    t.endMarking();
    EXPECT_EQ(t.find("made before"), int64_t(early));
    EXPECT_EQ(t.find("made after"), -1);
    (void)late;
    EXPECT_EQ(t.name(t.asciiCharacter('a')), "a");
    EXPECT_EQ(t.name(t.asciiCharacter(0)), std::string_view("\0", 1));
}

// Memory at rest follows what is alive: once a burst of atoms is freed, the table is as small as
// before it, and made again, the atoms are found as before.
TEST(Atoms, TheTableShrinksAfterABurstIsFreed)
{
    AtomTable t;
    t.makePermanent();
    size_t entries = t.size();
    size_t bytes = t.bytes();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200000; ++i)
            t.intern("burst" + std::to_string(i));
        EXPECT_EQ(t.size(), entries + 200000);
        t.beginMarking();
        EXPECT_EQ(t.sweep(), 200000u);
        t.endMarking();
        EXPECT_EQ(t.size(), entries);
        EXPECT_EQ(t.bytes(), bytes);
        EXPECT_EQ(t.find("burst7"), -1);
    }
    EXPECT_EQ(t.name(t.intern("after")), "after");
}
