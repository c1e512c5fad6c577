// halt/0,1 asked for inside a compile or a query. The service ends the process there; the
// WebAssembly build instead drops the interpreter and makes a fresh one, so an interpreter must
// come apart cleanly from wherever halt left it (the sanitizer build checks that).
#include "engine.h"
#include "query.h"
#include "solver/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace engine;

TEST(Halt, InADirectiveOrAnInitializationGoal)
{
    for (const char* program : { "p(1).\n:- findall(X, (member(X, [1, 2]), X > 1, halt(3)), _).\nq.\n", "p.\n:- initialization((p, halt(4))).\n" }) {
        auto e = std::make_unique<Engine>();
        try {
            e->consultText(program);
            ADD_FAILURE() << "no halt: " << program;
        } catch (HaltRequest& halt) {
            EXPECT_GT(halt.status, 2);
        }
        e.reset();
    }
}

TEST(Halt, InsideAQueryWithChoicepointsLeft)
{
    auto e = std::make_unique<Engine>();
    ASSERT_EQ(e->consultText("p(1).\np(2).\n"), std::nullopt);
    std::string error;
    auto query = e->startQuery("p(X), catch(findall(Y, (member(Y, [a, b]), halt(6)), _), _, true).", error);
    ASSERT_TRUE(query) << error;
    EXPECT_FALSE(query->next());
    EXPECT_TRUE(query->halted());
    EXPECT_EQ(query->haltStatus(), 6);
    // Closed and dropped, as the facade drops a halted interpreter, then a fresh one works.
    query->close();
    query.reset();
    e.reset();
    Engine fresh;
    auto again = fresh.startQuery("X = 1.", error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(again->next());
}
