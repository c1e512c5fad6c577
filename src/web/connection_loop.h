// The request loop of one connection, written once for every stream it runs on: a socket of the
// server (web/http_server.cpp) or bytes in memory (web/wire.cpp, which fuzz targets and tests
// drive). Internal to web/, since it includes Beast.
//
// Besides Beast's SyncReadStream and SyncWriteStream, a stream tells the loop where the
// connection stands, so that a socket can bound each wait:
//   awaitRequest()  no request begun yet: the idle wait, then the header's
//   takeRequest()   a whole header came; false when the connection was closed meanwhile
//   awaitBody(), endBody()  a handler reads the body
//   headerLate()    a read failed because the header came too slowly
//   bodyLate()      why a body read timed out
//   replyStarts()   a reply is about to go out
//   closeAfterUnread()  close with request bytes still unread, letting the reply arrive first
//   peerClosed()    whether the client has closed its side, asked without waiting
//   stampsDate()    replies carry a Date header
#pragma once

#include "web/handler.h"
#include "web/http_server.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace web {

namespace http = boost::beast::http;
using BeastError = boost::beast::error_code;
using RequestParser = http::request_parser<http::string_body>;

// The status to answer (and then close) for a request whose body cannot be framed safely, or 0.
// A Transfer-Encoding whose last coding is not chunked leaves the body's end unknown: reading it
// by Content-Length, or as empty, would take the rest of the bytes for a next request, a way to
// smuggle a request past a proxy that frames it otherwise. Only a bare "chunked" counts as that
// coding, as a proxy may read "chunked;x=1" as another one. HTTP/1.0 knows no Transfer-Encoding
// at all. A chunked body under other codings could be framed, but not decoded.
inline unsigned transferEncodingFault(const RequestParser& parser)
{
    const auto& header = parser.get();
    auto [field, end] = header.equal_range(http::field::transfer_encoding);
    if (field == end)
        return 0;
    size_t codings = 0;
    std::string_view last;
    for (; field != end; ++field) {
        std::string_view value(field->value().data(), field->value().size());
        while (!value.empty()) {
            size_t comma = std::min(value.find(','), value.size());
            std::string_view coding = value.substr(0, comma);
            value.remove_prefix(std::min(comma + 1, value.size()));
            size_t first = coding.find_first_not_of(" \t");
            if (first == std::string_view::npos)
                continue; // an empty list element
            coding = coding.substr(first, coding.find_last_not_of(" \t") + 1 - first);
            last = coding;
            ++codings;
        }
    }
    if (header.version() < 11 || !equalsIgnoringAsciiCase(last, "chunked") || !parser.chunked())
        return 400;
    return codings > 1 ? 501 : 0;
}

// What a request's header may not hold although Beast's parser accepts it: a line that begins with
// a blank (an obs-fold continuing the field before it, or a blank before the first field), which
// the receiver may take for something else than a proxy does; and a second Host. Both get 400.
// `bytes` begins with the header (and may hold more after it).
inline bool headerIsAmbiguous(std::string_view bytes, const RequestParser& parser)
{
    size_t end = bytes.find("\r\n\r\n");
    std::string_view header = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end);
    for (size_t at = header.find('\n'); at != std::string_view::npos && at + 1 < header.size(); at = header.find('\n', at + 1))
        if (header[at + 1] == ' ' || header[at + 1] == '\t')
            return true;
    return parser.get().count(http::field::host) > 1;
}

// A stream that keeps a copy of what is read through it, for the bytes of a header that the
// parser takes and does not keep.
template<class Stream>
class HeaderTap {
public:
    HeaderTap(Stream& stream, std::string& seen)
        : m_stream(stream)
        , m_seen(seen)
    {
    }
    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, BeastError& ec)
    {
        size_t n = m_stream.read_some(buffers, ec);
        keep(buffers, n);
        return n;
    }
    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers)
    {
        size_t n = m_stream.read_some(buffers);
        keep(buffers, n);
        return n;
    }

private:
    template<class MutableBufferSequence>
    void keep(const MutableBufferSequence& buffers, size_t n)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer piece(*it);
            size_t take = std::min(n, piece.size());
            m_seen.append(static_cast<const char*>(piece.data()), take);
            n -= take;
        }
    }

    Stream& m_stream;
    std::string& m_seen;
};

// The Date header's value, made once a second per thread: formatting it is a good part of what
// a small reply costs.
inline std::string_view httpDate()
{
    struct Cache {
        std::time_t second = -1;
        char text[64];
        size_t length = 0;
    };
    thread_local Cache t_cache;
    std::time_t now = std::time(nullptr);
    if (now != t_cache.second) {
        std::tm utc {};
        gmtime_r(&now, &utc);
        // The process never sets a locale, so day and month names are the English ones HTTP wants.
        t_cache.length = std::strftime(t_cache.text, sizeof t_cache.text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        t_cache.second = now;
    }
    return std::string_view(t_cache.text, t_cache.length);
}

// The status line and header fields of a reply as they go on the wire, ending with the blank line:
// the reply's own fields in the order set, then Date, the sniffed Content-Type of a body written
// without one, Connection where the version's default does not hold, and Content-Length (also for
// a HEAD request, which gets this part alone).
inline std::string replyHead(const Reply& reply, unsigned version, bool keepAlive, bool dated)
{
    using namespace std::string_view_literals;
    std::string head;
    head.reserve(320);
    char number[24];
    auto decimal = [&](uint64_t value) { return std::string_view(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, value).ptr - number)); };
    head.append(version == 10 ? "HTTP/1.0 "sv : "HTTP/1.1 "sv).append(decimal(reply.status)).append(" "sv);
    auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
    head.append(reason.data(), reason.size()).append("\r\n"sv);
    auto field = [&](std::string_view name, std::string_view value) { head.append(name).append(": "sv).append(value).append("\r\n"sv); };
    bool typed = false;
    for (const auto& [name, value] : reply.headers()) {
        field(name, value);
        typed = typed || equalsIgnoringAsciiCase(name, "Content-Type"sv);
    }
    if (dated)
        field("Date"sv, httpDate());
    // A body written without a type is sniffed as text; every such body of ours is plain
    // UTF-8 text, so the sniffed type is always this one.
    if (!reply.body.empty() && !typed)
        field("Content-Type"sv, "text/plain; charset=utf-8"sv);
    if (version == 10 && keepAlive)
        field("Connection"sv, "keep-alive"sv);
    else if (version != 10 && !keepAlive)
        field("Connection"sv, "close"sv);
    field("Content-Length"sv, decimal(reply.body.size()));
    head.append("\r\n"sv);
    return head;
}

template<class Stream>
class ConnectionLoop {
public:
    ConnectionLoop(Stream& stream, const Router& router, const ServerOptions& options)
        : m_stream(stream)
        , m_router(router)
        , m_options(options)
        // Bounded, so that no part of a request that has to be seen whole (a header, a chunk's
        // header line, a chunked body's trailer) can grow the buffer past the header bound.
        , m_buffer(options.headerLimit)
    {
    }

    // Serves requests until the connection ends, closes after a reply, or a request cannot be
    // served at all.
    void run()
    {
        for (;;) {
            // An idle connection keeps no large buffer.
            if (m_buffer.size() == 0 && m_buffer.capacity() > 8192)
                m_buffer.shrink_to_fit();

            // Read a request header; the body waits until a handler asks for it.
            RequestParser parser;
            parser.header_limit(static_cast<uint32_t>(m_options.headerLimit));
            parser.body_limit(boost::none);
            m_stream.awaitRequest();
            BeastError ec;
            // The header's bytes: what a request before left in the buffer, then what is read.
            m_header.assign(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
            HeaderTap<Stream> tap(m_stream, m_header);
            http::read_header(tap, m_buffer, parser, ec);
            if (!ec && headerIsAmbiguous(m_header, parser)) {
                Reply reply;
                replyError(reply, "400 Bad Request", 400);
                writeReply(reply, 11, false, false);
                m_stream.closeAfterUnread();
                return;
            }
            if (ec) {
                // A request begun and not finished in time gets 408, a malformed one 400; a
                // connection that ends or idles out between requests just closes.
                bool late = ec == boost::asio::error::timed_out && m_stream.headerLate();
                if (late || isMalformedRequest(ec) || ec == http::error::buffer_overflow) {
                    Reply reply;
                    replyError(reply, late ? "408 Request Timeout" : "400 Bad Request", late ? 408 : 400);
                    writeReply(reply, 11, false, false);
                    m_stream.closeAfterUnread();
                }
                return;
            }
            // Taken: from here on the connection is not closed under the request.
            if (!m_stream.takeRequest())
                return;
            const auto& header = parser.get();
            Request request { std::string(header.method_string()), std::string(header.target()), {}, {} };
            Reply reply;

            // A body that cannot be framed is never read: the request is answered here.
            if (unsigned status = transferEncodingFault(parser)) {
                replyError(reply, status == 501 ? "501 Not Implemented" : "400 Bad Request", status);
                reply.closeConnection = true;
            } else {
                // Two pointers, so that std::function keeps them in place with no allocation.
                struct Body {
                    RequestParser* parser;
                    bool taken = false;
                } body { &parser };
                request.readBody = [this, &body]() -> BodyResult {
                    if (body.taken)
                        return ReadError { "request body already read" };
                    body.taken = true;
                    return readBody(*body.parser);
                };
                request.clientLeft = [this] { return m_stream.peerClosed(); };

                // Handle it; a fault is answered, and ends this connection only.
                try {
                    m_router.dispatch(request, reply);
                } catch (const std::exception& fault) {
                    replyFault(reply, request, fault.what());
                } catch (...) {
                    replyFault(reply, request, "unknown exception");
                }
            }

            if (reply.abandoned)
                return;

            // Determine if we should close the connection: a body left unread, or one whose read
            // failed, leaves the stream at no request boundary.
            bool bodyUnread = !parser.is_done();
            bool keepAlive = header.keep_alive() && !reply.closeConnection && !bodyUnread;

            // Send the reply.
            m_stream.replyStarts();
            if (writeReply(reply, header.version(), keepAlive, header.method_string() == "HEAD"))
                return;
            if (!keepAlive) {
                if (bodyUnread || m_buffer.size() > 0)
                    m_stream.closeAfterUnread();
                return;
            }
        }
    }

private:
    static bool isMalformedRequest(const BeastError& ec)
    {
        return ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream
            && ec != http::error::partial_message && ec != http::error::buffer_overflow;
    }

    // A handler that faulted: the client is told, and the connection then ends. Headers the
    // handler set stay (the cross-origin ones let a page read the reply); its body goes.
    static void replyFault(Reply& reply, const Request& request, std::string_view what)
    {
        std::string line = "fault while serving " + request.method + " " + request.target + ": " + std::string(what) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        replyError(reply, "500 Internal Server Error", 500);
        reply.closeConnection = true;
    }

    BodyResult readBody(RequestParser& parser)
    {
        auto tooLarge = [&] { return ReadError { "request body larger than " + std::to_string(m_options.bodyLimit) + " bytes" }; };
        if (parser.is_done())
            return std::string {};
        // A declared length over the bound fails before anything is read or the client is invited to send.
        if (auto length = parser.content_length(); length && *length > m_options.bodyLimit)
            return tooLarge();
        m_stream.awaitBody();
        BeastError ec;
        auto& header = parser.get();
        if (header.version() >= 11 && equalsIgnoringAsciiCase(header[http::field::expect], "100-continue")) {
            http::response<http::empty_body> goOn { http::status::continue_, 11 };
            http::write(m_stream, goOn, ec);
            if (ec)
                return ReadError { "writing 100 Continue: " + ec.message() };
        }
        // Chunked bodies have no declared length, so the parser counts them against the bound.
        parser.body_limit(m_options.bodyLimit);
        http::read(m_stream, m_buffer, parser, ec);
        m_stream.endBody();
        if (ec == http::error::body_limit)
            return tooLarge();
        if (ec == boost::asio::error::timed_out)
            return ReadError { m_stream.bodyLate() };
        if (ec == http::error::partial_message || ec == http::error::end_of_stream)
            return ReadError { "unexpected EOF" };
        if (ec == http::error::buffer_overflow)
            return ReadError { "chunk header or trailer larger than " + std::to_string(m_options.headerLimit) + " bytes" };
        if (ec)
            return ReadError { ec.message() };
        return std::move(parser.get().body());
    }

    // Write the reply; a HEAD request gets the header alone, with the length the body would
    // have. True when writing failed.
    bool writeReply(const Reply& reply, unsigned version, bool keepAlive, bool headOnly)
    {
        std::string head = replyHead(reply, version, keepAlive, m_stream.stampsDate());
        std::array<boost::asio::const_buffer, 2> pieces { boost::asio::buffer(head), boost::asio::buffer(reply.body) };
        BeastError ec;
        if (headOnly)
            boost::asio::write(m_stream, boost::asio::buffer(head), ec);
        else
            boost::asio::write(m_stream, pieces, ec);
        return static_cast<bool>(ec);
    }

    Stream& m_stream;
    const Router& m_router;
    const ServerOptions& m_options;
    boost::beast::flat_buffer m_buffer;
    std::string m_header; // kept from request to request, so its room is allocated once
};

} // namespace web
