// Arithmetic: every evaluable and its errors, the 64-bit limits, mixed comparison, deep
// expressions, and the predicates is/2, the comparisons, succ/2 and between/3.
#include "arith/between.h"
#include "arith/eval.h"
#include "builtins/builtin.h"
#include "engine.h"
#include "term/errors.h"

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

struct EvalCase {
    const char* expression;
    const char* expected; // the value, or the formal term of the error
};

const EvalCase s_evalCases[] = {
    // leaves
    { "42", "42" },
    { "-7.25", "-7.25" },
    { "9223372036854775807", "9223372036854775807" },
    { "1.0Inf", "inf" },
    { "pi", "3.141592653589793" },
    { "e", "2.718281828459045" },
    { "epsilon", "2.220446049250313e-16" },
    // + - * and mixed types
    { "+(1,2)", "3" },
    { "+(1,2.5)", "3.5" },
    { "-(1,2)", "-1" },
    { "-(3)", "-3" },
    { "-(3.0)", "-3.0" },
    { "-(0.0)", "-0.0" },
    { "+(7)", "7" },
    { "+(-1.5)", "-1.5" },
    { "*(6,7)", "42" },
    { "*(1.5,2)", "3.0" },
    { "-(9007199254740993,9007199254740992.0)", "0.0" },
    // division family
    { "/(7,2)", "3.5" },
    { "/(6,2)", "3.0" },
    { "/(-7,2)", "-3.5" },
    { "/(7.0,2)", "3.5" },
    { "/(9223372036854775807,-1)", "-9223372036854775808.0" },
    { "/(-9223372036854775808,-1)", "9223372036854775808.0" },
    { "//(7,2)", "3" },
    { "//(-7,2)", "-3" },
    { "//(7,-2)", "-3" },
    { "rem(-7,2)", "-1" },
    { "rem(7,-2)", "1" },
    { "mod(-7,2)", "1" },
    { "mod(7,-2)", "-1" },
    { "mod(-6,3)", "0" },
    { "mod(7,2)", "1" },
    { "div(-7,2)", "-4" },
    { "div(7,-2)", "-4" },
    { "div(-6,3)", "-2" },
    { "div(7,2)", "3" },
    // min max abs sign
    { "min(1,2)", "1" },
    { "min(2,1.5)", "1.5" },
    { "min(1,1.0)", "1.0" },
    { "max(1.0,1)", "1.0" },
    { "max(2,1.0)", "2" },
    { "max(-3,-4)", "-3" },
    { "abs(-3)", "3" },
    { "abs(-3.5)", "3.5" },
    { "abs(-0.0)", "0.0" },
    { "sign(-3)", "-1" },
    { "sign(0)", "0" },
    { "sign(7)", "1" },
    { "sign(2.5)", "1.0" },
    { "sign(-2.5)", "-1.0" },
    { "sign(-0.0)", "0.0" },
    // float functions
    { "sqrt(4)", "2.0" },
    { "sqrt(-0.0)", "-0.0" },
    { "sqrt(-1)", "evaluation_error(undefined)" },
    { "sin(0)", "0.0" },
    { "cos(0)", "1.0" },
    { "tan(0.0)", "0.0" },
    { "asin(1)", "1.5707963267948966" },
    { "asin(2)", "evaluation_error(undefined)" },
    { "acos(1)", "0.0" },
    { "acos(-1.5)", "evaluation_error(undefined)" },
    { "atan(1)", "0.7853981633974483" },
    { "atan(1,2)", "0.4636476090008061" },
    { "atan2(1,2)", "0.4636476090008061" },
    { "atan2(0.0,-1)", "3.141592653589793" },
    { "atan2(0,0)", "evaluation_error(undefined)" },
    { "atan(0.0,-0.0)", "evaluation_error(undefined)" },
    { "exp(0)", "1.0" },
    { "exp(1000)", "evaluation_error(float_overflow)" },
    { "log(1)", "0.0" },
    { "log(e)", "1.0" },
    { "log(0)", "evaluation_error(undefined)" },
    { "log(-1.0)", "evaluation_error(undefined)" },
    // ** and ^
    { "**(2,3)", "8.0" },
    { "**(2,-1)", "0.5" },
    { "**(-2,3)", "-8.0" },
    { "**(0.0,0)", "1.0" },
    { "**(0,-1)", "evaluation_error(zero_divisor)" },
    { "**(-8,0.5)", "evaluation_error(undefined)" },
    { "**(10.0,400)", "evaluation_error(float_overflow)" },
    { "^(2,3)", "8" },
    { "^(7,0)", "1" },
    { "^(0,0)", "1" },
    { "^(2,62)", "4611686018427387904" },
    { "^(-2,63)", "-9223372036854775808" },
    { "^(2,63)", "evaluation_error(int_overflow)" },
    { "^(3,40)", "evaluation_error(int_overflow)" },
    { "^(1,-5)", "1" },
    { "^(-1,-3)", "-1" },
    { "^(-1,-2)", "1" },
    { "^(-1,9223372036854775807)", "-1" },
    { "^(2,-1)", "type_error(float,2)" },
    { "^(0,-1)", "evaluation_error(zero_divisor)" },
    { "^(2.0,-1)", "0.5" },
    { "^(2,3.0)", "8.0" },
    { "^(0.0,-1)", "evaluation_error(zero_divisor)" },
    // conversions
    { "float(1)", "1.0" },
    { "float(2.5)", "2.5" },
    { "integer(2.5)", "3" },
    { "integer(-2.5)", "-3" },
    { "integer(7)", "7" },
    { "float_integer_part(-2.5)", "-2.0" },
    { "float_fractional_part(-2.5)", "-0.5" },
    { "float_integer_part(1)", "type_error(float,1)" },
    { "float_fractional_part(3)", "type_error(float,3)" },
    { "truncate(-2.5)", "-2" },
    { "round(2.5)", "3" },
    { "round(-2.5)", "-3" },
    { "round(2.4999)", "2" },
    { "ceiling(-0.5)", "0" },
    { "ceiling(0.5)", "1" },
    { "floor(-0.5)", "-1" },
    { "floor(5)", "5" },
    { "truncate(-9223372036854775808.0)", "-9223372036854775808" },
    { "truncate(9223372036854775807.0)", "evaluation_error(int_overflow)" },
    { "truncate(1.0e20)", "evaluation_error(int_overflow)" },
    { "ceiling(-1.0e19)", "evaluation_error(int_overflow)" },
    { "floor(1.0Inf)", "evaluation_error(int_overflow)" },
    { "round(1.5NaN)", "evaluation_error(undefined)" },
    // bits
    { ">>(16,2)", "4" },
    { ">>(-16,2)", "-4" },
    { ">>(-1,100)", "-1" },
    { ">>(5,64)", "0" },
    { ">>(1,-3)", "8" },
    { ">>(1,-64)", "evaluation_error(int_overflow)" },
    { "<<(1,3)", "8" },
    { "<<(1,62)", "4611686018427387904" },
    { "<<(-1,63)", "-9223372036854775808" },
    { "<<(1,63)", "evaluation_error(int_overflow)" },
    { "<<(1,64)", "evaluation_error(int_overflow)" },
    { "<<(3,62)", "evaluation_error(int_overflow)" },
    { "<<(3,61)", "6917529027641081856" },
    { "<<(0,100)", "0" },
    { "<<(16,-2)", "4" },
    { "<<(3,-9223372036854775808)", "0" },
    { "/\\(12,10)", "8" },
    { "\\/(12,10)", "14" },
    { "xor(12,10)", "6" },
    { "\\(5)", "-6" },
    // integer-only operations given floats
    { "//(7,2.0)", "type_error(integer,2.0)" },
    { "mod(3.0,2)", "type_error(integer,3.0)" },
    { "rem(1,1.0)", "type_error(integer,1.0)" },
    { "div(1.0,0)", "type_error(integer,1.0)" },
    { "<<(1.0,1)", "type_error(integer,1.0)" },
    { ">>(1,1.0)", "type_error(integer,1.0)" },
    { "/\\(1,1.0)", "type_error(integer,1.0)" },
    { "\\/(1.5,1)", "type_error(integer,1.5)" },
    { "xor(1,2.0)", "type_error(integer,2.0)" },
    { "\\(2.0)", "type_error(integer,2.0)" },
    // division by zero
    { "/(1,0)", "evaluation_error(zero_divisor)" },
    { "/(1,0.0)", "evaluation_error(zero_divisor)" },
    { "/(1.0,0)", "evaluation_error(zero_divisor)" },
    { "/(-1,-0.0)", "evaluation_error(zero_divisor)" },
    { "/(0,0)", "evaluation_error(undefined)" },
    { "/(0.0,0.0)", "evaluation_error(undefined)" },
    { "//(1,0)", "evaluation_error(zero_divisor)" },
    { "mod(1,0)", "evaluation_error(zero_divisor)" },
    { "rem(1,0)", "evaluation_error(zero_divisor)" },
    { "div(1,0)", "evaluation_error(zero_divisor)" },
    // the 64-bit limits
    { "+(9223372036854775807,1)", "evaluation_error(int_overflow)" },
    { "+(9223372036854775807,0)", "9223372036854775807" },
    { "-(-9223372036854775808,1)", "evaluation_error(int_overflow)" },
    { "-(0,-9223372036854775808)", "evaluation_error(int_overflow)" },
    { "-(-9223372036854775808)", "evaluation_error(int_overflow)" },
    { "-(9223372036854775807)", "-9223372036854775807" },
    { "abs(-9223372036854775808)", "evaluation_error(int_overflow)" },
    { "*(4611686018427387904,2)", "evaluation_error(int_overflow)" },
    { "*(-4611686018427387904,2)", "-9223372036854775808" },
    { "//(-9223372036854775808,-1)", "evaluation_error(int_overflow)" },
    { "div(-9223372036854775808,-1)", "evaluation_error(int_overflow)" },
    { "rem(-9223372036854775808,-1)", "0" },
    { "mod(-9223372036854775808,-1)", "0" },
    { "+(1152921504606846975,1)", "1152921504606846976" }, // leaves the inline range
    // float overflow and values that are not numbers
    { "*(1.0e308,10)", "evaluation_error(float_overflow)" },
    { "+(1.0Inf,1)", "evaluation_error(float_overflow)" },
    { "-(1.0Inf,1.0Inf)", "evaluation_error(undefined)" },
    { "+(1.5NaN,1)", "evaluation_error(undefined)" },
    // what is not evaluable, and the order in which errors are found
    { "foo", "type_error(evaluable,foo/0)" },
    { "+(foo,1)", "type_error(evaluable,foo/0)" },
    { "inf", "type_error(evaluable,inf/0)" },
    { "nan", "type_error(evaluable,nan/0)" },
    { "max_tagged_integer", "type_error(evaluable,max_tagged_integer/0)" },
    { "[]", "type_error(evaluable,[]/0)" },
    { ".(1,[])", "type_error(evaluable,./2)" },
    { "foo(1)", "type_error(evaluable,foo/1)" },
    { "cot(1.0)", "type_error(evaluable,cot/1)" },
    { "abs(1,2)", "type_error(evaluable,abs/2)" },
    { "-(1,2,3)", "type_error(evaluable,-/3)" },
    { "pi(1)", "type_error(evaluable,pi/1)" },
    { "_", "instantiation_error" },
    { "+(_,1)", "instantiation_error" },
    { "+(a,_)", "type_error(evaluable,a/0)" },
    { "+(_,a)", "instantiation_error" },
    { "sin(foo(_))", "type_error(evaluable,foo/1)" },
    { "+(*(2,3),-(10,sqrt(16)))", "12.0" },
    { "+(1,+(2,+(3,foo)))", "type_error(evaluable,foo/0)" },
};

TEST(Evaluate, EveryEvaluableAndError)
{
    TermStore s;
    Builder b(s);
    for (const EvalCase& c : s_evalCases)
        EXPECT_EQ(evaluateText(s, b.build(c.expression)), c.expected) << c.expression;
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

// The predicates, called as the machine calls them: with argument registers, and with the
// arguments shown after a success so that bindings are checked too.
struct PredicateCase {
    const char* name;
    std::vector<const char*> args;
    const char* expected; // "true: <args>", "false", or the formal term of the error
};

const PredicateCase s_predicateCases[] = {
    { "is", { "_", "+(1,2)" }, "true: 3 +(1,2)" },
    { "is", { "_", "/(1,4)" }, "true: 0.25 1/4" },
    { "is", { "_", "-(-9223372036854775807,1)" }, "true: -9223372036854775808 -(-9223372036854775807,1)" },
    { "is", { "3", "+(1,2)" }, "true: 3 +(1,2)" },
    { "is", { "3.0", "+(1,2)" }, "false" },
    { "is", { "3", "+(1.0,2)" }, "false" },
    { "is", { "3.0", "+(1.0,2)" }, "true: 3.0 +(1.0,2)" },
    { "is", { "-0.0", "-(0.0)" }, "true: -0.0 -(0.0)" },
    { "is", { "0.0", "-(0.0)" }, "false" },
    { "is", { "9223372036854775807", "+(9223372036854775806,1)" }, "true: 9223372036854775807 +(9223372036854775806,1)" },
    { "is", { "9223372036854775806", "+(9223372036854775806,1)" }, "false" },
    { "is", { "foo", "1" }, "false" },
    { "is", { "_", "+(foo,1)" }, "type_error(evaluable,foo/0)" },
    { "is", { "_", "_" }, "instantiation_error" },
    { "=:=", { "9007199254740993", "9007199254740992.0" }, "true: 9007199254740993 9007199254740992.0" },
    { "=\\=", { "9007199254740993", "9007199254740992.0" }, "false" },
    { ">", { "9007199254740993", "9007199254740992.0" }, "false" },
    { "<", { "9007199254740992.0", "9007199254740993" }, "false" },
    { "<", { "9007199254740993", "9007199254740994.0" }, "true: 9007199254740993 9007199254740994.0" },
    { "<", { "9223372036854775807", "9223372036854775808.0" }, "false" },
    { "=:=", { "9223372036854775807", "9223372036854775808.0" }, "true: 9223372036854775807 9223372036854775808.0" },
    { "=:=", { "-9223372036854775808", "-9223372036854775808.0" }, "true: -9223372036854775808 -9223372036854775808.0" },
    { ">", { "-9223372036854775808", "-9223372036854775808.0" }, "false" },
    { ">", { "-9223372036854775807", "-9223372036854775808.0" }, "false" },
    { ">", { "-9223372036854774784", "-9223372036854775808.0" }, "true: -9223372036854774784 -9223372036854775808.0" },
    { ">", { "9223372036854775807", "1.0Inf" }, "false" },
    { "<", { "-1.0Inf", "-9223372036854775808" }, "true: -inf -9223372036854775808" },
    { ">", { "3", "2.5" }, "true: 3 2.5" },
    { "<", { "-3", "-2.5" }, "true: -3 -2.5" },
    { ">", { "-3", "-3.5" }, "true: -3 -3.5" },
    { "=:=", { "1", "1.0" }, "true: 1 1.0" },
    { "=\\=", { "1", "1.0" }, "false" },
    { "=:=", { "0.0", "-0.0" }, "true: 0.0 -0.0" },
    { "=:=", { "+(1,2)", "*(1.5,2)" }, "true: +(1,2) *(1.5,2)" },
    { "=<", { "2", "2" }, "true: 2 2" },
    { "=<", { "3", "2" }, "false" },
    { ">=", { "2", "2.0" }, "true: 2 2.0" },
    { ">=", { "1", "2" }, "false" },
    { "<", { "2", "2" }, "false" },
    { ">", { "2", "2" }, "false" },
    { "=:=", { "1.5NaN", "1.5NaN" }, "false" },
    { "=\\=", { "1.5NaN", "1" }, "true: nan 1" },
    { "<", { "1.5NaN", "1" }, "false" },
    { ">=", { "1.5NaN", "1" }, "false" },
    { "=<", { "1", "1.5NaN" }, "false" },
    { "<", { "foo", "_" }, "type_error(evaluable,foo/0)" },
    { "<", { "_", "foo" }, "instantiation_error" },
    { "succ", { "_", "1" }, "true: 0 1" },
    { "succ", { "0", "_" }, "true: 0 1" },
    { "succ", { "3", "4" }, "true: 3 4" },
    { "succ", { "3", "5" }, "false" },
    { "succ", { "_", "0" }, "false" },
    { "succ", { "_", "9223372036854775807" }, "true: 9223372036854775806 9223372036854775807" },
    { "succ", { "9223372036854775807", "_" }, "evaluation_error(int_overflow)" },
    { "succ", { "_", "_" }, "instantiation_error" },
    { "succ", { "a", "_" }, "type_error(integer,a)" },
    { "succ", { "_", "a" }, "type_error(integer,a)" },
    { "succ", { "1", "a" }, "type_error(integer,a)" },
    { "succ", { "1.0", "_" }, "type_error(integer,1.0)" },
    { "succ", { "-1", "_" }, "domain_error(not_less_than_zero,-1)" },
    { "succ", { "_", "-1" }, "domain_error(not_less_than_zero,-1)" },
    { "between", { "1", "3", "_" }, "true: 1 3 1" },
    { "between", { "1", "3", "3" }, "true: 1 3 3" },
    { "between", { "1", "3", "4" }, "false" },
    { "between", { "1", "3", "0" }, "false" },
    { "between", { "3", "1", "_" }, "false" },
    { "between", { "1", "inf", "1000" }, "true: 1 inf 1000" },
    { "between", { "1", "infinite", "_" }, "true: 1 infinite 1" },
    { "between", { "1", "inf", "0" }, "false" },
    { "between", { "_", "3", "1" }, "instantiation_error" },
    { "between", { "1", "_", "1" }, "instantiation_error" },
    { "between", { "a", "3", "_" }, "type_error(integer,a)" },
    { "between", { "1.0", "3", "_" }, "type_error(integer,1.0)" },
    { "between", { "1", "foo", "_" }, "type_error(integer,foo)" },
    { "between", { "1", "3.0", "_" }, "type_error(integer,3.0)" },
    { "between", { "1", "3", "a" }, "type_error(integer,a)" },
    { "between", { "1", "3", "2.0" }, "type_error(integer,2.0)" },
};

const BuiltinRow* findBuiltin(std::string_view name, size_t arity)
{
    for (const BuiltinRow& row : g_arithBuiltinTable)
        if (row.name == name && row.arity == arity)
            return &row;
    return nullptr;
}

TEST(Predicates, CalledWithRegisters)
{
    Engine e;
    Builder b(e.store);
    for (const PredicateCase& c : s_predicateCases) {
        const BuiltinRow* row = findBuiltin(c.name, c.args.size());
        ASSERT_NE(row, nullptr) << c.name;
        std::vector<Cell> args;
        for (const char* arg : c.args)
            args.push_back(b.build(arg));
        // Errors are recorded, not thrown: a C++ exception fails the test.
        std::string outcome;
        if (row->fn(e, args.data())) {
            EXPECT_FALSE(e.store.hasPending) << c.name;
            outcome = "true:";
            for (Cell arg : args)
                outcome += " " + show(e.store, arg);
        } else if (e.store.hasPending) {
            e.store.hasPending = false;
            outcome = show(e.store, e.store.pendingError);
        } else {
            outcome = "false";
        }
        EXPECT_EQ(outcome, c.expected) << c.name << "/" << c.args.size() << " " << c.args[0];
    }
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

// Through the registered function: the first solution binds X.
TEST(Predicates, BetweenFirstCall)
{
    Engine e;
    Builder b(e.store);
    Cell args[3] = { b.build("7"), b.build("9"), e.store.newVar() };
    ASSERT_TRUE(findBuiltin("between", 3)->fn(e, args));
    EXPECT_EQ(show(e.store, args[2]), "7");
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
