// One Prolog interpreter: its term store, flags, operators, database, streams and machine.
#pragma once

#include "flags.h"
#include "reader/op_table.h"
#include "term/store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace engine {

class Machine;
class Database;
class StreamTable;
class FileSystem;
class Query;
struct CompilePlace;

// What an interpreter holds, for tests and benchmarks (see Engine::memoryStatistics).
struct MemoryStatistics {
    size_t budget = 0;     // the memory budget's limit, in bytes
    size_t bytesInUse = 0; // everything the budget counts: heap, stacks, trail, clauses, atoms, findall
    size_t heapBytes = 0;
    size_t clauseBytes = 0;
    size_t atoms = 0;     // atoms that exist
    size_t atomsPeak = 0; // the most that ever existed at once
    size_t atomBytes = 0;
    size_t findallBytes = 0;
    uint64_t atomCollections = 0;
    uint64_t atomsReclaimed = 0;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    TermStore store;
    Flags flags;
    OpTable ops;
    // char_conversion/2: code point to code point; only pairs that differ are kept.
    std::unordered_map<char32_t, char32_t> charConversion;

    Machine& machine() { return *m_machine; }
    Database& database() { return *m_database; }
    StreamTable& streams() { return *m_streams; }
    FileSystem& files() { return *m_files; }
    // Files loaded by ensure_loaded/1 and consult/1.
    std::set<std::string> loadedFiles;

    // Compiles program text into this interpreter; the error's text on failure, and in `place`
    // (when given) where in the text it stopped. Throws HaltRequest (solver/machine.h) when a
    // directive calls halt/1.
    std::optional<std::string> consultText(std::string_view text, CompilePlace* place = nullptr);

    // Reads a query and prepares its solutions; on a syntax error returns null and sets `error`.
    std::unique_ptr<Query> startQuery(std::string_view text, std::string& error);

    // Throws TimeLimitReached once the machine has been asked to stop (for work that runs outside
    // the machine's loop, such as compiling).
    void checkStop() const { store.checkStop(); }

    // The longest text of an uncaught error (of a query, a directive or an initialization goal)
    // that is written out: a longer one, or one whose writing meets the machine's stop, is
    // reported as error(resource_error(memory),_) or error(resource_error(time_limit),_) instead.
    size_t errorTextLimit = SIZE_MAX;
    std::string errorTextOf(Cell ball);

    // The memory budget: by default a share of the machine's memory (MemoryBudget::machineDefault);
    // tests set a small one. Passing it raises resource_error(memory).
    void setMemoryLimit(size_t bytes) { store.budget.setLimit(bytes); }
    MemoryStatistics memoryStatistics() const;

    // Frees the atoms that nothing refers to any more. The machine calls it at a procedure entry
    // once the atom table has grown past a threshold, with the call's argument registers live.
    void collectAtoms(uint32_t liveRegisters);
    // At the end of a piece of work (a query closed, a text compiled), when nothing runs: frees
    // the atoms that the work made and left unreferenced.
    void reclaimAtoms();

    // Nondeterministic built-ins (BuiltinNondet): the state passed to retryWith() by the previous
    // call of this built-in on this path, or 0 on the first call.
    uint64_t redoState() const { return m_redoState; }
    void retryWith(uint64_t state)
    {
        m_retryRequested = true;
        m_retryState = state;
    }

private:
    friend class Machine;
    void registerBuiltins();
    void loadLibrary();
    std::unique_ptr<Query> prepareQuery(std::string_view text, std::string& error);
    std::string resourceErrorText(uint32_t resource);
    // Sets the size of the atom table at which the machine is asked to collect atoms.
    void scheduleAtomCollection();

    std::unique_ptr<Database> m_database;
    std::unique_ptr<StreamTable> m_streams;
    std::unique_ptr<FileSystem> m_files;
    std::unique_ptr<Machine> m_machine;
    uint64_t m_atomCollections = 0;
    bool m_atomsHeldByWork = false;
    uint64_t m_atomsReclaimed = 0;
    uint64_t m_redoState = 0;
    uint64_t m_retryState = 0;
    bool m_retryRequested = false;
};

} // namespace engine
