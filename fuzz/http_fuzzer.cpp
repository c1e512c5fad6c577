// Fuzz target: the raw bytes of one connection through the HTTP parser, the router and body reading.
#include "entry_points.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::serveRequests(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
