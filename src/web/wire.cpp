// Requests served from bytes in memory by the server's connection loop, over a stream that reads
// the bytes and collects what is written.
#include "web/wire.h"

#include "web/connection_loop.h"

#include <boost/asio/buffer.hpp>

namespace web {

namespace {

namespace asio = boost::asio;

// Feeds a byte string to the connection loop and gathers what the loop writes in another string.
// serveBytes builds a MemoryStream over the two and passes it to ConnectionLoop, whose run() does
// its reading and writing through it. The stream holds a view of the input and a reference to the
// output, so both must outlive it.
class MemoryStream {
public:
    MemoryStream(std::string_view input, std::string& output)
        : m_input(input)
        , m_output(output)
    {
    }

    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, BeastError& ec)
    {
        ec = {};
        // The end is reported by the call after the one that returned the last bytes.
        if (m_input.empty()) {
            ec = asio::error::eof;
            return 0;
        }
        // Copies no more than the buffers hold and leaves the rest for the next call: with 10
        // bytes left and room for 4, it returns 4 and keeps 6.
        size_t n = asio::buffer_copy(buffers, asio::buffer(m_input.data(), m_input.size()));
        m_input.remove_prefix(n);
        return n;
    }

    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers)
    {
        BeastError ec;
        size_t n = read_some(buffers, ec);
        // The end of the input is thrown too, as this overload has no error code to set.
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    template<class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, BeastError& ec)
    {
        ec = {};
        size_t n = 0;
        // Takes every piece in one call, so the count returned covers the whole sequence and no
        // write is partial.
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer piece(*it);
            m_output.append(static_cast<const char*>(piece.data()), piece.size());
            n += piece.size();
        }
        return n;
    }

    template<class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers)
    {
        BeastError ec;
        // Nothing to throw here, since the overload above leaves ec clear.
        return write_some(buffers, ec);
    }

    // All the bytes are there: nothing waits, nothing is late, nothing else competes.
    void awaitRequest() { }
    bool takeRequest() { return true; }
    void awaitBody() { }
    void endBody() { }
    bool headerLate() const { return false; }
    std::string bodyLate() const { return {}; }
    void replyStarts() { }
    void closeAfterUnread() { }
    static constexpr bool peerClosed() { return false; }
    static constexpr bool stampsDate() { return false; }

private:
    std::string_view m_input;
    std::string& m_output;
};

} // namespace

std::string serveBytes(const Router& router, std::string_view bytes, const ServerOptions& options)
{
    std::string out;
    MemoryStream stream(bytes, out);
    ConnectionLoop(stream, router, options).run();
    return out;
}

} // namespace web
