// Regions: address space reserved without committing it. A process with virtual memory maps it
// without reserve and gives pages back with madvise; WebAssembly has one linear memory, which
// only grows, and takes regions from it.
#include "region.h"

#include <cstdlib>
#include <new>

#if defined(__EMSCRIPTEN__)

namespace engine {

// The linear memory grows (its new pages read as zero) when the allocator runs past its end, and
// the browser or Node.js commits a page only when it is first touched: a reservation that is never
// written costs addresses, not memory. So the region is taken from the allocator and left
// untouched. (mmap would not do: Emscripten's writes zeros over all of it, which for the stacks'
// reservations took seconds.) Pages cannot be given back to the system.
Region::Region(size_t bytes, bool largePages)
    : m_bytes(bytes)
{
    m_base = std::malloc(bytes);
    if (!m_base)
        throw std::bad_alloc();
}

Region::~Region() { std::free(m_base); }

void Region::release(size_t offset) { }

} // namespace engine

#else

#include <sys/mman.h>
#include <unistd.h>

namespace engine {

Region::Region(size_t bytes, bool largePages)
    : m_bytes(bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_base = p;
    if (largePages)
        madvise(p, bytes, MADV_HUGEPAGE);
}

Region::~Region()
{
    if (m_base)
        munmap(m_base, m_bytes);
}

void Region::release(size_t offset)
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t start = (offset + page - 1) / page * page;
    if (start < m_bytes)
        madvise(static_cast<char*>(m_base) + start, m_bytes - start, MADV_DONTNEED);
}

} // namespace engine

#endif
