// One open stream: reading from a descriptor or an in-memory file, writing to stdio or an
// in-memory file.
#include "stream/stream.h"

#include "reader/char_class.h"
#include "stream/file_system.h"
#include "term/atom_table.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace engine {

namespace {

// Bytes asked of a descriptor at a time. A terminal or a pipe gives what it has, so a read does
// not wait for more than one line of a terminal.
constexpr size_t s_chunk = 65536;

// Consumed input is dropped from a descriptor's buffer once it is this large, so a long-running
// reader of standard input holds only what it has not read yet.
constexpr size_t s_compactAt = 65536;

// How long a wait for input on a descriptor lasts before the stop flag is looked at again.
constexpr int s_waitSliceMs = 50;

// The length of the UTF-8 sequence that `lead` begins, or 1 for a byte that begins none.
unsigned sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

} // namespace

std::unique_ptr<Stream> Stream::forDescriptor(uint64_t id, int descriptor, const std::atomic<bool>* stop)
{
    std::unique_ptr<Stream> stream(new Stream(id, Device::Descriptor, StreamMode::Read));
    stream->m_descriptor = descriptor;
    stream->m_stop = stop;
    return stream;
}

std::unique_ptr<Stream> Stream::forStdio(uint64_t id, std::FILE* file)
{
    std::unique_ptr<Stream> stream(new Stream(id, Device::Stdio, StreamMode::Append));
    stream->m_stdio = file;
    return stream;
}

std::unique_ptr<Stream> Stream::forFile(uint64_t id, uint32_t fileName, FileSystem& files, std::string& content, StreamMode mode, const StreamOptions& options)
{
    std::unique_ptr<Stream> stream(new Stream(id, Device::File, mode));
    stream->m_files = &files;
    stream->m_file = &content;
    stream->m_fileName = fileName;
    stream->m_binary = options.binary;
    stream->m_reposition = options.reposition;
    stream->m_eofAction = options.eofAction;
    stream->m_offset = mode == StreamMode::Append ? content.size() : 0;
    return stream;
}

std::string_view Stream::text() const
{
    switch (m_device) {
    case Device::Descriptor:
        return m_buffer;
    case Device::File:
        return *m_file;
    case Device::Stdio:
        break;
    }
    return {};
}

size_t Stream::offset() const
{
    // A file emptied by another stream opened on it for writing leaves readers at its end.
    return std::min(m_offset, text().size());
}

size_t Stream::available() const
{
    size_t size = text().size();
    return m_offset < size ? size - m_offset : 0;
}

void Stream::consume(size_t bytes)
{
    m_offset = std::min(m_offset + bytes, text().size());
}

bool Stream::fill()
{
    if (m_device != Device::Descriptor)
        return false;
    if (m_offset >= s_compactAt) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    // Wait for input in short slices, looking at the stop flag between them.
    for (;;) {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            throw TimeLimitReached {};
        pollfd ready { m_descriptor, POLLIN, 0 };
        int events = ::poll(&ready, 1, s_waitSliceMs);
        if (events > 0 || (events < 0 && errno != EINTR))
            break;
    }
    size_t old = m_buffer.size();
    m_buffer.resize(old + s_chunk);
    ssize_t got;
    do
        got = ::read(m_descriptor, m_buffer.data() + old, s_chunk);
    while (got < 0 && errno == EINTR);
    m_buffer.resize(old + (got > 0 ? size_t(got) : 0));
    return got > 0;
}

int Stream::peekByte()
{
    if (available() == 0 && !fill())
        return -1;
    if (available() == 0)
        return -1;
    return static_cast<unsigned char>(text()[m_offset]);
}

Stream::Char Stream::peekChar()
{
    if (available() == 0 && !fill())
        return { -1, 0 };
    // A character split across two reads of a descriptor: wait for the rest of it.
    while (isInteractive() && available() < sequenceLength(static_cast<unsigned char>(text()[m_offset])))
        if (!fill())
            break;
    std::string_view bytes = text();
    if (m_offset >= bytes.size())
        return { -1, 0 };
    utf8::DecodedChar decoded = utf8::decode(bytes, m_offset);
    if (decoded.code == utf8::InvalidCode)
        return { static_cast<unsigned char>(bytes[m_offset]), 1 };
    return { int32_t(decoded.code), decoded.length };
}

void Stream::reachedEnd()
{
    if (m_eofAction != EofAction::Reset)
        m_pastEnd = true;
}

EndOfStream Stream::endOfStream(bool probe)
{
    if (m_pastEnd)
        return EndOfStream::Past;
    if (available() > 0)
        return EndOfStream::Not;
    if (isInteractive()) {
        // Without waiting, standard input may still bring more.
        if (!probe || fill())
            return EndOfStream::Not;
        return EndOfStream::At;
    }
    return EndOfStream::At;
}

void Stream::write(std::string_view bytes)
{
    switch (m_device) {
    case Device::Stdio:
        std::fwrite(bytes.data(), 1, bytes.size(), m_stdio);
        std::fflush(m_stdio);
        return;
    case Device::File: {
        std::string& file = *m_file;
        // Appending writes at the end whatever else has been written to the file meanwhile.
        if (m_mode == StreamMode::Append || m_offset > file.size())
            m_offset = file.size();
        m_files->write(file, m_offset, bytes);
        m_offset += bytes.size();
        return;
    }
    case Device::Descriptor:
        return;
    }
}

void Stream::flush()
{
    if (m_device == Device::Stdio)
        std::fflush(m_stdio);
}

void Stream::setPosition(size_t offset)
{
    m_offset = std::min(offset, text().size());
    m_pastEnd = false;
}

} // namespace engine
