// Regions: mmap without reserve, released with madvise.
#include "region.h"

#include <cstdlib>
#include <new>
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
