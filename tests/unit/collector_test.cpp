// The heap collector against random programs: each program runs once as it is and once with a
// collection at every procedure entry, and every solution and error must be the same. The
// programs build and drop terms, keep some across calls, leave choicepoints and alternatives
// behind, and use findall/3, catch/3, \+, if-then-else and cut, so that collections meet every
// kind of root.
#include "solver/machine.h"

#include "engine.h"
#include "query.h"
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

class ProgramGenerator {
public:
    explicit ProgramGenerator(uint32_t seed)
        : m_random(seed)
    {
    }

    // Procedures p0..p4, each p(Depth, In, Out): Depth bounds the recursion, so every program
    // ends.
    std::string program()
    {
        std::string text;
        for (int p = 0; p < s_procedures; ++p) {
            text += "p" + std::to_string(p) + "(0, X, f(X)) :- !.\n";
            int clauses = 1 + pick(3);
            for (int c = 0; c < clauses; ++c)
                text += clause(p);
        }
        return text;
    }

    std::string query()
    {
        return "findall(O, p" + std::to_string(pick(s_procedures)) + "(3, " + term(2) + ", O), L), length(L, N).";
    }

private:
    static constexpr int s_procedures = 5;
    std::mt19937 m_random;

    int pick(int n) { return int(m_random() % uint32_t(n)); }

    std::string term(int depth)
    {
        switch (depth <= 0 ? pick(3) : pick(7)) {
        case 0:
            return "a";
        case 1:
            return std::to_string(pick(100) - 50);
        case 2:
            return "\"xy\"";
        case 3:
            return "g(" + term(depth - 1) + ", " + term(depth - 1) + ")";
        case 4:
            return "[" + term(depth - 1) + ", " + term(depth - 1) + "]";
        case 5:
            return "h(" + term(depth - 1) + ")";
        default:
            return "1.5";
        }
    }

    // A goal over the variables In, Out and the clause's own T1..T3, which may be bound or not.
    std::string goal(int nesting)
    {
        std::string v1 = "T" + std::to_string(1 + pick(3));
        std::string v2 = "T" + std::to_string(1 + pick(3));
        std::string callee = "p" + std::to_string(pick(s_procedures));
        switch (nesting <= 0 ? pick(9) : pick(15)) {
        case 0:
            return v1 + " = g(In, " + term(2) + ")";
        case 1:
            return "copy_term(" + v1 + "-In, " + v2 + ")";
        case 2:
            return "length(" + v1 + ", " + std::to_string(pick(6)) + ")";
        case 3:
            return "atom_codes(abc, " + v1 + ")";
        case 4:
        case 5:
            return callee + "(D1, " + v1 + ", " + v2 + ")";
        case 6:
            return "between(1, 2, " + v1 + ")";
        case 7:
            return v1 + " = [" + v2 + "|" + term(1) + "]";
        case 8:
            return "!";
        case 9:
            return "( " + goal(nesting - 1) + " ; " + goal(nesting - 1) + " )";
        case 10:
            return "( " + goal(nesting - 1) + " -> " + goal(nesting - 1) + " ; " + goal(nesting - 1) + " )";
        case 11:
            return "\\+ " + goal(nesting - 1);
        case 12:
            return "findall(" + v1 + ", " + goal(nesting - 1) + ", " + v2 + ")";
        case 13:
            return "catch(" + goal(nesting - 1) + ", E, (" + v2 + " = caught))";
        default:
            return "catch(throw(t(" + v1 + ")), t(" + v2 + "), true)";
        }
    }

    std::string clause(int p)
    {
        std::string body = "D > 0, D1 is D - 1";
        int goals = 1 + pick(4);
        for (int g = 0; g < goals; ++g)
            body += ", " + goal(2);
        body += ", Out = r(In, T1, T2)";
        return "p" + std::to_string(p) + "(D, In, Out) :- " + body + ".\n";
    }
};

// Variables renamed in order of first appearance (_A, _B, ...): a collection moves variables, so
// their numbers differ, but which ones are the same must not.
std::string renameVariables(const std::string& text)
{
    std::map<std::string, std::string> names;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            size_t end = i + 1;
            while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            auto [it, fresh] = names.try_emplace(text.substr(i, end - i), "_G" + std::to_string(names.size()));
            out += it->second;
            i = end - 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Every solution of `query` (at most 200) written out, then how solving ended.
std::string solve(Engine& e, const std::string& query)
{
    std::string error;
    auto q = e.startQuery(query, error);
    if (!q)
        return "syntax: " + error;
    std::string out;
    WriteOptions options;
    options.quoted = true;
    for (int n = 0; n < 200 && q->next(); ++n) {
        for (auto& v : q->variables()) {
            out += v.name + "=";
            writeTerm(out, e.store, e.ops, v.var, options);
            out += " ";
        }
        out += "\n";
    }
    out += q->error() ? "error: " + *q->error() : "end";
    q->close();
    return renameVariables(out);
}

} // namespace

TEST(Collector, RandomProgramsGiveTheSameAnswersWithACollectionAtEveryCall)
{
    int collected = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        ProgramGenerator generator(seed);
        std::string program = generator.program();
        std::string query = generator.query();
        std::string answers[2];
        for (int always = 0; always < 2; ++always) {
            Engine e;
            e.machine().setCollectAlways(always == 1);
            auto failure = e.consultText(program);
            ASSERT_FALSE(failure) << *failure << "\n"
                                  << program;
            answers[always] = solve(e, query);
            if (always)
                collected += e.machine().collectorStatistics().collections > 0;
        }
        ASSERT_EQ(answers[0], answers[1]) << "seed " << seed << "\n"
                                          << program << "?- " << query;
    }
    EXPECT_GT(collected, 250);
}

// A deterministic loop that allocates about 300 MB in all runs in a heap of a few MB.
TEST(Collector, GarbageHeavyLoopRunsInBoundedHeap)
{
    Engine e;
    ASSERT_FALSE(e.consultText("loop(0) :- !.\n"
                               "loop(N) :- length(L, 50), copy_term(f(L, L, L), _), N1 is N - 1, loop(N1).\n"));
    std::string error;
    size_t peak = 0;
    auto query = e.startQuery("loop(100000).", error);
    ASSERT_TRUE(query) << error;
    ASSERT_TRUE(query->next());
    peak = e.store.heapTop;
    const CollectorStatistics& statistics = e.machine().collectorStatistics();
    EXPECT_GT(statistics.collections, 10u);
    EXPECT_GT(statistics.cellsReclaimed * sizeof(Cell), size_t(256) << 20);
    // Live data is a few cells; the heap grows to the next collection's trigger at most.
    EXPECT_LT(peak * sizeof(Cell), size_t(32) << 20);
    query->close();
}

// A deep recursion that leaves a choicepoint at every leaf (fib/2 with its first two clauses) has
// far more environments and choicepoints than heap: a collection would walk them all to reclaim
// nothing, so none runs while they outweigh the heap, though the heap grows past the minimum
// growth. GarbageHeavyLoopRunsInBoundedHeap holds the other side.
TEST(Collector, StacksThatOutweighTheHeapPostponeCollection)
{
    Engine e;
    ASSERT_FALSE(e.consultText("fib(0, 0).\n"
                               "fib(1, 1).\n"
                               "fib(N, F) :- N > 1, N1 is N - 1, N2 is N - 2, fib(N1, F1), fib(N2, F2), F is F1 + F2.\n"));
    EXPECT_EQ(solve(e, "fib(30, F)."), "F=832040 \nend");
    EXPECT_EQ(e.machine().collectorStatistics().collections, 0u);
}
