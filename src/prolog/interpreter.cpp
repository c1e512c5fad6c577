// The doorway into the engine: engine outcomes become values here, and bindings become
// solution values.
#include "prolog/interpreter.h"

#include "engine.h"
#include "query.h"
#include "solver/machine.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace prolog {

namespace {

// halt/0,1 ends the whole process at once; whatever the program wrote is flushed first.
[[noreturn]] void haltProcess(int status)
{
    std::fflush(stdout);
    std::exit(status);
}

const Error s_conversionFailed { "conversion failed" };

// Converts one binding. Lists nest to any depth, so the walk keeps its own stack of open lists;
// a list cell met twice on one spine is a cycle, which no solution value can show.
std::optional<Error> convert(engine::TermStore& s, engine::Cell term, Value& out)
{
    using namespace engine;
    struct Open {
        Value* list;
        Cell rest;                        // what is left of the spine
        std::unordered_set<uint64_t>* seen; // spine cells already passed (long lists only)
        size_t length;
    };
    std::vector<Open> stack;
    std::vector<std::unique_ptr<std::unordered_set<uint64_t>>> seenSets;

    // Converts a non-list term into `v`; returns false for the conversion error. A list is
    // opened on the stack instead.
    auto scalar = [&](Cell t, Value& v) -> bool {
        Cell d = s.deref(t);
        switch (tagOf(d)) {
        case TagRef:
            v.kind = Value::Kind::None;
            return true;
        case TagAtom:
            if (atomOf(d) == atoms::nil) {
                v.kind = Value::Kind::List;
                return true;
            }
            v.kind = Value::Kind::Text;
            v.text = std::string(s.atomName(d));
            return true;
        case TagInt:
            v.kind = Value::Kind::Integer;
            v.integer = smallIntValue(d);
            return true;
        case TagBox:
            if (s.isInteger(d)) {
                v.kind = Value::Kind::Integer;
                v.integer = s.integerValue(d);
                return true;
            }
            if (s.isFloat(d)) {
                v.kind = Value::Kind::Float;
                v.floating = s.floatValue(d);
                return true;
            }
            return false;
        case TagList:
            v.kind = Value::Kind::List;
            stack.push_back({ &v, d, nullptr, 0 });
            return true;
        default:
            return false;
        }
    };

    if (!scalar(term, out))
        return s_conversionFailed;
    while (!stack.empty()) {
        Open& open = stack.back();
        Cell cell = s.deref(open.rest);
        if (cell == makeAtom(atoms::nil)) {
            stack.pop_back();
            continue;
        }
        if (tagOf(cell) != TagList)
            return s_conversionFailed;
        // A cyclic spine repeats forever: past a few thousand cells, remember the cells passed.
        if (++open.length > 4096) {
            if (!open.seen) {
                seenSets.push_back(std::make_unique<std::unordered_set<uint64_t>>());
                open.seen = seenSets.back().get();
            }
            if (!open.seen->insert(cellValue(cell)).second)
                return s_conversionFailed;
        }
        open.rest = s.args(cell)[1];
        Value* list = open.list;
        list->list.emplace_back();
        Value& element = list->list.back();
        // `open` may move when scalar() pushes; nothing of it is used after this point.
        if (!scalar(s.args(cell)[0], element))
            return s_conversionFailed;
    }
    return std::nullopt;
}

} // namespace

Interpreter::Interpreter()
    : m_engine(std::make_unique<engine::Engine>())
{
}

Interpreter::~Interpreter() = default;

std::unique_ptr<Interpreter> Interpreter::create() { return std::unique_ptr<Interpreter>(new Interpreter()); }

std::optional<Error> Interpreter::compile(std::string_view text)
{
    try {
        if (auto failure = m_engine->consultText(text))
            return Error { *failure };
    } catch (engine::HaltRequest& halt) {
        haltProcess(halt.status);
    }
    return std::nullopt;
}

std::variant<std::unique_ptr<SolutionSet>, Error> Interpreter::startQuery(std::string_view text)
{
    std::string error;
    auto query = m_engine->startQuery(text, error);
    if (!query)
        return Error { error };
    return std::unique_ptr<SolutionSet>(new SolutionSet(std::move(query)));
}

void Interpreter::interrupt() { m_engine->machine().requestStop(); }

SolutionSet::SolutionSet(std::unique_ptr<engine::Query> query)
    : m_query(std::move(query))
{
}

SolutionSet::~SolutionSet() { close(); }

bool SolutionSet::next()
{
    if (m_closed)
        return false;
    bool found = m_query->next();
    if (m_query->halted())
        haltProcess(m_query->haltStatus());
    if (!found && m_query->error())
        m_error = Error { *m_query->error() };
    return found;
}

std::optional<Error> SolutionSet::readBindings(SolutionMap& map)
{
    engine::TermStore& s = m_query->engine().store;
    for (auto& variable : m_query->variables()) {
        Value value;
        if (auto error = convert(s, variable.var, value))
            return error;
        map[variable.name] = std::move(value);
    }
    return std::nullopt;
}

std::optional<Error> SolutionSet::solvingError() const { return m_error; }

void SolutionSet::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_query->close();
    m_query->engine().machine().clearStop();
}

} // namespace prolog
