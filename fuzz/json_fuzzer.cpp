// Fuzz target: the JSON body of a /query request.
#include "entry_points.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readQueryRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
