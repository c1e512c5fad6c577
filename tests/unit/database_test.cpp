// Clause memory while a query runs, read from the database's own counts: retracted clauses leave
// their procedure as soon as nothing can reach them, and are freed, so loops that retract and
// assert run in memory independent of their steps. (The answers themselves are corpus cases.)
#include "compile/database.h"

#include "engine.h"
#include "query.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

constexpr const char* s_program = R"(
:- dynamic(counter/1).
:- dynamic(row/2).
:- dynamic(t/1).
:- dynamic(self/1).
counter(0).
count(0) :- !.
count(N) :- retract(counter(X)), X1 is X + 1, assertz(counter(X1)), N1 is N - 1, count(N1).
fill(0) :- !.
fill(N) :- assertz(row(N, N)), N1 is N - 1, fill(N1).
refill(0) :- !.
refill(N) :- retractall(row(_, _)), fill(2020), N1 is N - 1, refill(N1).
t(1).
t(2).
t(3).
rounds(0) :- !.
rounds(N) :- assertz((self(K) :- retract((self(_) :- _)), K1 is K + 1, assertz(seen(K1)), retract(seen(K1)))), self(N), N1 is N - 1, rounds(N1).
inline(0) :- !.
inline(N) :- assertz((self(K) :- abolish(self/1), K1 is K + 1, assertz(seen(K1)), retract(seen(K1)))), self(N), N1 is N - 1, inline(N1).
)";

class Database : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(e.consultText(s_program).has_value()); }

    // Runs `text` to its first solution and leaves it open, so that what the run left in the
    // database is still there to be counted.
    std::unique_ptr<Query> solve(const char* text)
    {
        std::string error;
        auto query = e.startQuery(text, error);
        EXPECT_TRUE(query) << error;
        if (query) {
            EXPECT_TRUE(query->next()) << text << ": " << (query->error() ? *query->error() : "no solution");
        }
        return query;
    }

    Predicate& procedure(const char* name, uint32_t arity) { return *e.database().find(e.store.atoms.intern(name), arity); }
    size_t bytes() { return e.database().bytes; }

    Engine e;
};

TEST_F(Database, CounterReplacedAtEveryStepKeepsOneClause)
{
    size_t before = bytes();
    auto query = solve("count(100000), counter(100000).");
    EXPECT_EQ(procedure("counter", 1).clauseCount, 1u);
    EXPECT_LE(bytes(), before + 256);
}

TEST_F(Database, TableFilledAgainKeepsOneTable)
{
    auto once = solve("refill(1).");
    once->close();
    size_t oneTable = bytes();
    auto query = solve("refill(40).");
    EXPECT_EQ(procedure("row", 2).clauseCount, 2020u);
    EXPECT_EQ(bytes(), oneTable);
}

// Rules that retract themselves while they run (through retract/1, called, and abolish/1, run
// inline in the clause's code) wait until no code pointer reaches them, then go, in batches.
TEST_F(Database, RulesRetractedWhileRunningAreFreedOnTheWay)
{
    size_t before = bytes();
    auto called = solve("rounds(20000).");
    EXPECT_LE(bytes(), before + (size_t(1) << 20));
    called->close();
    auto inlined = solve("inline(20000).");
    EXPECT_LE(bytes(), before + (size_t(1) << 20));
}

// A call with clauses left to try keeps its procedure's retracted clauses on the list; once it
// is cut away, they go.
TEST_F(Database, RetractedClausesStayWhileACallCanReachThem)
{
    auto open = solve("t(X), retract(t(1)), retract(t(2)), retract(t(3)).");
    EXPECT_EQ(procedure("t", 1).clauseCount, 3u);
    EXPECT_EQ(procedure("t", 1).deadClauses.size(), 3u);
    open->close();

    ASSERT_FALSE(e.consultText(":- dynamic(t/1). t(1). t(2). t(3).").has_value());
    auto cut = solve("once(t(X)), retract(t(1)), retract(t(2)), retract(t(3)).");
    EXPECT_EQ(procedure("t", 1).clauseCount, 0u);
}

} // namespace
