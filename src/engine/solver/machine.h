// The abstract machine that runs compiled clauses.
#pragma once

namespace engine {

class Engine;

class Machine {
public:
    explicit Machine(Engine& engine)
        : m_engine(engine)
    {
    }

private:
    Engine& m_engine;
};

} // namespace engine
