// The interpreter's own files: an in-memory file system, so that programs and queries sent by
// any web page can create, read and consult files without touching the host's disk.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace engine {

// Files are never removed: streams keep pointers to the content of the files they have open, and
// a std::map keeps its elements in place.
class FileSystem {
public:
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

private:
    std::map<std::string, std::string> m_files;
};

} // namespace engine
