// The service's one doorway into the engine. Every operation returns its outcome as a value:
// no exception crosses into a handler, and engine types stay behind this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {
class Engine;
class Query;
} // namespace engine

namespace prolog {

// An error from the interpreter, carried as its text (the text a reply or a diagnostic line shows).
struct Error {
    std::string text;
};

// A solution value that is no list: what an unbound variable, an atom or a number becomes. Lists
// reach a BindingSink as their elements between beginList() and endList().
struct Value {
    enum class Kind {
        None,
        Text,
        Integer,
        Float
    };
    Kind kind = Kind::None;
    std::string text;
    int64_t integer = 0;
    double floating = 0;
};

class SolutionSet;

// Receives the bindings of one solution piece by piece, so that a caller can encode them as they
// come, with no copy of the whole solution, and stop as soon as it has seen enough. Every call
// returns false to end the reading.
class BindingSink {
public:
    virtual ~BindingSink() = default;
    // The binding of the variable `name` follows: one scalar, or one list.
    virtual bool variable(std::string_view name) = 0;
    virtual bool scalar(const Value& value) = 0;
    // A list's elements follow, up to the matching endList().
    virtual bool beginList() = 0;
    virtual bool endList() = 0;
};

class Interpreter {
public:
    // A fresh interpreter on the process's standard input and output. Never fails.
    static std::unique_ptr<Interpreter> create();
    ~Interpreter();

    // Compiles program text into this interpreter.
    std::optional<Error> compile(std::string_view text);

    // Reads the query text and prepares its solutions; nothing is solved yet.
    std::variant<std::unique_ptr<SolutionSet>, Error> startQuery(std::string_view text);

    // The longest error text that compiling or solving reports: past it, and when writing it
    // meets a stop, the error is reported as the resource error of memory or of time instead.
    void limitErrorText(size_t bytes);

    // The interpreter's memory budget: by default a share of the machine's memory, found at
    // start-up. Work that would pass it ends with resource_error(memory).
    void limitMemory(size_t bytes);

    // Asks the running work to stop as soon as it can (safe to call from any thread).
    void interrupt();
    // Withdraws a stop asked for by interrupt() that the running work has not met, so that it
    // cannot stop the next piece of work instead.
    void clearInterrupt();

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
    // The bindings of the recorded variables of the current solution, handed to `sink`, the
    // variables in the byte order of their names. Fails with "conversion failed" at a binding
    // that has no solution value; ends with no error, and with the sink's output incomplete, when
    // the sink asks to stop.
    std::optional<Error> readBindings(BindingSink& sink);
    // The error that ended solving, if any; meaningful once next() has returned false.
    const std::optional<Error>& solvingError() const;
    void close();

private:
    friend class Interpreter;
    explicit SolutionSet(std::unique_ptr<engine::Query> query);
    std::unique_ptr<engine::Query> m_query;
    std::optional<Error> m_error;
    bool m_closed = false;
};

} // namespace prolog
