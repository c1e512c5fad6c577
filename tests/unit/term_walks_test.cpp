// Term walks (standard order, copy, saved terms, variables, groundness, acyclicity, occurs check,
// subsumption) and the native predicates built on them: compare, type checks, terms, sorting.
#include "term/compare.h"
#include "term/copy.h"
#include "term/walk.h"

#include "builtins/builtin.h"
#include "engine.h"
#include "term/errors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace engine {
extern const BuiltinTable g_compareBuiltinTable;
extern const BuiltinTable g_typeChecksBuiltinTable;
extern const BuiltinTable g_termsBuiltinTable;
extern const BuiltinTable g_sortingBuiltinTable;
}

using namespace engine;

namespace {

// Reads the small term syntax the tables use: integers, floats, atoms (plain, quoted, symbolic,
// [] and {}), variables (named ones shared across all terms read by one reader, _ always fresh),
// compounds in functional notation, lists, the infix pair K-V, and $stream(N) for a stream.
class Reader {
public:
    explicit Reader(TermStore& s)
        : m_store(s)
    {
    }

    Cell read(std::string_view text)
    {
        m_text = text;
        m_at = 0;
        Cell t = term();
        skipSpace();
        EXPECT_EQ(m_at, m_text.size()) << "trailing text in " << text;
        return t;
    }
    // "A = B; C = D": unifies each pair (no occurs check, so cyclic terms can be made).
    void bind(std::string_view text)
    {
        m_text = text;
        m_at = 0;
        for (;;) {
            skipSpace();
            if (m_at >= m_text.size())
                return;
            Cell left = term();
            skipSpace();
            EXPECT_EQ(peek(), '=') << text;
            ++m_at;
            Cell right = term();
            EXPECT_TRUE(m_store.unify(left, right)) << text;
            skipSpace();
            if (peek() == ';')
                ++m_at;
        }
    }
    Cell variable(std::string_view name)
    {
        for (auto& [n, cell] : m_variables)
            if (n == name)
                return cell;
        ADD_FAILURE() << "no variable " << name;
        return 0;
    }
    const std::vector<std::pair<std::string, Cell>>& variables() const { return m_variables; }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void skipSpace()
    {
        while (peek() == ' ')
            ++m_at;
    }
    static bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    static bool isSymbol(char c) { return c && std::strchr("+-*/\\^<>=~:.?@#&$", c); }

    Cell term()
    {
        Cell left = primary();
        skipSpace();
        if (peek() == '-') {
            ++m_at;
            Cell right = primary();
            return m_store.compound(atoms::minus, { left, right });
        }
        return left;
    }

    Cell primary()
    {
        skipSpace();
        char c = peek();
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && m_at + 1 < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at + 1]))))
            return number();
        if (std::isupper(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = m_at;
            while (isAlnum(peek()))
                ++m_at;
            std::string name(m_text.substr(start, m_at - start));
            if (name == "_")
                return m_store.newVar();
            for (auto& [n, cell] : m_variables)
                if (n == name)
                    return cell;
            Cell v = m_store.newVar();
            m_variables.emplace_back(name, v);
            return v;
        }
        if (c == '[') {
            ++m_at;
            skipSpace();
            if (peek() == ']') {
                ++m_at;
                return compoundOrAtom("[]");
            }
            std::vector<Cell> items { term() };
            Cell tail = makeAtom(atoms::nil);
            for (;;) {
                skipSpace();
                char next = m_text[m_at++];
                if (next == ',') {
                    items.push_back(term());
                } else if (next == '|') {
                    tail = term();
                    skipSpace();
                    ++m_at; // ]
                    break;
                } else {
                    break;
                }
            }
            return m_store.listOf(items, tail);
        }
        std::string name;
        if (c == '\'') {
            size_t end = m_text.find('\'', m_at + 1);
            name = m_text.substr(m_at + 1, end - m_at - 1);
            m_at = end + 1;
        } else if (c == '{') {
            m_at += 2;
            name = "{}";
        } else if (m_text.substr(m_at).starts_with("$stream(")) {
            m_at += 7;
            name = "$stream";
        } else if (c == '!' || c == ',') {
            ++m_at;
            name = c;
        } else {
            size_t start = m_at;
            bool (*part)(char) = isSymbol(c) ? isSymbol : isAlnum;
            while (part(peek()))
                ++m_at;
            name = m_text.substr(start, m_at - start);
        }
        return compoundOrAtom(name);
    }

    Cell compoundOrAtom(const std::string& name)
    {
        if (peek() != '(')
            return m_store.atom(name);
        ++m_at;
        std::vector<Cell> args { term() };
        for (;;) {
            skipSpace();
            if (m_text[m_at++] != ',')
                break;
            args.push_back(term());
        }
        if (name == "$stream")
            return m_store.stream(uint64_t(m_store.integerValue(args[0])));
        return m_store.compound(m_store.atoms.intern(name), args);
    }

    Cell number()
    {
        size_t start = m_at;
        if (peek() == '-')
            ++m_at;
        bool isFloat = false;
        while (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == 'e') {
            isFloat |= peek() == '.' || peek() == 'e';
            ++m_at;
            if (m_text[m_at - 1] == 'e' && (peek() == '-' || peek() == '+'))
                ++m_at;
        }
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_at;
        if (isFloat) {
            double d = 0;
            std::from_chars(first, last, d);
            return m_store.floating(d);
        }
        int64_t i = 0;
        std::from_chars(first, last, i);
        return m_store.integer(i);
    }

    TermStore& m_store;
    std::string_view m_text;
    size_t m_at = 0;
    std::vector<std::pair<std::string, Cell>> m_variables;
};

// Writes a term in canonical form with no spaces and no quotes. Variables that the reader named
// keep their names; others are written _0, _1, ... in order of first appearance.
class Writer {
public:
    Writer(const TermStore& s, const Reader& reader)
        : m_store(s)
    {
        for (auto& [name, cell] : reader.variables()) {
            Cell d = s.deref(cell);
            if (TermStore::isVar(d) && !nameOf(d))
                m_names.emplace_back(d, name);
        }
    }
    std::string write(Cell t)
    {
        std::string out;
        write(t, out, 0);
        return out;
    }

private:
    const std::string* nameOf(Cell var) const
    {
        for (auto& [cell, name] : m_names)
            if (cell == var)
                return &name;
        return nullptr;
    }
    void write(Cell t, std::string& out, int depth)
    {
        if (depth > 200) {
            out += "...";
            return;
        }
        Cell d = m_store.deref(t);
        if (TermStore::isVar(d)) {
            if (!nameOf(d))
                m_names.emplace_back(d, "_" + std::to_string(m_fresh++));
            out += *nameOf(d);
        } else if (TermStore::isAtom(d)) {
            out += m_store.atomName(d);
        } else if (m_store.isInteger(d)) {
            out += std::to_string(m_store.integerValue(d));
        } else if (m_store.isFloat(d)) {
            char buffer[64];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, m_store.floatValue(d)).ptr;
            std::string text(buffer, end);
            if (text.find_first_of(".e") == std::string::npos)
                text += ".0";
            out += text;
        } else if (m_store.isStream(d)) {
            out += "$stream(" + std::to_string(m_store.streamId(d)) + ")";
        } else if (tagOf(d) == TagList) {
            out += '[';
            write(m_store.arg(d, 0), out, depth + 1);
            Cell tail = m_store.deref(m_store.arg(d, 1));
            int length = 0;
            while (tagOf(tail) == TagList && ++length < 200) {
                out += ',';
                write(m_store.arg(tail, 0), out, depth + 1);
                tail = m_store.deref(m_store.arg(tail, 1));
            }
            if (tail != makeAtom(atoms::nil)) {
                out += '|';
                write(tail, out, depth + 1);
            }
            out += ']';
        } else {
            out += m_store.atoms.name(m_store.nameOf(d));
            out += '(';
            for (uint64_t i = 0; i < m_store.arityOf(d); ++i) {
                if (i)
                    out += ',';
                write(m_store.arg(d, i), out, depth + 1);
            }
            out += ')';
        }
    }

    const TermStore& m_store;
    std::vector<std::pair<Cell, std::string>> m_names;
    int m_fresh = 0;
};

int sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// ---------------------------------------------------------------------------------------------
// Standard order

struct OrderCase {
    const char* setup;
    const char* a;
    const char* b;
    int expected;
};

const OrderCase s_orderCases[] = {
    { "", "1.0", "1", -1 },
    { "", "1", "1", 0 },
    { "", "-0.0", "0.0", -1 },
    { "", "-0.0", "0", -1 },
    { "", "0.0", "0", -1 },
    { "", "1.5", "1.5", 0 },
    { "", "2", "1.5", 1 },
    { "", "-1", "-0.5", -1 },
    { "", "9007199254740993", "9007199254740992.0", 1 },
    { "", "9007199254740992", "9007199254740992.0", 1 },
    { "", "9223372036854775807", "9223372036854775807.0", -1 },
    { "", "-9223372036854775808", "-9223372036854775808.0", 1 },
    { "", "4611686018427387904", "4611686018427387903", 1 },
    { "", "-4611686018427387904", "1", -1 },
    { "", "4611686018427387904", "4611686018427387904", 0 },
    { "", "X", "-100", -1 },
    { "", "X", "Y", -1 },
    { "", "99", "a", -1 },
    { "", "1.0e10", "a", -1 },
    { "", "'B'", "a", -1 },
    { "", "'é'", "z", 1 },
    { "", "'é'", "'ü'", -1 },
    { "", "''", "a", -1 },
    { "", "ab", "abc", -1 },
    { "", "[]", "'[]'", 0 },
    { "", "zzz", "$stream(1)", -1 },
    { "", "$stream(2)", "$stream(1)", 1 },
    { "", "$stream(2)", "a(a)", -1 },
    { "", "z", "a(a)", -1 },
    { "", "f(b)", "g(a)", -1 },
    { "", "f(a,b)", "g(a)", 1 },
    { "", "f(a,b)", "f(b,a)", -1 },
    { "", "f(X,b)", "f(X,a)", 1 },
    { "", "f(Y,b)", "f(X,a)", -1 },
    { "", "[a]", "f(a,b)", -1 },
    { "", "[a]", "'$'(a,b)", 1 },
    { "", "[a]", "'.'(a,[])", 0 },
    { "", "[1,2,3]", "[1,2]", 1 },
    { "", "[1,2|T]", "[1,2,3]", -1 },
    { "", "f(X,Y,X)", "f(X,Y,X)", 0 },
    { "", "f(g(a,[b,c]),2.5)", "f(g(a,[b,c]),2.5)", 0 },
    { "", "f(g(a,[b,c]),2.5)", "f(g(a,[b,d]),2.5)", -1 },
    // cyclic terms
    { "X = f(X); Y = f(Y)", "X", "Y", 0 },
    { "X = f(X,a); Y = f(Y,b)", "X", "Y", -1 },
    { "X = [a|X]; Y = [a,a|Y]", "X", "Y", 0 },
    { "X = [a|X]; Y = [a,b|Y]", "X", "Y", -1 },
    { "X = f(X)", "X", "f(f(a))", 1 },
};

TEST(StandardOrder, Table)
{
    for (const OrderCase& c : s_orderCases) {
        TermStore s;
        Reader reader(s);
        Cell a = reader.read(c.a);
        Cell b = reader.read(c.b);
        reader.bind(c.setup);
        EXPECT_EQ(sign(compareTerms(s, a, b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(compareTerms(s, b, a)), -c.expected) << c.b << " vs " << c.a;
    }
}

// ---------------------------------------------------------------------------------------------
// Copying and saving

struct CopyCase {
    const char* term;
    const char* expected;
};

const CopyCase s_copyCases[] = {
    { "X", "_0" },
    { "abc", "abc" },
    { "-7", "-7" },
    { "2.5", "2.5" },
    { "4611686018427387904", "4611686018427387904" },
    { "$stream(3)", "$stream(3)" },
    { "f(X,Y,X)", "f(_0,_1,_0)" },
    { "f(X,g(Y,[X|T]),h(T,Z),Z)", "f(_0,g(_1,[_0|_2]),h(_2,_3),_3)" },
    { "[a,X,-1.5,X|X]", "[a,_0,-1.5,_0|_0]" },
    { "f(g(a),[b,c],'héllo',9223372036854775807)", "f(g(a),[b,c],héllo,9223372036854775807)" },
};

TEST(Copy, FreshVariablesWithSharing)
{
    for (const CopyCase& c : s_copyCases) {
        TermStore s;
        Reader reader(s);
        Cell t = reader.read(c.term);
        std::string before = Writer(s, reader).write(t);
        Cell copy = copyTerm(s, t);
        EXPECT_EQ(Writer(s, reader).write(copy), c.expected) << c.term;
        EXPECT_EQ(Writer(s, reader).write(t), before) << "original changed: " << c.term;

        SavedTerm saved;
        saveTerm(s, t, saved);
        Cell first = restoreTerm(s, saved);
        Cell second = restoreTerm(s, saved);
        EXPECT_EQ(Writer(s, reader).write(first), c.expected) << c.term;
        EXPECT_EQ(Writer(s, reader).write(t), before) << "original changed by saving: " << c.term;
        // Two restores share no variable with each other or with the original.
        std::vector<Cell> variables;
        termVariables(s, s.compound(s.atoms.intern("all"), { t, copy, first, second }), variables);
        std::vector<Cell> perTerm;
        for (Cell part : { t, copy, first, second })
            termVariables(s, part, perTerm);
        EXPECT_EQ(variables.size(), perTerm.size()) << c.term;
    }
}

TEST(Copy, SavedTermSurvivesTheHeap)
{
    TermStore s;
    Reader reader(s);
    size_t mark = s.heapTop;
    Cell t = reader.read("f(X,[1.5,-4611686018427387905,$stream(7)|X],g(Y,Y),'ünï')");
    SavedTerm saved;
    saveTerm(s, t, saved);
    // Backtracking resets the heap and new terms overwrite it.
    s.heapTop = mark;
    for (int i = 0; i < 100; ++i)
        s.list(s.atom("junk"), s.integer(i));
    Cell restored = restoreTerm(s, saved);
    EXPECT_EQ(Writer(s, reader).write(restored), "f(_0,[1.5,-4611686018427387905,$stream(7)|_0],g(_1,_1),ünï)");
    // Restored variables are real: binding one binds all its occurrences.
    ASSERT_TRUE(s.unify(s.arg(restored, 0), s.atom("bound")));
    EXPECT_EQ(Writer(s, reader).write(restored), "f(bound,[1.5,-4611686018427387905,$stream(7)|bound],g(_0,_0),ünï)");
}

TEST(Copy, CyclicTermsKeepTheirCycles)
{
    TermStore s;
    Reader reader(s);
    Cell t = reader.read("X");
    reader.bind("X = f(X,Y,[a|L]); L = [b|L]");
    Cell original = s.deref(t);
    SavedTerm saved;
    saveTerm(s, t, saved);
    for (Cell copy : { copyTerm(s, t), restoreTerm(s, saved) }) {
        Cell root = s.deref(copy);
        ASSERT_EQ(tagOf(root), TagStr);
        EXPECT_NE(root, original);
        EXPECT_EQ(s.deref(s.arg(root, 0)), root);
        Cell y = s.deref(s.arg(root, 1));
        EXPECT_TRUE(TermStore::isVar(y));
        EXPECT_NE(y, s.deref(reader.variable("Y")));
        // [a|L] with L = [b|L]: the copy's L is a one-cell cycle as well.
        Cell tail = s.deref(s.arg(s.deref(s.arg(root, 2)), 1));
        EXPECT_EQ(s.deref(s.arg(tail, 1)), tail);
        EXPECT_TRUE(subsumesTerm(s, root, original));
        EXPECT_TRUE(subsumesTerm(s, original, root));
    }
}

// ---------------------------------------------------------------------------------------------
// Variables, groundness, acyclicity

struct VariablesCase {
    const char* setup;
    const char* term;
    const char* variables;
    bool ground;
    bool acyclic;
};

const VariablesCase s_variablesCases[] = {
    { "", "a", "[]", true, true },
    { "", "X", "[X]", false, true },
    { "", "f(X,g(Y,X),[Z|T])", "[X,Y,Z,T]", false, true },
    { "", "f(g(h(Z)),Y,X)", "[Z,Y,X]", false, true },
    { "", "[1,2.0,'c',d(e)]", "[]", true, true },
    { "X = g(Y)", "f(X,Y,Z)", "[Y,Z]", false, true },
    { "X = f(X)", "X", "[]", true, false },
    { "X = f(X,Y)", "g(X,Z)", "[Y,Z]", false, false },
    { "X = [a,b|X]", "h(X)", "[]", true, false },
    { "X = [A|X]", "k(X,B,A)", "[A,B]", false, false },
    { "X = f(Y); Y = g(X)", "X", "[]", true, false },
    // shared but not cyclic
    { "X = f(Y,Y); Y = g(Z,Z)", "h(X,X)", "[Z]", false, true },
};

TEST(Variables, GroundAndAcyclic)
{
    for (const VariablesCase& c : s_variablesCases) {
        TermStore s;
        Reader reader(s);
        Cell t = reader.read(c.term);
        reader.bind(c.setup);
        std::vector<Cell> variables;
        termVariables(s, t, variables);
        EXPECT_EQ(Writer(s, reader).write(s.listOf(variables)), c.variables) << c.term;
        for (Cell v : variables)
            EXPECT_TRUE(TermStore::isVar(s.deref(v))) << "mark left on a variable of " << c.term;
        EXPECT_EQ(isGround(s, t), c.ground) << c.term;
        EXPECT_EQ(isAcyclic(s, t), c.acyclic) << c.term;
    }
}

// ---------------------------------------------------------------------------------------------
// Occurs check and subsumption

struct UnifyCase {
    const char* setup;
    const char* a;
    const char* b;
    bool unifies;
    const char* result; // a after unification
};

const UnifyCase s_occursCheckCases[] = {
    { "", "X", "f(X)", false, "" },
    { "", "f(X)", "X", false, "" },
    { "", "X", "Y", true, "X" },
    { "", "X", "X", true, "X" },
    { "", "f(X,Y)", "f(Y,g(X))", false, "" },
    { "", "f(X,Y)", "f(a,g(X))", true, "f(a,g(a))" },
    { "", "f(X,X)", "f(Y,g(Y))", false, "" },
    { "", "[X|T]", "[1,2,3]", true, "[1,2,3]" },
    { "", "g(X,a)", "g(b,X)", false, "" },
    { "", "g(1.5,X)", "g(1.5,4611686018427387904)", true, "g(1.5,4611686018427387904)" },
    { "", "g(-0.0)", "g(0.0)", false, "" },
    // cyclic inputs: no binding of a variable into itself, and termination
    { "C = f(C)", "C", "C", true, "" },
    { "C = f(C); D = f(D)", "C", "D", true, "" },
    { "C = f(C)", "Z", "C", true, "" },
    { "C = f(C,Z)", "Z", "C", false, "" },
};

TEST(OccursCheck, Table)
{
    for (const UnifyCase& c : s_occursCheckCases) {
        TermStore s;
        Reader reader(s);
        Cell a = reader.read(c.a);
        Cell b = reader.read(c.b);
        reader.bind(c.setup);
        EXPECT_EQ(unifyWithOccursCheck(s, a, b), c.unifies) << c.a << " = " << c.b;
        if (c.unifies && *c.result) {
            EXPECT_EQ(Writer(s, reader).write(a), c.result) << c.a << " = " << c.b;
        }
        if (c.unifies) {
            EXPECT_EQ(compareTerms(s, a, b), 0) << c.a << " = " << c.b;
        }
    }
}

struct SubsumesCase {
    const char* general;
    const char* specific;
    bool subsumes;
};

const SubsumesCase s_subsumesCases[] = {
    { "f(_,b)", "f(a,_)", false },
    { "f(X,Y)", "f(Z,Z)", true },
    { "f(Z,Z)", "f(X,Y)", false },
    { "g(X)", "g(f(X))", false },
    { "X", "f(X)", false },
    { "X", "Y", true },
    { "a", "a", true },
    { "f(X,X)", "f(a,a)", true },
    { "f(X,X)", "f(a,b)", false },
    { "f(X,Y,X)", "f(Z,W,W)", false },
    { "f(X,Y)", "f(Y,X)", false },
    { "[H|T]", "[1,2,3]", true },
    { "f(A)", "f(B)", true },
};

TEST(Subsumes, Table)
{
    for (const SubsumesCase& c : s_subsumesCases) {
        TermStore s;
        Reader reader(s);
        Cell general = reader.read(c.general);
        Cell specific = reader.read(c.specific);
        Cell both = s.compound(atoms::comma, { general, specific });
        std::string before = Writer(s, reader).write(both);
        // As inside a clause body: older variables' bindings are trailed, newer ones are not.
        s.heapBoundary = s.heapTop / 2;
        size_t trailTop = s.trailTop;
        EXPECT_EQ(subsumesTerm(s, general, specific), c.subsumes) << c.general << " / " << c.specific;
        EXPECT_EQ(Writer(s, reader).write(both), before) << "bindings left by " << c.general << " / " << c.specific;
        EXPECT_EQ(s.heapBoundary, s.heapTop / 2);
        EXPECT_EQ(s.trailTop, trailTop);
    }
}

// ---------------------------------------------------------------------------------------------
// Large terms: every walk on terms a million deep, a million long, cyclic, and exponentially
// shared, none of which may use the C++ stack or blow up.

void runEveryWalk(TermStore& s, Cell t, bool ground, bool acyclic, size_t variableCount)
{
    EXPECT_EQ(isGround(s, t), ground);
    EXPECT_EQ(isAcyclic(s, t), acyclic);
    std::vector<Cell> variables;
    termVariables(s, t, variables);
    EXPECT_EQ(variables.size(), variableCount);
    EXPECT_EQ(compareTerms(s, t, t), 0);

    Cell copy = copyTerm(s, t);
    SavedTerm saved;
    saveTerm(s, t, saved);
    Cell restored = restoreTerm(s, saved);
    EXPECT_EQ(isAcyclic(s, copy), acyclic);
    std::vector<Cell> copyVariables;
    termVariables(s, restored, copyVariables);
    EXPECT_EQ(copyVariables.size(), variableCount);
    if (variableCount == 0) {
        EXPECT_EQ(compareTerms(s, t, copy), 0);
        EXPECT_EQ(compareTerms(s, restored, copy), 0);
    }
    EXPECT_TRUE(subsumesTerm(s, copy, t));
    EXPECT_TRUE(subsumesTerm(s, t, restored));
    EXPECT_TRUE(unifyWithOccursCheck(s, copy, restored));
    EXPECT_EQ(compareTerms(s, copy, restored), 0);
    EXPECT_TRUE(occursIn(s, s.deref(s.newVar()), t) == false);
}

TEST(LargeTerms, EveryWalk)
{
    constexpr int n = 1000000;
    TermStore s;
    uint32_t f = s.atoms.intern("f");

    Cell deep = s.newVar();
    for (int i = 0; i < n; ++i)
        deep = s.compound(f, { deep });
    runEveryWalk(s, deep, false, true, 1);

    // Nested in the first argument, so the pending second arguments pile up on the walk's stack.
    Cell leftDeep = s.atom("a");
    for (int i = 0; i < n; ++i)
        leftDeep = s.compound(f, { leftDeep, s.integer(i) });
    runEveryWalk(s, leftDeep, true, true, 0);

    std::vector<Cell> items;
    for (int i = 0; i < n; ++i)
        items.push_back(i % 2 ? s.newVar() : s.integer(i));
    Cell list = s.listOf(items);
    runEveryWalk(s, list, false, true, n / 2);

    // A cycle a million cells long.
    Cell end = s.newVar();
    items.assign(n, s.atom("x"));
    Cell cyclic = s.listOf(items, end);
    ASSERT_TRUE(s.unify(end, cyclic));
    runEveryWalk(s, cyclic, true, false, 0);
    EXPECT_EQ(inspectList(s, cyclic), ListShape::Other);

    // 2^100 paths through 100 compounds.
    Cell shared = s.newVar();
    for (int i = 0; i < 100; ++i)
        shared = s.compound(f, { shared, shared });
    runEveryWalk(s, shared, false, true, 1);
}

TEST(LargeTerms, SharingPastThePlainWalk)
{
    // Large enough that the walks keep track of entered compounds when they meet the list again.
    TermStore s;
    std::vector<Cell> items;
    for (int i = 0; i < 10000; ++i)
        items.push_back(s.newVar());
    Cell list = s.listOf(items);
    Cell y = s.newVar(), z = s.newVar();
    Cell t = s.compound(s.atoms.intern("g"), { list, y, list, z });

    std::vector<Cell> variables;
    termVariables(s, t, variables);
    ASSERT_EQ(variables.size(), items.size() + 2);
    EXPECT_EQ(variables[0], s.deref(items[0]));
    EXPECT_EQ(variables[items.size()], y);
    EXPECT_EQ(variables[items.size() + 1], z);
    EXPECT_FALSE(isGround(s, t));
    EXPECT_TRUE(isAcyclic(s, t));

    // The copy shares its list as the original does, with one fresh variable per original one.
    Cell copy = copyTerm(s, t);
    EXPECT_EQ(s.deref(s.arg(copy, 0)), s.deref(s.arg(copy, 2)));
    EXPECT_TRUE(subsumesTerm(s, copy, t));
    EXPECT_TRUE(subsumesTerm(s, t, copy));

    // The walks over two terms remember the compounds of the first term they have entered; the
    // same list met again against a different one must still be compared to its end.
    std::vector<Cell> numbers;
    for (int i = 0; i < 100000; ++i)
        numbers.push_back(s.integer(i));
    Cell ascending = s.listOf(numbers);
    Cell ascendingAgain = s.listOf(numbers);
    numbers.back() = s.integer(-1);
    Cell lastLower = s.listOf(numbers);
    Cell pairA = s.compound(s.atoms.intern("p"), { ascending, ascending });
    Cell pairB = s.compound(s.atoms.intern("p"), { ascendingAgain, lastLower });
    EXPECT_EQ(compareTerms(s, pairA, pairB), 1);
    EXPECT_EQ(compareTerms(s, pairB, pairA), -1);
    EXPECT_FALSE(unifyWithOccursCheck(s, pairA, pairB));
}

// ---------------------------------------------------------------------------------------------
// Native predicates, called directly with a real engine

BuiltinFn findBuiltin(std::string_view indicator)
{
    for (BuiltinTable table : { g_compareBuiltinTable, g_typeChecksBuiltinTable, g_termsBuiltinTable, g_sortingBuiltinTable })
        for (const BuiltinRow& row : table)
            if (std::string(row.name) + "/" + std::to_string(row.arity) == indicator)
                return row.fn;
    return nullptr;
}

struct BuiltinCase {
    const char* predicate;
    const char* arguments; // a list of the arguments
    // "fail", "error <formal term>", or the arguments as they are after success
    const char* expected;
    const char* setup = "";
};

const BuiltinCase s_builtinCases[] = {
    { "compare/3", "[O,1,a]", "[<,1,a]" },
    { "compare/3", "[O,b,a]", "[>,b,a]" },
    { "compare/3", "[O,f(X),f(X)]", "[=,f(X),f(X)]" },
    { "compare/3", "[=,1.0,1.0]", "[=,1.0,1.0]" },
    { "compare/3", "[<,a,a]", "fail" },
    { "compare/3", "[foo,a,b]", "error domain_error(order,foo)" },
    { "compare/3", "[1,a,b]", "error type_error(atom,1)" },
    { "compare/3", "[f(<),a,b]", "error type_error(atom,f(<))" },
    { "=/2", "[f(X,b),f(a,Y)]", "[f(a,b),f(a,b)]" },
    { "=/2", "[f(X),g(X)]", "fail" },
    { "unify_with_occurs_check/2", "[f(X,Y),f(Y,a)]", "[f(a,a),f(a,a)]" },
    { "unify_with_occurs_check/2", "[X,f(X)]", "fail" },
    { "subsumes_term/2", "[f(X,Y),f(Z,Z)]", "[f(X,Y),f(Z,Z)]" },
    { "subsumes_term/2", "[f(Z,Z),f(X,Y)]", "fail" },

    { "var/1", "[X]", "[X]" },
    { "var/1", "[f(X)]", "fail" },
    { "atom/1", "[[]]", "[[]]" },
    { "atom/1", "[abc]", "[abc]" },
    { "atom/1", "[1]", "fail" },
    { "atom/1", "[$stream(1)]", "fail" },
    { "atom/1", "[X]", "fail" },
    { "integer/1", "[-4611686018427387905]", "[-4611686018427387905]" },
    { "integer/1", "[1.0]", "fail" },
    { "float/1", "[1.0]", "[1.0]" },
    { "float/1", "[1]", "fail" },
    { "compound/1", "[[a]]", "[[a]]" },
    { "compound/1", "[-(1)]", "[-(1)]" },
    { "compound/1", "[a]", "fail" },
    { "acyclic_term/1", "[f(X,Y)]", "[f(X,Y)]" },
    { "acyclic_term/1", "[X]", "fail", "X = f(a,X)" },

    { "functor/3", "[foo(a,b),N,A]", "[foo(a,b),foo,2]" },
    { "functor/3", "[[a],N,A]", "[[a],.,2]" },
    { "functor/3", "[1.5,N,A]", "[1.5,1.5,0]" },
    { "functor/3", "[foo,foo,0]", "[foo,foo,0]" },
    { "functor/3", "[foo(a),foo,2]", "fail" },
    { "functor/3", "[T,foo,3]", "[foo(_0,_1,_2),foo,3]" },
    { "functor/3", "[T,'.',2]", "[[_0|_1],.,2]" },
    { "functor/3", "[T,foo,0]", "[foo,foo,0]" },
    { "functor/3", "[T,1.5,0]", "[1.5,1.5,0]" },
    { "functor/3", "[T,N,3]", "error instantiation_error" },
    { "functor/3", "[T,foo,N]", "error instantiation_error" },
    { "functor/3", "[T,foo(a),1]", "error type_error(atomic,foo(a))" },
    { "functor/3", "[T,foo(a),0]", "error type_error(atomic,foo(a))" },
    { "functor/3", "[T,foo,a]", "error type_error(integer,a)" },
    { "functor/3", "[T,foo,1.0]", "error type_error(integer,1.0)" },
    { "functor/3", "[T,foo,-1]", "error domain_error(not_less_than_zero,-1)" },
    { "functor/3", "[T,1.5,1]", "error type_error(atom,1.5)" },
    { "functor/3", "[T,foo,536870912]", "error representation_error(max_arity)" },

    { "arg/3", "[1,foo(a,b),X]", "[1,foo(a,b),a]" },
    { "arg/3", "[2,[a|b],X]", "[2,[a|b],b]" },
    { "arg/3", "[2,foo(a,B),c]", "[2,foo(a,c),c]" },
    { "arg/3", "[0,foo(a),X]", "fail" },
    { "arg/3", "[3,foo(a,b),X]", "fail" },
    { "arg/3", "[-1,foo(a),X]", "error domain_error(not_less_than_zero,-1)" },
    { "arg/3", "[N,foo(a),X]", "error instantiation_error" },
    { "arg/3", "[1,T,X]", "error instantiation_error" },
    { "arg/3", "[a,foo(a),X]", "error type_error(integer,a)" },
    { "arg/3", "[1,foo,X]", "error type_error(compound,foo)" },
    { "arg/3", "[1,3,X]", "error type_error(compound,3)" },

    { "=../2", "[foo(a,X),L]", "[foo(a,X),[foo,a,X]]" },
    { "=../2", "[[a|b],L]", "[[a|b],[.,a,b]]" },
    { "=../2", "[a,L]", "[a,[a]]" },
    { "=../2", "[1.5,[F|R]]", "[1.5,[1.5]]" },
    { "=../2", "[foo(a),[foo,a|R]]", "[foo(a),[foo,a]]" },
    { "=../2", "[foo(a),[bar|R]]", "fail" },
    { "=../2", "[T,[foo,a,X]]", "[foo(a,X),[foo,a,X]]" },
    { "=../2", "[T,['.',a,b]]", "[[a|b],[.,a,b]]" },
    { "=../2", "[T,[foo]]", "[foo,[foo]]" },
    { "=../2", "[T,[-3]]", "[-3,[-3]]" },
    { "=../2", "[T,L]", "error instantiation_error" },
    { "=../2", "[T,[foo|L]]", "error instantiation_error" },
    { "=../2", "[T,[foo|bar]]", "error type_error(list,[foo|bar])" },
    { "=../2", "[T,[]]", "error domain_error(non_empty_list,[])" },
    { "=../2", "[T,[X,a]]", "error instantiation_error" },
    { "=../2", "[T,[f(a)]]", "error type_error(atomic,f(a))" },
    { "=../2", "[T,[f(a),b]]", "error type_error(atom,f(a))" },
    { "=../2", "[T,[1,b]]", "error type_error(atom,1)" },
    { "=../2", "[f(a),foo]", "error type_error(list,foo)" },
    { "=../2", "[f(a),[f|b]]", "error type_error(list,[f|b])" },
    { "=../2", "[T,L]", "error type_error(list,L)", "L = [foo|L]" },

    { "copy_term/2", "[f(X,Y,X),C]", "[f(X,Y,X),f(_0,_1,_0)]" },
    { "copy_term/2", "[X,a]", "[X,a]" },
    { "copy_term/2", "[f(X,b),f(a,Y)]", "[f(X,b),f(a,b)]" },
    { "term_variables/2", "[f(X,g(Y,X),Z),V]", "[f(X,g(Y,X),Z),[X,Y,Z]]" },
    { "term_variables/2", "[f(X,Y),[A|B]]", "[f(X,Y),[X,Y]]" },
    { "term_variables/2", "[a,V]", "[a,[]]" },
    { "term_variables/2", "[f(X),[]]", "fail" },
    { "term_variables/2", "[f(X),foo]", "error type_error(list,foo)" },
    { "term_variables/2", "[f(X),[a|foo]]", "error type_error(list,[a|foo])" },

    { "sort/2", "[[c,a,b,a],S]", "[[c,a,b,a],[a,b,c]]" },
    { "sort/2", "[[f(b),1.0,a,1,X,f(a,b),1.0],S]", "[[f(b),1.0,a,1,X,f(a,b),1.0],[X,1.0,1,a,f(b),f(a,b)]]" },
    { "sort/2", "[[],S]", "[[],[]]" },
    { "sort/2", "[[b,a],[a|T]]", "[[b,a],[a,b]]" },
    { "sort/2", "[[b,a],[b,a]]", "fail" },
    { "sort/2", "[L,S]", "error instantiation_error" },
    { "sort/2", "[[a|L],S]", "error instantiation_error" },
    { "sort/2", "[foo,S]", "error type_error(list,foo)" },
    { "sort/2", "[[a|b],S]", "error type_error(list,[a|b])" },
    { "sort/2", "[[b,a],foo]", "error type_error(list,foo)" },
    { "sort/2", "[[b,a],[a|foo]]", "error type_error(list,[a|foo])" },
    { "sort/2", "[L,S]", "error type_error(list,L)", "L = [a|L]" },

    { "keysort/2", "[[b-1,a-2,b-0,a-1,a-2],S]", "[[-(b,1),-(a,2),-(b,0),-(a,1),-(a,2)],[-(a,2),-(a,1),-(a,2),-(b,1),-(b,0)]]" },
    { "keysort/2", "[[f(X)-1,1.0-2,X-3],S]", "[[-(f(X),1),-(1.0,2),-(X,3)],[-(X,3),-(1.0,2),-(f(X),1)]]" },
    { "keysort/2", "[[a-1],[K-V]]", "[[-(a,1)],[-(a,1)]]" },
    { "keysort/2", "[[],S]", "[[],[]]" },
    { "keysort/2", "[[a],S]", "error type_error(pair,a)" },
    { "keysort/2", "[[f(X)],S]", "error type_error(pair,f(X))" },
    { "keysort/2", "[[a-1,X],S]", "error instantiation_error" },
    { "keysort/2", "[[a-1|T],S]", "error instantiation_error" },
    { "keysort/2", "[foo,S]", "error type_error(list,foo)" },
    { "keysort/2", "[[a-1],foo]", "error type_error(list,foo)" },
    { "keysort/2", "[[a-1],[foo]]", "error type_error(pair,foo)" },
    { "keysort/2", "[[a-1],[K-V|T]]", "[[-(a,1)],[-(a,1)]]" },
};

TEST(Builtins, Table)
{
    for (const BuiltinCase& c : s_builtinCases) {
        SCOPED_TRACE(std::string(c.predicate) + " " + c.arguments);
        BuiltinFn fn = findBuiltin(c.predicate);
        ASSERT_NE(fn, nullptr);
        Engine e;
        TermStore& s = e.store;
        Reader reader(s);
        Cell list = reader.read(c.arguments);
        reader.bind(c.setup);
        std::vector<Cell> args;
        ASSERT_EQ(inspectList(s, list, &args), ListShape::Proper);

        // Errors are recorded, not thrown: a C++ exception fails the test.
        std::string expected = c.expected;
        bool succeeded = fn(e, args.data());
        if (s.hasPending) {
            EXPECT_FALSE(succeeded) << "succeeded with an error recorded";
            ASSERT_TRUE(expected.starts_with("error ")) << "raised " << Writer(s, reader).write(s.pendingError);
            EXPECT_TRUE(s.pendingWrap);
            Cell formal = reader.read(expected.substr(6));
            EXPECT_EQ(compareTerms(s, s.pendingError, formal), 0) << "raised " << Writer(s, reader).write(s.pendingError);
        } else if (expected == "fail") {
            EXPECT_FALSE(succeeded);
        } else if (expected.starts_with("error ")) {
            ADD_FAILURE() << "no error raised";
        } else {
            EXPECT_TRUE(succeeded);
            EXPECT_EQ(Writer(s, reader).write(list), expected);
        }
    }
}

}
