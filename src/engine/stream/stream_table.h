// The stream table of one interpreter: its open streams by id, their aliases, and the current
// input and output. Stream ids are never reused, so the term of a closed stream names nothing.
#pragma once

#include "stream/stream.h"

#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace engine {

class StreamTable {
public:
    // Streams that may be open at once: a query that opens streams in a loop without closing
    // them gets an error instead of taking the host's memory.
    static constexpr size_t MaxOpen = 65536;

    // user_input reads `inputDescriptor`, user_output writes `output`; both become current.
    // Waiting for user_input gives up once `stop` is set (see Stream::forDescriptor).
    explicit StreamTable(int inputDescriptor = 0, std::FILE* output = stdout, const std::atomic<bool>* stop = nullptr);
    ~StreamTable();
    StreamTable(const StreamTable&) = delete;
    StreamTable& operator=(const StreamTable&) = delete;

    // Null when the stream has been closed or never existed.
    Stream* find(uint64_t id) const;
    Stream* findAlias(uint32_t alias) const;

    Stream& userInput() const { return *m_userInput; }
    Stream& userOutput() const { return *m_userOutput; }
    Stream& currentInput() const { return *m_currentInput; }
    Stream& currentOutput() const { return *m_currentOutput; }
    void setCurrentInput(Stream& stream) { m_currentInput = &stream; }
    void setCurrentOutput(Stream& stream) { m_currentOutput = &stream; }

    bool isFull() const { return m_streams.size() >= MaxOpen; }
    // Opens a file of the file system; the aliases must not be in use.
    Stream& openFile(uint32_t fileName, FileSystem& files, std::string& content, StreamMode mode, const StreamOptions& options, const std::vector<uint32_t>& aliases);
    // Closes a stream, dropping its aliases; the current input or output falls back to the
    // standard one. Closing a standard stream does nothing.
    void close(Stream& stream);

    // The open stream with the smallest id not below `id`, or null: stream_property/2 walks the
    // streams in order with it, resuming where it left off even when streams come and go.
    Stream* nextFrom(uint64_t id) const;

    // Calls `fn` with every atom the table holds: the open streams' file names and aliases.
    template<class Fn>
    void forEachAtom(Fn fn) const
    {
        for (const auto& [id, stream] : m_streams) {
            fn(stream->fileName());
            for (uint32_t alias : stream->aliases())
                fn(alias);
        }
    }

private:
    std::map<uint64_t, std::unique_ptr<Stream>> m_streams;
    std::unordered_map<uint32_t, uint64_t> m_aliases;
    uint64_t m_nextId = 0;
    Stream* m_userInput;
    Stream* m_userOutput;
    Stream* m_currentInput;
    Stream* m_currentOutput;
};

} // namespace engine
