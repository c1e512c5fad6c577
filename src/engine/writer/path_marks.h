// A set of heap indices kept as a bitmap in pages allocated on first use: the compounds on the
// path from the root of a term being written down to the subterm being written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

// A compound met again while it is marked is its own ancestor: the term is cyclic. A bitmap rather
// than a hash set because every list cell of a long list is on the path while its elements are
// written, and setting a bit in a page that is already in cache costs next to nothing.
class PathMarks {
public:
    bool test(uint64_t index) const
    {
        uint64_t page = index >> s_pageBits;
        if (page >= m_pages.size() || !m_pages[page])
            return false;
        uint64_t bit = index & s_pageMask;
        return (m_pages[page][bit >> 6] >> (bit & 63)) & 1;
    }

    void set(uint64_t index)
    {
        uint64_t page = index >> s_pageBits;
        if (page >= m_pages.size())
            m_pages.resize(page + 1);
        if (!m_pages[page])
            m_pages[page] = std::make_unique<uint64_t[]>(s_pageWords);
        uint64_t bit = index & s_pageMask;
        m_pages[page][bit >> 6] |= uint64_t(1) << (bit & 63);
    }

    // The index must have been set.
    void clear(uint64_t index)
    {
        uint64_t bit = index & s_pageMask;
        m_pages[index >> s_pageBits][bit >> 6] &= ~(uint64_t(1) << (bit & 63));
    }

private:
    static constexpr unsigned s_pageBits = 16;
    static constexpr uint64_t s_pageMask = (uint64_t(1) << s_pageBits) - 1;
    static constexpr size_t s_pageWords = (size_t(1) << s_pageBits) / 64;

    std::vector<std::unique_ptr<uint64_t[]>> m_pages;
};

} // namespace engine
