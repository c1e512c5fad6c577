// Compiling clauses into machine code: head matching, body goals, control constructs.
#pragma once

#include "compile/database.h"
#include "term/store.h"

#include <memory>
#include <vector>

namespace engine {

class Engine;

// Control constructs in bodies are compiled into auxiliary procedures: (A ; B), (C -> T ; E),
// (C -> T) and \+ G each become a small procedure of their own, called with the variables they
// share. A cut is compiled as a cut to a barrier held in a variable of the clause, so a cut inside
// a disjunction passes that variable to the auxiliary procedure and cuts the parent clause.
class Compiler {
public:
    explicit Compiler(Engine& engine);

    // Compiles `Head :- Body` or a fact. Throws PrologError: instantiation_error for a variable
    // head, type_error(callable, _) for a head or body that is not callable. `system` lets the
    // clause call the library text's hidden procedures.
    std::unique_ptr<Clause> compileClause(Cell clause, bool system = false);

    // Compiles a goal as the body of a clause whose head passes `variables`, in that order.
    std::unique_ptr<Clause> compileGoal(Cell goal, const std::vector<Cell>& variables, bool system = false);

    // A clause body as clause/2 shows it: a variable in the place of a goal becomes call(V).
    Cell storedBody(Cell body);

    // Throws type_error(callable, Goal) unless the goal can be called (every part of its control
    // structure callable); instantiation_error for a variable goal.
    void checkCallable(Cell goal);

private:
    void checkBody(Cell body);

    Engine& m_engine;
    TermStore& m_store;
};

} // namespace engine
