// The stream table: open streams, aliases, current input and output.
#pragma once

namespace engine {

class StreamTable {
public:
};

} // namespace engine
