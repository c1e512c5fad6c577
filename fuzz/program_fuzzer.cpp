// Fuzz target: program text consulted into a fresh interpreter, directives run under a time budget.
#include "entry_points.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::consultProgram(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
