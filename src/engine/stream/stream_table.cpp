// The stream table: the two standard streams, streams opened on files, aliases and the current
// input and output.
#include "stream/stream_table.h"

#include "term/atom_table.h"

namespace engine {

// Owns the open streams by id; aliases map to ids, and the current and standard streams are plain
// pointers to the owned objects. Ids come from a counter that only grows, so standard input gets 0
// and standard output 1. Opening a file registers the stream and its aliases, and closing it
// removes both.
StreamTable::StreamTable(int inputDescriptor, std::FILE* output, const std::atomic<bool>* stop)
{
    auto input = Stream::forDescriptor(m_nextId++, inputDescriptor, stop);
    auto out = Stream::forStdio(m_nextId++, output);
    input->aliases().push_back(atoms::user_input);
    out->aliases().push_back(atoms::user_output);
    m_aliases[atoms::user_input] = input->id();
    m_aliases[atoms::user_output] = out->id();
    m_userInput = m_currentInput = input.get();
    m_userOutput = m_currentOutput = out.get();
    m_streams.emplace(input->id(), std::move(input));
    m_streams.emplace(out->id(), std::move(out));
}

StreamTable::~StreamTable() = default;

Stream* StreamTable::find(uint64_t id) const
{
    auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : it->second.get();
}

Stream* StreamTable::findAlias(uint32_t alias) const
{
    auto it = m_aliases.find(alias);
    return it == m_aliases.end() ? nullptr : find(it->second);
}

Stream& StreamTable::openFile(uint32_t fileName, FileSystem& files, std::string& content, StreamMode mode, const StreamOptions& options, const std::vector<uint32_t>& aliases)
{
    auto stream = Stream::forFile(m_nextId++, fileName, files, content, mode, options);
    for (uint32_t alias : aliases) {
        stream->aliases().push_back(alias);
        m_aliases[alias] = stream->id();
    }
    // Taken before the move empties `stream`; the object itself stays where it is.
    Stream& opened = *stream;
    m_streams.emplace(stream->id(), std::move(stream));
    return opened;
}

void StreamTable::close(Stream& stream)
{
    // Standard streams stay open, so the fallbacks below have a valid target.
    if (stream.isStandard())
        return;
    if (m_currentInput == &stream)
        m_currentInput = m_userInput;
    if (m_currentOutput == &stream)
        m_currentOutput = m_userOutput;
    for (uint32_t alias : stream.aliases())
        m_aliases.erase(alias);
    // Destroys the stream, so this comes last: the steps above still use its address and aliases.
    m_streams.erase(stream.id());
}

Stream* StreamTable::nextFrom(uint64_t id) const
{
    // With ids 0, 1 and 4 open, asking from 2 gives stream 4, and asking from 5 gives null.
    auto it = m_streams.lower_bound(id);
    return it == m_streams.end() ? nullptr : it->second.get();
}

} // namespace engine
