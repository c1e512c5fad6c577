// Memory that stays bounded, seen through the engine's own statistics: atoms that nothing refers
// to any more are reclaimed at the end of every query and during a long one, while the atoms that
// clauses, procedures, operators, streams and live terms hold keep their names.
#include "engine.h"

#include "query.h"
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

namespace {

// The first solution's bindings written out, or how solving ended.
std::string solve(Engine& e, const std::string& text)
{
    std::string error;
    auto q = e.startQuery(text, error);
    if (!q)
        return "syntax: " + error;
    std::string out;
    if (q->next()) {
        for (auto& v : q->variables()) {
            WriteOptions options;
            options.quoted = true;
            out += v.name + " = ";
            writeTerm(out, e.store, e.ops, v.var, options);
            out += " ";
        }
        out += "yes";
    } else {
        out = q->error() ? "error: " + *q->error() : "no";
    }
    q->close();
    return out;
}

const char* const s_program = R"(
fresh(N, A) :- number_codes(N, Cs), atom_codes(A, [0'q|Cs]).
churn(N, N) :- !.
churn(N, To) :- fresh(N, A), atom_length(A, _), atom_concat(A, '_tail', B), sub_atom(B, 1, _, 0, _), N1 is N + 1, churn(N1, To).
name_is(A, Chars) :- atom_chars(A, Have), Have == Chars.
% Atoms held in an environment, in a findall/3 collection, in a choicepoint and in a clause made
% during the query survive the collections that a million fresh atoms bring. Each is checked by
% its characters: the index of a wrongly freed atom is soon handed to another name.
held :-
    fresh(1, Held),
    findall(F, (member(K, [2, 3]), fresh(K, F), churn(100, 300000)), [Listed, _]),
    fresh(4, Kept), assertz(kept(Kept)),
    fresh(5, Choice), alternatives(Choice, Other), churn(300000, 600000), name_is(Other, [q, '5']),
    churn(600000, 800000),
    name_is(Held, [q, '1']), name_is(Listed, [q, '2']), kept(K4), name_is(K4, [q, '4']).
alternatives(_, none).
alternatives(A, A).
)";

} // namespace

TEST(AtomReclamation, ManyQueriesMakingFreshAtomsKeepTheTableBounded)
{
    Engine e;
    ASSERT_FALSE(e.consultText(s_program));
    // A first query settles whatever a first run interns once.
    ASSERT_EQ(solve(e, "churn(0, 10)."), "yes");
    size_t before = e.memoryStatistics().atoms;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(solve(e, "N is " + std::to_string(i) + " * 100, churn(N, " + std::to_string(i * 100 + 100) + ")."), "N = " + std::to_string(i * 100) + " yes");
        ASSERT_EQ(solve(e, "atom_concat(q, '" + std::to_string(i) + "', A), atom_length(A, _)."), "A = q" + std::to_string(i) + " yes");
    }
    MemoryStatistics after = e.memoryStatistics();
    EXPECT_LE(after.atoms, before + 8);
    // Each query made hundreds of atoms, all gone.
    EXPECT_GT(after.atomsReclaimed, size_t(1000 * 200));
    EXPECT_LT(after.atomsPeak, before + 1000);
}

TEST(AtomReclamation, LongQueryMakingMillionsOfAtomsStaysBounded)
{
    Engine e;
    ASSERT_FALSE(e.consultText(s_program));
    size_t before = e.memoryStatistics().atoms;
    EXPECT_EQ(solve(e, "held."), "yes") << "held atoms lost their names";
    // An atom that only the query's own code names.
    EXPECT_EQ(solve(e, "churn(0, 200000), X = named_by_the_query_alone."), "X = named_by_the_query_alone yes");
    MemoryStatistics after = e.memoryStatistics();
    EXPECT_GT(after.atomCollections, 10u);
    EXPECT_LT(after.atomsPeak, before + 300000);
    // Only the clause's atom stays (and the procedure's name).
    EXPECT_LE(after.atoms, before + 4);
    EXPECT_GE(e.store.atoms.find("q4"), 0);
    EXPECT_EQ(e.store.atoms.find("q5"), -1);
}

// A failure-driven loop over natives enters no procedure: its atoms are collected at the retries
// of the native that drives it. Long atoms count by their bytes: the prefixes of a long atom are
// few, but weigh gigabytes together.
TEST(AtomReclamation, FailureDrivenLoopsOverNativesStayBounded)
{
    Engine e;
    ASSERT_FALSE(e.consultText("long(A) :- length(L, 40000), maplist(=(a), L), atom_chars(A, L).\n"));
    ASSERT_EQ(solve(e, "long(_)."), "yes");
    size_t before = e.memoryStatistics().atoms;
    EXPECT_EQ(solve(e, "between(1, 300000, I), number_codes(I, Cs), atom_codes(_, [0'z|Cs]), fail ; true."), "I = _0 Cs = _5 yes");
    MemoryStatistics fresh = e.memoryStatistics();
    EXPECT_GT(fresh.atomCollections, 5u);
    EXPECT_LT(fresh.atomsPeak, before + 100000);

    EXPECT_EQ(solve(e, "long(A), sub_atom(A, 0, _, _, _), fail ; true."), "A = _0 yes");
    EXPECT_GT(e.memoryStatistics().atomCollections, fresh.atomCollections + 8);
}

// Atoms that the interpreter's tables and clauses hold keep their names while thousands of atoms
// are freed and their indices handed out again; an atom whose clause is retracted goes.
TEST(AtomReclamation, AtomsHeldByClausesProceduresOperatorsAndStreamsSurvive)
{
    Engine e;
    ASSERT_FALSE(e.consultText(std::string(s_program) + ":- dynamic(kept/1).\n"));
    EXPECT_EQ(solve(e, "atom_concat(in_, clause, A), assertz(kept(A))."), "A = in_clause yes");
    EXPECT_EQ(solve(e, "atom_concat(gone_, clause, A), assertz(kept(A)), retract(kept(A))."), "A = gone_clause yes");
    EXPECT_EQ(solve(e, "atom_concat(my_, op, O), op(700, xfx, O)."), "O = my_op yes");
    EXPECT_EQ(solve(e, "atom_concat(my_, alias, Alias), atom_concat(my_, file, F), open(F, write, _, [alias(Alias)])."),
        "Alias = my_alias F = my_file yes");
    EXPECT_EQ(solve(e, "atom_concat(my_, procedure, P), H =.. [P, x], assertz(H), retract(H)."), "P = my_procedure H = my_procedure(x) yes");
    ASSERT_EQ(solve(e, "churn(0, 100000)."), "yes");
    EXPECT_EQ(e.store.atoms.find("gone_clause"), -1);
    EXPECT_EQ(solve(e, "kept(X)."), "X = in_clause yes");
    EXPECT_EQ(solve(e, "current_op(P, T, my_op)."), "P = 700 T = xfx yes");
    EXPECT_EQ(solve(e, "X = (a my_op b), X =.. L."), "X = a my_op b L = [my_op,a,b] yes");
    EXPECT_EQ(solve(e, "stream_property(S, alias(my_alias)), stream_property(S, file_name(F)), close(S)."), "S = <stream>(2) F = my_file yes");
    EXPECT_EQ(solve(e, "current_predicate(my_procedure/N)."), "N = 1 yes");
}
