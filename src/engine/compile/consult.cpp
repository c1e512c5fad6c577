// Compiling program text: terms are read one by one with the operators and flags as they stand,
// expanded, and either run as directives or compiled at once and gathered into runs of clauses;
// the text's procedures are installed only after the whole text has been read, then its
// initialization goals run.
#include "compile/consult.h"

#include "compile/compiler.h"
#include "compile/database.h"
#include "compile/dcg.h"
#include "engine.h"
#include "reader/reader.h"
#include "solver/machine.h"
#include "stream/file_system.h"
#include "term/copy.h"
#include "term/errors.h"
#include "term/walk.h"
#include "writer/writer.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {

// Loads one program text into the engine and reports the first failure, with its place in the
// text, as a value. The reading loop takes terms from a stack of sources, expands them, then
// either carries out a directive or compiles a clause onto the current run. A finished run moves
// into the entry for its name and arity, and the entries reach the database together once reading
// has ended, followed by the initialization goals. Errors on the way are thrown as Stop and caught
// in one place, while a halt passes through to the caller. Loading another file on demand starts a
// separate, nested load.
constexpr size_t s_maxIncludeDepth = 64;

// A failure that stops the compile, carried out of the reading loop.
struct Stop {
    // The throwing helpers leave the place unset; run() fills it in from m_place when it catches
    // the Stop.
    CompileFailure failure;
};

// Holds the state of one load. Until install() hands clauses to the database, this object owns
// them, through m_run and m_entries, so leaving by an exception also releases them.
class Consult {
public:
    Consult(Engine& engine, bool system)
        : m_engine(engine)
        , m_store(engine.store)
        , m_system(system)
    {
    }
    Consult(const Consult&) = delete;
    Consult& operator=(const Consult&) = delete;

    // Clauses of a compile that stopped are never installed.
    ~Consult()
    {
        freeClauses(m_run);
        for (Entry& e : m_entries)
            freeClauses(e.clauses);
    }

    // The order matters: endRun() must file the last run before install() walks the entries, and
    // initialization goals need the installed procedures. HaltRequest is not caught here, so a
    // halt in a goal ends the load without becoming a failure.
    std::optional<CompileFailure> run(std::string_view text)
    {
        try {
            if (text.substr(0, 2) == "#!") {
                size_t lineEnd = text.find('\n');
                // Reading starts at the newline that ends the "#!" line, not in a shortened text,
                // so reported offsets still count from the start of the whole text. For "#!/x\np."
                // the position is 4. Without a newline the position is the text's size and nothing
                // is read.
                m_sources.push_back({ std::string(), text, lineEnd == std::string_view::npos ? text.size() : lineEnd });
            } else {
                m_sources.push_back({ std::string(), text, 0 });
            }
            readAll();
            endRun();
            install();
            runInitialization();
        } catch (Stop& stop) {
            // This also overwrites a place that came from a nested ensure_loaded: the offsets of
            // that other file would mean nothing here, so the failure is placed at the directive
            // in this text.
            stop.failure.place = m_place;
            return stop.failure;
        }
        return std::nullopt;
    }

private:
    struct Source {
        // Empty for the text passed to run(), which is a view of the caller's memory; that view
        // must outlive the load.
        std::string owned; // the text of an included file
        std::string_view text;
        size_t pos;
    };

    // Compiled clauses waiting to be installed, linked through their `next` fields.
    struct Pending {
        Clause* first = nullptr;
        Clause* last = nullptr;
    };

    // What the text says about one procedure. A declaration alone creates an entry too, so a
    // procedure declared dynamic without clauses is still installed as defined.
    struct Entry {
        uint32_t name;
        uint32_t arity;
        Pending clauses;
        bool dynamic = false;
        bool multifile = false;
        bool discontiguous = false;
    };

    Engine& m_engine;
    TermStore& m_store;
    bool m_system;
    std::vector<Source> m_sources;
    std::vector<Entry> m_entries;
    // Maps a key to a position in m_entries rather than to an address, since the vector moves its
    // elements as it grows.
    std::unordered_map<uint64_t, size_t> m_entryIndex;
    Pending m_run;
    // Has a meaning only while m_run.first is set.
    uint64_t m_runKey = 0;
    // Heap cells kept until the end of the load. They stay valid because readAll() does not take
    // back the heap after a directive, and later marks lie above them.
    std::vector<Cell> m_initialization;
    // Where the text's term being handled stands, where the run of clauses being gathered began,
    // and where each initialization goal was given: what a failure is placed at.
    CompilePlace m_place;
    CompilePlace m_runPlace;
    std::vector<CompilePlace> m_initializationPlaces;

    // The name fills the upper 32 bits and the arity the lower 32, so name 5 with arity 2 gives
    // 0x0000000500000002. endRun() takes the two apart again by shifting and truncating.
    static uint64_t keyOf(uint32_t name, uint32_t arity) { return (uint64_t(name) << 32) | arity; }

    [[noreturn]] void failWithText(std::string text) { throw Stop { CompileFailure { std::move(text), 0 } }; }

    // An exception raised while reading or compiling: its context is an unbound variable.
    [[noreturn]] void failWithError(Cell formal)
    {
        // Builds error(Formal, _) in three cells. With at = 100, cell 100 holds the functor, 101
        // the formal term and 102 a reference to 102 itself, which is how an unbound variable is
        // stored.
        size_t at = m_store.allocateReserve(3);
        m_store.heap[at] = makeFunctor(atoms::error, 2);
        m_store.heap[at + 1] = formal;
        m_store.heap[at + 2] = makeRef(at + 2);
        Cell ball = makeStr(at);
        throw Stop { CompileFailure { errorText(m_store, ball), ball } };
    }
    [[noreturn]] void failWithBall(Cell ball) { throw Stop { CompileFailure { m_engine.errorTextOf(ball), ball } }; }
    [[noreturn]] void failWith(const PrologError& error)
    {
        // With wrapContext set, the term is just the formal part and still needs its error/2
        // around it; otherwise it is the complete ball and is passed on unchanged.
        if (error.wrapContext)
            failWithError(error.term);
        failWithBall(error.term);
    }
    // What `compile` returns; an error, or running out of memory, stops the load.
    template<typename Compile>
    auto compiling(Compile compile) -> decltype(compile())
    {
        // Both handlers end in functions that do not return, so no value is needed after the catch
        // blocks. PrologError and ResourceExhausted become a Stop here, which run() knows how to
        // report.
        try {
            return compile();
        } catch (PrologError& error) {
            failWith(error);
        } catch (ResourceExhausted&) {
            failWithError(resourceTerm());
        }
    }

    // Finds or creates the entry for name/arity. The reference points into m_entries, so it must
    // not be held across another call that may add an entry.
    Entry& entry(uint32_t name, uint32_t arity)
    {
        // The current size is the index the new entry will get, as push_back follows directly when
        // the key was added.
        auto [it, added] = m_entryIndex.try_emplace(keyOf(name, arity), m_entries.size());
        if (added)
            m_entries.push_back(Entry { name, arity, {}, false, false, false });
        return m_entries[it->second];
    }

    static void append(Pending& list, Clause* clause)
    {
        clause->next = nullptr;
        (list.last ? list.last->next : list.first) = clause;
        list.last = clause;
    }

    void freeClauses(Pending& list)
    {
        for (Clause* c = list.first; c;) {
            Clause* next = c->next;
            m_engine.database().free(c);
            c = next;
        }
        list = {};
    }

    void endRun()
    {
        if (!m_run.first)
            return;
        Entry& e = entry(uint32_t(m_runKey >> 32), uint32_t(m_runKey));
        // Clauses already filed mean the procedure had an earlier run: for p(1). q(1). p(2). the
        // check fails when the second run of p/1 ends. A discontiguous declaration must therefore
        // be read before that moment, and since a directive itself ends the current run, it cannot
        // come right after the second run.
        if (e.clauses.first && !e.discontiguous) {
            // The failure is noticed when the run ends, possibly several terms later, so the place
            // goes back to where the run began. The run stays in m_run, from where the destructor
            // frees it.
            m_place = m_runPlace;
            failWithText(indicatorText(m_store.atoms.name(e.name), e.arity) + " is discontiguous");
        }
        (e.clauses.last ? e.clauses.last->next : e.clauses.first) = m_run.first;
        e.clauses.last = m_run.last;
        // Ownership has moved to the entry; clearing the run keeps the destructor from freeing the
        // same clauses twice.
        m_run = {};
    }

    // The innermost source is at the back of m_sources. An include directive pushes a new one,
    // which is read to its end and popped before the outer text goes on from its saved position.
    void readAll()
    {
        while (!m_sources.empty()) {
            Source& src = m_sources.back();
            // Built anew for each term, so an operator or flag changed by a directive takes effect
            // from the next term on.
            ReadSettings settings { m_engine.ops };
            settings.doubleQuotes = m_engine.flags.doubleQuotes;
            settings.charConversion = m_engine.flags.charConversion ? &m_engine.charConversion : nullptr;
            settings.placeholders = true;
            // Taken before the term is read, so that resetting to it drops the term together with
            // what expansion and compiling put above it.
            size_t heapMark = m_store.heapTop;
            size_t trailMark = m_store.trailTop;
            ReadOutcome r = readTerm(m_store, settings, src.text, src.pos);
            // Only the text's own terms are places: a file it includes is another text.
            if (m_sources.size() == 1 && r.kind != ReadOutcome::Kind::EndOfText) {
                bool term = r.kind == ReadOutcome::Kind::Term;
                // While an included file is being read m_place stays at the include directive of
                // the main text, and failures inside the file are reported there.
                m_place = { r.start, r.end, term ? CompilePlace::NotKnown : r.errorAt };
            }
            switch (r.kind) {
            case ReadOutcome::Kind::EndOfText:
                m_sources.pop_back();
                continue;
            case ReadOutcome::Kind::SyntaxError:
                failWithText(r.message);
            case ReadOutcome::Kind::Exception:
                failWithError(r.exception);
            case ReadOutcome::Kind::Term:
                break;
            }
            // Must come before handleTerm(): an include pushes onto m_sources, which may move the
            // elements and leave src dangling.
            src.pos = r.end;
            if (handleTerm(r.term) && m_store.trailTop == trailMark) {
                // The term was a clause, now compiled: nothing refers to its cells any more (no
                // binding was left on the trail by an expansion), so a long text does not pile
                // up on the heap.
                m_store.heapTop = heapMark;
            }
        }
    }

    Cell expand(Cell term)
    {
        Predicate* expansion = m_engine.database().find(atoms::term_expansion, 2);
        // The hook costs a nested run per term, so it is skipped unless the user has defined it
        // with at least one clause.
        if (expansion && expansion->isUserDefined() && expansion->first) {
            Cell result = m_store.newVar();
            Cell goal = m_store.compound(atoms::term_expansion, { term, result });
            // Bindings are kept because the answer is read from `result` after the run. If the
            // hook fails, the term goes on to the grammar rule step below.
            switch (runGoal(goal, true)) {
            case RunResult::Success:
                return m_store.deref(result);
            case RunResult::Failure:
                break;
            case RunResult::Error:
                failWithBall(m_engine.machine().uncaughtError());
            case RunResult::Halt:
                throw HaltRequest { m_engine.machine().haltStatus() };
            }
        }
        Cell t = m_store.deref(term);
        if (tagOf(t) == TagStr && m_store.nameOf(t) == atoms::dcgArrow && m_store.arityOf(t) == 2) {
            try {
                return translateGrammarRule(m_store, t);
            } catch (PrologError& error) {
                failWith(error);
            }
        }
        return t;
    }

    // Handles one term read; true when it was a clause.
    bool handleTerm(Cell term)
    {
        Cell t = m_store.deref(expand(term));
        if (tagOf(t) == TagStr && m_store.nameOf(t) == atoms::neck && m_store.arityOf(t) == 1) {
            // The run is filed before the directive acts. Clauses of one procedure on both sides
            // of a directive thus form two runs, which need a discontiguous declaration.
            endRun();
            directive(m_store.deref(m_store.arg(t, 0)));
            // False keeps the heap as it is, since an initialization goal remains referenced from
            // m_initialization.
            return false;
        }
        Cell head = t;
        if (tagOf(t) == TagStr && m_store.nameOf(t) == atoms::neck && m_store.arityOf(t) == 2) {
            head = m_store.deref(m_store.arg(t, 0));
            Cell body = m_store.deref(m_store.arg(t, 1));
            // The body is checked before the head, so for a clause where both are wrong the body's
            // error is the one reported.
            checkBody(body);
        }
        if (TermStore::isVar(head))
            failWithError(makeAtom(atoms::instantiation_error));
        if (!TermStore::isCallable(head))
            failWithError(typeErrorTerm(atoms::callable, head));
        uint32_t name = TermStore::isAtom(head) ? atomOf(head) : m_store.nameOf(head);
        uint64_t arity = TermStore::isAtom(head) ? 0 : m_store.arityOf(head);
        // Checked on the 64-bit arity, before it is narrowed to 32 bits for the key; a huge arity
        // could otherwise be cut down to that of another procedure.
        if (arity > MaxRegisters / 2)
            failWithError(resourceTerm());
        uint64_t key = keyOf(name, uint32_t(arity));
        if (m_run.first && key != m_runKey)
            endRun();
        if (!m_run.first)
            m_runPlace = m_place;
        m_runKey = key;
        // release() passes ownership to the run's linked list.
        append(m_run, compile(t).release());
        return true;
    }

    // The clause compiled, counted against the database's bound. It keeps its term for clause/2
    // and retract/1 until installation shows whether its procedure is dynamic: a declaration may
    // come after the clauses.
    std::unique_ptr<Clause> compile(Cell clause)
    {
        Compiler compiler(m_engine);
        return compiling([&] {
            std::unique_ptr<Clause> compiled = compiler.compileClause(clause, m_system, true);
            // Done inside compiling(), so running out of memory here stops the load like a failure
            // of the compiler itself.
            m_engine.database().account(*compiled);
            return compiled;
        });
    }

    Cell typeErrorTerm(uint32_t type, Cell culprit) { return m_store.compound(atoms::type_error, { makeAtom(type), culprit }); }
    Cell resourceTerm() { return m_store.compound(atoms::resource_error, { makeAtom(atoms::memory) }); }

    void checkBody(Cell body)
    {
        Compiler compiler(m_engine);
        try {
            // A variable body is let through, because checkCallable() would raise
            // instantiation_error for it.
            if (!TermStore::isVar(body))
                compiler.checkCallable(body);
        } catch (PrologError& error) {
            failWithError(error.term);
        }
    }

    // Runs `goal` to its first solution in a nested run.
    RunResult runGoal(Cell goal, bool keepBindings)
    {
        std::vector<Cell> vars;
        // The goal's variables become the arguments of the temporary clause's head. compileGoal()
        // and solveOnce() must get the same vector, as the arguments are matched by position.
        termVariables(m_store, goal, vars);
        Compiler compiler(m_engine);
        std::unique_ptr<Clause> clause = compiling([&] { return compiler.compileGoal(goal, vars, m_system); });
        Machine& machine = m_engine.machine();
        RunResult result = machine.solveOnce(*clause, vars, keepBindings);
        if (!keepBindings || result != RunResult::Success) {
            // The clause may still be referenced by a kept solution; otherwise it can go now.
            clause.reset();
        } else {
            machine.temporaryClauses().push_back(std::move(clause));
        }
        return result;
    }

    // Calls fn for the indicators in a directive's argument: a single Name/Arity, a comma term, a
    // list, or these nested. An explicit stack replaces recursion, so deep nesting does not use up
    // the C++ stack.
    void forEachIndicator(Cell indicators, const std::function<void(uint32_t, uint32_t)>& fn)
    {
        std::vector<Cell> stack { indicators };
        while (!stack.empty()) {
            Cell s = m_store.deref(stack.back());
            stack.pop_back();
            if (TermStore::isVar(s))
                failWithError(makeAtom(atoms::instantiation_error));
            if (tagOf(s) == TagList) {
                std::vector<Cell> items;
                if (inspectList(m_store, s, &items) == ListShape::Partial)
                    failWithError(makeAtom(atoms::instantiation_error));
                // Pushed last to first, so that the first item is on top: [a/1, b/2] pushes b/2,
                // then a/1, and a/1 is handled first. The comma case below does the same.
                for (size_t i = items.size(); i-- > 0;)
                    stack.push_back(items[i]);
                continue;
            }
            if (s == makeAtom(atoms::nil))
                continue;
            if (tagOf(s) == TagStr && m_store.arityOf(s) == 2 && m_store.nameOf(s) == atoms::comma) {
                stack.push_back(m_store.arg(s, 1));
                stack.push_back(m_store.arg(s, 0));
                continue;
            }
            if (tagOf(s) != TagStr || m_store.arityOf(s) != 2 || m_store.nameOf(s) != atoms::slash)
                failWithError(typeErrorTerm(atoms::predicate_indicator, s));
            Cell name = m_store.deref(m_store.arg(s, 0));
            Cell arity = m_store.deref(m_store.arg(s, 1));
            if (TermStore::isVar(name) || TermStore::isVar(arity))
                failWithError(makeAtom(atoms::instantiation_error));
            // The tests rely on short-circuiting: the integer value is read only after isInteger()
            // has held. The upper bound matches the one for clause heads in handleTerm().
            if (!TermStore::isAtom(name) || !m_store.isInteger(arity) || m_store.integerValue(arity) < 0
                || uint64_t(m_store.integerValue(arity)) > MaxRegisters / 2)
                failWithError(typeErrorTerm(atoms::predicate_indicator, s));
            fn(atomOf(name), uint32_t(m_store.integerValue(arity)));
        }
    }

    Cell fileArgument(Cell file)
    {
        Cell f = m_store.deref(file);
        if (TermStore::isVar(f))
            failWithError(makeAtom(atoms::instantiation_error));
        if (!TermStore::isAtom(f))
            failWithError(typeErrorTerm(atoms::atom, f));
        return f;
    }

    // Declarations and file directives with one argument are handled here; other goals are run at
    // once. Such a goal meets the database as it is before this text's clauses are installed;
    // initialization is for goals that need them.
    void directive(Cell d)
    {
        if (tagOf(d) == TagStr && m_store.arityOf(d) == 1) {
            Cell arg = m_store.arg(d, 0);
            switch (m_store.nameOf(d)) {
            case atoms::dynamic:
                forEachIndicator(arg, [&](uint32_t n, uint32_t a) {
                    Entry& e = entry(n, a);
                    e.dynamic = true;
                });
                return;
            case atoms::multifile:
                forEachIndicator(arg, [&](uint32_t n, uint32_t a) { entry(n, a).multifile = true; });
                return;
            case atoms::discontiguous:
                forEachIndicator(arg, [&](uint32_t n, uint32_t a) { entry(n, a).discontiguous = true; });
                return;
            case atoms::initialization:
                m_initialization.push_back(arg);
                m_initializationPlaces.push_back(m_place);
                return;
            case atoms::include: {
                Cell f = fileArgument(arg);
                // The count includes the main text, so with a limit of 64 at most 63 included
                // files can be open at once. This also stops a file that includes itself.
                if (m_sources.size() >= s_maxIncludeDepth)
                    failWithError(resourceTerm());
                const std::string* text = findFile(f);
                Source src;
                src.owned = *text;
                src.pos = 0;
                m_sources.push_back(std::move(src));
                Source& pushed = m_sources.back();
                pushed.text = pushed.owned;
                // Sources below keep their views: only `owned` strings of included files move,
                // and their views are re-pointed here.
                for (Source& s : m_sources)
                    if (!s.owned.empty())
                        s.text = s.owned;
                return;
            }
            case atoms::ensure_loaded: {
                Cell f = fileArgument(arg);
                // The other file is loaded by its own Consult and installed completely before this
                // directive returns, while the clauses of the present text are still waiting.
                if (auto failure = ensureLoaded(m_engine, f))
                    throw Stop { *failure };
                return;
            }
            default:
                break;
            }
        }
        switch (runGoal(d, false)) {
        case RunResult::Success:
            return;
        case RunResult::Failure:
            failWithText("failed directive: " + goalText(m_store, m_engine.ops, d));
        case RunResult::Error:
            failWithBall(m_engine.machine().uncaughtError());
        case RunResult::Halt:
            throw HaltRequest { m_engine.machine().haltStatus() };
        }
    }

    const std::string* findFile(Cell f)
    {
        std::string_view name = m_store.atomName(f);
        FileSystem& fs = m_engine.files();
        if (const std::string* text = fs.find(name))
            return text;
        if (const std::string* text = fs.find(std::string(name) + ".pl"))
            return text;
        failWithError(m_store.compound(atoms::existence_error, { makeAtom(atoms::source_sink), f }));
    }

    void install()
    {
        Database& db = m_engine.database();
        // Static procedures keep no terms, except facts whose term is their code. This is done
        // before anything is installed: a procedure is installed whole or not at all.
        for (Entry& e : m_entries) {
            if (e.dynamic)
                continue;
            // `at` points at the link that leads to the clause, either the list head or the
            // previous clause's next field, so a replacement is spliced in without treating the
            // first clause apart.
            for (Clause** at = &e.clauses.first; *at; at = &(*at)->next) {
                Clause* c = *at;
                if (!c->hasSavedTerm() || c->isFactOfConstants())
                    continue;
                Clause* small = Clause::withoutSavedTerm(*c).release();
                // The links, `last` included, must be moved to the copy before the old clause is
                // freed.
                small->next = c->next;
                *at = small;
                if (e.clauses.last == c)
                    e.clauses.last = small;
                db.free(c);
                db.account(*small);
            }
        }
        // All clauses of the text get the same birth number, and the database's generation reaches
        // it after the last procedure is in place. At generation 7 they are born at 8, and the
        // generation then becomes 8.
        uint64_t born = db.generation + 1;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            Entry& e = m_entries[i];
            // The library text's '$' helpers live apart from every client procedure.
            bool hidden = m_system && m_store.atoms.name(e.name).starts_with('$');
            Predicate* pred = hidden ? db.findOrCreateHidden(e.name, e.arity) : db.findOrCreate(e.name, e.arity);
            // Clauses are added to the existing ones only if the procedure was already multifile
            // and this text declares it so too. In the other cases the text's definition replaces
            // what was there.
            bool append = pred->flags.multifile && e.multifile && pred->isUserDefined() && pred->flags.defined;
            if (!append) {
                // The old clauses go to the database's graveyard instead of being freed on the
                // spot.
                pred->detachAllClauses(db.graveyard);
                pred->native = nullptr;
                pred->nativeFlags = 0;
                pred->control = ControlKind::None;
                pred->flags.library = m_system;
                pred->flags.system = false;
                pred->flags.dynamic = e.dynamic;
                pred->flags.publicAccess = e.dynamic;
                pred->flags.multifile = e.multifile;
                pred->flags.discontiguous = e.discontiguous;
            }
            pred->flags.defined = true;
            for (Clause* c = e.clauses.first; c;) {
                Clause* next = c->next;
                c->born = born;
                pred->appendClause(c);
                c = next;
            }
            // The predicate holds the clauses now; without this the destructor would free
            // installed code.
            e.clauses = {};
        }
        db.generation = born;
    }

    void runInitialization()
    {
        for (size_t i = 0; i < m_initialization.size(); ++i) {
            Cell goal = m_initialization[i];
            // Reading is over, so the place is set back to the directive that gave the goal. A
            // goal that fails stops the ones after it, but the procedures stay installed.
            m_place = m_initializationPlaces[i];
            switch (runGoal(goal, false)) {
            case RunResult::Success:
                break;
            case RunResult::Failure:
                failWithText("failed initialization goal: " + goalText(m_store, m_engine.ops, goal));
            case RunResult::Error:
                failWithBall(m_engine.machine().uncaughtError());
            case RunResult::Halt:
                throw HaltRequest { m_engine.machine().haltStatus() };
            }
        }
    }
};

} // namespace

std::optional<CompileFailure> compileProgram(Engine& engine, std::string_view text, bool system)
{
    Consult consult(engine, system);
    return consult.run(text);
}

// Loads a file unless it was loaded before under the same name. The argument must be bound to an
// atom, which directive() makes sure of through fileArgument(). The file is looked up first, so a
// missing one gives existence_error even if its name is recorded as loaded.
std::optional<CompileFailure> ensureLoaded(Engine& engine, Cell file)
{
    TermStore& s = engine.store;
    Cell f = s.deref(file);
    std::string name(s.atomName(f));
    FileSystem& fs = engine.files();
    const std::string* text = fs.find(name);
    if (!text) {
        text = fs.find(name + ".pl");
        if (!text) {
            Cell formal = s.compound(atoms::existence_error, { makeAtom(atoms::source_sink), f });
            size_t at = s.allocateReserve(3);
            s.heap[at] = makeFunctor(atoms::error, 2);
            s.heap[at + 1] = formal;
            s.heap[at + 2] = makeRef(at + 2);
            return CompileFailure { errorText(s, makeStr(at)), makeStr(at) };
        }
    }
    if (engine.loadedFiles.count(name))
        return std::nullopt;
    // Recorded before compiling, so files that load each other come to an end: if a loads b and b
    // asks for a, the inner request finds the name and returns at once. A failed load removes the
    // name again, so that a later request retries it.
    engine.loadedFiles.insert(name);
    std::string copy = *text; // the file may be rewritten by its own directives
    auto failure = compileProgram(engine, copy, false);
    if (failure)
        engine.loadedFiles.erase(name);
    return failure;
}

} // namespace engine
