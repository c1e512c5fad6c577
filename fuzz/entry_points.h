// The entry points shared by the fuzz targets and by the test that replays their regression inputs:
// each takes one input and runs it through one path of the service. Any input must return
// normally; a crash, a sanitizer report, an escaping exception or a broken invariant (reported by
// fail(), which aborts) is a finding.
#pragma once

#include "engine.h"
#include "query.h"
#include "prolog/term_starts.h"
#include "query/json_reader.h"
#include "reader/reader.h"
#include "solver/machine.h"
#include "store/clause_placement.h"
#include "store/utf8.h"
#include "term/errors.h"
#include "web/handler.h"
#include "web/router.h"
#include "web/wire.h"
#include "writer/writer.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace fuzzing {

[[noreturn]] inline void fail(const char* what, std::string_view input)
{
    std::fprintf(stderr, "broken invariant: %s\ninput (%zu bytes): %.*s\n", what, input.size(), static_cast<int>(input.size()), input.data());
    std::abort();
}

// One thread that asks the engine in use to stop once its budget is spent, so that a directive
// that never ends (repeat, fail) still lets its input finish; the machine then ends the run with
// resource_error(time_limit). Arm and disarm under one lock, so the engine is never stopped after
// it has been destroyed.
class Watchdog {
public:
    static Watchdog& instance()
    {
        // Never destroyed: its thread waits on the condition variable until the process ends,
        // and destroying one that a thread waits on blocks exit for ever.
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }

    void arm(engine::Engine& engine, std::chrono::milliseconds budget)
    {
        std::lock_guard lock(m_mutex);
        m_engine = &engine;
        m_deadline = std::chrono::steady_clock::now() + budget;
        m_changed.notify_one();
    }

    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_engine = nullptr;
    }

private:
    Watchdog()
    {
        std::thread([this] { watch(); }).detach();
    }

    void watch()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_engine) {
                m_changed.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() >= m_deadline) {
                m_engine->machine().requestStop();
                m_engine = nullptr;
                continue;
            }
            m_changed.wait_until(lock, m_deadline);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    engine::Engine* m_engine = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
};

// Program text consulted into a fresh interpreter: reader, compiler, grammar rules and every
// directive's goal on the machine, each input on a clean slate so that a finding replays alone.
inline void consultProgram(std::string_view text)
{
    engine::Engine interpreter;
    Watchdog::instance().arm(interpreter, std::chrono::milliseconds(200));
    try {
        interpreter.consultText(text);
    } catch (const engine::HaltRequest&) {
        // halt/1 in a directive: the service handles it; nothing left to check here.
    }
    Watchdog::instance().disarm();
}

// Whether two terms are variants of each other: the same shape, with variables paired one to one.
// NaNs count as equal, as every NaN is written the same way. Walks with an explicit stack.
inline bool variants(const engine::TermStore& s, engine::Cell first, engine::Cell second)
{
    std::unordered_map<engine::Cell, engine::Cell> forward, backward;
    std::vector<std::pair<engine::Cell, engine::Cell>> pending { { first, second } };
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        a = s.deref(a);
        b = s.deref(b);
        if (engine::TermStore::isVar(a) || engine::TermStore::isVar(b)) {
            if (!engine::TermStore::isVar(a) || !engine::TermStore::isVar(b))
                return false;
            auto [f, addedForward] = forward.try_emplace(a, b);
            auto [g, addedBackward] = backward.try_emplace(b, a);
            if (f->second != b || g->second != a)
                return false;
            continue;
        }
        if (engine::TermStore::isCompound(a)) {
            if (!engine::TermStore::isCompound(b) || s.nameOf(a) != s.nameOf(b) || s.arityOf(a) != s.arityOf(b))
                return false;
            for (uint64_t i = 0; i < s.arityOf(a); ++i)
                pending.emplace_back(s.args(a)[i], s.args(b)[i]);
            continue;
        }
        if (engine::TermStore::isAtom(a) || s.isInteger(a)) {
            if (engine::TermStore::isAtom(a) ? a != b : !s.isInteger(b) || s.integerValue(a) != s.integerValue(b))
                return false;
            continue;
        }
        if (!s.isFloat(b))
            return false;
        double x = s.floatValue(a), y = s.floatValue(b);
        if (!(std::isnan(x) && std::isnan(y)) && std::bit_cast<uint64_t>(x) != std::bit_cast<uint64_t>(y))
            return false;
    }
    return true;
}

// A term `:- op(P, T, Name)` read from the text changes the operator table for the rest of the
// input, with the checks op/3 makes, so that inputs reach operators of every kind.
inline void applyOperatorDirective(engine::TermStore& s, engine::OpTable& ops, engine::Cell term)
{
    using namespace engine;
    term = s.deref(term);
    if (!TermStore::isCompound(term) || s.nameOf(term) != atoms::neck || s.arityOf(term) != 1)
        return;
    Cell directive = s.deref(s.args(term)[0]);
    if (!TermStore::isCompound(directive) || s.atoms.name(s.nameOf(directive)) != "op" || s.arityOf(directive) != 3)
        return;
    Cell priority = s.deref(s.args(directive)[0]);
    Cell type = s.deref(s.args(directive)[1]);
    Cell name = s.deref(s.args(directive)[2]);
    if (!s.isInteger(priority) || s.integerValue(priority) < 0 || s.integerValue(priority) > 1200 || !TermStore::isAtom(type) || !TermStore::isAtom(name))
        return;
    static const std::pair<std::string_view, OpType> s_types[] = {
        // clang-format off
        { "xfx", OpType::XFX }, { "xfy", OpType::XFY }, { "yfx", OpType::YFX }, { "fy", OpType::FY },
        { "fx", OpType::FX }, { "xf", OpType::XF }, { "yf", OpType::YF },
        // clang-format on
    };
    auto p = uint16_t(s.integerValue(priority));
    uint32_t atom = atomOf(name);
    for (auto [typeName, opType] : s_types) {
        if (s.atomName(type) != typeName)
            continue;
        OpClass opClass = opClassOf(opType);
        if (atom == atoms::comma || atom == atoms::nil || atom == atoms::curly)
            return;
        if (atom == atoms::bar && p != 0 && (opClass != OpClass::Infix || p < 1001))
            return;
        if (p != 0 && opClass != OpClass::Prefix) {
            const OpEntry* entry = ops.lookup(atom);
            OpClass other = opClass == OpClass::Infix ? OpClass::Postfix : OpClass::Infix;
            if (entry && entry->defs[int(other)].priority != 0)
                return;
        }
        ops.define(atom, opType, p);
    }
}

// Terms read one after another to the end of the text, as consult reads them, each written back
// in the quoted and the canonical forms; a term `:- op(...)` changes the operators for the terms
// after it. Unless characters are converted, what writeq and write_canonical give must read back
// as a variant of the term. Then the clause-boundary scan and number parsing on the same text.
// The reader's settings vary with the input's length, so every mode gets its share.
inline void readTerms(std::string_view text)
{
    struct Reader {
        engine::TermStore store;
        engine::OpTable standardOperators;
        std::unordered_map<char32_t, char32_t> conversion { { U'a', U'(' }, { U'e', U'.' }, { U'X', U'7' }, { U'é', U'"' } };
        Reader() { engine::addStandardOperators(store.atoms, standardOperators); }
    };
    static Reader r;
    engine::OpTable ops = r.standardOperators;
    size_t heapMark = r.store.heapTop;
    const auto* conversion = text.size() % 4 == 0 ? &r.conversion : nullptr;
    engine::ReadSettings settings { ops, engine::DoubleQuotes(text.size() % 3), conversion, true };
    engine::ReadSettings again { ops, engine::DoubleQuotes(text.size() % 3), nullptr, false };
    for (size_t position = 0;;) {
        engine::ReadOutcome outcome = engine::readTerm(r.store, settings, text, position);
        if (outcome.kind == engine::ReadOutcome::Kind::EndOfText)
            break;
        if (outcome.end <= position || outcome.end > text.size())
            fail("reading made no progress or ran past the text", text);
        position = outcome.end;
        if (outcome.kind == engine::ReadOutcome::Kind::Term) {
            std::string written;
            engine::writeTerm(written, r.store, ops, outcome.term, engine::WriteOptions { .quoted = true, .numbervars = true });
            for (bool canonical : { false, true }) {
                written.clear();
                engine::writeTerm(written, r.store, ops, outcome.term, engine::WriteOptions { .quoted = true, .ignoreOps = canonical });
                if (conversion != nullptr)
                    continue;
                written += " .";
                engine::ReadOutcome back = engine::readTerm(r.store, again, written, 0);
                if (back.kind != engine::ReadOutcome::Kind::Term || back.end != written.size())
                    fail(canonical ? "write_canonical gave a text that does not read" : "writeq gave a text that does not read", written);
                if (!variants(r.store, outcome.term, back.term))
                    fail(canonical ? "write_canonical gave a text that reads as another term" : "writeq gave a text that reads as another term", written);
            }
            applyOperatorDirective(r.store, ops, outcome.term);
        }
        r.store.heapTop = heapMark;
    }
    engine::termStartOffsets(text);
    try {
        engine::parseNumber(r.store, text);
    } catch (const engine::PrologError&) {
        // representation_error for an integer beyond 64 bits: an answer, not a fault.
    }
    r.store.heapTop = heapMark;
}

// Query text read and compiled as /query does before solving; nothing is solved, so one
// interpreter serves every input unchanged.
inline void startQuery(std::string_view text)
{
    static engine::Engine interpreter;
    std::string error;
    if (auto query = interpreter.startQuery(text, error))
        query->close();
}

// The body of a /query request.
inline void readQueryRequest(std::string_view body)
{
    auto result = query::readQueryRequest(body);
    if (auto* error = std::get_if<query::JsonError>(&result); error && error->text.empty())
        fail("a refused body with no reason", body);
}

// An /add on a program: the input is the program text, a NUL byte, then the request body (with no
// NUL, the last line is the body). Checked as /add relies on it: the new text is the old one with
// the fact and one line feed inserted at the start of a line, or appended after a line feed.
inline void placeClause(std::string_view input)
{
    size_t split = input.find('\0');
    if (split == std::string_view::npos) {
        size_t lastLine = input.rfind('\n');
        split = lastLine == std::string_view::npos ? 0 : lastLine;
    }
    std::string_view code = input.substr(0, split);
    std::string_view body = split < input.size() ? input.substr(split + 1) : std::string_view {};
    std::string_view fact = store::trimWhiteSpace(body);
    if (fact.empty() || fact.find('(') == std::string_view::npos)
        return; // the handler refuses such a body before placing it
    auto starts = prolog::termStartOffsets(code);
    if (starts) {
        for (size_t i = 0; i < starts->size(); ++i) {
            if ((*starts)[i] >= code.size() || (i > 0 && (*starts)[i] <= (*starts)[i - 1]))
                fail("term starts out of order or past the text", input);
        }
    }
    for (const auto& termStarts : { starts, std::optional<std::vector<size_t>> {} }) {
        std::string placed = store::placeClause(code, fact, termStarts);
        if (placed.size() != code.size() + fact.size() + 1)
            fail("placement changed the size by more than the fact and a line feed", input);
        if (placed == std::string(code) + "\n" + std::string(fact))
            continue;
        // An insertion at `at` keeps code[0, at) in front and code[at, end) behind: `at` lies
        // between the two ends that placed and code share, and starts a line.
        std::string_view result(placed);
        size_t front = 0;
        while (front < code.size() && result[front] == code[front])
            ++front;
        size_t back = 0;
        while (back < code.size() && result[result.size() - 1 - back] == code[code.size() - 1 - back])
            ++back;
        bool found = false;
        for (size_t at = code.size() - back; at <= front && !found; ++at) {
            found = (at == 0 || code[at - 1] == '\n') && result.substr(at, fact.size()) == fact && result[at + fact.size()] == '\n';
        }
        if (!found)
            fail("the fact was not inserted whole at the start of a line", input);
    }
}

// Raw bytes of one connection through Beast's parser, the router, the cross-origin wrapper and
// handlers that read their bodies as the real ones do (the /query one through the JSON reader),
// without an interpreter behind them. Returns the bytes written back.
inline std::string serveRequests(std::string_view bytes)
{
    static const web::Router router = [] {
        auto echo = [](std::string_view method) {
            return web::withCORS([method](const web::Request& request, web::Reply& reply) {
                if (!web::acceptsMethod(request, reply, method))
                    return;
                web::BodyResult body = request.readBody();
                if (std::holds_alternative<web::ReadError>(body)) {
                    web::replyError(reply, "Error al leer el cuerpo de la solicitud", 400);
                    return;
                }
                reply.body = std::to_string(std::get<std::string>(body).size());
            });
        };
        auto queryRoute = web::withCORS([](const web::Request& request, web::Reply& reply) {
            if (!web::acceptsMethod(request, reply, "POST"))
                return;
            web::BodyResult body = request.readBody();
            if (std::holds_alternative<web::ReadError>(body)) {
                web::replyError(reply, "Error al leer el cuerpo de la solicitud", 400);
                return;
            }
            auto parsed = query::readQueryRequest(std::get<std::string>(body));
            if (auto* error = std::get_if<query::JsonError>(&parsed)) {
                web::replyError(reply, error->text, 400);
                return;
            }
            reply.setHeader("Content-Type", "application/json");
            reply.body = std::get<query::QueryRequest>(parsed).Query;
        });
        // A handler that faults, as one whose work runs out of memory would.
        auto faultRoute = web::withCORS([](const web::Request&, web::Reply& reply) {
            reply.setHeader("Content-Type", "application/json");
            throw std::runtime_error("fault");
        });
        return web::Router({
            { "/load", echo("POST") },
            { "/add", echo("POST") },
            { "/query", queryRoute },
            { "/download", echo("GET") },
            { "/fault", faultRoute },
        });
    }();
    // Small bounds, so that inputs of fuzzing size reach the oversized paths too.
    return web::serveBytes(router, bytes, web::ServerOptions { .bodyLimit = 4096, .headerLimit = 2048 });
}

} // namespace fuzzing
