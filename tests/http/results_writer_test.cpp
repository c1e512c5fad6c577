// The reply written while solutions are collected is byte for byte the reply written from the
// collected solution maps, and it stops at its bound.
#include "query/json_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

namespace {

struct Written {
    std::string body;           // the body, or "" after a failure
    std::string failure;        // conversion or JSON failure
};

std::unique_ptr<prolog::SolutionSet> start(prolog::Interpreter& interpreter, std::string_view text)
{
    auto started = interpreter.startQuery(text);
    if (auto* error = std::get_if<prolog::Error>(&started))
        throw std::runtime_error(error->text);
    return std::move(std::get<std::unique_ptr<prolog::SolutionSet>>(started));
}

// Every solution as maps, then written whole.
Written fromMaps(prolog::Interpreter& interpreter, std::string_view text)
{
    auto solutions = start(interpreter, text);
    std::vector<prolog::SolutionMap> results;
    while (solutions->next()) {
        results.emplace_back();
        if (auto error = solutions->readBindings(results.back()))
            return { "", error->text };
    }
    auto written = query::writeResults(results);
    if (auto* failure = std::get_if<query::JsonError>(&written))
        return { "", failure->text };
    return { std::get<std::string>(written), "" };
}

// Every solution written as it comes.
Written streamed(prolog::Interpreter& interpreter, std::string_view text, size_t limit = size_t(1) << 30)
{
    auto solutions = start(interpreter, text);
    query::ResultsWriter writer(limit);
    while (solutions->next()) {
        if (writer.beginSolution()) {
            if (auto error = solutions->readBindings(writer))
                return { "", error->text };
            writer.endSolution();
        }
        if (writer.exceeded())
            return { "", "exceeded" };
    }
    if (writer.failure())
        return { "", writer.failure()->text };
    return { writer.finish(), "" };
}

} // namespace

TEST(ResultsWriter, WritesTheSameBytesAsTheWholeReply)
{
    auto interpreter = prolog::Interpreter::create();
    for (auto text : {
             "X = 1 ; X = 2.",
             "member(_, [a, b]).",
             "Z = 'q<&>', A = [], X = Y.",
             "X = [1, [a, [], [[2.5]], 'x\\ny'], -3, 1.0e-7, 123456789012345678, Y].",
             "length(L, 5000), L = [a|_].",
             "between(1, 3, X), length(L, X).",
             "X = \"text\".",
             "X = f(a).",
             "X = [a|X].",
             "length(L, 10000), append(L, L2, L2), L = [1|_].",
             "X = [1|_].",
             "X = 1.0e400.",
             "X = [1.0e400], Y = f(a).",
             "X = 1.0e400 ; X = f(b).",
         }) {
        SCOPED_TRACE(text);
        Written expected = fromMaps(*interpreter, text);
        Written actual = streamed(*interpreter, text);
        EXPECT_EQ(actual.body, expected.body);
        EXPECT_EQ(actual.failure, expected.failure);
    }
}

TEST(ResultsWriter, StopsAtItsBound)
{
    auto interpreter = prolog::Interpreter::create();
    // {"results":[{"X":1}]} and a line feed: 22 bytes.
    EXPECT_EQ(streamed(*interpreter, "X = 1.", 22).body, "{\"results\":[{\"X\":1}]}\n");
    EXPECT_EQ(streamed(*interpreter, "X = 1.", 21).failure, "exceeded");
    EXPECT_EQ(streamed(*interpreter, "repeat.", 1 << 16).failure, "exceeded");
    EXPECT_EQ(streamed(*interpreter, "length(L, 100000).", 1 << 16).failure, "exceeded");
}
