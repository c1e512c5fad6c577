// The procedure table: user-defined and native procedures by name and arity.
#pragma once

namespace engine {

class Database {
public:
};

} // namespace engine
