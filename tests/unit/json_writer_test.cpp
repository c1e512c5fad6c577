// The reply writer: escapes, invalid UTF-8, integers at the 64-bit limits, the float forms, arrays
// nested without recursion, key order, and the non-finite floats JSON cannot hold.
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

prolog::Value list(std::vector<prolog::Value> items)
{
    prolog::Value result;
    result.kind = prolog::Value::Kind::List;
    result.list = std::move(items);
    return result;
}

std::string written(const prolog::Value& value)
{
    std::string out;
    auto error = query::appendJsonValue(out, value);
    EXPECT_FALSE(error) << error->text;
    return out;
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
        { "a\xFF" "b", R"("a\ufffdb")" },
        { "\xC0\x80", R"("\ufffd\ufffd")" },           // overlong
        { "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")" }, // surrogate
        { "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")" }, // past U+10FFFF
        { "x\xE2\x82", R"("x\ufffd\ufffd")" },        // cut off at the end
        { "\xE2\x82" "a", R"("\ufffd\ufffda")" },     // cut off before an ASCII byte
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
        auto error = query::appendJsonValue(out, list({ integer(1), list({ floating(value) }) }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text, reason);

        prolog::SolutionMap solution { { "X", integer(1) }, { "Y", floating(value) } };
        auto reply = query::writeResults({ solution });
        ASSERT_TRUE(std::holds_alternative<query::JsonError>(reply));
        EXPECT_EQ(std::get<query::JsonError>(reply).text, reason);
    }
}

TEST(JsonWriter, ListsAndNull)
{
    EXPECT_EQ(written(prolog::Value {}), "null");
    EXPECT_EQ(written(list({})), "[]");
    EXPECT_EQ(written(list({ integer(1), floating(2.5), text("a"), list({ text("b") }), prolog::Value {} })), R"([1,2.5,"a",["b"],null])");
    EXPECT_EQ(written(list({ list({ list({}) }), list({}) })), "[[[]],[]]");
}

// Lists nest as deep as a client's terms; the writer must not recurse once per level.
TEST(JsonWriter, DeepListsNeedNoRecursion)
{
    const size_t depth = 200'000;
    prolog::Value root = list({});
    prolog::Value* innermost = &root;
    for (size_t i = 1; i < depth; ++i) {
        innermost->list.push_back(list({}));
        innermost = &innermost->list.back();
    }
    std::string out = written(root);
    EXPECT_EQ(out, std::string(depth, '[') + std::string(depth, ']'));
    // Taken apart level by level: destroying the nest in one go would recurse just as deep.
    std::vector<prolog::Value> levels;
    levels.push_back(std::move(root));
    while (!levels.back().list.empty()) {
        prolog::Value next = std::move(levels.back().list.front());
        levels.back().list.clear();
        levels.push_back(std::move(next));
    }
}

TEST(JsonWriter, ResultsWithKeysInByteOrder)
{
    prolog::SolutionMap solution { { "b", integer(1) }, { "a", integer(2) }, { "_A", integer(3) }, { "Y", integer(4) }, { "X", integer(5) },
        { "\xC3\x89", integer(6) }, { "<", text("<") } };
    auto reply = query::writeResults({ solution, {} });
    ASSERT_TRUE(std::holds_alternative<std::string>(reply));
    EXPECT_EQ(std::get<std::string>(reply),
        "{\"results\":[{\"\\u003c\":\"\\u003c\",\"X\":5,\"Y\":4,\"_A\":3,\"a\":2,\"b\":1,\"\xC3\x89\":6},{}]}\n");
    EXPECT_EQ(std::get<std::string>(query::writeResults({})), "{\"results\":[]}\n");
}
