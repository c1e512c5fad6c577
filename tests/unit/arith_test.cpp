// Arithmetic below Prolog: evaluation that resolves names per store and does not recurse, between/3
// driven as the machine drives it, the registry's flags, and compareNumbers on raw numbers. Every
// evaluable and arithmetic predicate, with its errors, is a Prolog case in tests/prolog/arith.txt.
#include "arith/between.h"
#include "arith/eval.h"
#include "builtins/builtin.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace engine {
extern const BuiltinTable g_arithBuiltinTable;
}

using namespace engine;

namespace {

// Builds a term from prefix notation: name(arg, ...), integers, floats (with a "." or the forms
// 1.0Inf, -1.0Inf and 1.5NaN), `_` for a fresh variable, and any other name as an atom.
class Builder {
public:
    explicit Builder(TermStore& store)
        : m_store(store)
    {
    }

    Cell build(std::string_view text)
    {
        m_text = text;
        m_at = 0;
        Cell t = term();
        EXPECT_EQ(m_at, m_text.size()) << "trailing text in " << text;
        return t;
    }

private:
    Cell term()
    {
        size_t start = m_at;
        while (m_at < m_text.size() && (m_at == start || (m_text[m_at] != '(' && m_text[m_at] != ',' && m_text[m_at] != ')')))
            ++m_at;
        std::string_view name = m_text.substr(start, m_at - start);
        if (m_at < m_text.size() && m_text[m_at] == '(') {
            std::vector<Cell> args;
            do {
                ++m_at;
                args.push_back(term());
            } while (m_text[m_at] == ',');
            ++m_at; // ')'
            return m_store.compound(m_store.atoms.intern(name), args);
        }
        return leaf(name);
    }

    Cell leaf(std::string_view name)
    {
        if (name == "_")
            return m_store.newVar();
        if (name == "1.0Inf")
            return m_store.floating(INFINITY);
        if (name == "-1.0Inf")
            return m_store.floating(-INFINITY);
        if (name == "1.5NaN")
            return m_store.floating(NAN);
        bool numeric = std::isdigit(static_cast<unsigned char>(name[0])) || (name.size() > 1 && name[0] == '-' && std::isdigit(static_cast<unsigned char>(name[1])));
        if (!numeric)
            return m_store.atom(name);
        if (name.find_first_of(".e") != std::string_view::npos)
            return m_store.floating(std::stod(std::string(name)));
        int64_t v = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
        EXPECT_TRUE(ec == std::errc() && end == name.data() + name.size()) << name;
        return m_store.integer(v);
    }

    TermStore& m_store;
    std::string_view m_text;
    size_t m_at = 0;
};

std::string floatText(double f)
{
    if (std::isnan(f))
        return "nan";
    if (std::isinf(f))
        return f > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    std::string text(buffer, end);
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

// A short, unambiguous text of a term: floats always show a "." or an exponent, Name/Arity is
// written infix, every other compound in prefix form.
std::string show(TermStore& s, Cell t)
{
    Cell d = s.deref(t);
    if (TermStore::isVar(d))
        return "_";
    if (s.isInteger(d))
        return std::to_string(s.integerValue(d));
    if (s.isFloat(d))
        return floatText(s.floatValue(d));
    if (TermStore::isAtom(d))
        return std::string(s.atomName(d));
    std::string name(s.atoms.name(s.nameOf(d)));
    if (name == "/" && s.arityOf(d) == 2)
        return show(s, s.arg(d, 0)) + "/" + show(s, s.arg(d, 1));
    std::string text = name + "(";
    for (uint64_t i = 0; i < s.arityOf(d); ++i)
        text += (i ? "," : "") + show(s, s.arg(d, i));
    return text + ")";
}

std::string showNumber(Number n) { return n.isFloat ? floatText(n.f) : std::to_string(n.i); }

std::string evaluateText(TermStore& s, Cell expression)
{
    Number n;
    if (evaluate(s, expression, n)) {
        EXPECT_FALSE(s.hasPending);
        return showNumber(n);
    }
    EXPECT_TRUE(s.hasPending);
    s.hasPending = false;
    return show(s, s.pendingError);
}

// The names of evaluables outside the predefined atoms are resolved per store. Each new store
// (often at the address of the one just destroyed) interns other atoms first, so the same names
// get other indices, and an operation resolved for a dead store would be misread.
TEST(Evaluate, ResolvesNamesPerStore)
{
    for (int round = 0; round < 6; ++round) {
        auto s = std::make_unique<TermStore>();
        for (int i = 0; i < round * 7; ++i)
            s->atoms.intern("filler" + std::to_string(i));
        Builder b(*s);
        EXPECT_EQ(evaluateText(*s, b.build("mod(max(7,-(3)),xor(4,1))")), "2") << round;
        EXPECT_EQ(evaluateText(*s, b.build("rem(filler0,1)")), "type_error(evaluable,filler0/0)") << round;
    }
}

// Deep left- and right-leaning trees and deep unary chains evaluate without recursion.
TEST(Evaluate, DeepExpressions)
{
    TermStore s;
    const int depth = 1000000;
    Cell one = s.integer(1);
    Cell left = one, right = one, unary = s.integer(5), broken = s.newVar();
    for (int i = 1; i < depth; ++i) {
        left = s.compound(atoms::plus, { left, one });
        right = s.compound(atoms::plus, { one, right });
        unary = s.compound(atoms::minus, { unary });
        broken = s.compound(atoms::plus, { broken, one });
    }
    EXPECT_EQ(evaluateText(s, left), "1000000");
    EXPECT_EQ(evaluateText(s, right), "1000000");
    EXPECT_EQ(evaluateText(s, unary), "-5");
    EXPECT_EQ(evaluateText(s, broken), "instantiation_error");
}

const BuiltinRow* findBuiltin(std::string_view name, size_t arity)
{
    for (const BuiltinRow& row : g_arithBuiltinTable)
        if (row.name == name && row.arity == arity)
            return &row;
    return nullptr;
}

// between/3 can leave alternatives and is marked so; is/2 cannot and is not.
TEST(Predicates, NondeterministicFlag)
{
    EXPECT_EQ(findBuiltin("between", 3)->flags & BuiltinNondet, uint32_t(BuiltinNondet));
    EXPECT_EQ(findBuiltin("is", 2)->flags & BuiltinNondet, 0u);
}

// between/3 driven as the machine drives it: each retry gets its state back and the arguments as
// they were before the call (X unbound again). Shows every solution and a trailing "+" when the
// last call still left an alternative.
std::string enumerate(TermStore& s, std::string_view low, std::string_view high, uint64_t state = 0, int limit = 10)
{
    Builder b(s);
    std::string text;
    for (int calls = 0; calls < limit; ++calls) {
        Cell args[3] = { b.build(low), b.build(high), s.newVar() };
        uint64_t retry = 12345;
        if (!betweenCall(s, args, state, retry))
            return text + (retry ? " (alternative after failure)" : "") + "fail";
        text += show(s, args[2]) + " ";
        if (retry == 0)
            return text;
        if (retry <= state)
            return text + "(state did not advance)";
        state = retry;
    }
    return text + "+";
}

TEST(Predicates, BetweenEnumerates)
{
    TermStore s;
    EXPECT_EQ(enumerate(s, "1", "3"), "1 2 3 ");
    EXPECT_EQ(enumerate(s, "5", "5"), "5 ");
    EXPECT_EQ(enumerate(s, "6", "5"), "fail");
    EXPECT_EQ(enumerate(s, "-2", "1"), "-2 -1 0 1 ");
    EXPECT_EQ(enumerate(s, "1", "inf", 0, 3), "1 2 3 +");
    EXPECT_EQ(enumerate(s, "9223372036854775805", "9223372036854775807"), "9223372036854775805 9223372036854775806 9223372036854775807 ");
    EXPECT_EQ(enumerate(s, "-9223372036854775808", "-9223372036854775807"), "-9223372036854775808 -9223372036854775807 ");
    // Resuming far into the range: the state is an offset, so it covers the whole 64-bit span.
    EXPECT_EQ(enumerate(s, "1", "inf", 9223372036854775805u), "9223372036854775806 9223372036854775807 ");
    EXPECT_EQ(enumerate(s, "-9223372036854775808", "9223372036854775807", UINT64_MAX - 1), "9223372036854775806 9223372036854775807 ");
    // A bound X is a test and leaves no alternative.
    Builder b(s);
    Cell args[3] = { b.build("1"), b.build("3"), b.build("2") };
    uint64_t retry = 1;
    EXPECT_TRUE(betweenCall(s, args, 0, retry));
    EXPECT_EQ(retry, 0u);
}

TEST(Compare, IntegerAgainstFloatAsFloats)
{
    auto i = [](int64_t v) { return Number { false, v, 0.0 }; };
    auto f = [](double v) { return Number { true, 0, v }; };
    struct {
        Number a, b;
        int expected;
    } cases[] = {
        { i(9007199254740993), f(9007199254740992.0), 0 },
        { f(9007199254740992.0), i(9007199254740993), 0 },
        { i(9007199254740993), f(9007199254740994.0), -1 },
        { i(INT64_MAX), f(9223372036854775808.0), 0 },
        { i(INT64_MIN), f(-9223372036854775808.0), 0 },
        { i(INT64_MIN), f(-9223372036854777856.0), 1 },
        { i(-3), f(-3.5), 1 },
        { i(-4), f(-3.5), -1 },
        { i(0), f(-0.0), 0 },
        { i(5), f(INFINITY), -1 },
        { i(5), f(-INFINITY), 1 },
        { f(1.5), f(2.5), -1 },
        { i(2), i(-2), 1 },
        { f(NAN), f(NAN), 0 },
        { f(NAN), i(INT64_MAX), 1 },
        { f(INFINITY), f(NAN), -1 },
    };
    for (auto& c : cases) {
        int r = compareNumbers(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.expected) << showNumber(c.a) << " vs " << showNumber(c.b);
    }
}

} // namespace
