// A started query: its recorded variables and the machine state parked between solutions.
#pragma once

namespace engine {

class Query {
public:
};

} // namespace engine
