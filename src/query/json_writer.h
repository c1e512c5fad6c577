// The JSON of the query route's reply, written by our own writer because its exact bytes are part
// of the contract: keys in byte order, no blanks, HTML-significant characters escaped, floats in
// their shortest round-trip form.
#pragma once

#include "prolog/interpreter.h"
#include "query/json_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace query {

// A JSON string: quote, backslash and control bytes escaped, "<", ">" and "&" as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, and every byte that is not well-formed UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// null, a string, an integer or a float; fails on a float that is infinite or NaN.
std::optional<JsonError> appendJsonScalar(std::string& out, const prolog::Value& value);

// The reply of the query route, {"results":[...]} and a line feed, written while the solutions are
// collected, each one encoded as it comes, so that the size of the reply is known at every step
// and stays within a bound. A solution is an object of the bindings that readBindings() hands
// over, in the order it hands them (the byte order of the names); a list is an array.
class ResultsWriter : public prolog::BindingSink {
public:
    // `limit`: the largest body, final "]}" and line feed included, that may be built.
    explicit ResultsWriter(size_t limit);

    // Brackets the bindings of one solution, which readBindings() hands over in between. False
    // once the reply has outgrown its bound.
    bool beginSolution();
    bool endSolution();

    size_t solutionCount() const { return m_solutions; }
    // The reply would be larger than its bound; what was written is incomplete.
    bool exceeded() const { return m_exceeded; }
    // A value with no JSON form (an infinite or NaN float) was met: the first such failure.
    const std::optional<JsonError>& failure() const { return m_failure; }
    // The body, with the closing "]}" and line feed; once, after the last solution. No solution,
    // or one with nothing to show, is answered with a message object in its place.
    std::string finish();

    bool variable(std::string_view name) override;
    bool scalar(const prolog::Value& value) override;
    bool beginList() override;
    bool endList() override;

private:
    static std::string messageReply(std::string_view message);
    bool withinBound();
    // A comma, unless what follows begins an object, a list or a member's value.
    void separate();

    std::string m_out;
    size_t m_limit;
    size_t m_solutions = 0;
    bool m_exceeded = false;
    bool m_anyMember = false; // some solution had a member: the query has recorded variables
    std::optional<JsonError> m_failure;
};

} // namespace query
