// Term walks (standard order, copy, saved terms, subsumption) on what Prolog text cannot make or
// observe: stream terms, saved terms, the trail and heap boundary, terms a million deep or
// exponentially shared. What the built-ins on them answer from Prolog (compare/3, the type tests,
// unification, functor/3, copy_term/2, term_variables/2, sorting...) is in tests/prolog/terms.txt.
#include "term/compare.h"
#include "term/copy.h"
#include "term/walk.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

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

// Stream terms come after atoms and before compounds, in the order of their numbers. Prolog text
// cannot write a stream term with a chosen number; the rest of the order is in terms.txt.
struct OrderCase {
    const char* a;
    const char* b;
    int expected;
};

const OrderCase s_orderCases[] = {
    { "zzz", "$stream(1)", -1 },
    { "$stream(2)", "$stream(1)", 1 },
    { "$stream(2)", "a(a)", -1 },
};

TEST(StandardOrder, Streams)
{
    for (const OrderCase& c : s_orderCases) {
        TermStore s;
        Reader reader(s);
        Cell a = reader.read(c.a);
        Cell b = reader.read(c.b);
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
// Subsumption, as inside a clause body: bindings of variables older than the heap boundary are
// trailed, newer ones are not, and the walk must leave the trail and the boundary as they were.
// Prolog text cannot set the boundary between the two terms' variables nor see the trail, so this
// table stays here (subsumes_term/2's answers are in terms.txt too).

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

} // namespace
