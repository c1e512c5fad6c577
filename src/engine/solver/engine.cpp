// Creating and dropping an interpreter.
#include "engine.h"

#include "compile/database.h"
#include "solver/machine.h"
#include "stream/stream_table.h"

namespace engine {

Engine::Engine()
    : m_database(std::make_unique<Database>())
    , m_streams(std::make_unique<StreamTable>())
    , m_machine(std::make_unique<Machine>(*this))
{
}

Engine::~Engine() = default;

} // namespace engine
