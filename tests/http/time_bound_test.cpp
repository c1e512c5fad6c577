// The time bound without a server: it stops the interpreter past its limit, and leaves no stop
// behind for the work after it, whether it fired or not.
#include "store/time_bound.h"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

using namespace std::chrono_literals;

namespace {

// Runs `text` to its end; the solving error's text, or "" when it ended without one.
std::string solve(prolog::Interpreter& interpreter, std::string_view text)
{
    auto started = interpreter.startQuery(text);
    if (auto* error = std::get_if<prolog::Error>(&started))
        return error->text;
    auto& solutions = *std::get<std::unique_ptr<prolog::SolutionSet>>(started);
    while (solutions.next()) {
    }
    auto error = solutions.solvingError();
    return error ? error->text : "";
}

// Enough calls to meet the engine's stop flag many times over, and no more than a moment's work.
constexpr std::string_view s_manyCalls = "between(1, 200000, _), tick, fail ; true.";

std::unique_ptr<prolog::Interpreter> interpreterWithProgram()
{
    auto interpreter = prolog::Interpreter::create();
    EXPECT_FALSE(interpreter->compile("tick.\nspin :- spin.\n"));
    return interpreter;
}

} // namespace

TEST(TimeBound, StopsWorkPastItsLimit)
{
    auto interpreter = interpreterWithProgram();
    {
        store::TimeBound bound(*interpreter, 200ms);
        EXPECT_EQ(solve(*interpreter, "spin."), "error(resource_error(time_limit),spin/0)");
        EXPECT_TRUE(bound.expired());
    }
    EXPECT_EQ(solve(*interpreter, s_manyCalls), "");
}

TEST(TimeBound, StopsACompile)
{
    auto interpreter = interpreterWithProgram();
    store::TimeBound bound(*interpreter, 200ms);
    auto error = interpreter->compile(":- spin.\n");
    ASSERT_TRUE(error);
    EXPECT_NE(error->text.find("resource_error(time_limit)"), std::string::npos) << error->text;
}

TEST(TimeBound, WorkThatEndsInTimeIsNeverStoppedLater)
{
    auto interpreter = interpreterWithProgram();
    {
        // Ample time for the moment's work.
        store::TimeBound bound(*interpreter, 2s);
        EXPECT_EQ(solve(*interpreter, s_manyCalls), "");
        EXPECT_FALSE(bound.expired());
    }
    // Past the deadline of the bound that ended: its timer must not reach the work after it.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(solve(*interpreter, s_manyCalls), "");
}

TEST(TimeBound, AStopThatCameAfterTheWorkIsWithdrawn)
{
    auto interpreter = interpreterWithProgram();
    {
        store::TimeBound bound(*interpreter, 10ms);
        // The work has ended; the timer fires with nothing left to stop.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(bound.expired());
    }
    EXPECT_EQ(solve(*interpreter, s_manyCalls), "");
    // And the next bound starts afresh.
    store::TimeBound next(*interpreter, 60s);
    EXPECT_FALSE(next.expired());
    EXPECT_EQ(solve(*interpreter, s_manyCalls), "");
}

TEST(TimeBound, BoundsFollowOneAnother)
{
    auto interpreter = interpreterWithProgram();
    for (int round = 0; round < 200; ++round) {
        store::TimeBound bound(*interpreter, 1ms * (round % 5));
        solve(*interpreter, "tick.");
    }
    store::TimeBound last(*interpreter, 100ms);
    EXPECT_EQ(solve(*interpreter, "spin."), "error(resource_error(time_limit),spin/0)");
}
