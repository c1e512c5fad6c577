// The HTTP/1.x server on Beast's synchronous API, one thread per connection. This is the one file
// that includes Beast and Asio, so the rest of the service builds without them.
#include "web/http_server.h"

#include "web/connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A connected socket whose reads and writes fail with timed_out when the peer makes no progress
// for a while. Asio's blocking calls wait without limit (with a receive time-out set on the socket
// they simply poll again), so the socket runs non-blocking and the waiting is done here.
class TimedStream {
public:
    TimedStream(tcp::socket& socket, std::chrono::milliseconds stallTimeout)
        : m_socket(socket)
        , m_stallTimeout(static_cast<int>(stallTimeout.count()))
    {
    }

    // Until the first byte of the next request arrives, reads wait without limit: an idle
    // kept-alive connection is not a stalled one.
    void awaitRequest() { m_idle = true; }

    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec)
    {
        for (;;) {
            size_t n = m_socket.read_some(buffers, ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) {
                if (n > 0)
                    m_idle = false;
                return n;
            }
            if (!wait(POLLIN, m_idle ? -1 : m_stallTimeout, ec))
                return 0;
        }
    }

    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers)
    {
        beast::error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }

    template<class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec)
    {
        for (;;) {
            size_t n = m_socket.write_some(buffers, ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again)
                return n;
            if (!wait(POLLOUT, m_stallTimeout, ec))
                return 0;
        }
    }

    template<class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers)
    {
        beast::error_code ec;
        size_t n = write_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }

private:
    bool wait(short events, int timeoutMs, beast::error_code& ec)
    {
        pollfd entry { m_socket.native_handle(), events, 0 };
        for (;;) {
            int ready = ::poll(&entry, 1, timeoutMs);
            if (ready > 0) {
                ec = {};
                return true;
            }
            if (ready == 0) {
                ec = asio::error::timed_out;
                return false;
            }
            if (errno != EINTR) {
                ec = beast::error_code(errno, asio::error::get_system_category());
                return false;
            }
        }
    }

    tcp::socket& m_socket;
    int m_stallTimeout;
    bool m_idle = true;
};

// The largest request header, and the largest piece of a chunked body's framing: a chunk's header
// line, or its trailer. Beast keeps no field value above 64 KiB - 1 and throws on one.
constexpr uint32_t s_headerLimit = 64 * 1024;
constexpr const char* s_framingTooLarge = "chunk header or trailer larger than 65536 bytes";

std::string httpDate()
{
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[64];
    // The process never sets a locale, so day and month names are the English ones HTTP wants.
    size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return std::string(text, length);
}

bool isMalformedRequest(const beast::error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_target).category()
        && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Write the reply; a HEAD request gets the header alone, with the length the body would have.
beast::error_code writeReply(TimedStream& stream, Reply& reply, unsigned version, bool keepAlive, bool headOnly)
{
    http::response<http::string_body> response;
    response.version(version);
    response.result(reply.status);
    for (const auto& [name, value] : reply.headers())
        response.insert(name, value);
    response.set(http::field::date, httpDate());
    // A body written without a type is sniffed as text; every such body of ours is plain
    // UTF-8 text, so the sniffed type is always this one.
    if (!reply.body.empty() && !reply.header("Content-Type"))
        response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(reply.body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    beast::error_code ec;
    if (headOnly) {
        http::response_serializer<http::string_body> serializer { response };
        http::write_header(stream, serializer, ec);
    } else {
        http::write(stream, response, ec);
    }
    return ec;
}

// Before closing with request bytes still unread, let the peer see the reply: closing at once
// would make the kernel answer those bytes with a reset, which can destroy the reply in flight.
void lingeringClose(tcp::socket& socket)
{
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char scratch[16384];
    size_t drained = 0;
    while (drained < (1u << 20)) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            break;
        pollfd entry { socket.native_handle(), POLLIN, 0 };
        if (::poll(&entry, 1, static_cast<int>(remaining.count())) <= 0)
            break;
        size_t n = socket.read_some(asio::buffer(scratch), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
            break;
        drained += n;
    }
}

void logConnectionFault(std::string_view what)
{
    std::string line = "fault on a connection: " + std::string(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

struct HttpServer::Impl {
    Impl(Router router, ServerOptions options)
        : router(std::move(router))
        , options(options)
    {
    }

    void serveConnection(tcp::socket& socket);
    BodyResult readBody(TimedStream& stream, beast::flat_buffer& buffer, RequestParser& parser);

    Router router;
    ServerOptions options;
    asio::io_context context;
    tcp::acceptor acceptor { context };
    uint16_t port = 0;

    // Open connections, by socket, so that stop() can end them.
    std::mutex connectionsMutex;
    std::condition_variable connectionsDone;
    std::set<int> openSockets;
    bool stopping = false;
};

BodyResult HttpServer::Impl::readBody(TimedStream& stream, beast::flat_buffer& buffer, RequestParser& parser)
{
    auto tooLarge = [&] { return ReadError { "request body larger than " + std::to_string(options.bodyLimit) + " bytes" }; };
    if (parser.is_done())
        return std::string {};
    // A declared length over the bound fails before anything is read or the client is invited to send.
    if (auto length = parser.content_length(); length && *length > options.bodyLimit)
        return tooLarge();
    beast::error_code ec;
    auto& header = parser.get();
    if (header.version() >= 11 && equalsIgnoringAsciiCase(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> goOn { http::status::continue_, 11 };
        http::write(stream, goOn, ec);
        if (ec)
            return ReadError { "writing 100 Continue: " + ec.message() };
    }
    // Chunked bodies have no declared length, so the parser counts them against the bound.
    parser.body_limit(options.bodyLimit);
    http::read(stream, buffer, parser, ec);
    if (ec == http::error::body_limit)
        return tooLarge();
    if (ec == asio::error::timed_out)
        return ReadError { "no request body data for " + std::to_string(options.stallTimeout.count()) + " ms" };
    if (ec == http::error::partial_message || ec == http::error::end_of_stream)
        return ReadError { "unexpected EOF" };
    if (ec == http::error::buffer_overflow)
        return ReadError { s_framingTooLarge };
    if (ec)
        return ReadError { ec.message() };
    return std::move(parser.get().body());
}

void HttpServer::Impl::serveConnection(tcp::socket& socket)
{
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (ec)
        return;
    TimedStream stream(socket, options.stallTimeout);
    // Bounded, so that no part of a request that has to be seen whole (a header, a chunk's header
    // line, a chunked body's trailer) can grow the buffer past the header bound.
    beast::flat_buffer buffer(s_headerLimit);
    for (;;) {
        // Read a request header; the body waits until a handler asks for it.
        RequestParser parser;
        parser.header_limit(s_headerLimit);
        parser.body_limit(boost::none);
        stream.awaitRequest();
        http::read_header(stream, buffer, parser, ec);
        if (ec) {
            if (isMalformedRequest(ec) || ec == http::error::buffer_overflow) {
                Reply reply;
                replyFraming(reply, 400);
                writeReply(stream, reply, 11, false, false);
                lingeringClose(socket);
            }
            return;
        }
        const auto& header = parser.get();
        Request request { std::string(header.method_string()), std::string(header.target()), {} };
        Reply reply;

        // A body that cannot be framed is never read: the request is answered here.
        if (unsigned status = transferEncodingFault(parser)) {
            replyFraming(reply, status);
        } else {
            bool bodyTaken = false;
            request.readBody = [&]() -> BodyResult {
                if (bodyTaken)
                    return ReadError { "request body already read" };
                bodyTaken = true;
                return readBody(stream, buffer, parser);
            };

            // Handle it; a fault is answered, and ends this connection only.
            try {
                router.dispatch(request, reply);
            } catch (const std::exception& fault) {
                replyFault(reply, request, fault.what());
            } catch (...) {
                replyFault(reply, request, "unknown exception");
            }
        }

        // Determine if we should close the connection: a body left unread, or one whose read
        // failed, leaves the stream at no request boundary.
        bool bodyUnread = !parser.is_done();
        bool keepAlive = header.keep_alive() && !reply.closeConnection && !bodyUnread;

        // Send the reply.
        ec = writeReply(stream, reply, header.version(), keepAlive, header.method_string() == "HEAD");
        if (ec)
            return;
        if (!keepAlive) {
            if (bodyUnread || buffer.size() > 0)
                lingeringClose(socket);
            return;
        }
    }
}

HttpServer::HttpServer(Router router, ServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(router), options))
{
}

HttpServer::~HttpServer() { stop(); }

std::optional<std::string> HttpServer::listen()
{
    auto& acceptor = m_impl->acceptor;
    beast::error_code ec;
    auto failure = [&](std::string_view step) {
        return "listen tcp :" + std::to_string(m_impl->options.port) + ": " + std::string(step) + ": " + ec.message();
    };
    // One IPv6 socket that also takes IPv4 connections covers every local address of both kinds.
    tcp::endpoint endpoint { asio::ip::address_v6::any(), m_impl->options.port };
    acceptor.open(tcp::v6(), ec);
    if (!ec)
        acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
        // No IPv6 on this host: IPv4 alone.
        beast::error_code ignored;
        acceptor.close(ignored);
        endpoint = tcp::endpoint { asio::ip::address_v4::any(), m_impl->options.port };
        acceptor.open(tcp::v4(), ec);
        if (ec)
            return failure("socket");
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec)
        return failure("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return failure("listen");
    m_impl->port = acceptor.local_endpoint(ec).port();
    return std::nullopt;
}

uint16_t HttpServer::port() const { return m_impl->port; }

std::optional<std::string> HttpServer::serve()
{
    Impl& impl = *m_impl;
    for (;;) {
        tcp::socket socket(impl.context);
        beast::error_code ec;
        impl.acceptor.accept(socket, ec);
        int descriptor = socket.native_handle();
        {
            // Checked and registered in one step, so stop() either sees this socket or stops it here.
            std::lock_guard lock(impl.connectionsMutex);
            if (impl.stopping)
                return std::nullopt;
            if (!ec)
                impl.openSockets.insert(descriptor);
        }
        if (ec) {
            // Running out of descriptors or memory passes; wait a moment and accept again.
            if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space
                || ec == asio::error::no_memory || ec == asio::error::interrupted || ec == asio::error::would_block
                || ec == asio::error::try_again || ec.value() == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return "accept: " + ec.message();
        }
        auto finish = [&impl, descriptor](tcp::socket& connection) {
            std::lock_guard lock(impl.connectionsMutex);
            // Closed under the lock, so stop() never shuts down a descriptor reused by another socket.
            beast::error_code ignored;
            connection.close(ignored);
            impl.openSockets.erase(descriptor);
            impl.connectionsDone.notify_all();
        };
        try {
            std::thread([&impl, finish, connection = std::move(socket)]() mutable {
                // A fault outside any handler (reading, writing) ends this connection alone.
                try {
                    impl.serveConnection(connection);
                } catch (const std::exception& fault) {
                    logConnectionFault(fault.what());
                } catch (...) {
                    logConnectionFault("unknown exception");
                }
                finish(connection);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: drop this connection and keep serving.
            finish(socket);
        }
    }
}

void HttpServer::stop()
{
    Impl& impl = *m_impl;
    std::unique_lock lock(impl.connectionsMutex);
    impl.stopping = true;
    // shutdown() wakes a thread blocked on a descriptor; closing it under that thread would not.
    if (impl.acceptor.is_open())
        ::shutdown(impl.acceptor.native_handle(), SHUT_RDWR);
    for (int descriptor : impl.openSockets)
        ::shutdown(descriptor, SHUT_RDWR);
    impl.connectionsDone.wait(lock, [&] { return impl.openSockets.empty(); });
}

} // namespace web
