// The reader's parser. It is operator precedence without C++ recursion: what a recursive descent
// would keep on the call stack (an open parenthesis, a list being read, a prefix operator waiting
// for its operand, ...) is a frame on an explicit stack, so neither deep nesting nor long lists
// can exhaust the C++ stack. Items of lists and arguments wait on a value stack until their
// closing bracket.
#include "reader.h"

#include "term/errors.h"
#include "tokenizer.h"

#include <algorithm>
#include <limits>

namespace engine {

namespace {

constexpr unsigned s_maxPriority = 1200;
constexpr unsigned s_argumentPriority = 999;
// The priority of an atom that is an operator: above every operator, so that it is no operand of
// one. It may stand alone, in brackets or as an argument, where no operator takes it.
constexpr unsigned s_operatorAtomPriority = 1201;
constexpr size_t s_variablesScanned = 16;

struct SyntaxFailure {
    std::string message;
    size_t resumeAt; // where to look for the end token that closes the failed term
};

struct RepresentationFailure {
    uint32_t limit;
    size_t resumeAt;
};

enum class FrameKind : uint8_t {
    Term,     // a term of at most `priority`, taking infix and postfix operators after its left part
    Paren,    // "(" term: waits for ")"
    Curly,    // "{" term: waits for "}"
    Args,     // name "(" arguments: the arguments so far are on the value stack
    List,     // "[" items: the items so far are on the value stack
    ListTail, // "[" items "|": waits for the tail and "]"
    Prefix,   // a prefix operator waiting for its operand
    Infix,    // an infix operator waiting for its right operand
};

struct Frame {
    FrameKind kind;
    uint16_t priority; // Term: the highest priority allowed; Prefix, Infix: the operator's
    uint32_t atom;     // Args, Prefix, Infix: the name
    // Args, List, ListTail: where the frame's items begin on the value stack. Infix: where its
    // left operand waits there.
    size_t base;
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

bool isNameToken(TokenKind kind)
{
    return kind == TokenKind::LetterDigit || kind == TokenKind::Graphic || kind == TokenKind::Quoted
        || kind == TokenKind::Semicolon || kind == TokenKind::Cut;
}

bool canStartTerm(TokenKind kind)
{
    switch (kind) {
    case TokenKind::LetterDigit:
    case TokenKind::Graphic:
    case TokenKind::Quoted:
    case TokenKind::Semicolon:
    case TokenKind::Cut:
    case TokenKind::Variable:
    case TokenKind::Integer:
    case TokenKind::FloatNumber:
    case TokenKind::DoubleQuotedList:
    case TokenKind::BackQuotedList:
    case TokenKind::Open:
    case TokenKind::OpenCt:
    case TokenKind::OpenList:
    case TokenKind::OpenCurly:
        return true;
    default:
        return false;
    }
}

class Parser {
public:
    Parser(TermStore& store, const ReadSettings& settings, std::string_view text, size_t pos)
        : m_store(store)
        , m_settings(settings)
        , m_text(text)
        , m_tokenizer(text, pos, settings.charConversion)
    {
        // Enough for most clauses, so that reading one allocates little.
        m_frames.reserve(32);
        m_values.reserve(32);
        m_outcome.variables.reserve(8);
        m_outcome.allVariables.reserve(8);
    }

    ReadOutcome read();

private:
    enum class OperatorStep {
        None,
        Applied,
        NeedsOperand
    };

    Token& peek(unsigned ahead = 0);
    void advance();
    uint32_t atomOf(Token& token);
    SyntaxFailure unexpected(const Token& token) const;
    SyntaxFailure unexpectedLast() const;
    void expect(TokenKind kind);

    Cell parse();
    void pushTerm(unsigned maxPriority);
    void pushFrame(FrameKind kind, uint32_t atom = 0, unsigned priority = 0);
    bool primary(unsigned maxPriority, Cell& result, unsigned& priority);
    bool name(uint32_t atom, bool isNameToken, bool isMinus, unsigned maxPriority, Cell& result, unsigned& priority);
    bool prefixTakesOperand();
    OperatorStep operatorAfter(unsigned maxPriority, Cell& result, unsigned& priority);

    Cell number(const Token& token, bool negative);
    Cell variable(std::string_view name);
    Cell quotedList(std::string_view text, DoubleQuotes mode);
    Cell charAtom(char32_t code);

    TermStore& m_store;
    const ReadSettings& m_settings;
    std::string_view m_text;
    Tokenizer m_tokenizer;

    // Look-ahead: tokens in a ring. A consumed token stays intact until two more have been looked
    // at, which is as far as the parser ever looks; four slots make the index a mask.
    static constexpr unsigned s_ringMask = 3;
    Token m_tokens[s_ringMask + 1];
    unsigned m_first = 0;
    unsigned m_count = 0;
    struct {
        TokenKind kind = TokenKind::EndOfText;
        size_t start = 0;
        size_t end = 0;
    } m_last;

    std::vector<Frame> m_frames;
    std::vector<Cell> m_values;
    std::vector<Cell> m_scratch;
    std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> m_variableIndex;
    ReadOutcome m_outcome;
    Cell m_asciiAtoms[128] = {};
};

Token& Parser::peek(unsigned ahead)
{
    while (m_count <= ahead) {
        m_tokenizer.next(m_tokens[(m_first + m_count) & s_ringMask]);
        ++m_count;
    }
    return m_tokens[(m_first + ahead) & s_ringMask];
}

void Parser::advance()
{
    const Token& token = m_tokens[m_first];
    m_last.kind = token.kind;
    m_last.start = token.start;
    m_last.end = token.end;
    m_first = (m_first + 1) & s_ringMask;
    --m_count;
}

uint32_t Parser::atomOf(Token& token)
{
    if (token.atom < 0) {
        switch (token.kind) {
        case TokenKind::Semicolon: token.atom = atoms::semicolon; break;
        case TokenKind::Cut: token.atom = atoms::cut; break;
        case TokenKind::Comma: token.atom = atoms::comma; break;
        case TokenKind::Bar: token.atom = atoms::bar; break;
        default: token.atom = m_store.atoms.intern(token.text); break;
        }
    }
    return uint32_t(token.atom);
}

static std::string unexpectedTokenMessage(std::string_view text, TokenKind kind, size_t start, size_t end)
{
    std::string message = "unexpected token: ";
    message += tokenKindName(kind);
    message += '(';
    message += text.substr(start, end - start);
    message += ')';
    return message;
}

SyntaxFailure Parser::unexpected(const Token& token) const
{
    if (token.kind == TokenKind::EndOfText)
        return { "EOF", m_text.size() };
    return { unexpectedTokenMessage(m_text, token.kind, token.start, token.end), token.start };
}

// The text ended right after a complete term: the error names the term's last token.
SyntaxFailure Parser::unexpectedLast() const
{
    return { unexpectedTokenMessage(m_text, m_last.kind, m_last.start, m_last.end), m_text.size() };
}

void Parser::expect(TokenKind kind)
{
    Token& token = peek();
    if (token.kind != kind)
        throw unexpected(token);
    advance();
}

// read term = term end
ReadOutcome Parser::read()
{
    try {
        Token& first = peek();
        m_outcome.start = first.start;
        if (first.kind == TokenKind::EndOfText) {
            if (first.incomplete)
                throw SyntaxFailure { "EOF", m_text.size() };
            m_outcome.kind = ReadOutcome::Kind::EndOfText;
            m_outcome.end = m_text.size();
            return std::move(m_outcome);
        }
        Cell term = parse();
        Token& after = peek();
        if (after.kind == TokenKind::End) {
            advance();
            m_outcome.kind = ReadOutcome::Kind::Term;
            m_outcome.term = term;
            m_outcome.end = m_last.end;
            return std::move(m_outcome);
        }
        if (after.kind == TokenKind::EndOfText && !after.incomplete)
            throw unexpectedLast();
        throw unexpected(after);
    } catch (SyntaxFailure& failure) {
        m_outcome.kind = ReadOutcome::Kind::SyntaxError;
        m_outcome.message = std::move(failure.message);
        m_outcome.end = failure.resumeAt;
        m_outcome.errorAt = failure.resumeAt;
    } catch (RepresentationFailure& failure) {
        m_outcome.kind = ReadOutcome::Kind::Exception;
        m_outcome.exception = m_store.compound(atoms::representation_error, { makeAtom(failure.limit) });
        m_outcome.end = failure.resumeAt;
        m_outcome.errorAt = failure.resumeAt;
    }
    m_outcome.term = 0;
    m_outcome.variables.clear();
    m_outcome.allVariables.clear();
    // Skip what remains of the failed term, so that a caller can go on after it.
    if (m_outcome.end < m_text.size()) {
        Tokenizer rest(m_text, m_outcome.end);
        Token token;
        do
            rest.next(token);
        while (token.kind != TokenKind::End && token.kind != TokenKind::EndOfText);
        m_outcome.end = token.end;
    }
    return std::move(m_outcome);
}

void Parser::pushTerm(unsigned maxPriority)
{
    m_frames.push_back({ FrameKind::Term, uint16_t(maxPriority), 0, 0 });
}

void Parser::pushFrame(FrameKind kind, uint32_t atom, unsigned priority)
{
    m_frames.push_back({ kind, uint16_t(priority), atom, m_values.size() });
}

// term(P) = primary(P) { infix operator term | postfix operator }, within priority P
// The loop alternates between reading a primary for the Term frame on top and handing a finished
// term to the frame on top, which either completes (and hands on its own term) or asks for more.
Cell Parser::parse()
{
    Cell result = 0;
    unsigned priority = 0;
    pushTerm(s_maxPriority);
    bool needPrimary = true;
    for (;;) {
        if (needPrimary) {
            needPrimary = primary(m_frames.back().priority, result, priority);
            if (needPrimary)
                continue;
        }
        Frame& frame = m_frames.back();
        switch (frame.kind) {
        case FrameKind::Term: {
            OperatorStep step = operatorAfter(frame.priority, result, priority);
            if (step == OperatorStep::NeedsOperand)
                needPrimary = true;
            else if (step == OperatorStep::None) {
                m_frames.pop_back();
                if (m_frames.empty())
                    return result;
                // The atom was taken just before, and nothing after it.
                FrameKind taker = m_frames.back().kind;
                if (priority == s_operatorAtomPriority && (taker == FrameKind::Prefix || taker == FrameKind::Infix))
                    throw SyntaxFailure { unexpectedTokenMessage(m_text, m_last.kind, m_last.start, m_last.end), m_last.start };
            }
            break;
        }
        case FrameKind::Paren:
            expect(TokenKind::Close);
            m_frames.pop_back();
            priority = 0;
            break;
        case FrameKind::Curly:
            expect(TokenKind::CloseCurly);
            m_frames.pop_back();
            result = m_store.compound(atoms::curly, { result });
            priority = 0;
            break;
        case FrameKind::Args: {
            m_values.push_back(result);
            Token& token = peek();
            if (token.kind == TokenKind::Comma) {
                advance();
                pushTerm(s_argumentPriority);
                needPrimary = true;
            } else if (token.kind == TokenKind::Close) {
                advance();
                std::span<const Cell> args(m_values.data() + frame.base, m_values.size() - frame.base);
                result = m_store.compound(frame.atom, args);
                m_values.resize(frame.base);
                m_frames.pop_back();
                priority = 0;
            } else {
                throw unexpected(token);
            }
            break;
        }
        case FrameKind::List: {
            m_values.push_back(result);
            Token& token = peek();
            if (token.kind == TokenKind::Comma) {
                advance();
                pushTerm(s_argumentPriority);
                needPrimary = true;
            } else if (token.kind == TokenKind::Bar) {
                advance();
                frame.kind = FrameKind::ListTail;
                pushTerm(s_argumentPriority);
                needPrimary = true;
            } else if (token.kind == TokenKind::CloseList) {
                advance();
                std::span<const Cell> items(m_values.data() + frame.base, m_values.size() - frame.base);
                result = m_store.listOf(items);
                m_values.resize(frame.base);
                m_frames.pop_back();
                priority = 0;
            } else {
                throw unexpected(token);
            }
            break;
        }
        case FrameKind::ListTail: {
            expect(TokenKind::CloseList);
            std::span<const Cell> items(m_values.data() + frame.base, m_values.size() - frame.base);
            result = m_store.listOf(items, result);
            m_values.resize(frame.base);
            m_frames.pop_back();
            priority = 0;
            break;
        }
        case FrameKind::Prefix:
            result = m_store.compound(frame.atom, { result });
            priority = frame.priority;
            m_frames.pop_back();
            break;
        case FrameKind::Infix:
            result = m_store.compound(frame.atom, { m_values[frame.base], result });
            m_values.resize(frame.base);
            priority = frame.priority;
            m_frames.pop_back();
            break;
        }
    }
}

// primary = number | variable | quoted list | "(" term(1200) ")" | "[" items "]" | "{" term(1200) "}" | name ...
// Returns true when it opened a frame whose first term is still to be read.
bool Parser::primary(unsigned maxPriority, Cell& result, unsigned& priority)
{
    priority = 0;
    Token& token = peek();
    switch (token.kind) {
    case TokenKind::Integer:
    case TokenKind::FloatNumber:
        advance();
        result = number(token, false);
        return false;
    case TokenKind::Variable:
        result = variable(token.text);
        advance();
        return false;
    case TokenKind::DoubleQuotedList:
        result = quotedList(token.text, m_settings.doubleQuotes);
        advance();
        return false;
    case TokenKind::BackQuotedList:
        result = quotedList(token.text, DoubleQuotes::Codes);
        advance();
        return false;
    case TokenKind::Open:
    case TokenKind::OpenCt:
        advance();
        pushFrame(FrameKind::Paren);
        pushTerm(s_maxPriority);
        return true;
    case TokenKind::OpenList:
        advance();
        if (peek().kind == TokenKind::CloseList) {
            advance();
            return name(atoms::nil, false, false, maxPriority, result, priority);
        }
        pushFrame(FrameKind::List);
        pushTerm(s_argumentPriority);
        return true;
    case TokenKind::OpenCurly:
        advance();
        if (peek().kind == TokenKind::CloseCurly) {
            advance();
            return name(atoms::curly, false, false, maxPriority, result, priority);
        }
        pushFrame(FrameKind::Curly);
        pushTerm(s_maxPriority);
        return true;
    case TokenKind::LetterDigit:
    case TokenKind::Graphic:
    case TokenKind::Quoted:
    case TokenKind::Semicolon:
    case TokenKind::Cut: {
        uint32_t atom = atomOf(token);
        bool isMinus = (token.kind == TokenKind::Graphic || token.kind == TokenKind::Quoted) && atom == atoms::minus;
        advance();
        return name(atom, true, isMinus, maxPriority, result, priority);
    }
    default:
        throw unexpected(token);
    }
}

// After a name (or [] or {}):
//   name "(" arguments ")"            functional notation, no layout before "("
//   "-" number                         a negative number, "-" quoted or not, layout allowed between
//   prefix operator term(P or P - 1)   when something that can be an operand follows
//   atom                               otherwise
bool Parser::name(uint32_t atom, bool isNameToken, bool isMinus, unsigned maxPriority, Cell& result, unsigned& priority)
{
    Token& next = peek();
    if (next.kind == TokenKind::OpenCt) {
        advance();
        pushFrame(FrameKind::Args, atom);
        pushTerm(s_argumentPriority);
        return true;
    }
    if (isMinus && (next.kind == TokenKind::Integer || next.kind == TokenKind::FloatNumber)) {
        advance();
        result = number(next, true);
        return false;
    }
    const OpEntry* entry = nullptr;
    if (isNameToken) {
        // The name may be a prefix operator, whose operand can only be known by looking past it.
        if (next.kind == TokenKind::EndOfText)
            throw SyntaxFailure { "EOF", m_text.size() };
        entry = m_settings.ops.lookup(atom);
        if (entry != nullptr && entry->prefix().priority != 0) {
            unsigned operatorPriority = entry->prefix().priority;
            if (operatorPriority <= maxPriority && prefixTakesOperand()) {
                pushFrame(FrameKind::Prefix, atom, operatorPriority);
                pushTerm(entry->prefix().type == OpType::FY ? operatorPriority : operatorPriority - 1);
                return true;
            }
        }
        if (atom == atoms::question && m_settings.placeholders)
            throw SyntaxFailure { "not enough arguments for placeholders", m_last.end };
    }
    priority = 0;
    if (entry != nullptr && (entry->prefix().priority || entry->infix().priority || entry->postfix().priority))
        priority = s_operatorAtomPriority;
    result = makeAtom(atom);
    return false;
}

// Whether a prefix operator just read applies to what follows. It stands as an atom when a
// closing token follows, or an infix operator that is no prefix operator and is followed by
// something it can take as its right operand; as an atom it may then only stand alone, so
// `- = x` is a syntax error at "=".
bool Parser::prefixTakesOperand()
{
    Token& next = peek();
    switch (next.kind) {
    case TokenKind::Close:
    case TokenKind::CloseList:
    case TokenKind::CloseCurly:
    case TokenKind::Comma:
    case TokenKind::Bar:
    case TokenKind::End:
    case TokenKind::EndOfText:
        return false;
    default:
        break;
    }
    if (!isNameToken(next.kind))
        return true;
    const OpEntry* entry = m_settings.ops.lookup(atomOf(next));
    if (entry == nullptr || entry->prefix().priority != 0)
        return true;
    if (entry->infix().priority == 0 && entry->postfix().priority == 0)
        return true;
    TokenKind afterNext = peek(1).kind;
    if (afterNext == TokenKind::OpenCt)
        return true;
    return !canStartTerm(afterNext);
}

// After a left operand of priority `priority` inside a term of at most `maxPriority`:
//   infix operator term(right priority)   when the operator fits on both sides
//   postfix operator
Parser::OperatorStep Parser::operatorAfter(unsigned maxPriority, Cell& result, unsigned& priority)
{
    Token& token = peek();
    if (!isNameToken(token.kind) && token.kind != TokenKind::Comma && token.kind != TokenKind::Bar)
        return OperatorStep::None;
    uint32_t atom = atomOf(token);
    const OpEntry* entry = m_settings.ops.lookup(atom);
    OpDef infix, postfix;
    if (entry != nullptr) {
        infix = entry->infix();
        postfix = entry->postfix();
    }
    if (token.kind == TokenKind::Comma && infix.priority == 0)
        infix = { 1000, OpType::XFY }; // the comma always separates the goals of a conjunction
    if (infix.priority != 0) {
        unsigned op = infix.priority;
        unsigned leftMax = infix.type == OpType::YFX ? op : op - 1;
        unsigned rightMax = infix.type == OpType::XFY ? op : op - 1;
        bool fits = op <= maxPriority && priority <= leftMax;
        // With a postfix definition as well, infix only when an operand follows.
        if (fits && (postfix.priority == 0 || canStartTerm(peek(1).kind))) {
            advance();
            pushFrame(FrameKind::Infix, atom, op);
            m_values.push_back(result);
            pushTerm(rightMax);
            return OperatorStep::NeedsOperand;
        }
    }
    if (postfix.priority != 0) {
        unsigned op = postfix.priority;
        unsigned leftMax = postfix.type == OpType::YF ? op : op - 1;
        if (op <= maxPriority && priority <= leftMax) {
            advance();
            result = m_store.compound(atom, { result });
            priority = op;
            return OperatorStep::Applied;
        }
    }
    return OperatorStep::None;
}

Cell Parser::number(const Token& token, bool negative)
{
    if (token.kind == TokenKind::FloatNumber)
        return m_store.floating(negative ? -token.floating : token.floating);
    constexpr uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (token.overflow)
            throw RepresentationFailure { atoms::min_integer, token.end };
        // Negating in unsigned arithmetic also gives INT64_MIN for 2^63.
        return m_store.integer(int64_t(uint64_t(0) - token.magnitude));
    }
    if (token.overflow || token.magnitude > largest)
        throw RepresentationFailure { atoms::max_integer, token.end };
    return m_store.integer(int64_t(token.magnitude));
}

Cell Parser::variable(std::string_view name)
{
    if (name == "_") {
        Cell var = m_store.newVar();
        m_outcome.allVariables.push_back(var);
        return var;
    }
    std::vector<ReadVariable>& variables = m_outcome.variables;
    // A clause has a handful of variables: a scan beats hashing until there are many.
    size_t found = variables.size();
    if (variables.size() <= s_variablesScanned) {
        for (size_t i = 0; i < variables.size(); ++i) {
            if (variables[i].name == name) {
                found = i;
                break;
            }
        }
    } else {
        if (m_variableIndex.empty()) {
            for (size_t i = 0; i < variables.size(); ++i)
                m_variableIndex.emplace(variables[i].name, i);
        }
        auto it = m_variableIndex.find(name);
        if (it != m_variableIndex.end())
            found = it->second;
    }
    if (found < variables.size()) {
        ++variables[found].occurrences;
        return variables[found].var;
    }
    Cell var = m_store.newVar();
    if (!m_variableIndex.empty())
        m_variableIndex.emplace(std::string(name), variables.size());
    variables.push_back({ std::string(name), var, 1 });
    m_outcome.allVariables.push_back(var);
    return var;
}

// A double-quoted or back-quoted text, by the double_quotes mode.
Cell Parser::quotedList(std::string_view text, DoubleQuotes mode)
{
    if (mode == DoubleQuotes::Atom)
        return m_store.atom(text);
    m_scratch.clear();
    for (size_t pos = 0; pos < text.size();) {
        utf8::DecodedChar c = utf8::decode(text, pos);
        m_scratch.push_back(mode == DoubleQuotes::Codes ? m_store.integer(c.code) : charAtom(c.code));
        pos += c.length;
    }
    return m_store.listOf(m_scratch);
}

Cell Parser::charAtom(char32_t code)
{
    if (code < 128 && m_asciiAtoms[code] != 0)
        return m_asciiAtoms[code];
    std::string name;
    appendUtf8(name, code);
    Cell atom = m_store.atom(name);
    if (code < 128)
        m_asciiAtoms[code] = atom;
    return atom;
}

} // namespace

ReadOutcome readTerm(TermStore& store, const ReadSettings& settings, std::string_view text, size_t pos)
{
    Parser parser(store, settings, text, pos);
    return parser.read();
}

std::optional<std::vector<size_t>> termStartOffsets(std::string_view text)
{
    std::vector<size_t> starts;
    Tokenizer tokenizer(text, 0);
    Token token;
    bool atTermStart = true;
    for (;;) {
        tokenizer.next(token);
        if (token.kind == TokenKind::EndOfText) {
            if (token.incomplete)
                return std::nullopt;
            return starts;
        }
        if (token.kind == TokenKind::Invalid)
            return std::nullopt;
        if (atTermStart)
            starts.push_back(token.start);
        atTermStart = token.kind == TokenKind::End;
    }
}

std::optional<Cell> parseNumber(TermStore& store, std::string_view text)
{
    Tokenizer tokenizer(text, 0);
    Token token;
    tokenizer.next(token);
    bool negative = false;
    if (token.kind == TokenKind::Graphic && token.text == "-") {
        tokenizer.next(token);
        if (token.layoutBefore)
            return std::nullopt;
        negative = true;
    }
    if (token.kind != TokenKind::Integer && token.kind != TokenKind::FloatNumber)
        return std::nullopt;
    if (token.end != text.size())
        return std::nullopt;
    if (token.kind == TokenKind::FloatNumber)
        return store.floating(negative ? -token.floating : token.floating);
    constexpr uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (token.overflow)
            throwRepresentation(store, atoms::min_integer);
        return store.integer(int64_t(uint64_t(0) - token.magnitude));
    }
    if (token.overflow || token.magnitude > largest)
        throwRepresentation(store, atoms::max_integer);
    return store.integer(int64_t(token.magnitude));
}

} // namespace engine
