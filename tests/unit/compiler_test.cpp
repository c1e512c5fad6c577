// What the compiler emits, read through the disassembler: last calls, environments only where a
// variable lives across a call or a branch, inline control constructs, and the live slots each
// call records for the collector.
#include "solver/instructions.h"

#include "compile/database.h"
#include "engine.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

std::string listing(const char* program, const char* name, uint32_t arity)
{
    Engine e;
    if (auto failure = e.consultText(program))
        return "load failed: " + *failure;
    Predicate* p = e.database().find(e.store.atoms.intern(name), arity);
    if (!p)
        return "no procedure";
    std::string out;
    for (Clause* c = p->first; c; c = c->next)
        out += "--\n" + dumpCode(c->instructions(), e.store.atoms);
    return out;
}

} // namespace

TEST(Compiler, LastCallWithoutEnvironment)
{
    // A list first argument opens with MatchKeyX0: a call with a list starts at ReadListVars.
    EXPECT_EQ(listing("app([], L, L). app([H|T], L, [H|R]) :- app(T, L, R).", "app", 3),
        "--\n"
        "0: GetNil X0\n"
        "1: GetValueX X1, X2\n"
        "2: Proceed\n"
        "--\n"
        "0: MatchKeyX0 ./2\n"
        "1: ReadListVars X0, X3, X0\n"
        "2: GetListValueVar X2, X3, X2\n"
        "3: Execute 3, app/3\n");
}

TEST(Compiler, HeadTemporariesTakeTheirCallArgumentRegister)
{
    // B goes to X0 once f(A) has been matched; A cannot have X1 while g(B) is still to be matched.
    EXPECT_EQ(listing("p(f(A), g(B)) :- q(B, A).", "p", 2),
        "--\n"
        "0: MatchKeyX0 f/1\n"
        "1: ReadStructure X0, f/1\n"
        "2: UnifyVariableX X2\n"
        "3: GetStructure X1, g/1\n"
        "4: UnifyVariableX X0\n"
        "5: PutValueX X2, X1\n"
        "6: Execute 2, q/2\n");
    // X0 holds the head variable X, which the call still needs: Z waits elsewhere and X moves
    // out of the way before Z is put in its place.
    EXPECT_EQ(listing("t(X, [Y|Z]) :- u(Z, X, Y).", "t", 2),
        "--\n"
        "0: GetListVars X1, X2, X3\n"
        "1: GetVariableX X4, X0\n"
        "2: PutValueX X3, X0\n"
        "3: PutValueX X4, X1\n"
        "4: Execute 3, u/3\n");
}

TEST(Compiler, IfThenElseIsInline)
{
    // X stays in its register: it is used only on the path through the condition. Y and Z are
    // needed after the label of the else branch, so they live in the environment. The comparison
    // and the unifications read their operands where they live; two slots meet in a register.
    EXPECT_EQ(listing("max(X, Y, Z) :- ( X >= Y -> Z = X ; Z = Y ).", "max", 3),
        "--\n"
        "0: Allocate 2\n"
        "1: GetVariableY Y0, X1\n"
        "2: GetVariableY Y1, X2\n"
        "3: ChoiceLevelX X3\n"
        "4: TryElse live 2, @10, 1\n"
        "5: ArithCompare X0, >=, Y0\n"
        "6: CutX X3\n"
        "7: GetValueY Y1, X0\n"
        "8: Deallocate\n"
        "9: Proceed\n"
        "10: TrustElse\n"
        "11: PutValueY Y0, X3\n"
        "12: GetValueY Y1, X3\n"
        "13: Deallocate\n"
        "14: Proceed\n");
}

TEST(Compiler, ArithmeticAndUnificationInPlace)
{
    // Operands are read in place, a small integer is an immediate, a result first met takes the
    // value in a register (a permanent one from there), and a variable first met in `=` is the
    // other side's term, with no unification.
    EXPECT_EQ(listing("p(X, Y, Z) :- A is X - 1, B is Y + A, X < 3, q, C = f(Z), r(A, B, C).", "p", 3),
        "--\n"
        "0: Allocate 3\n"
        "1: GetVariableY Y0, X2\n"
        "2: ArithIsNew X3, X0, -, 1\n"
        "3: GetVariableY Y1, X3\n"
        "4: ArithIsNew X4, X1, +, Y1\n"
        "5: GetVariableY Y2, X4\n"
        "6: ArithCompare X0, <, 3\n"
        "7: Call live 3, 0, q/0\n"
        "8: PutStructure X3, f/1\n"
        "9: SetValueY Y0\n"
        "10: PutValueY Y1, X0\n"
        "11: PutValueY Y2, X1\n"
        "12: PutValueX X3, X2\n"
        "13: Deallocate\n"
        "14: Execute 3, r/3\n");
}

TEST(Compiler, GuardsOpenWithTheirLevel)
{
    // Head matching and tests up to the clause's cut make a guard; its level comes first, and
    // says (1) when the guard writes an argument register or makes the environment. A cut after
    // a call is no guard.
    EXPECT_EQ(listing("t(X, Y) :- X =< Y, !. t(g(A), B) :- A > B, !, q(A), q(B). t(_, _) :- q(1), !.", "t", 2),
        "--\n"
        "0: GuardLevelX X2, 0\n"
        "1: ArithCompare X0, =<, X1\n"
        "2: CutX X2\n"
        "3: Proceed\n"
        "--\n"
        "0: GuardLevelX X2, 1\n"
        "1: Allocate 1\n"
        "2: GetVariableY Y0, X1\n"
        "3: GetStructure X0, g/1\n"
        "4: UnifyVariableX X0\n"
        "5: ArithCompare X0, >, Y0\n"
        "6: CutX X2\n"
        "7: Call live 1, 1, q/1\n"
        "8: PutValueY Y0, X0\n"
        "9: Deallocate\n"
        "10: Execute 1, q/1\n"
        "--\n"
        "0: Allocate 1\n"
        "1: GetLevelY Y0\n"
        "2: PutConstant X0, 1\n"
        "3: Call live 1, 1, q/1\n"
        "4: CutY Y0\n"
        "5: Deallocate\n"
        "6: Proceed\n");
}

TEST(Compiler, FirstArgumentConstantIsMatchedFirst)
{
    // Before the guard's level and the environment: a call selected by the constant skips it.
    EXPECT_EQ(listing("b(0, X) :- X > 1, !, q(X), q(X). b(a, X) :- q(X).", "b", 2),
        "--\n"
        "0: GetConstant X0, 0\n"
        "1: GuardLevelX X2, 1\n"
        "2: Allocate 1\n"
        "3: GetVariableY Y0, X1\n"
        "4: ArithCompare Y0, >, 1\n"
        "5: CutX X2\n"
        "6: PutValueY Y0, X0\n"
        "7: Call live 1, 1, q/1\n"
        "8: PutValueY Y0, X0\n"
        "9: Deallocate\n"
        "10: Execute 1, q/1\n"
        "--\n"
        "0: GetConstant X0, a\n"
        "1: PutValueX X1, X0\n"
        "2: Execute 1, q/1\n");
}

TEST(Compiler, NegationAndCutToTheClauseBarrier)
{
    EXPECT_EQ(listing("p(X) :- \\+ q(X), !, r(X).", "p", 1),
        "--\n"
        "0: Allocate 3\n"
        "1: GetLevelY Y1\n"
        "2: GetVariableY Y0, X0\n"
        "3: SetContext \\+/1\n"
        "4: ChoiceLevelY Y2\n"
        "5: TryElse live 3, @10, 1\n"
        "6: PutValueY Y0, X0\n"
        "7: Call live 3, 1, q/1\n"
        "8: CutY Y2\n"
        "9: Fail\n"
        "10: TrustElse\n"
        "11: CutY Y1\n"
        "12: PutValueY Y0, X0\n"
        "13: Deallocate\n"
        "14: Execute 1, r/1\n");
}

TEST(Compiler, VariablesFirstMetInABranchAreMadeBeforeIt)
{
    // Y is first met in the first branch but used after the disjunction: it is made before the
    // choicepoint. W lives only in the second branch, across a call: its slot starts as [] and
    // its setting is trailed, so the collector, scanning it at the call to u/1, never reads what
    // a path since backtracked over left in it. X is needed only on the first path, before any
    // call: it stays in its argument register.
    EXPECT_EQ(listing("s(X) :- ( q(X, Y) ; r(W), t(W, Y) ), u(Y).", "s", 1),
        "--\n"
        "0: Allocate 2, [] from Y1\n"
        "1: InitY Y0\n"
        "2: TryElse live 1, @6, 1\n"
        "3: PutValueY Y0, X1\n"
        "4: Call live 1, 2, q/2\n"
        "5: Jump @13\n"
        "6: TrustElse\n"
        "7: TrailY Y1\n"
        "8: PutVariableY Y1, X0\n"
        "9: Call live 2, 1, r/1\n"
        "10: PutValueY Y1, X0\n"
        "11: PutValueY Y0, X1\n"
        "12: Call live 2, 2, t/2\n"
        "13: PutValueY Y0, X0\n"
        "14: Deallocate\n"
        "15: Execute 1, u/1\n");
}

TEST(Compiler, FactsOfConstantsAreOneInstruction)
{
    // Constants and variables met once: one instruction over the saved head, marking the
    // constants. A repeated variable, a compound or a float needs head code.
    EXPECT_EQ(listing("e(n1, _, 7, X, []). e(a, X, X, b, c). e(f(a), 1, 2, 3, 4). e(1.5, a, b, c, d).", "e", 5),
        "--\n"
        "0: FactConstants 5, {0 2 4}\n"
        "--\n"
        "0: GetConstant X0, a\n"
        "1: GetValueX X1, X2\n"
        "2: GetConstant X3, b\n"
        "3: GetConstant X4, c\n"
        "4: Proceed\n"
        "--\n"
        "0: MatchKeyX0 f/1\n"
        "1: ReadStructure X0, f/1\n"
        "2: UnifyConstant a\n"
        "3: GetConstant X1, 1\n"
        "4: GetConstant X2, 2\n"
        "5: GetConstant X3, 3\n"
        "6: GetConstant X4, 4\n"
        "7: Proceed\n"
        "--\n"
        "0: GetBoxed float, X0, 1.5\n"
        "1: GetConstant X1, a\n"
        "2: GetConstant X2, b\n"
        "3: GetConstant X3, c\n"
        "4: GetConstant X4, d\n"
        "5: Proceed\n");
}

TEST(Compiler, EveryInstructionHasAName)
{
    for (size_t op = 0; op < OpCount; ++op) {
        EXPECT_NE(g_opInfo[op].name, nullptr);
        EXPECT_NE(std::string(g_opInfo[op].doc), "");
    }
}
