// Term writer: quoting, operators and brackets, spacing, lists and curly terms, numbervars, the
// error and goal forms, float texts, and terms that are very deep, very long or cyclic.
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

using namespace engine;

namespace {

// The operator table that every new interpreter starts with.
void defineStandardOperators(TermStore& s, OpTable& ops)
{
    // One row lists names that share a priority and a type. A name may stand in two rows: ":-" is
    // both xfx and fx, "+" and "-" are both yfx 500 and fy 200. The tables below need both kinds
    // side by side, as in "a- -b".
    struct Row {
        int priority;
        OpType type;
        std::vector<std::string> names;
    };
    // A lower priority binds tighter. An x side takes operands strictly below the operator's
    // priority, a y side takes them up to and including it. So "-" as yfx 500 allows 500 on its
    // left and 499 on its right. The expected texts below rest on these numbers, so changing a row
    // here moves brackets there.
    const Row rows[] = {
        { 1200, OpType::XFX, { ":-", "-->" } },
        { 1200, OpType::FX, { ":-", "?-" } },
        { 1105, OpType::XFY, { "|" } },
        { 1100, OpType::XFY, { ";" } },
        { 1050, OpType::XFY, { "->" } },
        { 1000, OpType::XFY, { "," } },
        { 900, OpType::FY, { "\\+" } },
        { 700, OpType::XFX, { "=", "\\=", "==", "\\==", "@<", "@=<", "@>", "@>=", "=..", "is", "=:=", "=\\=", "<", "=<", ">", ">=" } },
        { 600, OpType::XFY, { ":" } },
        { 500, OpType::YFX, { "+", "-", "/\\", "\\/" } },
        { 400, OpType::YFX, { "*", "/", "//", "div", "rem", "mod", "<<", ">>" } },
        { 200, OpType::XFX, { "**" } },
        { 200, OpType::XFY, { "^" } },
        { 200, OpType::FY, { "+", "-", "\\" } },
    };
    // The loop variable of the narrower type is the reason for the cast: priorities are plain int
    // in the table and 16 bits wide in the operator table. The largest value here, 1200, fits.
    for (const Row& row : rows)
        for (const std::string& name : row.names)
            ops.define(s.atoms.intern(name), row.type, uint16_t(row.priority));
}

// Builds a term from canonical text so that the tables below stay readable: name(args),
// [a,b|T], 'quoted' names (with '' and the escapes \n \t \\ \' \xHH\), integers and floats (a "-"
// right before a digit makes a negative number), and variables, shared by name within one text.
// No operators: the text says exactly which term is meant.
class TermBuilder {
public:
    // Keeps a reference to the store, which therefore has to outlive the builder. Every cell it
    // hands out belongs to that store.
    explicit TermBuilder(TermStore& s)
        : m_s(s)
    {
    }

    // Returns the variable known by this name and creates it at first use. The names stay known
    // for the life of the builder, so a later text that says X gets the same variable. The
    // VariableNames test relies on that when it fetches X before it builds the term.
    Cell var(const std::string& name)
    {
        // The 0 is a placeholder, replaced at once for a new name. Inserting first means that
        // newVar() runs just for names not met before, so looking up a known name adds nothing to
        // the store.
        auto [it, added] = m_vars.try_emplace(name, 0);
        if (added)
            it->second = m_s.newVar();
        return it->second;
    }

    // Parses without recursion. Each turn of the outer loop reads one token. An opening bracket
    // pushes a frame and goes on reading, while a finished value goes to the inner loop, which
    // stores it in the innermost frame and closes the frames that end there. Malformed text ends
    // in std::invalid_argument.
    Cell operator()(std::string_view text)
    {
        // One compound or list whose closing bracket has not been read yet. The name counts for
        // compounds alone, the tail for lists alone. The tail starts as nil, so a list without "|"
        // comes out proper.
        struct Frame {
            bool list = false;
            uint32_t name = 0;
            std::vector<Cell> items;
            bool inTail = false;
            Cell tail = makeAtom(atoms::nil);
        };
        std::vector<Frame> frames;
        size_t i = 0;
        // Reads past the end as '\0', which lets the scanner look one character ahead without a
        // bounds check. Text that stops inside a bracket then shows up as a wrong delimiter and
        // fails.
        auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
        // Declared to return a Cell but leaves by throwing, so no caller goes on after it.
        auto fail = [&]() -> Cell { throw std::invalid_argument("bad term text: " + std::string(text)); };
        for (;;) {
            Cell value;
            std::string name;
            char c = at(i);
            bool isName = true;
            // "[" opens a list unless "]" follows directly. "[]" is read as a name below, which
            // also lets it be a functor, as in "[](a)".
            if (c == '[' && at(i + 1) != ']') {
                frames.emplace_back().list = true;
                ++i;
                continue;
            }
            // Both names are two characters long, hence the step of 2. Curly terms are written in
            // functional form, {}(a), and not as {a}.
            if (c == '[' || c == '{') {
                name = c == '[' ? "[]" : "{}";
                i += 2;
            } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && std::isdigit(static_cast<unsigned char>(at(i + 1))))) {
                // Steps over the sign or the first digit at once, so that the loop can look back
                // at the previous character. The digit test after "-" is what separates the
                // integer in "-(-1)" from the compound in "-(-(1))".
                size_t begin = i++;
                bool isFloat = false;
                // A sign belongs to the number just after an "e": "1.0e-5" is read as one token. A
                // "." or an "e" anywhere makes the number a float, so "1.0" and "1" build
                // different terms.
                while (std::isalnum(static_cast<unsigned char>(at(i))) || at(i) == '.' || ((at(i) == '+' || at(i) == '-') && at(i - 1) == 'e')) {
                    isFloat |= at(i) == '.' || at(i) == 'e';
                    ++i;
                }
                std::string number(text.substr(begin, i - begin));
                value = isFloat ? m_s.floating(std::strtod(number.c_str(), nullptr)) : m_s.integer(std::stoll(number));
                isName = false;
            } else if (std::isupper(static_cast<unsigned char>(c)) || c == '_') {
                // "_" gets no special treatment. It is a name like the others, so two of them in
                // one text would be the same variable.
                size_t begin = i;
                while (std::isalnum(static_cast<unsigned char>(at(i))) || at(i) == '_')
                    ++i;
                value = var(std::string(text.substr(begin, i - begin)));
                isName = false;
            } else if (c == '\'') {
                // The loop starts behind the opening quote and ends behind the closing one, so
                // that an opening parenthesis right after it is seen below and makes the quoted
                // name a functor. Text that ends before the closing quote fails.
                for (++i;; ++i) {
                    if (i >= text.size())
                        fail();
                    // A doubled quote has to be tested before the single one, or 'don''t' would
                    // end after "don".
                    if (text[i] == '\'' && at(i + 1) == '\'') {
                        name += '\'';
                        ++i;
                    } else if (text[i] == '\'') {
                        ++i;
                        break;
                    } else if (text[i] == '\\') {
                        char e = at(++i);
                        if (e == 'x') {
                            size_t end = text.find('\\', i);
                            name += char(std::stoi(std::string(text.substr(i + 1, end - i - 1)), nullptr, 16));
                            i = end;
                        } else {
                            // clang-format off
                            name += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                            // clang-format on
                        }
                    } else {
                        // Bytes are copied one by one, so a UTF-8 letter such as é passes through
                        // unchanged as its two bytes.
                        name += text[i];
                    }
                }
            } else if (std::islower(static_cast<unsigned char>(c))) {
                while (std::isalnum(static_cast<unsigned char>(at(i))) || at(i) == '_')
                    name += text[i++];
            } else if (c == '!' || c == ';') {
                // These two stand alone and never join a longer run of symbols, unlike the
                // characters of the next branch.
                name = c;
                ++i;
            } else if (c && std::string_view("+-*/\\^<>=~:.?@#&$").find(c) != std::string_view::npos) {
                // Takes the longest run of symbol characters, so "=.." and "->" are one name each.
                // "," and "|" are not in the set, since they separate items here. As names they
                // must be quoted, as in "','(a,b)".
                while (at(i) && std::string_view("+-*/\\^<>=~:.?@#&$").find(at(i)) != std::string_view::npos)
                    name += text[i++];
            } else {
                fail();
            }
            // Numbers and variables skip this step, because they cannot be functors. A parenthesis
            // makes a compound if it follows the name directly. At least one argument must come
            // next, as ")" cannot start a term.
            if (isName) {
                uint32_t atom = m_s.atoms.intern(name);
                if (at(i) == '(') {
                    frames.emplace_back().name = atom;
                    ++i;
                    continue;
                }
                value = makeAtom(atom);
            }
            // Hand the value to the enclosing frames, closing those that end here.
            for (;;) {
                // With no frame open the value is the whole term, and text left over after it is
                // an error. For "f(a,[b|T])" the variable T becomes the tail, "]" turns the list
                // into the value, ")" turns f into the value, and then this branch returns it.
                if (frames.empty()) {
                    if (i != text.size())
                        fail();
                    return value;
                }
                Frame& frame = frames.back();
                // After "|" the value replaces the nil tail instead of becoming one more element.
                if (frame.inTail)
                    frame.tail = value;
                else
                    frame.items.push_back(value);
                // Consumes the delimiter behind the value. "," and, in a list, "|" go back to the
                // outer loop for the next token. The matching bracket falls through and closes the
                // frame. Everything else, including the '\0' at the end of the text, fails.
                char next = at(i++);
                if (next == ',')
                    break;
                if (next == '|' && frame.list) {
                    frame.inTail = true;
                    break;
                }
                if (next != (frame.list ? ']' : ')'))
                    fail();
                // The new term must be made before the frame is popped, because the reference
                // points into the vector. It then goes round this loop as a value for the next
                // frame out.
                value = frame.list ? m_s.listOf(frame.items, frame.tail) : m_s.compound(frame.name, frame.items);
                frames.pop_back();
            }
        }
    }

private:
    TermStore& m_s;
    std::map<std::string, Cell> m_vars;
};

// The ways of writing that the tables exercise. The first three differ in the options passed to
// writeTerm, the last two go through functions of their own; see WriterTest::text.
enum class Form {
    Write,
    Writeq,
    Canonical,
    Error,
    Goal
};

// Names the form in failure messages.
const char* formName(Form form)
{
    switch (form) {
    case Form::Write: return "write";
    case Form::Writeq: return "writeq";
    case Form::Canonical: return "write_canonical";
    case Form::Error: return "error text";
    case Form::Goal: return "goal text";
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets compilers
    // that check switches warn when a new form is not handled.
    return "?";
}

// An expected text in which "_N" stands for a variable: "_" and a number that is no stable part.
bool textMatches(std::string_view actual, std::string_view expected)
{
    // i walks through the actual text and k through the expected one. They drift apart at a
    // variable, as "_N" may match "_7" or "_12345". Two "_N" in one text are not compared with
    // each other, so f(_N,_N,_N) does not show whether the variables are shared.
    size_t i = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        if (expected.compare(k, 2, "_N") == 0) {
            // Needs the underscore and at least one digit. The increment inside the condition
            // moves i to that digit.
            if (i >= actual.size() || actual[i++] != '_' || i >= actual.size() || !std::isdigit(static_cast<unsigned char>(actual[i])))
                return false;
            // Swallows all digits that follow, so an expected text must not put a digit of its own
            // directly behind "_N".
            while (i < actual.size() && std::isdigit(static_cast<unsigned char>(actual[i])))
                ++i;
            // Skips the "N"; the loop's increment skips the "_".
            ++k;
        } else if (i >= actual.size() || actual[i++] != expected[k]) {
            return false;
        }
    }
    // Both texts must end together, or an actual text with something extra at its end would pass.
    return i == actual.size();
}

// GoogleTest makes a new fixture for each test, so every test starts with an empty builder and the
// standard operators. Operators defined or removed in one test do not reach another.
class WriterTest : public ::testing::Test {
protected:
    WriterTest() { defineStandardOperators(s, ops); }

    // Writes the term in the given form and returns the text. The first three forms set options
    // and go on to writeTerm below. The error and goal forms return straight away, and errorText
    // is not even given the operator table.
    std::string text(Form form, Cell term)
    {
        WriteOptions options;
        switch (form) {
        case Form::Write:
            options.numbervars = true;
            break;
        case Form::Writeq:
            options.quoted = options.numbervars = true;
            break;
        case Form::Canonical:
            options.quoted = options.ignoreOps = true;
            break;
        case Form::Error:
            return errorText(s, term);
        case Form::Goal:
            return goalText(s, ops, term);
        }
        // The prefix ends in ":", a symbol character. A writer that looked at it would put a space
        // before a term that starts with "-" or "=..", and the rows for those would fail.
        std::string out = "prefix:"; // the writer appends, and judges spacing by its own text only
        writeTerm(out, s, ops, term, options);
        // Catches a writer that clears or changes what the string already held.
        EXPECT_EQ(out.substr(0, 7), "prefix:");
        return out.substr(7);
    }

    std::string writeq(Cell term) { return text(Form::Writeq, term); }

    // Must be declared before the builder, which is constructed from it.
    TermStore s;
    OpTable ops;
    TermBuilder build { s };
};

// One row of a table: the term is built from canonical text, written in the given form and
// compared with the expected text.
struct Case {
    Form form;
    const char* term; // canonical text, see TermBuilder
    // In the big table "_N" matches a variable. The table of user-defined operators is compared
    // literally and has no variables.
    const char* expected;
};

// Three rows to read the rest by. "-(1,-(2,3))" gives "1-(2-3)", as the right side of yfx 500
// takes at most 499. "-(1)" gives "- (1)", which keeps the compound apart from the integer -1.
// "'$VAR'(27)" gives "B1": 27 mod 26 is 1, the letter B, and 27 / 26 is 1, the suffix, which is
// left out when it is 0. Backslashes are doubled for C++, so "'\\n'" reaches the builder as a
// backslash and an n in quotes.
const Case s_cases[] = {
    // Quoting.
    { Form::Writeq, "'hello world'", "'hello world'" },
    { Form::Writeq, "[]", "[]" },
    { Form::Writeq, "{}", "{}" },
    { Form::Writeq, "'\\n'", "'\\n'" },
    { Form::Writeq, "'a\\tb\\\\c'", "'a\\tb\\\\c'" },
    { Form::Writeq, "'don''t'", "'don\\'t'" },
    { Form::Writeq, "'a\\x1\\b\\x7f\\'", "'a\\x1\\b\\x7F\\'" },
    { Form::Writeq, "'say \"hi\"'", "'say \"hi\"'" },
    { Form::Writeq, "a", "a" },
    { Form::Writeq, "aB_1", "aB_1" },
    { Form::Writeq, "'A'", "'A'" },
    { Form::Writeq, "'_a'", "'_a'" },
    { Form::Writeq, "'1a'", "'1a'" },
    { Form::Writeq, "''", "''" },
    { Form::Writeq, "'café'", "café" },
    { Form::Writeq, "'été'", "été" },
    { Form::Writeq, "'Été'", "'Été'" },
    { Form::Writeq, "'日本'", "日本" },
    { Form::Writeq, "'→'", "→" },
    { Form::Writeq, "'a→b'", "'a→b'" },
    { Form::Writeq, "=(a,'→')", "a= →" },
    { Form::Writeq, "=('→',-1)", "→ = -1" },
    { Form::Writeq, "-('été')", "-été" },
    { Form::Writeq, "+", "+" },
    { Form::Writeq, "'=..'", "=.." },
    { Form::Writeq, "'.'", "'.'" },
    { Form::Writeq, "'/*'", "'/*'" },
    { Form::Writeq, "'a+'", "'a+'" },
    { Form::Writeq, ";", ";" },
    { Form::Writeq, "!", "!" },
    { Form::Writeq, "','", "','" },
    { Form::Writeq, "'|'", "'|'" },
    { Form::Writeq, "'hello world'(x)", "'hello world'(x)" },
    { Form::Writeq, "f('A','b c',[],{},;,'|')", "f('A','b c',[],{},;,'|')" },
    { Form::Writeq, "[](a)", "[](a)" },
    { Form::Writeq, "{}(a,b)", "{}(a,b)" },
    { Form::Write, "'hello world'", "hello world" },
    { Form::Write, "f('A','',',')", "f(A,,,)" },
    { Form::Write, "'\\n'", "\n" },

    // Operators and brackets.
    { Form::Writeq, "-(1,-(2,3))", "1-(2-3)" },
    { Form::Writeq, "-(-(1,2),3)", "1-2-3" },
    { Form::Writeq, "*(2,+(1,2))", "2*(1+2)" },
    { Form::Writeq, "+(*(2,1),2)", "2*1+2" },
    { Form::Writeq, "^(2,^(3,4))", "2^3^4" },
    { Form::Writeq, "^(^(2,3),4)", "(2^3)^4" },
    { Form::Writeq, "**(**(2,3),4)", "(2**3)**4" },
    { Form::Writeq, "=(=(a,b),c)", "(a=b)=c" },
    { Form::Writeq, ":(a,:(b,c))", "a:b:c" },
    { Form::Writeq, ":(:(a,b),c)", "(a:b):c" },
    { Form::Writeq, ":-(a,;(','(b,c),->(d,e)))", "a:-b,c;d->e" },
    { Form::Writeq, "','(a,;(b,c))", "a,(b;c)" },
    { Form::Writeq, ":-(:-(a,b),c)", "(a:-b):-c" },
    { Form::Writeq, ":-(p,:-(a,b))", "p:-(a:-b)" },
    { Form::Writeq, "','(;(a,b),c)", "(a;b),c" },
    { Form::Writeq, "'|'(a,b)", "a|b" },
    { Form::Writeq, ":-(a)", ":-a" },
    { Form::Writeq, "f(:-(a))", "f((:-a))" },
    { Form::Writeq, "f(','(a,b))", "f((a,b))" },
    { Form::Writeq, "f(;(a,b))", "f((a;b))" },
    { Form::Writeq, "f(=(a,b))", "f(a=b)" },
    { Form::Writeq, "[:-(a,b)]", "[(a:-b)]" },
    { Form::Writeq, "[a|','(b,c)]", "[a|(b,c)]" },
    { Form::Writeq, "-(a)", "-a" },
    { Form::Writeq, "-(-(a))", "- -a" },
    { Form::Writeq, "\\(\\(a))", "\\ \\a" },
    { Form::Writeq, "\\+(a)", "\\+a" },
    { Form::Writeq, "\\+(','(a,b))", "\\+ (a,b)" },
    { Form::Writeq, ":-(p,\\+(\\+(a)))", "p:- \\+ \\+a" },
    { Form::Writeq, "\\+(=(a,b))", "\\+a=b" },
    { Form::Writeq, "=(\\+(a),b)", "(\\+a)=b" },
    { Form::Writeq, "=(a,\\+(b))", "a=(\\+b)" },
    { Form::Writeq, "-(+(1,2))", "- (1+2)" },
    { Form::Writeq, "-(mod(1,2))", "- (1 mod 2)" },
    { Form::Writeq, "-(^(1,2))", "- (1^2)" },
    { Form::Writeq, "^(-(1),2)", "(- (1))^2" },
    { Form::Writeq, "^(-(a),2)", "(-a)^2" },
    { Form::Writeq, "-(-(a,b),c)", "a-b-c" },
    { Form::Writeq, "-(a,-(b))", "a- -b" },
    { Form::Writeq, "-(-(a),-(b))", "-a- -b" },
    { Form::Writeq, "+(-(3),2)", "- (3)+2" },
    { Form::Writeq, "-(-(a,b,c))", "- -(a,b,c)" },
    { Form::Writeq, "+(1,-(a,b,c))", "1+ -(a,b,c)" },
    { Form::Writeq, "-([1])", "-[1]" },
    { Form::Writeq, "-({}(a))", "-{a}" },
    { Form::Writeq, "-(a,b,c)", "-(a,b,c)" },
    { Form::Writeq, "=..(a,b)", "a=..b" },
    { Form::Writeq, "+('a b','c d')", "'a b'+'c d'" },
    { Form::Writeq, "=(a,'B')", "a='B'" },
    { Form::Writeq, ";(a)", ";(a)" },
    { Form::Writeq, "!(a)", "!(a)" },
    { Form::Writeq, "','(a,b,c)", "','(a,b,c)" },

    // Operator atoms: bracketed as operands, bare as arguments, elements and at the top.
    { Form::Writeq, "-", "-" },
    { Form::Writeq, ":-", ":-" },
    { Form::Writeq, "-(-)", "- (-)" },
    { Form::Writeq, "\\+(-)", "\\+ (-)" },
    { Form::Writeq, "-(-,-)", "(-)-(-)" },
    { Form::Writeq, "/(=,2)", "(=)/2" },
    { Form::Writeq, "/(+,2)", "(+)/2" },
    { Form::Writeq, "=(a,:-)", "a=(:-)" },
    { Form::Writeq, "+(',','|')", "(',')+('|')" },
    { Form::Writeq, "f(+)", "f(+)" },
    { Form::Writeq, "f(:-)", "f(:-)" },
    { Form::Writeq, "f(-,x)", "f(-,x)" },
    { Form::Writeq, "[:-]", "[:-]" },
    { Form::Writeq, "[a|-]", "[a|-]" },
    { Form::Writeq, "{}(-)", "{-}" },

    // Spacing: only where tokens would run together, around alphanumeric infix operators and after
    // a prefix operator before "(" or, for "-", a digit.
    { Form::Writeq, "is(x,mod(1,2))", "x is 1 mod 2" },
    { Form::Writeq, "mod(mod(a,b),c)", "a mod b mod c" },
    { Form::Writeq, "mod(a,mod(b,c))", "a mod (b mod c)" },
    { Form::Writeq, "-(1)", "- (1)" },
    { Form::Writeq, "-(1.5)", "- (1.5)" },
    { Form::Writeq, "-(-(1))", "- - (1)" },
    { Form::Writeq, "-(-(-(1)))", "- - - (1)" },
    { Form::Writeq, "-(-1)", "- -1" },
    { Form::Writeq, "-(-1.5)", "- -1.5" },
    { Form::Writeq, "+(1)", "+1" },
    { Form::Writeq, "\\(1)", "\\1" },
    { Form::Writeq, "-(1,-1)", "1- -1" },
    { Form::Writeq, "-(1,-(1))", "1- - (1)" },
    { Form::Writeq, "-(1,-(-(1)))", "1- - - (1)" },
    { Form::Writeq, "-(-1,1)", "-1-1" },
    { Form::Writeq, "-(-(1),-(1))", "- (1)- - (1)" },
    { Form::Writeq, "=(a,-1)", "a= -1" },
    { Form::Writeq, "*(a,-1)", "a* -1" },
    { Form::Writeq, "^(2,-1)", "2^ -1" },
    { Form::Writeq, "^(1,-(1))", "1^ - (1)" },
    { Form::Writeq, "^(-1,2)", "-1^2" },
    { Form::Writeq, "=(-(1),a)", "- (1)=a" },
    { Form::Writeq, "f(-(1))", "f(- (1))" },
    { Form::Writeq, "[-(1),-1]", "[- (1),-1]" },
    { Form::Writeq, "-(a,-2.5)", "a- -2.5" },
    { Form::Writeq, "=(a,b)", "a=b" },
    { Form::Writeq, "','(a,b)", "a,b" },
    { Form::Writeq, "->(a,b)", "a->b" },

    // Lists and curly terms.
    { Form::Writeq, "[a,b|c]", "[a,b|c]" },
    { Form::Writeq, "[a,b|[]]", "[a,b]" },
    { Form::Writeq, "'.'(a,[])", "[a]" },
    { Form::Writeq, "[[a],[],[[b]]]", "[[a],[],[[b]]]" },
    { Form::Writeq, "[a|b(c)]", "[a|b(c)]" },
    { Form::Writeq, "{}(a)", "{a}" },
    { Form::Writeq, "{}(','(a,b))", "{a,b}" },
    { Form::Writeq, "{}(:-(a,b))", "{a:-b}" },
    { Form::Writeq, "f({}(x),[y])", "f({x},[y])" },

    // numbervars (write and writeq), not in write_canonical.
    { Form::Writeq, "'$VAR'(0)", "A" },
    { Form::Writeq, "'$VAR'(25)", "Z" },
    { Form::Writeq, "'$VAR'(26)", "A1" },
    { Form::Writeq, "'$VAR'(27)", "B1" },
    { Form::Writeq, "'$VAR'(52)", "A2" },
    { Form::Writeq, "f('$VAR'(1),'$VAR'(2))", "f(B,C)" },
    { Form::Writeq, "-('$VAR'(1))", "-B" },
    { Form::Writeq, "'$VAR'(-1)", "'$VAR'(-1)" },
    { Form::Writeq, "'$VAR'(x)", "'$VAR'(x)" },
    { Form::Writeq, "'$VAR'(1,2)", "'$VAR'(1,2)" },
    { Form::Write, "'$VAR'(3)", "D" },
    { Form::Write, "'$VAR'(x)", "$VAR(x)" },
    { Form::Canonical, "'$VAR'(1)", "'$VAR'(1)" },

    // ignore_ops: functional notation, but lists and {} keep their notation.
    { Form::Canonical, "+(1,2)", "+(1,2)" },
    { Form::Canonical, "-(1)", "-(1)" },
    { Form::Canonical, "-(-1)", "-(-1)" },
    { Form::Canonical, "-(-(a))", "-(-(a))" },
    { Form::Canonical, "f(:-(a,b),','(c,d),'|'(e,f))", "f(:-(a,b),','(c,d),'|'(e,f))" },
    { Form::Canonical, "[a,b|c]", "'.'(a,'.'(b,c))" },
    { Form::Canonical, "[-(1)]", "'.'(-(1),[])" },
    { Form::Canonical, "{}(','(a,b))", "{}(','(a,b))" },
    { Form::Canonical, "'hello world'", "'hello world'" },
    { Form::Canonical, "f(X,Y,X)", "f(_N,_N,_N)" },

    // The error form: atoms never quoted, only + and / as operators, all else functional.
    { Form::Error, "error(type_error(evaluable,/(foo,0)),/(is,2))", "error(type_error(evaluable,foo/0),is/2)" },
    { Form::Error, "error(existence_error(procedure,/(foo,0)),/(=,2))", "error(existence_error(procedure,foo/0),= /2)" },
    { Form::Error, "error(existence_error(procedure,/(foo,1)),_)", "error(existence_error(procedure,foo/1),_N)" },
    { Form::Error, "error(instantiation_error,/(atom_length,2))", "error(instantiation_error,atom_length/2)" },
    { Form::Error, "error(existence_error(procedure,/(q,0)),/(p,0))", "error(existence_error(procedure,q/0),p/0)" },
    { Form::Error, "error(permission_error(modify,static_procedure,/(foo,1)),/(assertz,1))", "error(permission_error(modify,static_procedure,foo/1),assertz/1)" },
    { Form::Error, "error(representation_error(max_integer),_)", "error(representation_error(max_integer),_N)" },
    { Form::Error, "error(domain_error(flag_value,+(debug,maybe)),/(set_prolog_flag,2))", "error(domain_error(flag_value,debug+maybe),set_prolog_flag/2)" },
    { Form::Error, "error(existence_error(source_sink,'my file.pl'),/(open,3))", "error(existence_error(source_sink,my file.pl),open/3)" },
    { Form::Error, "f(-(1),-(a,b),:-(a,b),','(a,b),'|'(a,b),\\+(a))", "f(-(1),-(a,b),:-(a,b),,(a,b),|(a,b),\\+(a))" },
    { Form::Error, "+(a,+(b,c))", "a+(b+c)" },
    { Form::Error, "+(+(a,b),c)", "a+b+c" },
    { Form::Error, "/(+(a,b),c)", "(a+b)/c" },
    { Form::Error, "+(a,/(b,c))", "a+b/c" },
    { Form::Error, "/(a,/(b,c))", "a/(b/c)" },
    { Form::Error, "+(1,-1)", "1+ -1" },
    { Form::Error, "/(+,2)", "(+)/2" },
    { Form::Error, "/(-,2)", "- /2" },
    { Form::Error, "/(',',2)", ",/2" },
    { Form::Error, "[a,'B'|c]", "[a,B|c]" },
    { Form::Error, "{}(x)", "{x}" },
    { Form::Error, "f('',[],{})", "f(,[],{})" },
    { Form::Error, "f(1.0e10,-2.5,100000.0)", "f(1.0e+10,-2.5,100000.0)" },
    { Form::Error, "'$VAR'(1)", "$VAR(1)" },
    { Form::Error, "throw('hello world')", "throw(hello world)" },

    // Failed directives and initialization goals: quoted, with the operator table.
    { Form::Goal, "fail", "fail" },
    { Form::Goal, "','(=(X,1),fail)", "_N=1,fail" },
    { Form::Goal, "\\+(true)", "\\+true" },
    { Form::Goal, "p('hello world',[a|T],'$VAR'(1))", "p('hello world',[a|_N],'$VAR'(1))" },
    { Form::Goal, "is(X,+(foo,1))", "_N is foo+1" },
    { Form::Goal, ";(->(a,b),c)", "a->b;c" },

    // Floats inside terms.
    { Form::Writeq, "f(1.0,-0.0,1.0e6,1.0e-5,123456.0)", "f(1.0,-0.0,1.0e+06,1.0e-05,123456.0)" },
    { Form::Write, "-(1.0e10)", "- (1.0e+10)" },
};

TEST_F(WriterTest, Table)
{
    // All rows share one store and one builder. The checks are EXPECT, so a failing row is
    // reported and the rest still run.
    for (const Case& c : s_cases) {
        std::string actual = text(c.form, build(c.term));
        EXPECT_TRUE(textMatches(actual, c.expected)) << formName(c.form) << " of " << c.term << "\n  gives    " << actual << "\n  expected " << c.expected;
    }
}

TEST_F(WriterTest, SpecialFloatsAndWideIntegers)
{
    const double inf = std::numeric_limits<double>::infinity();
    Cell minus = makeAtom(atoms::minus);
    EXPECT_EQ(writeq(s.floating(inf)), "1.0Inf");
    EXPECT_EQ(writeq(s.floating(-inf)), "-1.0Inf");
    EXPECT_EQ(writeq(s.floating(std::nan(""))), "1.5NaN");
    // Infinity starts with a digit when written, so after a prefix "-" it is bracketed like any
    // other positive number.
    EXPECT_EQ(writeq(s.compound(atoms::minus, { s.floating(inf) })), "- (1.0Inf)");
    // The atom "-" is an operator and gets brackets as an operand. Negative infinity brings its
    // own sign, which needs a space after the infix "-".
    EXPECT_EQ(writeq(s.compound(atoms::minus, { minus, s.floating(-inf) })), "(-)- -1.0Inf");
    // The smallest 64-bit integer has no positive counterpart, so a writer that negated it to
    // print the digits would overflow.
    EXPECT_EQ(writeq(s.compound(atoms::minus, { s.atom("a"), s.integer(INT64_MIN) })), "a- -9223372036854775808");
    // Covers the largest 64-bit integer and the first value below SmallIntMin, which the expected
    // text places at -2^60.
    EXPECT_EQ(errorText(s, s.listOf(std::vector<Cell> { s.integer(INT64_MAX), s.integer(SmallIntMin - 1) })), "[9223372036854775807,-1152921504606846977]");
    EXPECT_EQ(writeq(s.stream(3)), "<stream>(3)");
}

TEST_F(WriterTest, VariableNames)
{
    // Fetched before the term is built, so that the test holds the very cells that X and Y stand
    // for in it.
    Cell x = build.var("X");
    Cell y = build.var("Y");
    Cell term = build("f(X,Y,X)");
    // Only X is given a name. Y is left out on purpose, to show that the two ways of writing a
    // variable mix within one term.
    std::vector<std::pair<Cell, std::string>> names { { x, "Alpha" } };
    WriteOptions options;
    options.quoted = true;
    // The options hold a pointer, so the vector has to live until writeTerm returns.
    options.variableNames = &names;
    std::string out;
    writeTerm(out, s, ops, term, options);
    EXPECT_EQ(out, "f(Alpha,_" + std::to_string(cellValue(y)) + ",Alpha)");
    // A variable is "_" and its heap index, so two writes of one variable agree.
    EXPECT_EQ(writeq(x), "_" + std::to_string(cellValue(x)));
}

TEST_F(WriterTest, UserDefinedOperators)
{
    // Priority 700 as fy takes operands up to 700: "foo foo a" needs no brackets, while "foo
    // (a,b)" does, because the comma has 1000.
    ops.define(s.atoms.intern("foo"), OpType::FY, 700);
    // A postfix xf 200 takes operands up to 199. The term -(a) has priority 200 and becomes "(-a)
    // bar".
    ops.define(s.atoms.intern("bar"), OpType::XF, 200);
    // A symbolic postfix operator needs no space after a number. In "- (1++)" the brackets do not
    // come from priorities, since fy 200 would accept 200: they are there because the operand
    // starts with a digit.
    ops.define(s.atoms.intern("++"), OpType::XF, 200);
    ops.define(s.atoms.intern("and"), OpType::XFY, 1000);
    ops.define(atoms::plus, OpType::XFY, 500); // redefined: right-associative now
    // The error rows show that errorText keeps to its own "+" and "/": although "+" is
    // right-associative by now, "+(+(a,b),c)" still gives "a+b+c" there, and foo stays functional.
    const Case cases[] = {
        { Form::Writeq, "foo(a)", "foo a" },
        { Form::Writeq, "foo(-1)", "foo -1" },
        { Form::Writeq, "foo([a])", "foo [a]" },
        { Form::Writeq, "foo(','(a,b))", "foo (a,b)" },
        { Form::Writeq, "foo(foo(a))", "foo foo a" },
        { Form::Writeq, "foo(-)", "foo (-)" },
        { Form::Writeq, "bar(a)", "a bar" },
        { Form::Writeq, "bar(-(a))", "(-a) bar" },
        { Form::Writeq, "++(1)", "1++" },
        { Form::Writeq, "++(-1)", "-1++" },
        { Form::Writeq, "-(++(1))", "- (1++)" },
        { Form::Writeq, "++(-(1))", "(- (1))++" },
        { Form::Writeq, "and(a,and(b,c))", "a and b and c" },
        { Form::Writeq, "+(a,+(b,c))", "a+b+c" },
        { Form::Writeq, "+(+(a,b),c)", "(a+b)+c" },
        { Form::Error, "+(+(a,b),c)", "a+b+c" },
        { Form::Error, "foo(a)", "foo(a)" },
        { Form::Canonical, "foo(a)", "foo(a)" },
    };
    for (const Case& c : cases) {
        std::string actual = text(c.form, build(c.term));
        // An exact comparison suffices, as no term here contains a variable.
        EXPECT_EQ(actual, c.expected) << formName(c.form) << " of " << c.term;
    }
    ops.define(s.atoms.intern("foo"), OpType::FY, 0); // removed
    EXPECT_EQ(writeq(build("foo(a)")), "foo(a)");
    // Once removed, foo is a plain atom again and needs no brackets as an operand. While it was an
    // operator it would have been treated like the "-" in "foo (-)".
    EXPECT_EQ(writeq(build("-(foo,b)")), "foo-b");
}

// indicatorText takes a bare name and a number, with neither store nor operator table. The name is
// quoted as in writeq, so "," is quoted and "[]" is not. Unlike the error form, which gives "=
// /2", it puts no space between a symbolic name and the slash.
TEST(IndicatorText, NameQuotedWhereNeeded)
{
    struct Row {
        const char* name;
        uint64_t arity;
        const char* expected;
    };
    const Row rows[] = {
        { "a", 1, "a/1" },
        { "hello world", 2, "'hello world'/2" },
        { "Foo", 0, "'Foo'/0" },
        { "=", 2, "=/2" },
        { "[]", 0, "[]/0" },
        { ",", 2, "','/2" },
        { "", 3, "''/3" },
        { "it's", 1, "'it\\'s'/1" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(indicatorText(row.name, row.arity), row.expected);
}

TEST(FloatText, LayoutAroundEveryBoundary)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The shortest digits that identify the double are laid out plainly for decimal exponents from
    // -4 to 5, otherwise with a signed exponent of at least two digits. ".0" is added where no
    // point would appear, as in "1.0e+15". 999999.5 has exponent 5 and must not be rounded up to
    // 1.0e+06. 9007199254740993 is no double: the literal itself becomes ...992. 5e-324 is the
    // smallest subnormal.
    const std::pair<double, const char*> rows[] = {
        { 1.0, "1.0" },
        { -1.0, "-1.0" },
        { 2.5, "2.5" },
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { 0.1, "0.1" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 123.0, "123.0" },
        { 12345.678, "12345.678" },
        // The upper boundary: exponent 5 is plain, 6 is not.
        { 100000.0, "100000.0" },
        { 100000.5, "100000.5" },
        { 123456.0, "123456.0" },
        { 123456.7, "123456.7" },
        { 999999.0, "999999.0" },
        { 999999.5, "999999.5" },
        { 1000000.0, "1.0e+06" },
        { 1234567.0, "1.234567e+06" },
        { -1234567.0, "-1.234567e+06" },
        { 1.5e10, "1.5e+10" },
        { 1e15, "1.0e+15" },
        { 9007199254740993.0, "9.007199254740992e+15" },
        { 1e21, "1.0e+21" },
        { 1e100, "1.0e+100" },
        { 1.7976931348623157e308, "1.7976931348623157e+308" },
        // The lower boundary: exponent -4 is plain, -5 is not.
        { 0.001, "0.001" },
        { 0.0001, "0.0001" },
        { 0.00012345, "0.00012345" },
        { -0.0001, "-0.0001" },
        { 9.9999e-5, "9.9999e-05" },
        { 0.00001, "1.0e-05" },
        { 0.000012345, "1.2345e-05" },
        { 1.0e-7, "1.0e-07" },
        { -1.5e-300, "-1.5e-300" },
        { 2.2250738585072014e-308, "2.2250738585072014e-308" },
        { 5e-324, "5.0e-324" },
        { inf, "1.0Inf" },
        { -inf, "-1.0Inf" },
        { std::nan(""), "1.5NaN" },
    };
    // Comparing texts tells -0.0 from 0.0, which compare equal as doubles.
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(formatFloat(value), expected) << "for " << value;
}

TEST(FloatText, ReadsBackAsTheSameDouble)
{
    // Bit patterns spread over the whole range of finite doubles, from a fixed seed.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // Each step multiplies and adds modulo 2^64; unsigned overflow is defined to wrap, so the
    // sequence is the same on every run and a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The 64 bits are taken as the double itself, so sign, exponent and mantissa all vary.
        // Picking numbers from an interval would hardly ever give very small or very large
        // exponents.
        double value = std::bit_cast<double>(state);
        // An exponent field of all ones means infinity or NaN, about one pattern in 2048. Their
        // texts are not meant for strtod and are tested above.
        if (!std::isfinite(value))
            continue;
        std::string text = formatFloat(value);
        // Without a point the text would read back as an integer in a term. ASSERT ends the test
        // at the first such value instead of repeating the message thousands of times.
        ASSERT_TRUE(text.find('.') != std::string::npos) << text;
        // Comparing bits is stricter than comparing doubles: a lost sign on zero would show.
        EXPECT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)), std::bit_cast<uint64_t>(value)) << text;
    }
}

// A million levels through arguments, list heads, left, right and prefix operands, and one long
// list tail. A writer that called itself for each level would be likely to exhaust the call stack.
// The terms are built from the inside out in loops for the same reason.
TEST_F(WriterTest, DeepAndLongTerms)
{
    const size_t depth = 1'000'000;
    uint32_t f = s.atoms.intern("f");

    Cell nested = s.atom("a");
    for (size_t i = 0; i < depth; ++i)
        nested = s.compound(f, { nested });
    std::string expected;
    for (size_t i = 0; i < depth; ++i)
        expected += "f(";
    expected += 'a';
    expected.append(depth, ')');
    std::string out = writeq(nested);
    EXPECT_EQ(out, expected);

    // Each step wraps the previous list as the sole element of a new one. The innermost is the
    // atom [], which accounts for the "[]" in the middle of the expected text.
    Cell lists = makeAtom(atoms::nil);
    for (size_t i = 0; i < depth; ++i)
        lists = s.list(lists, makeAtom(atoms::nil));
    out = writeq(lists);
    EXPECT_EQ(out, std::string(depth, '[') + "[]" + std::string(depth, ']'));

    // Left-nested yfx needs no brackets, right-nested needs one pair per level.
    Cell left = s.integer(0), right = s.integer(0);
    for (size_t i = 0; i < depth; ++i) {
        left = s.compound(atoms::minus, { left, s.integer(1) });
        right = s.compound(atoms::minus, { s.integer(1), right });
    }
    out = writeq(left);
    // One character for the 0 and two for each "-1": with depth 3 the text is "0-1-1-1", 7
    // characters.
    EXPECT_EQ(out.size(), 1 + 2 * depth);
    EXPECT_EQ(out.substr(0, 6), "0-1-1-");
    out = writeq(right);
    // Each level adds "1-" and each level but the outermost a pair of brackets, plus the 0 at the
    // end. With depth 3 that is "1-(1-(1-0))": 1 + 12 - 2 = 11 characters.
    EXPECT_EQ(out.size(), 1 + 4 * depth - 2);
    EXPECT_EQ(out.substr(0, 7), "1-(1-(1");
    // The end of the text is "1-0", 3 characters, and depth - 1 closing brackets, together depth +
    // 2.
    EXPECT_EQ(out.substr(out.size() - depth - 2), "1-0" + std::string(depth - 1, ')'));

    Cell prefix = s.atom("a");
    for (size_t i = 0; i < depth; ++i)
        prefix = s.compound(atoms::minus, { prefix });
    out = writeq(prefix);
    // There are depth minus signs, a space between each two of them, which makes depth - 1, and
    // the "a". Without the spaces the signs would read as one symbol atom.
    EXPECT_EQ(out.size(), 2 * depth);
    EXPECT_EQ(out.substr(out.size() - 4), "- -a");

    std::vector<Cell> items(depth);
    for (size_t i = 0; i < depth; ++i)
        items[i] = s.integer(int64_t(i));
    out = writeq(s.listOf(items));
    EXPECT_EQ(out.substr(0, 8), "[0,1,2,3");
    EXPECT_EQ(out.substr(out.size() - 15), ",999998,999999]");
    // One comma between neighbours, so a lost or doubled element in the middle shows even though
    // only the two ends are compared.
    EXPECT_EQ(std::count(out.begin(), out.end(), ','), std::ptrdiff_t(depth - 1));
}

// Written through a sink, a long text arrives in pieces that join into the text written whole:
// the spacing between two tokens holds where a piece ends between them. Each element is a token
// pair that needs a space, or must not get one.
TEST_F(WriterTest, InPiecesAsWhole)
{
    // Joins the pieces in the order they arrive and counts them. The text is copied within put(),
    // so the sink does not depend on how long a piece stays valid.
    struct Pieces final : TextSink {
        std::string text;
        size_t count = 0;
        void put(std::string_view piece) override
        {
            text += piece;
            ++count;
        }
    };
    const char* elements[] = { "-(1,-1)", "-(-(1))", "'hello world'", "=(a,b)", "'\\+'(a)", "-(a,'é')", "f(1.0e10)", "is(X,mod(1,2))", "''", "-(-)" };
    std::vector<Cell> items;
    // Repeats the elements until the text is far longer than one piece. Their lengths differ, so
    // the ends of pieces have a chance to fall at different places within a token pair.
    for (size_t i = 0; i < 60000; ++i)
        items.push_back(build(elements[i % std::size(elements)]));
    // The outer "-" with -1 behind the list puts one more pair that needs a space, "- -1", at the
    // very end of the text.
    Cell term = s.compound(atoms::minus, { s.listOf(items), s.integer(-1) });
    for (Form form : { Form::Write, Form::Writeq, Form::Canonical }) {
        // Sets the options by hand rather than through text(), because the same options must serve
        // both the string and the sink. Numbervars is left alone, as no element contains a '$VAR'
        // term.
        WriteOptions options;
        options.quoted = form != Form::Write;
        options.ignoreOps = form == Form::Canonical;
        std::string whole;
        writeTerm(whole, s, ops, term, options);
        Pieces pieces;
        writeTerm(pieces, s, ops, term, options);
        // Guards the comparison below: if everything came in a single piece, the texts would agree
        // without any boundary having been tested.
        EXPECT_GT(pieces.count, 4u);
        // Compares inside EXPECT_TRUE, so that a failure prints the form and not two huge texts.
        EXPECT_TRUE(pieces.text == whole) << formName(form);
    }
}

TEST_F(WriterTest, CyclicTermsAreCutAtTheRepeatedCompound)
{
    uint32_t f = s.atoms.intern("f"), g = s.atoms.intern("g");
    Cell a = s.atom("a");

    // Each cycle is made in two steps: a fresh variable is placed inside a term, then unified with
    // that same term. This relies on unify() binding without an occurs check. ASSERT stops the
    // test if that ever fails, since the rows below would then mean nothing.
    Cell x1 = s.newVar(); // X = f(X)
    ASSERT_TRUE(s.unify(x1, s.compound(f, { x1 })));
    Cell x2 = s.newVar(); // X = [a|X]
    ASSERT_TRUE(s.unify(x2, s.list(a, x2)));
    Cell x3 = s.newVar(); // X = [X]
    ASSERT_TRUE(s.unify(x3, s.list(x3, makeAtom(atoms::nil))));
    // A cycle over two compounds. Y is still unbound when f(Y,a) is built and is bound in the
    // second step, so starting from X the writer passes g before it meets f again.
    Cell x4 = s.newVar(), y4 = s.newVar(); // X = f(Y,a), Y = g(X)
    ASSERT_TRUE(s.unify(x4, s.compound(f, { y4, a })));
    ASSERT_TRUE(s.unify(y4, s.compound(g, { x4 })));
    Cell x5 = s.newVar(); // L = [[1|L]]: the inner tail leads back to the outer list
    ASSERT_TRUE(s.unify(x5, s.list(s.list(s.integer(1), x5), makeAtom(atoms::nil))));
    Cell x6 = s.newVar(); // X = f([a,b|X])
    ASSERT_TRUE(s.unify(x6, s.compound(f, { s.listOf(std::vector<Cell> { a, s.atom("b") }, x6) })));
    Cell x7 = s.newVar(); // X = -(X)
    ASSERT_TRUE(s.unify(x7, s.compound(atoms::minus, { x7 })));
    Cell x8 = s.newVar(); // X = X+X
    ASSERT_TRUE(s.unify(x8, s.compound(atoms::plus, { x8, x8 })));
    Cell x9 = s.newVar(); // X = {X}
    ASSERT_TRUE(s.unify(x9, s.compound(atoms::curly, { x9 })));
    // Y = Y^1: the look for a leading digit after "-" goes down left operands, round the cycle.
    Cell y10 = s.newVar();
    // The cycle lies in the left operand, and "-" around it makes the writer search there for a
    // leading digit. That search has to end by itself, apart from the cut made while writing.
    ASSERT_TRUE(s.unify(y10, s.compound(s.atoms.intern("^"), { y10, s.integer(1) })));
    Cell x10 = s.compound(atoms::minus, { y10 });

    // Shared subterms that are no cycle are written in full, each time they occur.
    Cell shared = s.compound(g, { a });
    Cell element = s.list(s.integer(1), makeAtom(atoms::nil));
    // g(a) and [1] each occur twice, but neither lies inside itself. A writer that remembered
    // every compound it had met, instead of those it is still inside, would wrongly cut the second
    // occurrences.
    Cell dag = s.compound(f, { shared, s.listOf(std::vector<Cell> { shared, element, element }) });

    // "..." stands where a compound comes back inside itself. It counts as a symbol token for
    // spacing, hence "- ..." and "... + ...", but needs no space next to brackets, commas or "|".
    const std::pair<Cell, const char*> rows[] = {
        { x1, "f(...)" },
        { x2, "[a|...]" },
        { x3, "[...]" },
        { x4, "f(g(...),a)" },
        { x5, "[[1|...]]" },
        { x6, "f([a,b|...])" },
        { x7, "- ..." },
        { x8, "... + ..." },
        { x9, "{...}" },
        { x10, "- ... ^1" },
        { s.compound(g, { x1, x2 }), "g(f(...),[a|...])" },
        { dag, "f(g(a),[g(a),[1],[1]])" },
    };
    for (int round = 0; round < 2; ++round) // the second round finds nothing left marked
        for (const auto& [term, expected] : rows)
            EXPECT_EQ(writeq(term), expected);
    // The error form treats "+" as an operator too and has to cut the cycle in the same way.
    EXPECT_EQ(errorText(s, x8), "... + ...");
}

} // namespace
