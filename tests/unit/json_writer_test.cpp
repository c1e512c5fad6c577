// The reply writer: escapes, invalid UTF-8, integers at the 64-bit limits, the float forms, lists
// of any depth, the shape of the results, the non-finite floats JSON cannot hold, and the bound.
#include "query/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

prolog::Value text(std::string value)
{
    prolog::Value result;
    result.kind = prolog::Value::Kind::Text;
    result.text = std::move(value);
    return result;
}

prolog::Value integer(int64_t value)
{
    prolog::Value result;
    result.kind = prolog::Value::Kind::Integer;
    result.integer = value;
    return result;
}

prolog::Value floating(double value)
{
    prolog::Value result;
    result.kind = prolog::Value::Kind::Float;
    result.floating = value;
    return result;
}

std::string written(const prolog::Value& value)
{
    std::string out;
    auto error = query::appendJsonScalar(out, value);
    EXPECT_FALSE(error) << error->text;
    return out;
}

// A reply of the solutions given as (name, JSON-ready steps) lists, written through the sink the
// interpreter feeds: "[" and "]" open and close a list, anything else is a scalar.
struct Step {
    enum Kind {
        Variable,
        Scalar,
        Open,
        Close
    } kind;
    std::string name;
    prolog::Value value;
};

Step var(std::string name) { return { Step::Variable, std::move(name), {} }; }
Step val(prolog::Value value) { return { Step::Scalar, "", std::move(value) }; }
Step open() { return { Step::Open, "", {} }; }
Step close() { return { Step::Close, "", {} }; }

std::string reply(const std::vector<std::vector<Step>>& solutions, query::ResultsWriter& writer)
{
    for (const auto& solution : solutions) {
        EXPECT_TRUE(writer.beginSolution());
        for (const auto& step : solution) {
            switch (step.kind) {
            case Step::Variable:
                writer.variable(step.name);
                break;
            case Step::Scalar:
                writer.scalar(step.value);
                break;
            case Step::Open:
                writer.beginList();
                break;
            case Step::Close:
                writer.endList();
                break;
            }
        }
        writer.endSolution();
    }
    return writer.finish();
}

std::string reply(const std::vector<std::vector<Step>>& solutions)
{
    query::ResultsWriter writer(size_t(1) << 30);
    return reply(solutions, writer);
}

} // namespace

TEST(JsonWriter, Strings)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", R"("")" },
        { "hello world", R"("hello world")" },
        { "a\"b\\c/d", R"("a\"b\\c/d")" },
        { "\b\f\n\r\t", R"("\b\f\n\r\t")" },
        { std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")" },
        { "<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")" },
        { "\x7f", "\"\x7f\"" },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"" },
        { "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")" },
        // Each byte that is not part of well-formed UTF-8 becomes one replacement character.
        { "a\xFF"
          "b",
            R"("a\ufffdb")" },
        { "\xC0\x80", R"("\ufffd\ufffd")" },                     // overlong
        { "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")" },           // surrogate
        { "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")" }, // past U+10FFFF
        { "x\xE2\x82", R"("x\ufffd\ufffd")" },                   // cut off at the end
        { "\xE2\x82"
          "a",
            R"("\ufffd\ufffda")" }, // cut off before an ASCII byte
    };
    for (const auto& [input, expected] : cases) {
        std::string out;
        query::appendJsonString(out, input);
        EXPECT_EQ(out, expected) << input;
    }
}

TEST(JsonWriter, Numbers)
{
    const std::pair<prolog::Value, std::string> cases[] = {
        { integer(0), "0" },
        { integer(-3), "-3" },
        { integer(std::numeric_limits<int64_t>::max()), "9223372036854775807" },
        { integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808" },
        { floating(2.0), "2" },
        { floating(-0.0), "-0" },
        { floating(0.0), "0" },
        { floating(2.5), "2.5" },
        { floating(0.1), "0.1" },
        { floating(-123.456), "-123.456" },
        { floating(1e20), "100000000000000000000" },
        { floating(123456789012345680000.0), "123456789012345680000" },
        { floating(1e21), "1e+21" },
        { floating(1.5e300), "1.5e+300" },
        { floating(1e-6), "0.000001" },
        { floating(0.000001234), "0.000001234" },
        { floating(9.99e-7), "9.99e-7" },
        { floating(1e-7), "1e-7" },
        { floating(1.5e-10), "1.5e-10" },
        { floating(-2.5e-8), "-2.5e-8" },
        { floating(5e-324), "5e-324" },
        { floating(DBL_MAX), "1.7976931348623157e+308" },
        { floating(0.30000000000000004), "0.30000000000000004" },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(written(value), expected) << expected;
}

TEST(JsonWriter, NonFiniteFloatsCannotBeWritten)
{
    const std::pair<double, const char*> cases[] = {
        { std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf" },
        { -std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf" },
        { std::nan(""), "json: unsupported value: NaN" },
    };
    for (const auto& [value, reason] : cases) {
        std::string out;
        auto error = query::appendJsonScalar(out, floating(value));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text, reason);

        // Within a reply the first such value is remembered, and the writing goes on.
        query::ResultsWriter writer(1 << 20);
        reply({ { var("X"), open(), val(integer(1)), open(), val(floating(value)), close(), close() }, { var("Y"), val(floating(value)) } },
            writer);
        ASSERT_TRUE(writer.failure());
        EXPECT_EQ(writer.failure()->text, reason);
    }
}

TEST(JsonWriter, ListsAndNull)
{
    EXPECT_EQ(written(prolog::Value {}), "null");
    EXPECT_EQ(reply({ { var("X"), open(), close() } }), "{\"results\":[{\"X\":[]}]}\n");
    EXPECT_EQ(reply({ { var("X"), open(), val(integer(1)), val(floating(2.5)), val(text("a")), open(), val(text("b")), close(), val({}), close() } }),
        R"({"results":[{"X":[1,2.5,"a",["b"],null]}]})"
        "\n");
    EXPECT_EQ(reply({ { var("X"), open(), open(), open(), close(), close(), open(), close(), close(), var("Y"), val({}) } }),
        R"({"results":[{"X":[[[]],[]],"Y":null}]})"
        "\n");
}

// Lists are written as their steps come: any depth costs nothing more.
TEST(JsonWriter, DeepLists)
{
    const size_t depth = 200'000;
    std::vector<Step> steps { var("X") };
    steps.insert(steps.end(), depth, open());
    steps.insert(steps.end(), depth, close());
    EXPECT_EQ(reply({ steps }), "{\"results\":[{\"X\":" + std::string(depth, '[') + std::string(depth, ']') + "}]}\n");
}

// No solution, or one with nothing to show, is a message; any other list of solutions is shown
// as it is, empty objects included.
TEST(JsonWriter, ResultsShapedForTheReply)
{
    const std::string none = R"({"results":[{"message":"No se encontraron resultados"}]})"
                             "\n";
    const std::string correct = R"({"results":[{"message":"La consulta es correcta"}]})"
                                "\n";
    EXPECT_EQ(reply({}), none);
    EXPECT_EQ(reply({ {} }), correct);
    EXPECT_EQ(reply({ { var("X"), val(integer(1)) } }), R"({"results":[{"X":1}]})"
                                                        "\n");
    EXPECT_EQ(reply({ {}, {} }), R"({"results":[{},{}]})"
                                 "\n");
    EXPECT_EQ(reply({ { var("X"), val(integer(1)) }, { var("X"), val(integer(2)) } }), R"({"results":[{"X":1},{"X":2}]})"
                                                                                       "\n");
    // Names are escaped as any string is.
    EXPECT_EQ(reply({ { var("<"), val(text("<")) } }), R"({"results":[{"\u003c":"\u003c"}]})"
                                                       "\n");
}

TEST(JsonWriter, StopsAtItsBound)
{
    // {"results":[{"X":1}]} and a line feed: 22 bytes.
    query::ResultsWriter fits(22);
    EXPECT_EQ(reply({ { var("X"), val(integer(1)) } }, fits), "{\"results\":[{\"X\":1}]}\n");
    EXPECT_FALSE(fits.exceeded());
    query::ResultsWriter over(21);
    EXPECT_TRUE(over.beginSolution() && over.variable("X") && over.scalar(integer(1)));
    EXPECT_FALSE(over.endSolution());
    EXPECT_TRUE(over.exceeded());
}
