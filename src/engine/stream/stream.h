// One open stream: the device its bytes come from or go to, its ISO properties (mode, type,
// aliases, end-of-file action, repositioning) and its position.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class FileSystem;

enum class StreamMode : uint8_t {
    Read,
    Write,
    Append
};
enum class EofAction : uint8_t {
    Error,
    EofCode,
    Reset
};
enum class EndOfStream : uint8_t {
    Not,
    At,
    Past
};

// What open/4 may choose; the defaults are those of a file opened without options.
struct StreamOptions {
    bool binary = false;
    bool reposition = true;
    EofAction eofAction = EofAction::EofCode;
};

class Stream {
public:
    // A character read from a text stream: its code point and its length in bytes. At the end of
    // the input the code is -1 and the length 0.
    struct Char {
        int32_t code;
        unsigned length;
    };

    // Standard input: bytes read from a file descriptor as they arrive. At its end a read sees the
    // end of file, and the next read asks the descriptor again (eof_action reset). While it waits
    // for input it looks at `stop` (the machine's stop flag, when given) and gives up with
    // TimeLimitReached once it is set: input that never comes must not outlast the time bound.
    static std::unique_ptr<Stream> forDescriptor(uint64_t id, int descriptor, const std::atomic<bool>* stop = nullptr);
    // Standard output: every write goes through to `file` at once (written and flushed), so it
    // stays in order with what the rest of the process prints on the same FILE.
    static std::unique_ptr<Stream> forStdio(uint64_t id, std::FILE* file);
    // A file of the interpreter's in-memory file system, named by the atom `fileName`, whose
    // content is `content`; write mode has already emptied it.
    static std::unique_ptr<Stream> forFile(uint64_t id, uint32_t fileName, FileSystem& files, std::string& content, StreamMode mode, const StreamOptions& options);

    uint64_t id() const { return m_id; }
    StreamMode mode() const { return m_mode; }
    bool isInput() const { return m_mode == StreamMode::Read; }
    bool isOutput() const { return m_mode != StreamMode::Read; }
    bool isBinary() const { return m_binary; }
    bool canReposition() const { return m_reposition; }
    EofAction eofAction() const { return m_eofAction; }
    bool isStandard() const { return m_device != Device::File; }
    bool hasFileName() const { return m_device == Device::File; }
    uint32_t fileName() const { return m_fileName; }
    std::vector<uint32_t>& aliases() { return m_aliases; }

    // --- input ---
    // The bytes at hand and the read offset into them: the whole file for a file, the buffered
    // part of the input for a descriptor. The view is valid until the next fill() or write.
    std::string_view text() const;
    size_t offset() const;
    // Moves the read offset (never beyond text()).
    void consume(size_t bytes);
    // Asks the device for more bytes: false when none will come (end of file, or a file).
    bool fill();
    // Whether more input may arrive later than what text() shows.
    bool isInteractive() const { return m_device == Device::Descriptor; }

    // The byte or character at the read offset, without consuming it; waits for input on a
    // descriptor. -1 at the end. A byte that begins no valid UTF-8 sequence is a character of its
    // own, taken as the code point of the same value.
    int peekByte();
    Char peekChar();

    // An input operation found the end: the stream goes past its end, unless its end-of-file
    // action is reset, which leaves it ready to try again.
    void reachedEnd();
    bool isPastEnd() const { return m_pastEnd; }
    // `probe`: wait for input on a descriptor to tell whether it has ended.
    EndOfStream endOfStream(bool probe);

    // --- output ---
    // Throws ResourceExhausted when the file system is full.
    void write(std::string_view bytes);
    void flush();

    // --- position ---
    // The byte offset in a file (for position/1 and set_stream_position/2).
    size_t position() const { return m_offset; }
    void setPosition(size_t offset);

private:
    enum class Device : uint8_t {
        Descriptor,
        Stdio,
        File
    };

    Stream(uint64_t id, Device device, StreamMode mode)
        : m_id(id)
        , m_device(device)
        , m_mode(mode)
    {
    }
    size_t available() const;

    uint64_t m_id;
    Device m_device;
    StreamMode m_mode;
    bool m_binary = false;
    bool m_reposition = false;
    bool m_pastEnd = false;
    EofAction m_eofAction = EofAction::Reset;
    uint32_t m_fileName = 0;
    std::vector<uint32_t> m_aliases;

    // Descriptor: the descriptor and the bytes read from it; `m_offset` indexes `m_buffer`.
    int m_descriptor = -1;
    const std::atomic<bool>* m_stop = nullptr;
    std::string m_buffer;
    // Stdio.
    std::FILE* m_stdio = nullptr;
    // File: its content in the file system, read or written at `m_offset`.
    FileSystem* m_files = nullptr;
    std::string* m_file = nullptr;
    size_t m_offset = 0;
};

} // namespace engine
