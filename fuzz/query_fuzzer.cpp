// Fuzz target: query text read and compiled as /query does before it solves.
#include "entry_points.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::startQuery(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
