// The service's one doorway into the engine. Every operation returns its outcome as a value:
// no exception crosses into a handler, and engine types stay behind this header.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {
class Engine;
class Query;
}

namespace prolog {

// An error from the interpreter, carried as its text (the text a reply or a diagnostic line shows).
struct Error {
    std::string text;
};

// A solution value: what one binding of a query variable becomes.
struct Value {
    enum class Kind { None, Text, Integer, Float, List };
    Kind kind = Kind::None;
    std::string text;
    int64_t integer = 0;
    double floating = 0;
    std::vector<Value> list;
};

// Variable name to value; std::map orders keys by their bytes, as the reply needs.
using SolutionMap = std::map<std::string, Value>;

class SolutionSet;

class Interpreter {
public:
    // A fresh interpreter on the process's standard input and output. Never fails.
    static std::unique_ptr<Interpreter> create();
    ~Interpreter();

    // Compiles program text into this interpreter.
    std::optional<Error> compile(std::string_view text);

    // Reads the query text and prepares its solutions; nothing is solved yet.
    std::variant<std::unique_ptr<SolutionSet>, Error> startQuery(std::string_view text);

    // Asks the running work to stop as soon as it can (safe to call from any thread).
    void interrupt();

private:
    Interpreter();
    std::unique_ptr<engine::Engine> m_engine;
};

// The solutions of one started query, asked for one at a time. Closing (or destroying) the set
// discards whatever is left of the search.
class SolutionSet {
public:
    ~SolutionSet();

    // Solves for the next solution; false when there is none (or the set is closed).
    bool next();
    // Converts the bindings of the recorded variables of the current solution.
    std::optional<Error> readBindings(SolutionMap& map);
    // The error that ended solving, if any; meaningful once next() has returned false.
    std::optional<Error> solvingError() const;
    void close();

private:
    friend class Interpreter;
    explicit SolutionSet(std::unique_ptr<engine::Query> query);
    std::unique_ptr<engine::Query> m_query;
    std::optional<Error> m_error;
    bool m_closed = false;
};

} // namespace prolog
