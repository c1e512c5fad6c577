// Fuzz target: where /add places a clause in the program text (program, NUL byte, request body).
#include "entry_points.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::placeClause(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
