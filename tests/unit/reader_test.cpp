// The reader: terms, operators, numbers, escapes, the exact syntax error texts, robustness on deep
// and malformed input, clause start offsets and number parsing.
#include "reader/reader.h"

#include "term/errors.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <random>

using namespace engine;

namespace {

// Writes a term in functional notation (lists as [a,b|c]); atoms are quoted when they are not a
// plain letter-digit or symbol name, with control characters escaped; variables by their names.
class Printer {
public:
    // Both arguments are kept by reference, so the store and the outcome must outlive the printer.
    // A temporary printer is fine as long as the string it returns is what is kept.
    Printer(const TermStore& store, const ReadOutcome& outcome)
        : m_store(store)
        , m_outcome(outcome)
    {
    }

    std::string print(Cell term)
    {
        std::string out;
        write(out, term);
        return out;
    }

private:
    // Two flags start from the first character and are then narrowed over the whole name, so a
    // name is written bare when it is letter-like throughout or symbolic throughout. A mix fails
    // both: '€+' starts like a letter, but its plus sign is neither alphanumeric nor a high byte,
    // so it is quoted.
    void writeAtom(std::string& out, std::string_view name)
    {
        // Any byte from 0x80 up counts as a letter, so a UTF-8 name passes without being decoded.
        // This is looser than atomNeedsQuotes: Ärger is written bare here, though that function
        // asks for quotes.
        bool letters = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || static_cast<unsigned char>(name[0]) >= 0x80);
        // The empty name must start false, since the loop below would never clear the flag and ''
        // would be printed as nothing.
        bool symbols = !name.empty();
        // The unsigned type matters: isalnum is undefined for negative values other than EOF, and
        // the comparison with 0x80 would fail for a signed char.
        for (unsigned char c : name) {
            letters = letters && (isalnum(c) || c == '_' || c >= 0x80);
            symbols = symbols && std::string_view("+-*/\\^<>=~:.?@#&$").find(char(c)) != std::string_view::npos;
        }
        // The solo names listed here fit neither flag but are plain atoms. The comma and the bar
        // are left out on purpose of the notation, so a conjunction prints as ','(a,b) and a bar
        // term as '|'(a,b).
        if (letters || symbols || name == "[]" || name == "{}" || name == "!" || name == ";") {
            out += name;
            return;
        }
        out += '\'';
        for (unsigned char c : name) {
            if (c == '\'' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c < 0x20 || c == 0x7F) {
                // The longest escape is a backslash, x, two hex digits and a backslash, as for
                // 0x7F, which with the terminator takes 6 bytes. Only values up to 0x7F come here,
                // so two digits are enough.
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%X\\", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
        out += '\'';
    }

    // Recurses into arguments and list elements but loops along a list's tail. A long list
    // therefore costs no stack, while a deeply nested term does; the deep input test measures such
    // terms with its own loop instead of printing them.
    void write(std::string& out, Cell term)
    {
        // Following bindings first lets the tag tests below see the final value, so a bound
        // variable prints as what it is bound to.
        term = m_store.deref(term);
        if (TermStore::isVar(term)) {
            // The name is found by comparing dereferenced cells, so an occurrence anywhere in the
            // term matches its entry. Anonymous variables have no entry in this list and fall
            // through to a plain underscore.
            for (const ReadVariable& v : m_outcome.variables) {
                if (m_store.deref(v.var) == term) {
                    out += v.name;
                    return;
                }
            }
            out += '_';
        } else if (TermStore::isAtom(term)) {
            writeAtom(out, m_store.atomName(term));
        } else if (m_store.isInteger(term)) {
            out += std::to_string(m_store.integerValue(term));
        } else if (m_store.isFloat(term)) {
            char buffer[64];
            // This overload gives the shortest text that reads back as the same double, so the
            // expected strings do not depend on a chosen precision.
            auto result = std::to_chars(buffer, buffer + sizeof buffer, m_store.floatValue(term));
            std::string text(buffer, result.ptr);
            // A float must not look like an integer. 1500 has none of these characters and becomes
            // 1500.0, while 1e+10 has an e, and inf and nan have an n, so they stay as they are.
            if (text.find_first_of(".ein") == std::string::npos)
                text += ".0";
            out += text;
        } else if (tagOf(term) == TagList) {
            out += '[';
            // Each turn writes one element and then looks at the tail: another list cell adds a
            // comma and continues, the empty list ends quietly, and anything else is written after
            // a bar. [a,b|c] takes two turns and ends with the atom c behind the bar.
            for (;;) {
                write(out, m_store.arg(term, 0));
                Cell tail = m_store.deref(m_store.arg(term, 1));
                if (tagOf(tail) == TagList) {
                    out += ',';
                    term = tail;
                    continue;
                }
                if (tail != makeAtom(atoms::nil)) {
                    out += '|';
                    write(out, tail);
                }
                break;
            }
            out += ']';
        } else {
            // Operators get no special treatment, so the expected strings show the exact
            // structure: a-b-c prints as -(-(a,b),c), which makes a wrong priority or
            // associativity visible.
            writeAtom(out, m_store.atoms.name(m_store.nameOf(term)));
            out += '(';
            for (uint64_t i = 0; i < m_store.arityOf(term); ++i) {
                if (i > 0)
                    out += ',';
                write(out, m_store.arg(term, i));
            }
            out += ')';
        }
    }

    const TermStore& m_store;
    const ReadOutcome& m_outcome;
};

// A test interpreter's worth of reading state.
struct Fixture {
    // One store serves all the reads of a test, so atoms and terms from different reads can be
    // compared cell by cell, and terms pile up on its heap until the fixture goes.
    TermStore store;
    OpTable ops;
    // The operator names are interned in this fixture's own atom table. The operator table is
    // keyed by those atoms, so it must not be combined with another store.
    Fixture() { addStandardOperators(store.atoms, ops); }

    // Reads one term starting at the given offset. The outcome's end is the offset from which the
    // next call should go on, which is how the tests walk through a text of several terms.
    ReadOutcome read(std::string_view text, DoubleQuotes mode = DoubleQuotes::Chars, size_t pos = 0,
        const std::unordered_map<char32_t, char32_t>* conversion = nullptr)
    {
        // The settings are filled by position, so a change in the order of the members of
        // ReadSettings has to be repeated here.
        ReadSettings settings { ops, mode, conversion, true };
        return readTerm(store, settings, text, pos);
    }

    // The outcome as one string: the term printed, "error: <message>", "exception: <formal>" or
    // "end of text".
    std::string describe(const ReadOutcome& outcome)
    {
        // The printer gets the same outcome that is being described, because the variable names it
        // prints come from that outcome's list.
        Printer printer(store, outcome);
        switch (outcome.kind) {
        case ReadOutcome::Kind::Term:
            return printer.print(outcome.term);
        case ReadOutcome::Kind::EndOfText:
            return "end of text";
        case ReadOutcome::Kind::SyntaxError:
            return "error: " + outcome.message;
        case ReadOutcome::Kind::Exception:
            // An exception is a term too, so it is printed in the same notation, for instance
            // representation_error(max_integer).
            return "exception: " + printer.print(outcome.exception);
        }
        return "?";
    }

    std::string readAndDescribe(std::string_view text, DoubleQuotes mode = DoubleQuotes::Chars)
    {
        return describe(read(text, mode));
    }
};

// Views keep a length of their own, so a text may hold a null character, provided the length is
// given. The null case among the syntax errors passes 7 for its input and 35 for its message;
// built from the bare literal, both would stop at the null.
struct Case {
    std::string_view text;
    std::string_view expected;
};

// The cases run in order on the caller's fixture, so operators the test has changed apply to them.
// A mismatch is reported with its input and the remaining cases still run.
void runCases(Fixture& fixture, std::initializer_list<Case> cases, DoubleQuotes mode = DoubleQuotes::Chars)
{
    for (const Case& c : cases)
        EXPECT_EQ(fixture.readAndDescribe(c.text, mode), c.expected) << "reading: " << c.text;
}

} // namespace

// clang-format off
TEST(Reader, Terms)
{
    Fixture f;
    // Several cases turn on where a token ends. In "€+." the plus sign and the period form one
    // symbol token, so no end is found and the result is EOF; a space between them gives '€+'.
    // Likewise foo followed by a comment and then a parenthesis is no functional notation, since
    // the parenthesis must touch the name. '.'(a,[]) builds an ordinary list cell and so prints as
    // [a].
    runCases(f, {
        { "foo.", "foo" },
        { "foo(a, B, _).", "foo(a,B,_)" },
        { "'hello world'.", "'hello world'" },
        { "[].", "[]" },
        { "'[]'.", "[]" },
        { "{}.", "{}" },
        { "'{}'(x).", "{}(x)" },
        { "{}(x).", "{}(x)" },
        { "{a,b}.", "{}(','(a,b))" },
        { "[a,b|c].", "[a,b|c]" },
        { "[a|[b]].", "[a,b]" },
        { "'.'(a,[]).", "[a]" },
        { "f(;, !, [], {}).", "f(;,!,[],{})" },
        { "f( a , b ).", "f(a,b)" },
        { "f(a, (b :- c)).", "f(a,:-(b,c))" },
        { "X = \"ab\".", "=(X,[a,b])" },
        { "X = `ab`.", "=(X,[97,98])" },
        { "X = \"\".", "=(X,[])" },
        { "?(a).", "?(a)" },
        { "a.\r\nb.", "a" },
        { "\r\n\tfoo\r\n.", "foo" },
        { "foo. % comment", "foo" },
        { "foo.%comment", "foo" },
        { "foo/* c */.", "foo" },
        { "% only\nfoo /* c */ (a).", "error: unexpected token: open(()" },
        { "X = héllo.", "=(X,héllo)" },
        { "X = αβ.", "=(X,αβ)" },
        { "X = Ärger.", "=(X,Ärger)" },
        { "X = €+ .", "=(X,'€+')" },
        { "X = €+.", "error: EOF" },
        { "X\xC2\xA0= a.", "=(X,a)" },
        { "X = 'a\xC3\xA9'.", "=(X,aé)" },
    });
}
// clang-format on

// clang-format off
TEST(Reader, Operators)
{
    Fixture f;
    runCases(f, {
        { "a :- b, c ; d -> e.", ":-(a,;(','(b,c),->(d,e)))" },
        { "X = a+b*c-d.", "=(X,-(+(a,*(b,c)),d))" },
        { "a-b-c.", "-(-(a,b),c)" },
        { "2^3^4.", "^(2,^(3,4))" },
        { "a = b = c.", "error: unexpected token: graphic(=)" },
        { "1 ** 2 ** 3.", "error: unexpected token: graphic(**)" },
        { "X is 7 mod 2 rem 3.", "is(X,rem(mod(7,2),3))" },
        { "X = a:b:c.", "=(X,:(a,:(b,c)))" },
        { "- 1.", "-1" },
        { "- /**/1.", "-1" },
        { "-/**/1.", "error: unexpected token: integer(1)" },
        { "-1.", "-1" },
        { "- (1).", "-(1)" },
        { "-(1).", "-(1)" },
        { "-(-(1)).", "-(-(1))" },
        { "-(-1).", "-(-1)" },
        { "- -1.", "-(-1)" },
        { "a-1.", "-(a,1)" },
        { "a -1.", "-(a,1)" },
        { "a - -1.", "-(a,-1)" },
        { "a- - -b.", "-(a,-(-(b)))" },
        { "- - a.", "-(-(a))" },
        { "-a.", "-(a)" },
        { "- a + b.", "+(-(a),b)" },
        { "-(1,2).", "-(1,2)" },
        { "- (1,2).", "-(','(1,2))" },
        { "-1.5.", "-1.5" },
        { "- 1.5.", "-1.5" },
        { "'-'1.", "-1" },
        { "- 1^2.", "^(-1,2)" },
        { "- + 1.", "-(+(1))" },
        { "1 - -1.", "-(1,-1)" },
        { "\\+ (a,b).", "\\+(','(a,b))" },
        { "\\+a, b.", "','(\\+(a),b)" },
        { "f(+, -).", "f(+,-)" },
        { "(:-).", ":-" },
        { "[-].", "[-]" },
        { "[-|-].", "[-|-]" },
        { "- = a.", "error: unexpected token: graphic(=)" },
        { "X = -.", "error: EOF" },
        { "X = - .", "error: unexpected token: graphic(-)" },
        { "X = (-).", "=(X,-)" },
        { "X = (- , a).", "error: unexpected token: comma(,)" },
        { "- - .", "error: unexpected token: graphic(-)" },
        { "f(- , a).", "f(-,a)" },
        { "\\+ (-).", "\\+(-)" },
        { "- mod(a).", "-(mod(a))" },
        { "X = (a|b).", "=(X,'|'(a,b))" },
        { "p :- a | b.", ":-(p,'|'(a,b))" },
        { "f(a;b).", "error: unexpected token: semicolon(;)" },
        { "f((a;b)).", "f(;(a,b))" },
        { "X = (a , b).", "=(X,','(a,b))" },
        { "X = a '+' b.", "=(X,+(a,b))" },
        { "X =(a).", "=(X,a)" },
        { ":- dynamic(counter/1).", ":-(dynamic(/(counter,1)))" },
        { ":- dynamic counter/1.", "error: unexpected token: letter digit(counter)" },
        { "f(a :- b).", "error: unexpected token: graphic(:-)" },
        { "[a :- b].", "error: unexpected token: graphic(:-)" },
        { "f(:- a).", "error: unexpected token: letter digit(a)" },
        { "X = \\+ a.", "error: unexpected token: graphic(\\+)" },
        { "f(a|b).", "error: unexpected token: bar(|)" },
        { "a --> b, [c].", "-->(a,','(b,[c]))" },
        { "X = [a,b|[]].", "=(X,[a,b])" },
        { "?- X.", "?-(X)" },
        { "f(a) :- g((b, c)).", ":-(f(a),g(','(b,c)))" },
    });
}
// clang-format on

// clang-format off
TEST(Reader, Numbers)
{
    Fixture f;
    // The magnitude 9223372036854775808 is one too large for a positive 64-bit integer but is
    // accepted right after a minus sign, in decimal or hex. Parentheses separate it from the sign,
    // and it is refused again. Floats behave otherwise: 1.0e400 becomes inf and 1.0e-400 becomes
    // 0.0 without an error. An exponent needs a fraction before it, so 1e10 is the integer 1
    // followed by a stray name.
    runCases(f, {
        { "0'a.", "97" },
        { "0'''.", "39" },
        { "0'\\'.", "39" },
        { "0'\\n.", "10" },
        { "0'\\\\.", "92" },
        { "0' .", "32" },
        { "0'\".", "34" },
        { "0'é.", "233" },
        { "0'\\x41\\.", "65" },
        { "0''.", "error: unexpected token: quoted('')" },
        { "0''1.", "error: unexpected token: quoted('')" },
        { "0'\\\n'.", "error: unexpected token: quoted('\\\n')" },
        { "0'\\0\\.", "0" },
        { "0'\t.", "error: unexpected token: invalid(0'\t)" },
        { "0'\\z.", "error: unexpected token: invalid(0'\\z)" },
        { "X = 0'", "error: EOF" },
        { "0b101.", "5" },
        { "0o17.", "15" },
        { "0xff.", "255" },
        { "0xFF.", "255" },
        { "0x.", "error: unexpected token: letter digit(x)" },
        { "007.", "7" },
        { "1.5.", "1.5" },
        { "1.5e3.", "1500.0" },
        { "1.0e10.", "1e+10" },
        { "1.5e-3.", "0.0015" },
        { "1.0E+2.", "100.0" },
        { "1.0e.", "error: unexpected token: letter digit(e)" },
        { "1e10.", "error: unexpected token: letter digit(e10)" },
        { "1.e5.", "error: unexpected token: graphic(.)" },
        { "1.0Inf.", "inf" },
        { "-1.0Inf.", "-inf" },
        { "1.5NaN.", "nan" },
        { "1.0e400.", "inf" },
        { "1.0e-400.", "0.0" },
        { "9223372036854775807.", "9223372036854775807" },
        { "-9223372036854775808.", "-9223372036854775808" },
        { "1152921504606846976.", "1152921504606846976" },
        { "-1152921504606846977.", "-1152921504606846977" },
        { "9223372036854775808.", "exception: representation_error(max_integer)" },
        { "- 9223372036854775808.", "-9223372036854775808" },
        { "- (9223372036854775808).", "exception: representation_error(max_integer)" },
        { "-9223372036854775809.", "exception: representation_error(min_integer)" },
        { "99999999999999999999999999.", "exception: representation_error(max_integer)" },
        { "0x8000000000000000.", "exception: representation_error(max_integer)" },
        { "-0x8000000000000000.", "-9223372036854775808" },
        { "X = 0xFFFFFFFFFFFFFFFFF.", "exception: representation_error(max_integer)" },
    });
}
// clang-format on

// clang-format off
TEST(Reader, Escapes)
{
    Fixture f;
    runCases(f, {
        { "'a\\nb'.", "'a\\nb'" },
        { "'\\a\\b\\f\\r\\t\\v'.", "'\\x7\\\\x8\\\\xC\\\\xD\\\\x9\\\\xB\\'" },
        { "'\\x41\\\\101\\'.", "'AA'" },
        { "'\\x20AC\\'.", "€" },
        { "'it''s'.", "'it\\'s'" },
        { "'\\\\'.", "\\" },
        { "'\\'\\\"\\`'.", "'\\'\"`'" },
        { "'a\\\nb'.", "ab" },
        { "'a\\\r\nb'.", "ab" },
        { "\"a\\\"b\".", "[a,'\"',b]" },
        { "\"say \"\"hi\"\"\".", "[s,a,y,' ','\"',h,i,'\"']" },
        { "`a``b`.", "[97,96,98]" },
        { "'\\z'.", "error: unexpected token: invalid('\\z)" },
        { "'\\x41'.", "error: unexpected token: invalid('\\x41')" },
        { "'\\0\\\\x0\\'.", "'\\x0\\\\x0\\'" },
        { "'\\x110000\\'.", "error: unexpected token: invalid('\\x110000\\)" },
        { "'a\nb'.", "error: unexpected token: invalid('a)" },
        { "X = 'abc", "error: EOF" },
        { "X = \"abc", "error: EOF" },
        { "X = 'abc\\", "error: EOF" },
    });
}
// clang-format on

// Every token kind named in an error, and every rule for where reading stops.
// clang-format off
TEST(Reader, SyntaxErrorTexts)
{
    Fixture f;
    // What a text without its final period reports depends on its last token. After a name, a
    // symbol, a quoted atom or a cut the error is EOF, but after a number, a variable, a string or
    // a closing bracket that token itself is named: "X = a" gives EOF and "X = 1" gives
    // integer(1). A placeholder needs the question mark to be a token of its own, so "X = ?." ends
    // in EOF, because "?." is read as one symbol.
    runCases(f, {
        { "\xEF\xBB\xBF" "foo.", "error: unexpected token: invalid(\xEF\xBB\xBF)" },
        { "f(a\x01).", "error: unexpected token: invalid(\x01)" },
        { std::string_view("f(a\0b).", 7), std::string_view("error: unexpected token: invalid(\0)", 35) },
        { "f(\xFF).", "error: unexpected token: invalid(\xFF)" },
        { "f(\xC3).", "error: unexpected token: invalid(\xC3)" },
        { "foo(a b).", "error: unexpected token: letter digit(b)" },
        { "a + b c.", "error: unexpected token: letter digit(c)" },
        { "a b + c.", "error: unexpected token: letter digit(b)" },
        { "a \\+ .", "error: unexpected token: graphic(\\+)" },
        { "a \\+.", "error: unexpected token: graphic(\\+.)" },
        { "X = 'a' 'b'.", "error: unexpected token: quoted('b')" },
        { "[a ; b].", "error: unexpected token: semicolon(;)" },
        { "foo !.", "error: unexpected token: cut(!)" },
        { "a X.", "error: unexpected token: variable(X)" },
        { "a 1.", "error: unexpected token: integer(1)" },
        { "a 1.5.", "error: unexpected token: float number(1.5)" },
        { "a \"s\".", "error: unexpected token: double quoted list(\"s\")" },
        { "f (a).", "error: unexpected token: open(()" },
        { "f(a)(b).", "error: unexpected token: open ct(()" },
        { ").", "error: unexpected token: close())" },
        { "a [b].", "error: unexpected token: open list([)" },
        { "].", "error: unexpected token: close list(])" },
        { "a {b}.", "error: unexpected token: open curly({)" },
        { "}.", "error: unexpected token: close curly(})" },
        { "| a.", "error: unexpected token: bar(|)" },
        { "[a|b,c].", "error: unexpected token: comma(,)" },
        { "[a|b|c].", "error: unexpected token: bar(|)" },
        { "f(a .", "error: unexpected token: end(.)" },
        { ".", "error: unexpected token: end(.)" },
        { "X = .", "error: unexpected token: end(.)" },
        // The text ends inside a term.
        { "foo(", "error: EOF" },
        { "X = ", "error: EOF" },
        { "(a", "error: EOF" },
        { "{a", "error: EOF" },
        { "[a,", "error: EOF" },
        { "a :-", "error: EOF" },
        { "foo ;", "error: EOF" },
        { "/* unterminated", "error: EOF" },
        { "a /* unterminated", "error: EOF" },
        // The text ends right after a whole term.
        { "true", "error: EOF" },
        { "X = a", "error: EOF" },
        { "X = 'a'", "error: EOF" },
        { "X = +", "error: EOF" },
        { "a ; b", "error: EOF" },
        { "f(x) :- !", "error: EOF" },
        { "X = ?", "error: EOF" },
        { "member(X,[1,2])", "error: unexpected token: close())" },
        { "X = 1", "error: unexpected token: integer(1)" },
        { "X = -1", "error: unexpected token: integer(1)" },
        { "X = 1.5", "error: unexpected token: float number(1.5)" },
        { "X = Y", "error: unexpected token: variable(Y)" },
        { "X = []", "error: unexpected token: close list(])" },
        { "X = {}", "error: unexpected token: close curly(})" },
        { "X = \"s\"", "error: unexpected token: double quoted list(\"s\")" },
        { "X = (a)", "error: unexpected token: close())" },
        { "X = 1 % comment", "error: unexpected token: integer(1)" },
        // Placeholders.
        { "X = ? .", "error: not enough arguments for placeholders" },
        { "X = ?.", "error: EOF" },
        { "q(?).", "error: not enough arguments for placeholders" },
        { "X = '?' .", "error: not enough arguments for placeholders" },
        { "[a, ?].", "error: not enough arguments for placeholders" },
        // No term at all.
        { "", "end of text" },
        { "  \n\t% comment\n /* block */ ", "end of text" },
    });
}
// clang-format on

TEST(Reader, DoubleQuotesModes)
{
    Fixture f;
    // Codes are whole code points, not bytes: é gives the single number 233 although it takes two
    // bytes in the text. Back quotes give codes in this mode as in the others.
    runCases(f, { { "X = \"ab\".", "=(X,[97,98])" }, { "X = \"\".", "=(X,[])" }, { "X = \"é\".", "=(X,[233])" }, { "X = `a`.", "=(X,[97])" } },
        DoubleQuotes::Codes);
    // The empty string is where the modes differ most: here it is the atom '', while codes and
    // chars both give the empty list.
    runCases(f, { { "X = \"ab\".", "=(X,ab)" }, { "X = \"\".", "=(X,'')" }, { "X = `a`.", "=(X,[97])" } }, DoubleQuotes::Atom);
    runCases(f, { { "X = \"aé\".", "=(X,[a,é])" }, { "X = \"\".", "=(X,[])" } }, DoubleQuotes::Chars);
}

// clang-format off
TEST(Reader, ChangedOperators)
{
    Fixture f;
    // Writes straight into the fixture's operator table, interning the name in the same store the
    // reader uses, so later reads find the new definition.
    auto op = [&](const char* name, OpType type, uint16_t priority) { f.ops.define(f.store.atoms.intern(name), type, priority); };
    op("done", OpType::XF, 700);
    // The same name is defined as infix and as postfix, and what follows decides: in "a ++ b" an
    // operand comes next, in "(a ++)" a closing parenthesis does.
    op("++", OpType::XFX, 200);
    op("++", OpType::XF, 200);
    // With type fx the argument must have a priority below 9. In "qq qq a" the inner term would
    // have priority 9 itself, so the second qq is refused.
    op("qq", OpType::FX, 9);
    // The priority lies below the 1200 of the directive operator and above the 400 of the slash,
    // so dynamic can stand under the one and take counter/1 as its argument. Without this
    // definition the same text is a syntax error.
    op("dynamic", OpType::FX, 1150);
    runCases(f, {
        { "a done.", "done(a)" },
        { "X = (a done).", "=(X,done(a))" },
        { "a ++ b.", "++(a,b)" },
        { "(a ++).", "++(a)" },
        { "qq a.", "qq(a)" },
        { "qq qq a.", "error: unexpected token: letter digit(qq)" },
        { ":- dynamic counter/1.", ":-(dynamic(/(counter,1)))" },
    });
    // Priority 0 removes an operator. These two lines must follow the first batch of cases only in
    // the sense that the change lasts for the rest of the fixture's life.
    op("-", OpType::FY, 0);
    op("|", OpType::XFY, 0);
    // Negative numerals and the bar inside a list are syntax of their own and do not need the
    // operators: "- 1" and [a|b] still read, while "- a" and (a | b) are refused.
    runCases(f, {
        { "- 1.", "-1" },
        { "- a.", "error: unexpected token: letter digit(a)" },
        { "-1.", "-1" },
        { "-(1).", "-(1)" },
        { "(a | b).", "error: unexpected token: bar(|)" },
        { "[a|b].", "[a|b]" },
    });
}
// clang-format on

TEST(Reader, Variables)
{
    Fixture f;
    // The eight arguments mix repeated, anonymous and underscore-led names, so the counts and the
    // positions checked below can be told apart.
    ReadOutcome outcome = f.read("f(X, Y, _, X, _Z, _, Y, X).");
    ASSERT_EQ(outcome.kind, ReadOutcome::Kind::Term);
    // Named variables are listed once each, in order of first appearance. _Z counts as named in
    // spite of its underscore; the bare underscores do not.
    ASSERT_EQ(outcome.variables.size(), 3u);
    EXPECT_EQ(outcome.variables[0].name, "X");
    EXPECT_EQ(outcome.variables[0].occurrences, 3u);
    EXPECT_EQ(outcome.variables[1].name, "Y");
    EXPECT_EQ(outcome.variables[1].occurrences, 2u);
    EXPECT_EQ(outcome.variables[2].name, "_Z");
    EXPECT_EQ(outcome.variables[2].occurrences, 1u);
    // X, Y, _, _Z, _: the two anonymous variables are distinct.
    ASSERT_EQ(outcome.allVariables.size(), 5u);
    Cell term = outcome.term;
    // The full list has one entry per distinct variable in order of first appearance. Its indices
    // 0, 2 and 4 are therefore X and the two anonymous variables, which stand at arguments 0, 2
    // and 5; argument 3 is X again and adds no entry.
    EXPECT_EQ(outcome.allVariables[0], f.store.deref(f.store.arg(term, 0)));
    EXPECT_EQ(outcome.allVariables[2], f.store.deref(f.store.arg(term, 2)));
    EXPECT_EQ(outcome.allVariables[4], f.store.deref(f.store.arg(term, 5)));
    EXPECT_NE(outcome.allVariables[2], outcome.allVariables[4]);
    // Both cells are compared as stored, with no dereferencing here, so the first and the last X
    // must be the same reference and not two variables bound together.
    EXPECT_EQ(f.store.arg(term, 0), f.store.arg(term, 7));
}

TEST(Reader, SuccessiveTermsAndRecovery)
{
    Fixture f;
    // The third term is malformed in its middle. The reader must skip to that term's own period
    // and go on with d, and the periods inside the quoted texts must not be taken for ends.
    std::string_view text = "a. b(c).\nfoo bar baz. d(\"x.y\"). 'e.' .\n";
    std::vector<std::string> seen;
    size_t pos = 0;
    for (;;) {
        ReadOutcome outcome = f.read(text, DoubleQuotes::Atom, pos);
        if (outcome.kind == ReadOutcome::Kind::EndOfText)
            break;
        seen.push_back(f.describe(outcome));
        // A read that did not advance would repeat forever. The fatal assertion leaves the test at
        // once and so also guards the loop.
        ASSERT_GT(outcome.end, pos);
        pos = outcome.end;
    }
    std::vector<std::string> expected { "a", "b(c)", "error: unexpected token: letter digit(bar)", "d('x.y')", "'e.'" };
    EXPECT_EQ(seen, expected);
    // The end offset lies just past the period: "a." occupies offsets 0 and 1, so it is 2.
    EXPECT_EQ(f.read(text).end, 2u);
}

TEST(Reader, CharConversion)
{
    Fixture f;
    std::unordered_map<char32_t, char32_t> conversion { { U'a', U'b' }, { U'&', U',' } };
    // Conversion touches unquoted characters only. The bare a becomes b and the ampersand becomes
    // a comma, which joins the two terms, while 'a' and "a" keep their letter.
    EXPECT_EQ(f.describe(f.read("f(a, 'a', \"a\") & a.", DoubleQuotes::Chars, 0, &conversion)), "','(f(b,a,[a]),b)");
}

// Nesting and length are bounded by memory only: nothing recurses per level or per element.
TEST(Reader, DeepAndLongInput)
{
    Fixture f;
    const size_t depth = 1000000;
    auto repeat = [](std::string_view piece, size_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // Parentheses leave nothing in the term, so the result is the bare atom and can be printed in
    // spite of the depth of the input.
    EXPECT_EQ(f.readAndDescribe(repeat("(", depth) + "a" + repeat(")", depth) + "."), "a");
    EXPECT_EQ(f.readAndDescribe(repeat("(", depth)), "error: EOF");
    // The closing bracket matches the innermost opening one, and the period then arrives while all
    // the outer lists are still open, so it is the unexpected token.
    EXPECT_EQ(f.readAndDescribe(repeat("[", depth) + "]."), "error: unexpected token: end(.)");

    // Counts the compounds along the first arguments with a loop. Printing the term would recurse
    // once per level and could exhaust the stack.
    auto depthOf = [&](Cell term) {
        size_t levels = 0;
        for (term = f.store.deref(term); TermStore::isCompound(term); term = f.store.deref(f.store.arg(term, 0)))
            ++levels;
        return levels;
    };
    ReadOutcome lists = f.read(repeat("[", depth) + repeat("]", depth) + ".");
    ASSERT_EQ(lists.kind, ReadOutcome::Kind::Term);
    // The innermost pair of brackets is the empty list, an atom, so it adds no level: [[]] has two
    // pairs and one list cell.
    EXPECT_EQ(depthOf(lists.term), depth - 1);
    const size_t smallerDepth = 200000;
    ReadOutcome calls = f.read(repeat("f(", smallerDepth) + "x" + repeat(")", smallerDepth) + ".");
    ASSERT_EQ(calls.kind, ReadOutcome::Kind::Term);
    EXPECT_EQ(depthOf(calls.term), smallerDepth);
    ReadOutcome prefixes = f.read(repeat("- ", smallerDepth) + "a.");
    ASSERT_EQ(prefixes.kind, ReadOutcome::Kind::Term);
    EXPECT_EQ(depthOf(prefixes.term), smallerDepth);
    // A conjunction nests in its second argument, which depthOf does not follow, so just the
    // successful read is checked.
    ReadOutcome conjunction = f.read("a :- " + repeat("b, ", smallerDepth) + "c.");
    ASSERT_EQ(conjunction.kind, ReadOutcome::Kind::Term);
    // One closing brace is missing, so the period meets the outermost brace still open.
    EXPECT_EQ(f.readAndDescribe(repeat("{", smallerDepth) + "a" + repeat("}", smallerDepth - 1) + "."), "error: unexpected token: end(.)");

    std::string longList = "[" + repeat("1,", depth) + "2].";
    ReadOutcome list = f.read(longList);
    ASSERT_EQ(list.kind, ReadOutcome::Kind::Term);
    size_t length = 0;
    // Follows the tails instead of the first arguments. The million ones and the final 2 make one
    // element more than depth.
    for (Cell cell = list.term; tagOf(cell) == TagList; cell = f.store.deref(f.store.arg(cell, 1)))
        ++length;
    EXPECT_EQ(length, depth + 1);
}

// Malformed input of every sort: reading never crashes, and reading term after term always moves
// forward, so a caller that reads a whole text terminates.
TEST(Reader, ArbitraryInputMakesProgress)
{
    // Openers without their closers, half-finished escapes, broken UTF-8 and an integer too large
    // for 64 bits are joined at random. The null piece needs its explicit length, or it would be
    // an empty view.
    static const std::string_view pieces[] = { "(", ")", "[", "]", "{", "}", ",", "|", ".", " ", "\n", "'", "\"", "`",
        "\\", "0'", "0x", "1", "1.5", "e", "-", "+", "a", "X", "_", "f(", ":-", "?", "%", "/*", "*/", "\xEF\xBB\xBF", "\xFF",
        "\xC3", std::string_view("\0", 1), "\\x41\\", "99999999999999999999", ";", "!", "\\+", "\r\n", "é" };
    Fixture f;
    // Plain characters are turned into ones that open, close or end something, so conversion can
    // change where tokens and terms stop.
    std::unordered_map<char32_t, char32_t> conversion { { U'a', U'(' }, { U'e', U'.' }, { U'X', U'7' }, { U'é', U'"' } };
    // The seed is fixed and the generator's sequence is set by the standard, so each run sees the
    // same texts and a failure can be repeated.
    std::mt19937 random(12345);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::string text;
        for (unsigned length = random() % 16; length > 0; --length)
            text += pieces[random() % std::size(pieces)];
        // Remembers the heap's top so that everything built for this text can be dropped in one
        // step at the end of the turn.
        size_t heapTop = f.store.heapTop;
        for (size_t pos = 0;;) {
            // The quote mode changes with a period of 3 and the conversion with a period of 4, so
            // every pairing comes up within 12 iterations. The cast relies on the modes being
            // numbered from 0 to 2.
            ReadOutcome outcome = f.read(text, DoubleQuotes(iteration % 3), pos, iteration % 4 == 0 ? &conversion : nullptr);
            if (outcome.kind == ReadOutcome::Kind::EndOfText)
                break;
            ASSERT_GT(outcome.end, pos) << "text: " << text;
            ASSERT_LE(outcome.end, text.size()) << "text: " << text;
            pos = outcome.end;
        }
        // The result does not matter here: the call just has to return for any text, including one
        // that cannot be split into tokens.
        termStartOffsets(text);
        try {
            // An integer out of range throws a PrologError, which is an accepted outcome for
            // random text. An exception of another type is not caught here and fails the test.
            parseNumber(f.store, text);
        } catch (const PrologError&) {
        }
        // Gives back the cells of this turn, so the heap does not grow over the 20000 texts. No
        // term read above may be used after this.
        f.store.heapTop = heapTop;
    }
}

// clang-format off
TEST(Reader, TermStartOffsets)
{
    struct OffsetCase {
        std::string_view text;
        std::optional<std::vector<size_t>> expected;
    };
    // Offsets point at a term's first character, past layout and comments. In the third text, b
    // starts at 3, and the two comments push e to 32; the periods in the comments, in 0'. and in
    // the quoted texts end nothing. A last term without a period still counts, as b at 3 in "a.
    // b". A text with an invalid or unterminated token has no list at all, even if earlier terms
    // were whole.
    const OffsetCase cases[] = {
        { "", std::vector<size_t> {} },
        { "a. b", std::vector<size_t> { 0, 3 } },
        { "a.\nb :-\n  c,\n  d.\n% x.\n/* y. */ e(0'., 'f.', \"g.\").", std::vector<size_t> { 0, 3, 32 } },
        { "  a(X) :- X = [1,2|_]. ", std::vector<size_t> { 2 } },
        { "a.\r\nb.\r\n", std::vector<size_t> { 0, 4 } },
        { "a. /* unterminated", std::nullopt },
        { "a. 'abc", std::nullopt },
        { "a. \xEF\xBB\xBF" "b.", std::nullopt },
        { "a('\\q').", std::nullopt },
    };
    for (const OffsetCase& c : cases)
        EXPECT_EQ(termStartOffsets(c.text), c.expected) << "text: " << c.text;
}
// clang-format on

// clang-format off
TEST(Reader, ParseNumber)
{
    TermStore store;
    struct NumberCase {
        std::string_view text;
        std::string_view expected; // "none" when the text is no number
    };
    // Layout and comments may come before the number but nothing may follow it, so " 12" is a
    // number and "12 " is none. The sign must touch the digits: "- 12" is none here, although the
    // term reader takes it as -12.
    const NumberCase cases[] = {
        { "12", "12" }, { " 12", "12" }, { "/* c */ 12", "12" }, { "% c\n12", "12" }, { "-12", "-12" },
        { "0x1F", "31" }, { "0'a", "97" }, { "1.5e3", "1500.0" }, { "-0.5", "-0.5" },
        { "-9223372036854775808", "-9223372036854775808" },
        { "- 12", "none" }, { "12 ", "none" }, { "+12", "none" }, { "1.", "none" }, { "a", "none" },
        { "", "none" }, { "1a", "none" }, { "--1", "none" }, { "1.5e", "none" },
    };
    // The printer needs an outcome for variable names. Numbers have no variables, so an empty one
    // will do.
    ReadOutcome none;
    for (const NumberCase& c : cases) {
        std::optional<Cell> number = parseNumber(store, c.text);
        std::string got = number ? Printer(store, none).print(*number) : "none";
        EXPECT_EQ(got, c.expected) << "text: " << c.text;
    }
    // A well-formed integer that does not fit throws instead of counting as no number, so a caller
    // has to handle both results. The bounds are uneven: -9223372036854775808 is among the
    // accepted cases above.
    EXPECT_THROW(parseNumber(store, "9223372036854775808"), PrologError);
    EXPECT_THROW(parseNumber(store, "-9223372036854775809"), PrologError);
}
// clang-format on

// An atom written without quotes must read back as itself, and every atom that would not must be
// reported as needing quotes.
// clang-format off
TEST(Reader, AtomNeedsQuotes)
{
    struct QuoteCase {
        std::string_view name;
        bool needsQuotes;
    };
    const QuoteCase cases[] = {
        { "abc", false }, { "aB_1", false }, { "[]", false }, { "{}", false }, { "!", false }, { ";", false },
        { "+", false }, { "=..", false }, { "\\+", false }, { "héllo", false }, { "→", false }, { "..", false },
        { "", true }, { "Abc", true }, { "_x", true }, { "a b", true }, { ",", true }, { "|", true },
        { ".", true }, { "/*", true }, { "/*a", true }, { "1a", true }, { "a+", true }, { "'", true },
        { "Ärger", true }, { "a\xC2\xA0", true }, { "\xEF\xBB\xBF", true }, { "[ ]", true },
    };
    Fixture f;
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(atomNeedsQuotes(c.name), c.needsQuotes) << "atom: " << c.name;
        if (!c.needsQuotes) {
            // The name is read as an argument so that a parenthesis follows it. Directly before
            // the period a symbol such as + would join with it into another token, and the check
            // would fail for the wrong reason.
            ReadOutcome outcome = f.read("f(" + std::string(c.name) + ").");
            ASSERT_EQ(outcome.kind, ReadOutcome::Kind::Term) << "atom: " << c.name;
            Cell arg = f.store.deref(f.store.arg(outcome.term, 0));
            // Comparing with the cell of the same name in the same store shows that the text came
            // back as exactly this atom, not merely as some term that read without an error.
            EXPECT_EQ(arg, f.store.atom(c.name)) << "atom: " << c.name;
        }
    }
}
// clang-format on
