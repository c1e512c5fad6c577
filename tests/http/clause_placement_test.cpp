// Where /add puts a clause: byte-exact rebuilding of the program text, with and without the
// offsets at which its terms begin, and the white space trimmed from clauses and lines.
#include "store/clause_placement.h"

#include "store/utf8.h"

#include <gtest/gtest.h>

namespace {

// Offsets of the given markers in text, for writing term starts by what they point at.
std::vector<size_t> offsetsOf(std::string_view text, const std::vector<std::string_view>& markers)
{
    std::vector<size_t> offsets;
    for (auto marker : markers) {
        size_t at = text.find(marker);
        EXPECT_NE(at, std::string_view::npos) << marker;
        offsets.push_back(at);
    }
    return offsets;
}

} // namespace

TEST(ClausePlacement, PlainLineComparison)
{
    struct Case {
        const char* name;
        std::string code;
        const char* fact;
        std::string expected;
    };
    const Case cases[] = {
        { "empty text", "", "p(1).", "\np(1)." },
        { "no match, text ends in a line feed", "q(1).\n", "p(1).", "q(1).\n\np(1)." },
        { "no match, no final line feed", "q(1).", "p(1).", "q(1).\np(1)." },
        { "before the first of several", "q.\np(1).\np(2).\n", "p(0).", "q.\np(0).\np(1).\np(2).\n" },
        { "any arity of the name", "p(1, 2).\n", "p(0).", "p(0).\np(1, 2).\n" },
        { "a longer name does not match", "pq(1).\n", "p(0).", "pq(1).\n\np(0)." },
        { "blank before the parenthesis does not match", "p (1).\n", "p(0).", "p (1).\n\np(0)." },
        { "same blank before the parenthesis matches", "p (1).\n", "p (0).", "p (0).\np (1).\n" },
        { "case matters", "P(1).\n", "p(0).", "P(1).\n\np(0)." },
        { "indented line with carriage return", "q.\r\n  p(1).\r\n", "p(0).", "q.\r\np(0).\n  p(1).\r\n" },
        { "no-break space is white space", "\xC2\xA0p(1).\n", "p(0).", "p(0).\n\xC2\xA0p(1).\n" },
        // The prefix is everything up to the first "(", here "r :- q(".
        { "rule whose head has no arguments", "r :- p(2).\nr :- q(1).\n", "r :- q(0).", "r :- p(2).\nr :- q(0).\nr :- q(1).\n" },
        { "fact beginning with a parenthesis", "a.\n(b, c).\n", "(x).", "a.\n(x).\n(b, c).\n" },
        { "several lines in one piece", "p(1).\n", "p(0) :-\n  q.", "p(0) :-\n  q.\np(1).\n" },
        { "several blank lines kept", "\n\np(1).\n\n", "p(0).", "\n\np(0).\np(1).\n\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::placeClause(c.code, c.fact, std::nullopt), c.expected);
    }
}

// With the offsets at which terms begin, only lines where a clause begins receive the clause:
// never the middle of another clause, nor the inside of a comment.
TEST(ClausePlacement, OnlyBeforeLinesWhereAClauseBegins)
{
    struct Case {
        const char* name;
        std::string code;
        std::vector<std::string_view> starts;
        std::string expected;
    };
    const std::string multiLine = "q(X) :-\n    p(X).\np(1).\n";
    const std::string comment = "/*\np(9).\n*/\np(1).\n";
    const std::string lineComment = "% p(9).\np(1).\n";
    const std::string continued = "x :- y,\np(1).\n";
    const std::string indented = "q.\n   p(1).\n";
    const Case cases[] = {
        { "continuation of a multi-line clause", multiLine, { "q(X)", "p(1)" }, "q(X) :-\n    p(X).\np(0).\np(1).\n" },
        { "inside a block comment", comment, { "p(1)" }, "/*\np(9).\n*/\np(0).\np(1).\n" },
        { "line comment does not begin a clause", lineComment, { "p(1)" }, "% p(9).\np(0).\np(1).\n" },
        { "continuation only: appended", continued, { "x :-" }, "x :- y,\np(1).\n\np(0)." },
        { "white space before the clause", indented, { "q.", "p(1)" }, "q.\np(0).\n   p(1).\n" },
        { "no terms at all", "", {}, "\np(0)." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::placeClause(c.code, "p(0).", offsetsOf(c.code, c.starts)), c.expected);
    }
    // The fallback compares every line, and so would have split the clause.
    EXPECT_EQ(store::placeClause(multiLine, "p(0).", std::nullopt), "q(X) :-\np(0).\n    p(X).\np(1).\n");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { " \t\r\n\v\f", "" },
        { "  p(1).  ", "p(1)." },
        { "\xC2\xA0p\xE3\x80\x80", "p" },             // no-break space, ideographic space
        { "\xC2\x85p\xE2\x80\xA8\xE2\x80\xA9", "p" }, // next line, line and paragraph separators
        { "\x85p\xA0", "\x85p\xA0" },                 // lone bytes are not characters, let alone blanks
        { "p\xE2\x80", "p\xE2\x80" },                 // a cut-off character stays
        { "\xE2\x80\x8Bp", "\xE2\x80\x8Bp" },         // zero-width space is not White_Space
        { " a b ", "a b" },
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(store::trimWhiteSpace(text), trimmed) << text;
}
