// The text of an uncaught error within its bounds: whole when short enough, and otherwise the
// resource error of memory (too long) or of time (the machine's stop met while writing).
#include "engine.h"

#include "query.h"
#include "solver/machine.h"

#include <gtest/gtest.h>

namespace {

// A list of `length` fresh variables, bound to the query's variable L and kept on the heap.
struct LongList {
    engine::Engine engine;
    std::unique_ptr<engine::Query> query;
    engine::Cell list = 0;

    explicit LongList(size_t length)
    {
        std::string error;
        query = engine.startQuery("length(L, " + std::to_string(length) + ").", error);
        EXPECT_TRUE(query && query->next()) << error;
        list = query->variables().at(0).var;
    }
};

bool startsWith(const std::string& text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

TEST(ErrorText, IsWholeWithinItsLength)
{
    LongList l(100'000);
    std::string whole = l.engine.errorTextOf(l.list);
    EXPECT_TRUE(startsWith(whole, "[_")) << whole.substr(0, 40);
    l.engine.errorTextLimit = whole.size();
    EXPECT_EQ(l.engine.errorTextOf(l.list), whole);
    l.engine.errorTextLimit = whole.size() - 1;
    EXPECT_TRUE(startsWith(l.engine.errorTextOf(l.list), "error(resource_error(memory),_"));
}

TEST(ErrorText, MeetsTheMachinesStop)
{
    LongList l(100'000);
    // As the writer sees it; the machine's own checks (which requestStop would also reach) are
    // not what is tested here.
    l.engine.store.stopRequested.store(true);
    EXPECT_TRUE(startsWith(l.engine.errorTextOf(l.list), "error(resource_error(time_limit),_"));
    // A short text is written whole: the stop is looked at only every few thousand steps, so the
    // time-limit error that a stop raises is itself written as it is.
    std::string error;
    auto small = l.engine.startQuery("X = f(a, [b, c]).", error);
    ASSERT_TRUE(small && small->next());
    EXPECT_EQ(l.engine.errorTextOf(small->variables().at(0).var), "f(a,[b,c])");
    l.engine.machine().clearStop();
}
