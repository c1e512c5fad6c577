// The in-memory file system: writes within its bound.
#include "stream/file_system.h"

#include "term/store.h"

#include <algorithm>

namespace engine {

void FileSystem::write(std::string& content, size_t offset, std::string_view bytes)
{
    // With 10 bytes held, writing 5 at offset 8 overlaps 2 and grows by 3; an offset past the size
    // would wrap the subtraction.
    size_t overlap = std::min(bytes.size(), content.size() - offset);
    size_t growth = bytes.size() - overlap;
    // Checked before any change, so a throw leaves content and total as they were.
    if (growth > m_capacity - m_bytes)
        throw ResourceExhausted {};
    content.replace(offset, overlap, bytes);
    m_bytes += growth;
}

void FileSystem::clear(std::string& content)
{
    // Bounded so the unsigned total cannot wrap below zero.
    m_bytes -= std::min(m_bytes, content.size());
    content.clear();
    content.shrink_to_fit();
}

} // namespace engine
