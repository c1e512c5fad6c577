// Natives whose work grows with their input look at the stop flag as they go. The flag is set
// before the query runs as natives see it (not through Machine::requestStop, which also lowers the
// limit the machine compares at each call), and each query makes so few calls that the machine
// itself never looks at it: a query that still ends with the time-limit error was stopped inside
// a native or a walk.
// A deadline (what a build without a timer thread uses) must stop the same work at the same places.
#include "engine.h"
#include "query.h"
#include "solver/machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

namespace {

constexpr int s_length = 200000;

// Long data as facts, so that queries reach it in one call: a list of integers, the same list as
// codes of 'a', a list of pairs, an atom of 4 MiB and a procedure of many clauses.
std::string program()
{
    std::string numbers, codes, pairs;
    for (int i = 0; i < s_length; ++i) {
        const char* separator = i ? "," : "";
        numbers += separator + std::to_string(s_length - i);
        codes += separator + std::string("97");
        pairs += separator + std::to_string(i % 7) + "-x";
    }
    std::string text = "numbers([" + numbers + "]).\n";
    text += "codes([" + codes + "]).\n";
    text += "pairs([" + pairs + "]).\n";
    text += "big('" + std::string(size_t(4) << 20, 'a') + "').\n";
    text += ":- dynamic(fact/1).\n";
    for (int i = 0; i < s_length; ++i)
        text += "fact(" + std::to_string(i) + ").\n";
    return text;
}

enum class StopBy {
    Flag,
    Deadline
};

// The outcome of `query` in `e` with the stop flag set, or a deadline passed, before it runs:
// "true", "false" or the error.
std::string runStopped(Engine& e, const std::string& query, StopBy stop = StopBy::Flag)
{
    std::string error;
    auto q = e.startQuery(query, error);
    if (!q)
        return "syntax: " + error;
    if (stop == StopBy::Flag)
        e.store.stopRequested.store(true);
    else
        e.store.deadline.set(Deadline::Clock::now());
    bool found = q->next();
    // clang-format off
    std::string outcome = found ? "true" : q->error() ? *q->error() : "false";
    // clang-format on
    q->close();
    e.machine().clearStop();
    e.store.deadline.clear();
    return outcome;
}

} // namespace

TEST(StopFlag, LongNativesAndWalksStop)
{
    Engine e;
    ASSERT_EQ(e.consultText(program()), std::nullopt);
    const char* const queries[] = {
        "numbers(L), sort(L, S).",
        "pairs(L), keysort(L, S).",
        "numbers(L), length(L, N).",
        "length(L, 300000).",
        "numbers(L), copy_term(L, C).",
        "numbers(L), numbers(M), L == M.",
        "numbers(L), numbers(M), compare(O, L, M).",
        "numbers(L), numbers(M), L = M.",
        "numbers(L), numbers(M), unify_with_occurs_check(L, M).",
        "numbers(L), term_variables(L, Vs).",
        "numbers(L), ground(L).",
        "numbers(L), acyclic_term(L).",
        "codes(Cs), atom_codes(A, Cs).",
        "codes(Cs), number_codes(N, Cs).",
        "big(A), atom_codes(A, Cs).",
        "big(A), atom_chars(A, Cs).",
        // atom_length/2 is not here: each atom keeps its character count, so it takes no time.
        "retract(fact(-1)).",
        "clause(fact(-1), B).",
    };
    for (StopBy stop : { StopBy::Flag, StopBy::Deadline }) {
        for (const char* query : queries) {
            std::string outcome = runStopped(e, query, stop);
            EXPECT_NE(outcome.find("time_limit"), std::string::npos) << query << " gave " << outcome;
        }
        // An atom's length is kept with it: measuring even a long one is no long work.
        EXPECT_EQ(runStopped(e, "big(A), atom_length(A, N).", stop), "true");
    }
}

// Terms that share their subterms (A40 = f(A39, A39): 41 cells, 2^41 nodes as a tree) and walks
// that follow them as trees: compiling a clause or a goal, and writing. Each looks at the flag.
TEST(StopFlag, TreeWalksOfSharedTermsStop)
{
    Engine e;
    ASSERT_EQ(e.consultText("shared(0, a) :- !.\n"
                            "shared(N, f(A, A)) :- N1 is N - 1, shared(N1, A).\n"
                            "conj(0, true) :- !.\n"
                            "conj(N, (G, G)) :- N1 is N - 1, conj(N1, G).\n"),
        std::nullopt);
    const char* const queries[] = {
        "shared(40, A), assertz(t(A)).",
        "conj(40, G), call(G).",
        "conj(40, G), findall(x, G, L).",
        "conj(40, G), \\+ G.",
        "conj(40, G), catch(G, _, true).",
        "conj(40, G), assertz((h :- G)).",
        "shared(40, A), open(f, write, S), writeq(S, A).",
        "shared(40, A), write(A).",
    };
    for (const char* query : queries) {
        std::string outcome = runStopped(e, query);
        EXPECT_NE(outcome.find("time_limit"), std::string::npos) << query << " gave " << outcome;
    }
}

// Short work never looks at the flag: the first look comes only after thousands of steps.
TEST(StopFlag, ShortWorkIsNotStopped)
{
    Engine e;
    for (StopBy stop : { StopBy::Flag, StopBy::Deadline })
        EXPECT_EQ(runStopped(e, "sort([c, b, a], S), atom_codes(A, [0'a, 0'b]), copy_term(f(X, Y, X), C), f(a, B) \\= f(b, B).", stop), "true");
}

// The machine looks at the clock between calls too: loops of calls and of backtracking into
// natives end at a deadline, which catch/3 does not see, and the interpreter works on after it.
TEST(StopFlag, DeadlineEndsEndlessWork)
{
    Engine e;
    ASSERT_EQ(e.consultText("loop :- loop.\n"), std::nullopt);
    for (const char* query : { "loop.", "repeat, fail.", "catch((repeat, fail), _, true)." }) {
        std::string error;
        auto q = e.startQuery(query, error);
        ASSERT_TRUE(q) << error;
        e.store.deadline.set(Deadline::Clock::now() + std::chrono::milliseconds(20));
        EXPECT_FALSE(q->next());
        ASSERT_TRUE(q->error()) << query;
        EXPECT_EQ(q->error()->rfind("error(resource_error(time_limit),", 0), 0u) << *q->error();
        q->close();
        e.store.deadline.clear();
    }
    std::string error;
    auto after = e.startQuery("X = 1.", error);
    ASSERT_TRUE(after) << error;
    EXPECT_TRUE(after->next());
}
