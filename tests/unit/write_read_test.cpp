// The writer and the reader as inverses: every term built over a table of operators of every
// type and many priorities, with negative numbers, operator atoms, lists and curly terms as
// operands, is written with writeq (and in the canonical form) and read back as a variant of
// itself.
#include "reader/reader.h"
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace engine;

namespace {

// A text that two terms share exactly when they are variants: functional notation, every atom
// quoted, floats by their bits, variables numbered by first occurrence.
std::string shape(const TermStore& s, Cell term)
{
    std::string out;
    std::unordered_map<Cell, size_t> variables;
    // Pending items: a term to print, or (when `text` is set) a piece of punctuation.
    struct Item {
        Cell cell;
        const char* text;
    };
    std::vector<Item> stack { { term, nullptr } };
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        if (item.text) {
            out += item.text;
            continue;
        }
        Cell d = s.deref(item.cell);
        if (TermStore::isVar(d)) {
            auto [it, added] = variables.try_emplace(d, variables.size());
            out += "_V" + std::to_string(it->second);
        } else if (TermStore::isAtom(d)) {
            out += '\'';
            out += s.atomName(d);
            out += '\'';
        } else if (s.isInteger(d)) {
            out += std::to_string(s.integerValue(d));
        } else if (TermStore::isCompound(d)) {
            out += '\'';
            out += s.atoms.name(s.nameOf(d));
            out += "'(";
            uint64_t arity = s.arityOf(d);
            stack.push_back({ 0, ")" });
            for (uint64_t i = arity; i-- > 0;) {
                stack.push_back({ s.args(d)[i], nullptr });
                if (i > 0)
                    stack.push_back({ 0, "," });
            }
        } else {
            char buffer[32];
            auto bits = std::bit_cast<uint64_t>(s.floatValue(d));
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, bits, 16).ptr);
            out += 'f';
        }
    }
    return out;
}

// One operator definition of the table.
struct Operator {
    uint32_t atom;
    OpType type;
    unsigned arity;
};

class WriteRead : public testing::Test {
protected:
    WriteRead()
    {
        addStandardOperators(s.atoms, ops);
        // Alphanumeric operators of every type at priorities at the ends of the range and
        // around the comma and the argument priority.
        const std::pair<const char*, OpType> types[] = {
            // clang-format off
            { "xfx", OpType::XFX }, { "xfy", OpType::XFY }, { "yfx", OpType::YFX },
            { "fy", OpType::FY }, { "fx", OpType::FX }, { "xf", OpType::XF }, { "yf", OpType::YF },
            // clang-format on
        };
        for (auto [prefix, type] : types)
            for (unsigned priority : { 1, 2, 200, 999, 1000, 1001, 1200 })
                define(std::string(prefix) + std::to_string(priority), type, uint16_t(priority));
        // Symbolic operators, and names with definitions of two classes.
        define("@@", OpType::FY, 200);
        define("@@", OpType::XFY, 200);
        define("pp", OpType::FX, 1000);
        define("pp", OpType::YFX, 1000);
        define("qq", OpType::FY, 9);
        define("qq", OpType::YF, 9);
        define("~~", OpType::XF, 100);
        define("$", OpType::FX, 1);
        for (uint32_t atom : ops.atomsInOrder()) {
            const OpEntry& entry = *ops.lookup(atom);
            for (const OpDef& def : entry.defs)
                if (def.priority != 0)
                    m_operators.push_back({ atom, def.type, opClassOf(def.type) == OpClass::Infix ? 2u : 1u });
        }
        for (uint32_t atom : ops.atomsInOrder())
            m_leaves.push_back(makeAtom(atom));
        for (const char* name : { "a", "B c", "[]", "{}", "!", ";", "f" })
            m_leaves.push_back(s.atom(name));
        for (int64_t n : std::initializer_list<int64_t> { 0, 1, -1, 7, -7, INT64_MAX, INT64_MIN })
            m_leaves.push_back(s.integer(n));
        for (double x : { 2.5, -2.5, 1.0e300, -0.0 })
            m_leaves.push_back(s.floating(x));
        Cell x = s.newVar();
        Cell a = s.atom("a");
        m_leaves.push_back(x);
        m_leaves.push_back(s.compound(s.atoms.intern("f"), { s.integer(-1), makeAtom(atoms::minus) }));
        m_leaves.push_back(s.listOf(std::vector<Cell> { s.integer(-1), makeAtom(atoms::comma) }, x));
        m_leaves.push_back(s.compound(atoms::curly, { s.integer(-1) }));
        m_leaves.push_back(s.compound(atoms::minus, { a, a, a }));
        m_leaves.push_back(s.compound(s.atoms.intern("xfy200"), { a }));
        m_leaves.push_back(s.compound(s.atoms.intern("fy200"), { a, a }));
        m_leafHeap = s.heapTop;
    }

    void define(const std::string& name, OpType type, uint16_t priority) { ops.define(s.atoms.intern(name), type, priority); }

    Cell apply(const Operator& op, Cell first, Cell second)
    {
        if (op.arity == 2)
            return s.compound(op.atom, { first, second });
        return s.compound(op.atom, { first });
    }

    Cell leaf(size_t i) const { return m_leaves[i % m_leaves.size()]; }

    // Writes `term`, reads the text back and compares; false (with a message) when they differ.
    bool roundTrip(Cell term, bool canonical, std::string& message)
    {
        WriteOptions options;
        options.quoted = true;
        options.ignoreOps = canonical;
        std::string text;
        writeTerm(text, s, ops, term, options);
        std::string source = text + " .";
        ReadSettings settings { ops };
        settings.placeholders = false;
        ReadOutcome outcome = readTerm(s, settings, source, 0);
        ++m_checked;
        if (outcome.kind != ReadOutcome::Kind::Term) {
            message = shape(s, term) + " written as " + text + " does not read: " + outcome.message;
            return false;
        }
        if (shape(s, outcome.term) != shape(s, term)) {
            message = shape(s, term) + " written as " + text + " reads as " + shape(s, outcome.term);
            return false;
        }
        return true;
    }

    void check(Cell term)
    {
        std::string message;
        for (bool canonical : { false, true }) {
            if (!roundTrip(term, canonical, message)) {
                ++m_failures;
                ADD_FAILURE() << message;
            }
        }
        s.heapTop = m_leafHeap;
        ASSERT_LT(m_failures, 20u) << "stopping after 20 terms that do not read back";
    }

    TermStore s;
    OpTable ops;
    std::vector<Operator> m_operators;
    std::vector<Cell> m_leaves;
    size_t m_leafHeap = 0;
    size_t m_checked = 0;
    size_t m_failures = 0;
};

// Every operator over every leaf, as each operand.
TEST_F(WriteRead, OperatorOverEveryLeaf)
{
    for (const Operator& op : m_operators)
        for (size_t i = 0; i < m_leaves.size(); ++i) {
            check(apply(op, leaf(i), leaf(i + 5)));
            if (op.arity == 2)
                check(apply(op, leaf(i + 3), leaf(i)));
        }
    std::printf("%zu texts read back\n", m_checked);
}

// Every operator with every operator term in each of its operand places: the cases where
// priorities, associativity and prefix operators decide about brackets.
TEST_F(WriteRead, OperatorPairs)
{
    size_t n = 0;
    for (const Operator& outer : m_operators)
        for (const Operator& inner : m_operators) {
            ++n;
            Cell innerTerm = apply(inner, leaf(n), leaf(n + 1));
            check(apply(outer, innerTerm, leaf(n + 2)));
            innerTerm = apply(inner, leaf(n + 3), leaf(n + 4));
            if (outer.arity == 2)
                check(apply(outer, leaf(n + 5), innerTerm));
        }
    std::printf("%zu texts read back\n", m_checked);
}

// Random terms up to depth 5 over the operators, the leaves, lists, curly terms and compounds.
TEST_F(WriteRead, RandomTerms)
{
    std::mt19937 random(20261215);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    uint32_t f = s.atoms.intern("f");
    for (int round = 0; round < 30000; ++round) {
        auto make = [&](auto& self, int depth) -> Cell {
            if (depth == 0 || pick(4) == 0)
                return leaf(pick(m_leaves.size()));
            switch (pick(8)) {
            case 0:
                return s.compound(f, { self(self, depth - 1), self(self, depth - 1) });
            case 1:
                return s.listOf(std::vector<Cell> { self(self, depth - 1) }, self(self, depth - 1));
            case 2:
                return s.compound(atoms::curly, { self(self, depth - 1) });
            default: {
                const Operator& op = m_operators[pick(m_operators.size())];
                Cell first = self(self, depth - 1);
                return apply(op, first, op.arity == 2 ? self(self, depth - 1) : 0);
            }
            }
        };
        check(make(make, 5));
    }
    std::printf("%zu texts read back\n", m_checked);
}

} // namespace
