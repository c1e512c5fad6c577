// Compiling clauses into machine code: head matching, body goals, control constructs.
#pragma once

#include "compile/database.h"
#include "term/store.h"

#include <memory>
#include <vector>

namespace engine {

class Engine;

// Whether `goal` (dereferenced) is a control construct that a body compiles inline: ',', ';',
// '->', '|', \+ of a callable term or a variable, !, true, fail and false.
bool isControlConstruct(const TermStore& s, Cell goal);

// Whether name/arity is that of a control construct, \+/1 included, which isControlConstruct()
// also asks of its argument.
inline bool isControlName(uint32_t name, uint64_t arity)
{
    if (arity == 0)
        return name == atoms::cut || name == atoms::true_ || name == atoms::fail || name == atoms::false_;
    if (arity == 1)
        return name == atoms::naf;
    return arity == 2 && (name == atoms::comma || name == atoms::semicolon || name == atoms::arrow || name == atoms::bar);
}

// Control constructs in bodies are compiled inline: a disjunction pushes a choicepoint whose
// alternatives are the later branches, an if-then-else or a negation cuts back to the choicepoint
// level saved before its condition. A cut is a cut to a barrier held in a variable of the clause.
// Compiling a clause takes time linear in its size, and looks at the time bound as it goes.
class Compiler {
public:
    explicit Compiler(Engine& engine);

    // Compiles `Head :- Body` or a fact. Throws PrologError: instantiation_error for a variable
    // head, type_error(callable, _) for a head or body that is not callable. `system` lets the
    // clause call the library text's hidden procedures; `keepTerm` keeps the clause as a term for
    // clause/2 and retract/1 (a fact of constants keeps its head in any case: that is its code).
    std::unique_ptr<Clause> compileClause(Cell clause, bool system = false, bool keepTerm = false);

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
