// Where a compile of program text stopped: the term at fault, for every way a compile fails, so
// that a page can mark the clause in its editor. The error texts themselves are the corpus's.
#include "compile/consult.h"
#include "engine.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

namespace {

struct PlaceCase {
    const char* program;
    const char* error;      // the start of the error's text
    const char* term;       // the text of the term at fault, "" when none is
    const char* errorAfter; // errors of the reader: the text from where it gave up
};

const PlaceCase s_cases[] = {
    { "a(1).\nb :- .\nc.\n", "unexpected token", "b :- .", "." },
    { "a(1).\n  p(2\n", "EOF", "p(2\n", "" },
    { "a(1).\nb(\"x).\n", "unexpected token: invalid", "b(\"x).\n", "\"x)." },
    { "p(1).\nX :- true.\n", "error(instantiation_error", "X :- true.", nullptr },
    { "p(1).\n3 :- true.\n", "error(type_error(callable,3)", "3 :- true.", nullptr },
    { "p :- q.\nr :- 1.\n", "error(type_error(callable", "r :- 1.", nullptr },
    { "a(1).\nb.\na(2).\na(3).\n", "a/1 is discontiguous", "a(2).", nullptr },
    { "a(1).\nb.\na(2).\n", "a/1 is discontiguous", "a(2).", nullptr },
    { "p.\n:- fail.\nq.\n", "failed directive: fail", ":- fail.", nullptr },
    { "p.\n:- X is foo + 1.\n", "error(type_error(evaluable,foo/0)", ":- X is foo + 1.", nullptr },
    { "q.\n:- initialization(fail).\nr.\n:- initialization(true).\n", "failed initialization goal: fail", ":- initialization(fail).", nullptr },
    { "q.\n:- initialization(r(1)).\n", "error(existence_error(procedure,r/1)", ":- initialization(r(1)).", nullptr },
    { "q.\n:- ensure_loaded(nowhere).\n", "error(existence_error(source_sink,nowhere)", ":- ensure_loaded(nowhere).", nullptr },
    { "q.\n:- include(nowhere).\n", "error(existence_error(source_sink,nowhere)", ":- include(nowhere).", nullptr },
    { "#!/usr/bin/env swipl\np(1).\np :- 7.\n", "error(type_error(callable", "p :- 7.", nullptr },
    { "x :- 9223372036854775808.\n", "error(representation_error(max_integer)", "x :- 9223372036854775808.", "." },
};

} // namespace

TEST(CompilePlace, EachWayACompileFails)
{
    for (const PlaceCase& c : s_cases) {
        Engine e;
        std::string program = c.program;
        CompilePlace place;
        auto failure = e.consultText(program, &place);
        ASSERT_TRUE(failure) << program;
        EXPECT_EQ(failure->rfind(c.error, 0), 0u) << program << "gave " << *failure;
        ASSERT_NE(place.termStart, CompilePlace::NotKnown) << program;
        ASSERT_LE(place.termStart, place.termEnd);
        ASSERT_LE(place.termEnd, program.size());
        EXPECT_EQ(program.substr(place.termStart, place.termEnd - place.termStart), c.term) << program;
        if (c.errorAfter) {
            ASSERT_NE(place.errorAt, CompilePlace::NotKnown) << program;
            EXPECT_EQ(program.substr(place.errorAt).rfind(c.errorAfter, 0), 0u) << program << "reader gave up at " << place.errorAt;
        } else {
            EXPECT_EQ(place.errorAt, CompilePlace::NotKnown) << program;
        }
    }
}

// A compile that succeeds, or that runs out of memory outside any one term, leaves no place.
TEST(CompilePlace, NoPlaceWithoutATermAtFault)
{
    Engine e;
    CompilePlace place;
    EXPECT_FALSE(e.consultText("p(1).\np(2).\n", &place));
    EXPECT_EQ(place.termStart, CompilePlace::NotKnown);
}
