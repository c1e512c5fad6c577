// Bindings read as solution values.
#include "prolog/solution_values.h"

#include "engine.h"
#include "query.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace prolog {

namespace {

const Error s_conversionFailed { "conversion failed" };

// Hands one binding to a sink. Lists nest to any depth, so the walk keeps its own stack of open
// lists. A cyclic list has no solution value, and walking one would never end: a spine that comes
// back to a cell it passed is a cycle, and so is a list met again inside itself (X = [X]). Nothing
// of the binding is held beyond the lists open at the moment.
enum class Walk {
    Done,
    Stopped,
    Failed
};

// Nesting deeper than this is looked at for lists inside themselves; ordinary bindings never get
// there and pay nothing for the check.
constexpr size_t s_nestingChecked = 256;

Walk walkBinding(engine::TermStore& s, engine::Cell term, BindingSink& sink)
{
    using namespace engine;
    // A cyclic spine repeats forever. Brent's method finds the repetition with no memory of its
    // own: the spine cell at each power of two is kept, and meeting it again is a cycle.
    struct Open {
        Cell start;   // the list's first cell
        Cell rest;    // what is left of the spine
        Cell marker;  // the spine cell kept last
        size_t steps; // cells passed since the marker was kept
        size_t power; // when the next marker is kept
    };
    std::vector<Open> stack;
    Value scalar; // reused, so that a long list of numbers allocates nothing per element
    // Nested without end, the walk descends from each list into the same one every time, so
    // some list is entered again while it is still open. The first cells of the open lists, once
    // they nest past s_nestingChecked (empty below it).
    std::unordered_set<Cell> openStarts;
    auto enterList = [&](Cell start) -> bool {
        if (stack.size() >= s_nestingChecked) {
            if (openStarts.empty()) {
                for (const Open& open : stack) {
                    if (!openStarts.insert(open.start).second)
                        return false;
                }
            }
            if (!openStarts.insert(start).second)
                return false;
        }
        stack.push_back({ start, start, start, 0, 1 });
        return true;
    };
    auto leaveList = [&] {
        if (stack.size() > s_nestingChecked) {
            openStarts.erase(stack.back().start);
            if (stack.size() == s_nestingChecked + 1)
                openStarts.clear();
        }
        stack.pop_back();
    };

    // Hands a term to the sink, or opens a list on the stack.
    auto element = [&](Cell t) -> Walk {
        Cell d = s.deref(t);
        switch (tagOf(d)) {
        case TagRef:
            scalar.kind = Value::Kind::None;
            break;
        case TagAtom:
            if (atomOf(d) == atoms::nil)
                return sink.beginList() && sink.endList() ? Walk::Done : Walk::Stopped;
            scalar.kind = Value::Kind::Text;
            scalar.text.assign(s.atomName(d));
            break;
        case TagInt:
            scalar.kind = Value::Kind::Integer;
            scalar.integer = smallIntValue(d);
            break;
        case TagBox:
            if (s.isInteger(d)) {
                scalar.kind = Value::Kind::Integer;
                scalar.integer = s.integerValue(d);
            } else if (s.isFloat(d)) {
                scalar.kind = Value::Kind::Float;
                scalar.floating = s.floatValue(d);
            } else {
                return Walk::Failed;
            }
            break;
        case TagList:
            if (!enterList(d))
                return Walk::Failed;
            return sink.beginList() ? Walk::Done : Walk::Stopped;
        default:
            return Walk::Failed;
        }
        return sink.scalar(scalar) ? Walk::Done : Walk::Stopped;
    };

    if (Walk first = element(term); first != Walk::Done)
        return first;
    while (!stack.empty()) {
        Open& open = stack.back();
        Cell cell = s.deref(open.rest);
        if (cell == makeAtom(atoms::nil)) {
            leaveList();
            if (!sink.endList())
                return Walk::Stopped;
            continue;
        }
        if (tagOf(cell) != TagList)
            return Walk::Failed;
        if (++open.steps == open.power) {
            open.marker = cell;
            open.steps = 0;
            open.power *= 2;
        } else if (cell == open.marker) {
            return Walk::Failed;
        }
        open.rest = s.args(cell)[1];
        // `open` may move when element() pushes; nothing of it is used after this point.
        if (Walk next = element(s.args(cell)[0]); next != Walk::Done)
            return next;
    }
    return Walk::Done;
}

} // namespace

std::optional<Error> readSolution(engine::Query& query, BindingSink& sink)
{
    engine::TermStore& s = query.engine().store;
    std::vector<const engine::ReadVariable*> ordered;
    for (auto& variable : query.variables())
        ordered.push_back(&variable);
    std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (auto* variable : ordered) {
        if (!sink.variable(variable->name))
            return std::nullopt;
        switch (walkBinding(s, variable->var, sink)) {
        case Walk::Done:
            break;
        case Walk::Stopped:
            return std::nullopt;
        case Walk::Failed:
            return s_conversionFailed;
        }
    }
    return std::nullopt;
}

} // namespace prolog
