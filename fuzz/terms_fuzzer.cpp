// Fuzz target: the reader on program text, term by term, with each term written back.
#include "entry_points.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readTerms(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
