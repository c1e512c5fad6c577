// Solutions as the reply shows them: each binding walked from the interpreter's terms into the
// reply writer, byte for byte, with the conversion error for terms that have no solution value.
#include "query/json_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

namespace {

struct Written {
    std::string body;    // the body, or "" after a failure
    std::string failure; // conversion or JSON failure
};

std::unique_ptr<prolog::SolutionSet> start(prolog::Interpreter& interpreter, std::string_view text)
{
    auto started = interpreter.startQuery(text);
    if (auto* error = std::get_if<prolog::Error>(&started))
        throw std::runtime_error(error->text);
    return std::move(std::get<std::unique_ptr<prolog::SolutionSet>>(started));
}

// Every solution written as it comes, as the query route does.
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

TEST(ResultsWriter, WritesEverySolutionValue)
{
    auto interpreter = prolog::Interpreter::create();
    ASSERT_FALSE(interpreter->compile("nest(0, []) :- !.\nnest(N, [L]) :- M is N - 1, nest(M, L).\n"));
    struct Case {
        const char* query;
        std::string body; // without "{"results":" and its end
    };
    const Case cases[] = {
        { "X = 1 ; X = 2.", R"([{"X":1},{"X":2}])" },
        { "member(_, [a, b]).", R"([{},{}])" },
        { "Z = 'q<&>', A = [], B = '[]', X = Y.", R"([{"A":[],"B":[],"X":null,"Y":null,"Z":"q\u003c\u0026\u003e"}])" },
        { "X = [1, [a, [], [[2.5]], 'x\\ny'], -3, 1.0e-7, 123456789012345678, Y].",
            R"([{"X":[1,["a",[],[[2.5]],"x\ny"],-3,1e-7,123456789012345678,null],"Y":null}])" },
        { "length(L, 3), L = [a|_].", R"([{"L":["a",null,null]}])" },
        { "between(1, 3, X), length(L, X).", R"([{"L":[null],"X":1},{"L":[null,null],"X":2},{"L":[null,null,null],"X":3}])" },
        { "X = \"text\".", R"([{"X":["t","e","x","t"]}])" },
        { "atom_codes(abc, L).", R"([{"L":[97,98,99]}])" },
        { "L = [a|T], T = [b].", R"([{"L":["a","b"],"T":["b"]}])" },
        { "X = 'é\\x2028\\'.", "[{\"X\":\"\xC3\xA9\\u2028\"}]" },
        // Keys in the byte order of the names.
        { "_b = 1, _a = 2, _A = 3, Y = 4, X = 5.", R"([{"X":5,"Y":4,"_A":3,"_a":2,"_b":1}])" },
        // A list whose elements repeat is no cycle.
        { "length(L, 5000), maplist(=(a), L).", "[{\"L\":[\"a\"" + [] {
             std::string rest;
             for (int i = 1; i < 5000; ++i)
                 rest += ",\"a\"";
             return rest;
         }() + "]}]" },
        { "nest(3, X).", R"([{"X":[[[[]]]]}])" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Written written = streamed(*interpreter, c.query);
        EXPECT_EQ(written.failure, "");
        EXPECT_EQ(written.body, "{\"results\":" + c.body + "}\n");
    }
}

TEST(ResultsWriter, TermsWithNoSolutionValueFail)
{
    auto interpreter = prolog::Interpreter::create();
    // wrap(N, X, X): X inside N lists, the innermost being X itself.
    ASSERT_FALSE(interpreter->compile("wrap(0, X, X) :- !.\nwrap(N, X, [L]) :- M is N - 1, wrap(M, X, L).\n"));
    const std::pair<const char*, const char*> cases[] = {
        { "X = f(a).", "conversion failed" },
        { "X = [f(a)].", "conversion failed" },
        { "X = a-b.", "conversion failed" },
        { "X = [a|X].", "conversion failed" },
        { "X = [1, 2|X].", "conversion failed" },
        // Lists inside themselves, directly or deeper down, or only far down a deep nesting.
        { "X = [X].", "conversion failed" },
        { "X = [[a|X]].", "conversion failed" },
        { "X = [1, [2, [3, X]]].", "conversion failed" },
        { "wrap(1000, X, X).", "conversion failed" },
        { "length(L, 10000), append(L, L2, L2), L = [1|_].", "conversion failed" },
        { "X = [1|_].", "conversion failed" },
        { "X = [a|b].", "conversion failed" },
        { "current_output(S).", "conversion failed" },
        { "X = 1.0e400.", "json: unsupported value: +Inf" },
        { "X = [1.0e400], Y = f(a).", "conversion failed" },
        // A later solution's conversion error wins over an earlier JSON failure.
        { "X = 1.0e400 ; X = f(b).", "conversion failed" },
    };
    for (const auto& [query, failure] : cases) {
        SCOPED_TRACE(query);
        Written written = streamed(*interpreter, query);
        EXPECT_EQ(written.body, "");
        EXPECT_EQ(written.failure, failure);
    }
}

// Lists nest as deep as a client's terms do, and the walk keeps its own stack for them.
TEST(ResultsWriter, DeepListsNeedNoRecursion)
{
    auto interpreter = prolog::Interpreter::create();
    ASSERT_FALSE(interpreter->compile("nest(0, []) :- !.\nnest(N, [L]) :- M is N - 1, nest(M, L).\n"));
    const size_t depth = 200'000;
    Written written = streamed(*interpreter, "nest(" + std::to_string(depth) + ", X).");
    EXPECT_EQ(written.failure, "");
    EXPECT_EQ(written.body, "{\"results\":[{\"X\":" + std::string(depth + 1, '[') + std::string(depth + 1, ']') + "}]}\n");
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
