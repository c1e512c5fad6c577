// A contiguous reservation of address space, committed page by page on first touch.
#pragma once

#include <cstddef>

namespace engine {

// The stacks of the machine live in regions: growing never moves anything, so raw pointers into
// a stack stay valid, and the reservation size is the stack's hard bound.
class Region {
public:
    // `largePages`: ask for 2 MiB pages where the system offers them on request.
    explicit Region(size_t bytes, bool largePages = false);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    void* base() const { return m_base; }
    size_t bytes() const { return m_bytes; }
    // Give the pages from `offset` on back to the system, where it takes pages back (WebAssembly
    // does not); what they held is not to be read again.
    void release(size_t offset);

private:
    void* m_base = nullptr;
    size_t m_bytes = 0;
};

} // namespace engine
