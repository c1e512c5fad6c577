// The interpreter's own files: an in-memory file system, so that programs and queries sent by
// any web page can create, read and consult files without touching the host's disk.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace engine {

// Files are never removed: streams keep pointers to the content of the files they have open, and
// a std::map keeps its elements in place. Streams change content only through write() and
// clear(), which keep the total size within a bound, so that a query writing without end runs
// into resource_error(memory) rather than taking the host's memory.
class FileSystem {
public:
    static constexpr size_t DefaultCapacity = size_t(256) << 20;

    explicit FileSystem(size_t capacity = DefaultCapacity)
        : m_capacity(capacity)
    {
    }

    // The content of the file, or null when there is none.
    const std::string* find(std::string_view name) const
    {
        auto it = m_files.find(std::string(name));
        return it == m_files.end() ? nullptr : &it->second;
    }
    std::string* find(std::string_view name)
    {
        auto it = m_files.find(std::string(name));
        return it == m_files.end() ? nullptr : &it->second;
    }
    // The content of the file, made empty when the file does not exist yet.
    std::string& create(std::string_view name) { return m_files[std::string(name)]; }
    bool exists(std::string_view name) const { return find(name) != nullptr; }

    // Puts `bytes` into `content` (a file of this system) at `offset` (at most its size),
    // overwriting and extending it. Throws ResourceExhausted when all files together would pass
    // the capacity.
    void write(std::string& content, size_t offset, std::string_view bytes);
    void clear(std::string& content);
    // The bytes held by all files written through write().
    size_t bytes() const { return m_bytes; }

private:
    std::map<std::string, std::string> m_files;
    size_t m_capacity;
    size_t m_bytes = 0;
};

} // namespace engine
