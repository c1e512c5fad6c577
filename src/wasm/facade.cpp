// The engine's doorway for JavaScript, in the WebAssembly build: the operations the service's
// doorway (src/prolog) offers its handlers — create an interpreter, compile program text, start a
// query and take its solutions one at a time, read their bindings, the text of an error, close —
// plus what a page needs to show an error where it is: where in the text a compile stopped.
//
// Everything crosses as numbers and bytes. Each call that gives more than a number leaves it in
// the session's reply buffer (pl_reply, pl_reply_length), which the next such call replaces:
//
//   text               the bytes of a text (an error's text, a program's text)
//   solution values    per recorded variable, in the byte order of the names:
//                        'V' u32 length, name bytes, then one value:
//                        'N' (unbound)  'T' u32 length, bytes  'I' i64  'F' f64
//                        '[' values ']' (a list)
//   solution terms     per recorded variable, in the order of first occurrence:
//                        u32 length, name bytes, u32 length, the binding as writeq/1 writes it
//   offsets            u32 count, then that many u32 byte offsets
//
// Numbers are little-endian, as WebAssembly's memory is. No JSON here: the page's JavaScript
// (playground/src/engine/) builds the service's replies from these values.
#include "compile/consult.h"
#include "engine.h"
#include "prolog/solution_values.h"
#include "query.h"
#include "reader/reader.h"
#include "solver/machine.h"
#include "writer/writer.h"

#include <emscripten/emscripten.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

using Clock = engine::Deadline::Clock;

struct Session {
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<engine::Query> query;
    std::string reply;
    // How long one piece of work may take: a compile, or a query from its start to its close.
    // Nothing can interrupt WebAssembly from outside while it runs, so the engine looks at the
    // clock where the service's engine looks at its stop flag.
    std::chrono::milliseconds timeLimit { 30'000 };
    int haltStatus = 0;
    // Where the last compile stopped, when it failed.
    engine::CompilePlace place;
};

// Outcomes of the calls that compile or solve, as JavaScript sees them.
enum Outcome : int32_t {
    Failed = 0,    // compile: error, text in the reply; next: no more solutions
    Succeeded = 1, // compile: done; next: a solution
    Raised = 2,    // next: solving ended with an error, its text in the reply
    Halted = 3,    // halt/0,1 was called: the interpreter is to be dropped (pl_halt_status)
};

void appendU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

void appendBytes(std::string& out, std::string_view bytes)
{
    appendU32(out, uint32_t(bytes.size()));
    out.append(bytes);
}

// Solution values into the reply, as the service's doorway reads them for its JSON.
class ValueEncoder final : public prolog::BindingSink {
public:
    explicit ValueEncoder(std::string& out)
        : m_out(out)
    {
    }
    bool variable(std::string_view name) override
    {
        m_out += 'V';
        appendBytes(m_out, name);
        return true;
    }
    bool scalar(const prolog::Value& value) override
    {
        switch (value.kind) {
        case prolog::Value::Kind::None:
            m_out += 'N';
            break;
        case prolog::Value::Kind::Text:
            m_out += 'T';
            appendBytes(m_out, value.text);
            break;
        case prolog::Value::Kind::Integer:
            m_out += 'I';
            m_out.append(reinterpret_cast<const char*>(&value.integer), 8);
            break;
        case prolog::Value::Kind::Float:
            m_out += 'F';
            m_out.append(reinterpret_cast<const char*>(&value.floating), 8);
            break;
        }
        return true;
    }
    bool beginList() override
    {
        m_out += '[';
        return true;
    }
    bool endList() override
    {
        m_out += ']';
        return true;
    }

private:
    std::string& m_out;
};

void startClock(Session& session) { session.engine->store.deadline.set(Clock::now() + session.timeLimit); }
void stopClock(Session& session) { session.engine->store.deadline.clear(); }

void closeQuery(Session& session)
{
    if (!session.query)
        return;
    session.query->close();
    session.query.reset();
    stopClock(session);
}

} // namespace

extern "C" {

// A fresh interpreter on the module's standard streams, or null when the memory for it cannot be
// had.
EMSCRIPTEN_KEEPALIVE Session* pl_create()
{
    try {
        auto session = std::make_unique<Session>();
        session->engine = std::make_unique<engine::Engine>();
        return session.release();
    } catch (std::bad_alloc&) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void pl_destroy(Session* session)
{
    closeQuery(*session);
    delete session;
}

EMSCRIPTEN_KEEPALIVE char* pl_reply(Session* session) { return session->reply.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t pl_reply_length(Session* session) { return uint32_t(session->reply.size()); }

// Room for `length` bytes of input, which the next call that takes text reads; the reply buffer
// is reused for it.
EMSCRIPTEN_KEEPALIVE char* pl_input(Session* session, uint32_t length)
{
    session->reply.assign(length, '\0');
    return session->reply.data();
}

EMSCRIPTEN_KEEPALIVE void pl_set_time_limit(Session* session, uint32_t milliseconds) { session->timeLimit = std::chrono::milliseconds(milliseconds); }
EMSCRIPTEN_KEEPALIVE void pl_set_memory_limit(Session* session, uint32_t bytes) { session->engine->setMemoryLimit(bytes); }
EMSCRIPTEN_KEEPALIVE uint32_t pl_memory_limit(Session* session) { return uint32_t(session->engine->memoryStatistics().budget); }
EMSCRIPTEN_KEEPALIVE void pl_set_error_text_limit(Session* session, uint32_t bytes) { session->engine->errorTextLimit = bytes; }
EMSCRIPTEN_KEEPALIVE int32_t pl_halt_status(Session* session) { return session->haltStatus; }
// Whether the running piece of work has passed its time (between solutions, say).
EMSCRIPTEN_KEEPALIVE int32_t pl_time_passed(Session* session) { return session->engine->store.deadline.passed(); }

// Compiles the program text in the input buffer. Failed leaves the error's text in the reply;
// pl_compile_place then tells where it stopped.
EMSCRIPTEN_KEEPALIVE int32_t pl_compile(Session* session)
{
    closeQuery(*session);
    std::string text = std::move(session->reply);
    session->reply.clear();
    session->place = {};
    startClock(*session);
    std::optional<std::string> failure;
    try {
        failure = session->engine->consultText(text, &session->place);
    } catch (engine::HaltRequest& halt) {
        stopClock(*session);
        session->haltStatus = halt.status;
        return Halted;
    }
    stopClock(*session);
    if (!failure)
        return Succeeded;
    session->reply = std::move(*failure);
    return Failed;
}

// Where the last failed compile stopped: 0 the first byte of the term at fault, 1 the end of its
// end token, 2 where the reader gave up; 0xFFFFFFFF where that is not known.
EMSCRIPTEN_KEEPALIVE uint32_t pl_compile_place(Session* session, int32_t which)
{
    const engine::CompilePlace& place = session->place;
    size_t offsets[] = { place.termStart, place.termEnd, place.errorAt };
    size_t value = which >= 0 && which < 3 ? offsets[which] : engine::CompilePlace::NotKnown;
    return value == engine::CompilePlace::NotKnown ? 0xFFFFFFFFu : uint32_t(value);
}

// Reads the query text in the input buffer and prepares its solutions. Failed leaves the error
// (a syntax error) in the reply. The query's time starts now and ends at pl_query_close.
EMSCRIPTEN_KEEPALIVE int32_t pl_query_start(Session* session)
{
    closeQuery(*session);
    std::string text = std::move(session->reply);
    session->reply.clear();
    startClock(*session);
    std::string error;
    session->query = session->engine->startQuery(text, error);
    if (!session->query) {
        stopClock(*session);
        session->reply = std::move(error);
        return Failed;
    }
    return Succeeded;
}

// The next solution: Succeeded, Failed when there are no more, Raised with the error's text in
// the reply, or Halted.
EMSCRIPTEN_KEEPALIVE int32_t pl_query_next(Session* session)
{
    engine::Query& query = *session->query;
    if (query.next())
        return Succeeded;
    if (query.halted()) {
        session->haltStatus = query.haltStatus();
        return Halted;
    }
    if (query.error()) {
        session->reply = *query.error();
        return Raised;
    }
    return Failed;
}

// The solution values of the current solution in the reply; Failed with "conversion failed" in
// the reply for a binding that has none.
EMSCRIPTEN_KEEPALIVE int32_t pl_query_values(Session* session)
{
    session->reply.clear();
    ValueEncoder encoder(session->reply);
    if (auto error = prolog::readSolution(*session->query, encoder)) {
        session->reply = error->text;
        return Failed;
    }
    return Succeeded;
}

// The bindings of the current solution written as writeq/1 writes them ('$VAR'(N) as a letter).
EMSCRIPTEN_KEEPALIVE void pl_query_terms(Session* session)
{
    engine::Engine& e = *session->engine;
    session->reply.clear();
    engine::WriteOptions options;
    options.quoted = true;
    options.numbervars = true;
    std::string text;
    for (const engine::ReadVariable& variable : session->query->variables()) {
        appendBytes(session->reply, variable.name);
        text.clear();
        engine::writeTerm(text, e.store, e.ops, variable.var, options);
        appendBytes(session->reply, text);
    }
}

// Whether the solution just given left choicepoints behind.
EMSCRIPTEN_KEEPALIVE int32_t pl_query_alternatives(Session* session) { return session->query->alternativesLeft(); }

EMSCRIPTEN_KEEPALIVE void pl_query_close(Session* session) { closeQuery(*session); }

// The offsets at which the terms of the program text in the input buffer begin (where /add may
// insert a clause); Failed when the text cannot be tokenized to its end.
EMSCRIPTEN_KEEPALIVE int32_t pl_term_starts(Session* session)
{
    std::string text = std::move(session->reply);
    session->reply.clear();
    auto starts = engine::termStartOffsets(text);
    if (!starts)
        return Failed;
    appendU32(session->reply, uint32_t(starts->size()));
    for (size_t offset : *starts)
        appendU32(session->reply, uint32_t(offset));
    return Succeeded;
}

} // extern "C"
