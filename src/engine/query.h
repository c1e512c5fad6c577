// A started query: its recorded variables and the machine state parked between solutions.
#pragma once

#include "reader/reader.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Engine;
struct Clause;

class Query {
public:
    // Runs `code` with `arguments` in its head registers: `clause` compiled for this query (the
    // arguments are then its variables), or code for its goal's shape (`clause` null) that the
    // machine's cache keeps until the query is closed.
    Query(Engine& engine, const Clause* code, std::unique_ptr<Clause> clause, std::vector<Cell> arguments,
        std::vector<ReadVariable> variables, size_t heapMark);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Solves for the next solution. False when there is none, when solving ended with an error
    // (see error()), or when the query called halt (see halted()).
    bool next();
    // The named variables of the query text, in order of first occurrence; their cells hold the
    // bindings of the current solution.
    const std::vector<ReadVariable>& variables() const { return m_variables; }
    const std::optional<std::string>& error() const { return m_error; }
    // Whether the solution next() just gave left choicepoints behind: false means that it was the
    // last one, found without leaving anything to backtrack into.
    bool alternativesLeft() const;
    bool halted() const { return m_halted; }
    int haltStatus() const { return m_haltStatus; }
    void close();

    Engine& engine() { return m_engine; }

private:
    Engine& m_engine;
    const Clause* m_code;
    std::unique_ptr<Clause> m_clause;
    std::vector<Cell> m_arguments;
    std::vector<ReadVariable> m_variables;
    size_t m_heapMark;
    bool m_started = false;
    bool m_finished = false;
    bool m_closed = false;
    bool m_halted = false;
    int m_haltStatus = 0;
    std::optional<std::string> m_error;
    std::chrono::steady_clock::time_point m_begun = std::chrono::steady_clock::now();
};

} // namespace engine
