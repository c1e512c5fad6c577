// Creating an interpreter (natives, operators, the library text) and its two entry points:
// compiling program text and starting a query.
#include "engine.h"

#include "arith/eval.h"
#include "builtins/registry.h"
#include "compile/compiler.h"
#include "compile/consult.h"
#include "compile/database.h"
#include "query.h"
#include "reader/reader.h"
#include "solver/machine.h"
#include "stream/file_system.h"
#include "stream/stream_table.h"
#include "term/errors.h"
#include "writer/writer.h"

#include <cstdio>
#include <cstdlib>

namespace engine {

extern const char* const g_preludeText;

namespace {

// Library procedures that present themselves as natives (current_predicate/1 does not list them).
constexpr const char* s_presentedAsNative[] = {
    // clang-format off
    "append/3", "length/2", "nth0/3", "nth1/3", "call_nth/2", "bagof/3", "setof/3", "phrase/3", "expand_term/2",
    // clang-format on
};

} // namespace

Engine::Engine()
    : m_database(std::make_unique<Database>(store))
    , m_streams(std::make_unique<StreamTable>(0, stdout, &store.stopRequested))
    , m_files(std::make_unique<FileSystem>())
    , m_machine(std::make_unique<Machine>(*this))
{
    addStandardOperators(store.atoms, ops);
    internEvaluableNames(store);
    registerBuiltins();
    loadLibrary();
    // The atoms named so far are the engine's own; every later one is reclaimed once nothing
    // refers to it.
    store.atoms.makePermanent();
    store.atoms.setGrowthHook([this] { m_machine->requestAtomCollection(); });
    scheduleAtomCollection();
}

Engine::~Engine() = default;

void Engine::registerBuiltins()
{
    Database& db = *m_database;
    for (const BuiltinTable* table : builtinTables()) {
        for (const BuiltinRow& row : *table) {
            uint32_t name = store.atoms.intern(row.name);
            Predicate* p = row.name[0] == '$' ? db.findOrCreateHidden(name, row.arity) : db.findOrCreate(name, row.arity);
            p->native = row.fn;
            p->nativeImpl = row.fn;
            p->nativeFlags = row.flags;
            p->control = row.control;
            p->flags.defined = true;
        }
    }
    m_machine->setMetaCall(db.findHidden(store.atoms.intern("$call"), 1));
}

void Engine::loadLibrary()
{
    auto failure = compileProgram(*this, g_preludeText, true);
    if (failure) {
        std::fprintf(stderr, "library text: %s\n", failure->text.c_str());
        std::abort();
    }
    for (const char* indicator : s_presentedAsNative) {
        std::string_view text(indicator);
        size_t slash = text.rfind('/');
        uint32_t name = store.atoms.intern(text.substr(0, slash));
        uint32_t arity = uint32_t(std::stoul(std::string(text.substr(slash + 1))));
        if (Predicate* p = m_database->find(name, arity)) {
            p->flags.system = true;
            p->flags.library = false;
        }
    }
    store.heapTop = 0;
    store.trailTop = 0;
}

// The text of error(resource_error(Resource), _), for work that ends outside any run.
// error(resource_error(R), _), built in the reserve kept for error terms: the heap may be what ran
// out.
std::string Engine::resourceErrorText(uint32_t resource)
{
    size_t at = store.allocateReserve(5);
    store.heap[at] = makeFunctor(atoms::resource_error, 1);
    store.heap[at + 1] = makeAtom(resource);
    store.heap[at + 2] = makeFunctor(atoms::error, 2);
    store.heap[at + 3] = makeStr(at);
    store.heap[at + 4] = makeRef(at + 4);
    return errorText(store, makeStr(at + 2));
}

// Runs `work`; when it runs out of memory or time, names the resource (else 0).
template<typename Work>
static uint32_t exhaustedResource(Work work)
{
    try {
        work();
    } catch (ResourceExhausted&) {
        return atoms::memory;
    } catch (std::bad_alloc&) {
        return atoms::memory;
    } catch (TimeLimitReached&) {
        return atoms::time_limit;
    }
    return 0;
}

std::optional<std::string> Engine::consultText(std::string_view text, CompilePlace* place)
{
    size_t heapMark = store.heapTop;
    size_t trailMark = store.trailTop;
    std::optional<CompileFailure> failure;
    if (uint32_t exhausted = exhaustedResource([&] { failure = compileProgram(*this, text, false); })) {
        store.undoTrail(trailMark);
        store.heapTop = heapMark;
        failure = CompileFailure { resourceErrorText(exhausted) };
    }
    if (m_machine->runDepth() == 0) {
        store.undoTrail(trailMark);
        store.heapTop = heapMark;
        m_database->reclaim();
        reclaimAtoms();
        m_machine->releaseMemory();
    }
    if (!failure)
        return std::nullopt;
    if (place)
        *place = failure->place;
    return failure->text;
}

std::string Engine::errorTextOf(Cell ball)
{
    std::string text;
    TextCut cut = errorTextWithin(text, store, ball, TextBound { errorTextLimit, &machine().stopFlag() });
    if (cut == TextCut::None)
        return text;
    text = std::string();
    return resourceErrorText(cut == TextCut::TooLong ? atoms::memory : atoms::time_limit);
}

std::unique_ptr<Query> Engine::startQuery(std::string_view text, std::string& error)
{
    size_t heapMark = store.heapTop;
    std::unique_ptr<Query> query;
    uint32_t exhausted = exhaustedResource([&] { query = prepareQuery(text, error); });
    if (!exhausted) {
        // A query text that cannot be run leaves nothing behind, the atoms it named included.
        if (!query && m_machine->runDepth() == 0)
            reclaimAtoms();
        return query;
    }
    // Reading or compiling the query ran out of memory or time: it is answered as solving it
    // would have been. What it left on the heap goes before the error term is made (the reserve
    // may be spent already), and the error term after.
    store.heapTop = heapMark;
    error = resourceErrorText(exhausted);
    store.heapTop = heapMark;
    if (m_machine->runDepth() == 0)
        reclaimAtoms();
    return nullptr;
}

std::unique_ptr<Query> Engine::prepareQuery(std::string_view text, std::string& error)
{
    size_t heapMark = store.heapTop;
    ReadSettings settings { ops };
    settings.doubleQuotes = flags.doubleQuotes;
    settings.charConversion = flags.charConversion ? &charConversion : nullptr;
    settings.placeholders = true;
    ReadOutcome r = readTerm(store, settings, text, 0);
    switch (r.kind) {
    case ReadOutcome::Kind::EndOfText:
        error = "EOF";
        store.heapTop = heapMark;
        return nullptr;
    case ReadOutcome::Kind::SyntaxError:
        error = r.message;
        store.heapTop = heapMark;
        return nullptr;
    case ReadOutcome::Kind::Exception: {
        Cell ball = store.compound(atoms::error, { r.exception, store.newVar() });
        error = errorText(store, ball);
        store.heapTop = heapMark;
        return nullptr;
    }
    case ReadOutcome::Kind::Term:
        break;
    }
    // Most queries have a shape met before: their code comes from the machine's cache.
    std::vector<Cell> arguments;
    const Clause* cached = nullptr;
    try {
        cached = m_machine->cachedGoal(r.term, arguments);
    } catch (ResourceExhausted&) {
        cached = nullptr;
    }
    if (cached)
        return std::make_unique<Query>(*this, cached, nullptr, std::move(arguments), std::move(r.variables), heapMark);
    arguments.clear();
    for (auto& v : r.variables)
        arguments.push_back(v.var);
    Compiler compiler(*this);
    std::unique_ptr<Clause> clause;
    try {
        clause = compiler.compileGoal(r.term, arguments);
    } catch (PrologError& e) {
        // The goal cannot be run at all (a body that is not callable): solving it raises the
        // error, so the query compiles to a throw of it.
        Cell ball = e.wrapContext ? store.compound(atoms::error, { e.term, store.newVar() }) : e.term;
        clause = compiler.compileGoal(store.compound(atoms::throw_, { ball }), arguments);
    } catch (ResourceExhausted&) {
        Cell formal = store.compound(atoms::resource_error, { makeAtom(atoms::memory) });
        clause = compiler.compileGoal(store.compound(atoms::throw_, { store.compound(atoms::error, { formal, store.newVar() }) }), arguments);
    }
    const Clause* code = clause.get();
    return std::make_unique<Query>(*this, code, std::move(clause), std::move(arguments), std::move(r.variables), heapMark);
}

} // namespace engine
