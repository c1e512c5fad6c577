// The query request reader: one JSON value from the start of the body, the "query" member in any
// letter case, every other member ignored whatever it holds, and what fails.
#include "query/json_reader.h"

#include <gtest/gtest.h>

namespace {

std::string repeated(std::string_view piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(JsonReader, ReadsTheQuery)
{
    const std::pair<std::string, std::string> cases[] = {
        { R"({"query":"true."})", "true." },
        { " \r\n\t{ \"query\" : \"true.\" }", "true." },
        { R"({"QUERY":"a"})", "a" },
        { R"({"Query":"a"})", "a" },
        { R"({"query":"a","query":"b"})", "b" },
        { R"({"query":"a","QuErY":null})", "a" },
        { R"({"query":null})", "" },
        { R"({})", "" },
        { "null", "" },
        { R"({"query":"x\"\\\/\b\f\n\r\t\u00e9\u003c\ud83d\ude00"})", "x\"\\/\b\f\n\r\t\xC3\xA9<\xF0\x9F\x98\x80" },
        { R"({"query":"\u0000"})", std::string(1, '\0') },
        { R"({"query":"é"})", "\xC3\xA9" },
        // Nothing after the first value is read.
        { R"({"query":"a"} and then anything)", "a" },
        { R"({"query":"a"}{)", "a" },
        { R"(null {"query":"a"})", "" },
        // Other members are skipped whatever they hold, nested "query" keys included.
        { R"({"extra":[1,{"query":5}],"query":"a","more":{"query":[]}})", "a" },
        { R"({"big":18446744073709551616,"huge":1e400,"neg":-9223372036854775809,"query":"a"})", "a" },
        { R"({"t":true,"f":false,"n":null,"s":"\u2028","query":"a"})", "a" },
        { R"({"queryx":"a","quer":"b"})", "" },
    };
    for (const auto& [body, query] : cases) {
        auto result = query::readQueryRequest(body);
        ASSERT_TRUE(std::holds_alternative<query::QueryRequest>(result)) << body << ": " << std::get<query::JsonError>(result).text;
        EXPECT_EQ(std::get<query::QueryRequest>(result).Query, query) << body;
    }
}

TEST(JsonReader, RefusesWhatIsNoRequest)
{
    const std::pair<std::string, const char*> cases[] = {
        // An empty or blank body has no value at all.
        { "", "EOF" },
        { " \r\n\t", "EOF" },
        // The value is no object.
        { R"(["true."])", nullptr },
        { R"("true.")", nullptr },
        { "5", nullptr },
        { "true", nullptr },
        // The query is no string.
        { R"({"query":5})", nullptr },
        { R"({"query":true})", nullptr },
        { R"({"query":["a"]})", nullptr },
        { R"({"query":{"a":1}})", nullptr },
        { R"({"query":"a","QUERY":1})", nullptr },
        // Malformed or cut short.
        { R"({"query":"a")", nullptr },
        { R"({"query":)", nullptr },
        { R"({"query":"a)", nullptr },
        { R"({query:"a"})", nullptr },
        { R"({"query":"a",})", nullptr },
        { R"({"query":'a'})", nullptr },
        { R"({"query":"a\x"})", nullptr },
        { "{\"query\":\"a\x01\"}", nullptr },
        { "{\"query\":\"\xFF\"}", nullptr },
        { R"({"query":"a"/*c*/})", nullptr },
        // A lone surrogate escape is not text.
        { R"({"query":"\ud800"})", nullptr },
    };
    for (const auto& [body, text] : cases) {
        auto result = query::readQueryRequest(body);
        ASSERT_TRUE(std::holds_alternative<query::JsonError>(result)) << body;
        const std::string& reason = std::get<query::JsonError>(result).text;
        EXPECT_FALSE(reason.empty()) << body;
        if (text) {
            EXPECT_EQ(reason, text) << body;
        } else {
            EXPECT_NE(reason, "EOF") << body;
        }
    }
}

// Deep nesting in an ignored member is parsed, and past the limit refused, without crashing.
TEST(JsonReader, DeepNestingIsParsedOrRefusedCleanly)
{
    const size_t deep = 4000;
    auto parsed = query::readQueryRequest("{\"x\":" + repeated("[", deep) + repeated("]", deep) + ",\"query\":\"a\"}");
    ASSERT_TRUE(std::holds_alternative<query::QueryRequest>(parsed));
    EXPECT_EQ(std::get<query::QueryRequest>(parsed).Query, "a");

    const size_t tooDeep = 1'000'000;
    auto refused = query::readQueryRequest("{\"x\":" + repeated("[", tooDeep) + repeated("]", tooDeep) + ",\"query\":\"a\"}");
    EXPECT_TRUE(std::holds_alternative<query::JsonError>(refused));
}
