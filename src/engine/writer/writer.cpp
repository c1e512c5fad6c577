// The term writer: one core for every form, walking the term with an explicit stack of pending
// steps so that neither deep nor long terms grow the C++ stack.
#include "writer.h"

#include "reader/char_class.h"
#include "writer/path_marks.h"
#include "writer/quoted_atom.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

namespace engine {

namespace {

// Where a subterm stands. Only an operand brackets an atom that is an operator: f(+), [-] and
// {-} read back as they are, - (-) and (=)/2 need the brackets.
enum class Position : uint8_t {
    Top,
    Argument,
    Operand
};

enum class StepKind : uint8_t {
    Term,     // the compound `cell`, in brackets if its priority exceeds `priority`
    Args,     // the arguments of `cell` from number `count` on, then ")"
    ListRest, // the elements after the spine cell `cell`, `count` spine cells being on the path
    Operator, // the infix or postfix (`flags` 1) operator whose atom index is `count`
    Close,    // the closer `flags` (if any) of the compound `cell`, which leaves the path; for "]"
              // the first `count` cells of the list's spine leave it; with no `cell`, only the
              // closer
};

// Kept to 16 bytes: a term nested a million deep leaves a million steps waiting.
struct Step {
    StepKind kind;
    uint8_t flags = 0;     // Term: the Position; Close: the closer; Operator: postfix;
                           // ListRest: a tail other than [] has been written
    uint16_t priority = 0; // Term
    uint32_t count = 0;
    Cell cell = 0;
};

// The class of the first character of a non-empty text.
CharClass firstCharClass(std::string_view text) { return charClass(utf8::decode(text, 0).code); }

// The class of the last character of out[start, end); Invalid for a stray byte.
CharClass lastCharClass(std::string_view out, size_t start)
{
    size_t pos = out.size() - 1;
    while (pos > start && out.size() - pos < 4 && (static_cast<unsigned char>(out[pos]) & 0xC0) == 0x80)
        --pos;
    utf8::DecodedChar last = utf8::decode(out, pos);
    return pos + last.length == out.size() ? charClass(last.code) : CharClass::Invalid;
}

// What the token written last was, where the next token's first character alone cannot tell
// whether a space is needed.
enum class AfterPrefix : uint8_t {
    No,
    Symbolic,
    Minus,
    Alphanumeric
};

class TermWriter {
public:
    TermWriter(std::string& out, const TermStore& store, const OpTable& ops, const WriteOptions& options)
        : m_out(out)
        , m_start(out.size())
        , m_store(store)
        , m_ops(ops)
        , m_quoted(options.quoted && !options.errorForm)
        , m_ignoreOps(options.ignoreOps && !options.errorForm)
        , m_numbervars(options.numbervars)
    {
        if (options.variableNames)
            for (const auto& [var, name] : *options.variableNames) {
                Cell d = store.deref(var);
                if (TermStore::isVar(d))
                    m_variableNames.try_emplace(d, name);
            }
    }

    // Hands the text over to `sink` in pieces as it grows, the whole of it by the end of write().
    void streamTo(TextSink* sink) { m_sink = sink; }

    // Writes the whole term, or with a bound, stops as soon as the bound is met.
    TextCut write(Cell term, const TextBound* bound = nullptr)
    {
        startTerm(term, 1200, Position::Top);
        for (uint32_t steps = 0; !m_stack.empty(); ++steps) {
            if (bound) {
                if (m_out.size() - m_start > bound->bytes)
                    return TextCut::TooLong;
                if (bound->stop && steps % 4096 == 4095 && bound->stop->load(std::memory_order_relaxed))
                    return TextCut::Stopped;
            }
            if (m_sink && steps % 4096 == 4095) {
                m_store.checkStop();
                if (m_out.size() - m_start >= s_pieceBytes)
                    handOver(s_lookBehind);
            }
            switch (m_stack.back().kind) {
            case StepKind::Term: {
                Step step = m_stack.back();
                m_stack.pop_back();
                startTerm(step.cell, step.priority, Position(step.flags));
                break;
            }
            case StepKind::Args:
                continueArgs();
                break;
            case StepKind::ListRest:
                continueList();
                break;
            case StepKind::Operator: {
                Step step = m_stack.back();
                m_stack.pop_back();
                writeOperator(step.count, step.flags != 0);
                break;
            }
            case StepKind::Close:
                close();
                break;
            }
        }
        if (m_sink)
            handOver(0);
        return bound && m_out.size() - m_start > bound->bytes ? TextCut::TooLong : TextCut::None;
    }

private:
    static constexpr size_t s_pieceBytes = 64 << 10;
    // What spacing looks back at: the last character written, four bytes at most.
    static constexpr size_t s_lookBehind = 4;

    // Gives the sink the text written so far but its last `keep` bytes.
    void handOver(size_t keep)
    {
        size_t length = m_out.size() - m_start;
        if (length <= keep)
            return;
        m_sink->put(std::string_view(m_out).substr(m_start, length - keep));
        m_out.erase(m_start, length - keep);
        m_handedOver = true;
    }

    void pushTerm(Cell cell, int priority, Position position)
    {
        m_stack.push_back(Step { .kind = StepKind::Term, .flags = uint8_t(position), .priority = uint16_t(priority), .cell = cell });
    }

    void pushClose(Cell compound, char closer)
    {
        m_stack.push_back(Step { .kind = StepKind::Close, .flags = uint8_t(closer), .cell = compound });
    }

    void pushOperator(uint32_t name, bool postfix)
    {
        m_stack.push_back(Step { .kind = StepKind::Operator, .flags = uint8_t(postfix), .count = name });
    }

    // Writes the closer and takes the compound off the path. For a list, exactly its `count` first
    // spine cells: a tail that closes a cycle may lead on to cells of an enclosing list.
    void close()
    {
        Step step = m_stack.back();
        m_stack.pop_back();
        char closer = char(step.flags);
        if (closer)
            emitPunctuation(closer);
        if (step.cell == 0)
            return;
        if (closer != ']') {
            m_path.clear(cellValue(step.cell));
            return;
        }
        Cell cell = step.cell;
        for (uint32_t i = 0; i < step.count; ++i) {
            m_path.clear(cellValue(cell));
            cell = m_store.deref(m_store.heap[cellValue(cell) + 1]);
        }
    }

    // Writes an atomic term at once; a compound is left to the main loop, so that nesting never
    // turns into C++ recursion.
    void visit(Cell term, int priority, Position position)
    {
        Cell d = m_store.deref(term);
        if (tagOf(d) == TagStr || tagOf(d) == TagList)
            pushTerm(d, priority, position);
        else
            startTerm(d, priority, position);
    }

    // Writes an atomic term, or starts a compound by writing its opening and pushing the steps
    // that write the rest.
    void startTerm(Cell term, int priority, Position position)
    {
        Cell d = m_store.deref(term);
        switch (tagOf(d)) {
        case TagRef:
            writeVariable(d);
            return;
        case TagAtom:
            if (position == Position::Operand && isOperator(atomOf(d))) {
                emit("(");
                writeAtom(atomOf(d));
                emitPunctuation(')');
            } else {
                writeAtom(atomOf(d));
            }
            return;
        case TagInt:
            writeInteger(smallIntValue(d));
            return;
        case TagBox:
            writeBox(d);
            return;
        case TagList:
        case TagStr:
            if (m_path.test(cellValue(d)))
                emit("...");
            else if (tagOf(d) == TagList && !m_ignoreOps)
                startList(d);
            else
                startCompound(d, priority);
            return;
        default:
            emit("<corrupt>");
            return;
        }
    }

    void startList(Cell list)
    {
        m_path.set(cellValue(list));
        emit("[");
        pushClose(list, ']');
        m_stack.push_back(Step { .kind = StepKind::ListRest, .count = 1, .cell = list });
        visit(m_store.heap[cellValue(list)], 999, Position::Argument);
    }

    void continueList()
    {
        Step& step = m_stack.back();
        if (step.flags)
            return finishList();
        Cell tail = m_store.deref(m_store.heap[cellValue(step.cell) + 1]);
        if (tagOf(tail) == TagList) {
            if (m_path.test(cellValue(tail))) {
                emitPunctuation('|');
                emit("...");
                return finishList();
            }
            m_path.set(cellValue(tail));
            ++step.count;
            step.cell = tail;
            emitPunctuation(',');
            return visit(m_store.heap[cellValue(tail)], 999, Position::Argument);
        }
        if (tail == makeAtom(atoms::nil))
            return finishList();
        step.flags = 1;
        emitPunctuation('|');
        visit(tail, 999, Position::Argument);
    }

    // Hands the number of spine cells on the path to the Close step below, which writes "]".
    void finishList()
    {
        uint32_t count = m_stack.back().count;
        m_stack.pop_back();
        m_stack.back().count = count;
    }

    void startCompound(Cell d, int priority)
    {
        uint32_t name = m_store.nameOf(d);
        uint64_t arity = m_store.arityOf(d);
        Cell* args = m_store.args(d);

        if (m_numbervars && name == atoms::dollarVar && arity == 1) {
            Cell n = m_store.deref(args[0]);
            if (m_store.isInteger(n) && m_store.integerValue(n) >= 0)
                return writeVariableNumber(m_store.integerValue(n));
        }
        if (name == atoms::curly && arity == 1 && !m_ignoreOps) {
            m_path.set(cellValue(d));
            emit("{");
            pushClose(d, '}');
            return visit(args[0], 1200, Position::Argument);
        }
        OpClass opClass;
        if (const OpDef* def = writtenOperator(d, opClass)) {
            switch (opClass) {
            case OpClass::Infix:
                return startInfix(d, name, *def, priority);
            case OpClass::Prefix:
                return startPrefix(d, name, *def, priority);
            case OpClass::Postfix:
                return startPostfix(d, name, *def, priority);
            }
        }
        m_path.set(cellValue(d));
        writeAtom(name);
        emitPunctuation('(');
        m_stack.push_back(Step { .kind = StepKind::Args, .cell = d });
        continueArgs();
    }

    void continueArgs()
    {
        Step& step = m_stack.back();
        Cell d = step.cell;
        if (step.count == m_store.arityOf(d)) {
            m_stack.pop_back();
            emitPunctuation(')');
            m_path.clear(cellValue(d));
            return;
        }
        uint32_t i = step.count++;
        if (i > 0)
            emitPunctuation(',');
        visit(m_store.args(d)[i], 999, Position::Argument);
    }

    void startInfix(Cell d, uint32_t name, const OpDef& def, int priority)
    {
        int p = def.priority;
        int left = leftOperandPriority(m_store.args(d)[0], p, def.type == OpType::YFX ? p : p - 1);
        int right = def.type == OpType::XFY ? p : p - 1;
        bool bracket = p > priority;
        if (bracket)
            emit("(");
        m_path.set(cellValue(d));
        pushClose(d, bracket ? ')' : 0);
        const Cell* args = m_store.args(d);
        pushTerm(args[1], right, Position::Operand);
        pushOperator(name, false);
        visit(args[0], left, Position::Operand);
    }

    void startPrefix(Cell d, uint32_t name, const OpDef& def, int priority)
    {
        int p = def.priority;
        int operand = def.type == OpType::FY ? p : p - 1;
        bool bracket = p > priority;
        if (bracket)
            emit("(");
        m_path.set(cellValue(d));
        pushClose(d, bracket ? ')' : 0);
        writeAtom(name);
        // Set after writing the name: it decides the space before the operand's first token.
        if (name == atoms::minus)
            m_afterPrefix = AfterPrefix::Minus;
        else if (startsAlphanumeric(name))
            m_afterPrefix = AfterPrefix::Alphanumeric;
        else
            m_afterPrefix = AfterPrefix::Symbolic;
        Cell arg = m_store.args(d)[0];
        // "-" and a number, even with layout between, are a negative number: - (1) and
        // - (1^2) keep the operand apart.
        if (name == atoms::minus && startsWithDigit(arg, operand)) {
            emit("(");
            pushClose(0, ')');
            return visit(arg, 1200, Position::Top);
        }
        visit(arg, operand, Position::Operand);
    }

    void startPostfix(Cell d, uint32_t name, const OpDef& def, int priority)
    {
        int p = def.priority;
        int operand = leftOperandPriority(m_store.args(d)[0], p, def.type == OpType::YF ? p : p - 1);
        bool bracket = p > priority;
        if (bracket)
            emit("(");
        m_path.set(cellValue(d));
        pushClose(d, bracket ? ')' : 0);
        pushOperator(name, true);
        visit(m_store.args(d)[0], operand, Position::Operand);
    }

    // The operator definition by which the compound `d` is written, and its class; null when it
    // is written otherwise (functional notation, a list, {}/1, a '$VAR' name). startCompound
    // writes by it, and the bracket rules below look ahead by it.
    const OpDef* writtenOperator(Cell d, OpClass& opClass) const
    {
        if (tagOf(d) != TagStr || m_ignoreOps)
            return nullptr;
        uint32_t name = m_store.nameOf(d);
        uint64_t arity = m_store.arityOf(d);
        if (arity > 2 || (name == atoms::curly && arity == 1))
            return nullptr;
        if (m_numbervars && name == atoms::dollarVar && arity == 1) {
            Cell n = m_store.deref(m_store.args(d)[0]);
            if (m_store.isInteger(n) && m_store.integerValue(n) >= 0)
                return nullptr;
        }
        const OpEntry* entry = m_ops.lookup(name);
        if (entry == nullptr)
            return nullptr;
        if (arity == 2 && entry->infix().priority) {
            opClass = OpClass::Infix;
            return &entry->infix();
        }
        if (arity == 1 && entry->prefix().priority) {
            opClass = OpClass::Prefix;
            return &entry->prefix();
        }
        if (arity == 1 && entry->postfix().priority) {
            opClass = OpClass::Postfix;
            return &entry->postfix();
        }
        return nullptr;
    }

    // The priority allowed to the left operand `left` of an infix or postfix operator of priority
    // `p`, whose type allows `leftMax`. The reader gives the operator that follows a prefix
    // operator term, or the right operand of an infix operator term, to that operand whenever
    // it fits there: yf(fy(1)) written fy 1 yf reads back as fy(yf(1)). Such a left operand
    // gets brackets. Deeper terms on its right edge allow ever lower priorities, so looking at
    // its top is enough.
    int leftOperandPriority(Cell left, int p, int leftMax) const
    {
        OpClass opClass;
        const OpDef* def = writtenOperator(m_store.deref(left), opClass);
        if (def == nullptr || def->priority > leftMax || opClass == OpClass::Postfix)
            return leftMax;
        int reach = opClass == OpClass::Prefix ? (def->type == OpType::FY ? def->priority : def->priority - 1)
                                               : (def->type == OpType::XFY ? def->priority : def->priority - 1);
        return reach >= p ? def->priority - 1 : leftMax;
    }

    // Whether the text of `term`, written where priority `priority` is allowed, begins with a
    // digit: a number that is not negative, or an operator term without brackets whose left
    // operand does. Walks down left operands without recursion; a cycle among them (which the
    // writer shows as "...") ends the walk.
    bool startsWithDigit(Cell term, int priority) const
    {
        Cell slow = 0;
        bool haveSlow = false;
        for (uint64_t steps = 0, lap = 1;; ++steps) {
            Cell d = m_store.deref(term);
            switch (tagOf(d)) {
            case TagInt:
                return smallIntValue(d) >= 0;
            case TagBox:
                if (boxKind(m_store.heap[cellValue(d)]) == BoxInt64)
                    return m_store.integerValue(d) >= 0;
                if (boxKind(m_store.heap[cellValue(d)]) == BoxFloat) // NaN is 1.5NaN
                    return std::isnan(m_store.floatValue(d)) || !std::signbit(m_store.floatValue(d));
                return false;
            case TagStr:
                break;
            default:
                return false;
            }
            if ((haveSlow && d == slow) || m_path.test(cellValue(d)))
                return false;
            if (steps + 1 >= lap) {
                slow = d;
                haveSlow = true;
                lap *= 2;
            }
            OpClass opClass;
            const OpDef* def = writtenOperator(d, opClass);
            if (def == nullptr || opClass == OpClass::Prefix || def->priority > priority)
                return false;
            int p = def->priority;
            Cell left = m_store.args(d)[0];
            bool leftAssociative = def->type == OpType::YFX || def->type == OpType::YF;
            priority = leftOperandPriority(left, p, leftAssociative ? p : p - 1);
            term = left;
        }
    }

    // An infix or postfix operator between (after) its operands. `,` and `|` are written bare, an
    // alphanumeric operator always with spaces: X is 1 mod 2.
    void writeOperator(uint32_t name, bool postfix)
    {
        if (!postfix && name == atoms::comma)
            return emitPunctuation(',');
        if (!postfix && name == atoms::bar)
            return emitPunctuation('|');
        if (startsAlphanumeric(name)) {
            m_out += ' ';
            writeAtom(name);
            if (!postfix)
                m_out += ' ';
            return;
        }
        writeAtom(name);
    }

    bool startsAlphanumeric(uint32_t atom) const
    {
        std::string_view text = m_store.atoms.name(atom);
        return !text.empty() && isAlphanumeric(firstCharClass(text));
    }

    bool isOperator(uint32_t atom) const
    {
        const OpEntry* entry = m_ops.lookup(atom);
        return entry && (entry->prefix().priority || entry->infix().priority || entry->postfix().priority);
    }

    void writeAtom(uint32_t atom)
    {
        std::string_view name = m_store.atoms.name(atom);
        if (m_quoted && atomNeedsQuotes(name)) {
            if (needsSpaceBefore("'"))
                m_out += ' ';
            appendQuotedAtom(m_out, name);
            m_afterPrefix = AfterPrefix::No;
        } else {
            emit(name);
        }
    }

    void writeVariable(Cell var)
    {
        if (!m_variableNames.empty()) {
            auto it = m_variableNames.find(var);
            if (it != m_variableNames.end())
                return emit(it->second);
        }
        char buffer[24];
        buffer[0] = '_';
        char* end = std::to_chars(buffer + 1, buffer + sizeof buffer, cellValue(var)).ptr;
        emit(std::string_view(buffer, size_t(end - buffer)));
    }

    // numbervars: 0 is A, 25 is Z, 26 is A1.
    void writeVariableNumber(int64_t n)
    {
        char buffer[24];
        buffer[0] = char('A' + n % 26);
        char* end = buffer + 1;
        if (n >= 26)
            end = std::to_chars(end, buffer + sizeof buffer, n / 26).ptr;
        emit(std::string_view(buffer, size_t(end - buffer)));
    }

    void writeInteger(int64_t value)
    {
        char buffer[24];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        emit(std::string_view(buffer, size_t(end - buffer)));
    }

    void writeBox(Cell d)
    {
        switch (boxKind(m_store.heap[cellValue(d)])) {
        case BoxInt64:
            return writeInteger(m_store.integerValue(d));
        case BoxFloat: {
            char buffer[FloatTextCapacity];
            return emit(std::string_view(buffer, formatFloatTo(buffer, m_store.floatValue(d))));
        }
        case BoxStream: {
            // Not readable back, as no text denotes a stream.
            char buffer[48] = "<stream>(";
            char* end = std::to_chars(buffer + 9, buffer + sizeof buffer - 1, m_store.streamId(d)).ptr;
            *end++ = ')';
            return emit(std::string_view(buffer, size_t(end - buffer)));
        }
        default:
            return emit("<corrupt>");
        }
    }

    // Whether the non-empty token `token` must be kept apart from what is written before it.
    bool needsSpaceBefore(std::string_view token) const
    {
        char next = token[0];
        if (m_out.size() == m_start && !m_handedOver)
            return false;
        switch (m_afterPrefix) {
        case AfterPrefix::Alphanumeric:
            return true;
        case AfterPrefix::Minus:
            // -(1) is not the number -1.
            if (next >= '0' && next <= '9')
                return true;
            [[fallthrough]];
        case AfterPrefix::Symbolic:
            // -(a,b) is not -((a,b)).
            if (next == '(')
                return true;
            break;
        case AfterPrefix::No:
            break;
        }
        char previous = m_out.back();
        CharClass before = lastCharClass(m_out, m_start);
        CharClass after = firstCharClass(token);
        if (isAlphanumeric(before) && isAlphanumeric(after))
            return true;
        if (before == CharClass::Symbol && after == CharClass::Symbol)
            return true;
        // 0'a is a character code, and two quoted names side by side are one name.
        return next == '\'' && (previous == '\'' || (previous >= '0' && previous <= '9'));
    }

    void emit(std::string_view token)
    {
        if (!token.empty() && needsSpaceBefore(token))
            m_out += ' ';
        m_out += token;
        m_afterPrefix = AfterPrefix::No;
    }

    // Characters that never run together with their neighbours.
    void emitPunctuation(char c)
    {
        m_out += c;
        m_afterPrefix = AfterPrefix::No;
    }

    std::string& m_out;
    size_t m_start;
    TextSink* m_sink = nullptr;
    bool m_handedOver = false;
    const TermStore& m_store;
    const OpTable& m_ops;
    bool m_quoted;
    bool m_ignoreOps;
    bool m_numbervars;
    AfterPrefix m_afterPrefix = AfterPrefix::No;
    std::unordered_map<Cell, std::string_view> m_variableNames;
    std::vector<Step> m_stack;
    PathMarks m_path;
};

// The two operators of the error form. Predefined atoms have the same index in every atom table,
// so one table serves every interpreter.
const OpTable& errorFormOperators()
{
    static const OpTable s_table = [] {
        OpTable table;
        table.define(atoms::plus, OpType::YFX, 500);
        table.define(atoms::slash, OpType::YFX, 400);
        return table;
    }();
    return s_table;
}

} // namespace

void writeTerm(std::string& out, const TermStore& store, const OpTable& ops, Cell term, const WriteOptions& options)
{
    TermWriter writer(out, store, options.errorForm ? errorFormOperators() : ops, options);
    writer.write(term);
}

void writeTerm(TextSink& sink, const TermStore& store, const OpTable& ops, Cell term, const WriteOptions& options)
{
    std::string buffer;
    TermWriter writer(buffer, store, options.errorForm ? errorFormOperators() : ops, options);
    writer.streamTo(&sink);
    writer.write(term);
}

std::string errorText(const TermStore& store, Cell term)
{
    std::string out;
    WriteOptions options;
    options.errorForm = true;
    writeTerm(out, store, errorFormOperators(), term, options);
    return out;
}

TextCut errorTextWithin(std::string& out, const TermStore& store, Cell term, const TextBound& bound)
{
    WriteOptions options;
    options.errorForm = true;
    TermWriter writer(out, store, errorFormOperators(), options);
    return writer.write(term, &bound);
}

std::string goalText(const TermStore& store, const OpTable& ops, Cell goal)
{
    std::string out;
    WriteOptions options;
    options.quoted = true;
    writeTerm(out, store, ops, goal, options);
    return out;
}

std::string indicatorText(std::string_view name, uint64_t arity)
{
    std::string out;
    if (atomNeedsQuotes(name))
        appendQuotedAtom(out, name);
    else
        out += name;
    out += '/';
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, arity).ptr);
    return out;
}

} // namespace engine
