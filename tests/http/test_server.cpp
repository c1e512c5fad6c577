// The service started in-process on a free port, and a raw client for it.
#include "test_server.h"

#include "query/query_handler.h"
#include "store/handlers.h"
#include "store/program_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <mutex>

namespace test {

// Brings the server up in a fixed order: listen() runs on the calling thread, so its failure
// surfaces here as an exception before there is a thread to join, and serve() starts only after it
// has succeeded.
TestServer::TestServer(web::ServerOptions options, std::vector<web::Route> extraRoutes, store::WorkLimits limits)
{
    // Prolog is set up once per process however many servers the tests create; call_once also
    // makes concurrent constructors wait until it is done.
    static std::once_flag s_started;
    std::call_once(s_started, [] { store::initProlog(); });
    std::vector<web::Route> routes {
        { "/load", web::withCORS(store::withLimits(store::handleLoad, limits)) },
        { "/add", web::withCORS(store::withLimits(store::handleAddFact, limits)) },
        { "/query", web::withCORS(store::withLimits(query::handleQuery, limits)) },
        { "/download", web::withCORS(store::handleDownload) },
    };
    for (auto& route : extraRoutes)
        routes.push_back(std::move(route));
    // Replaces whatever port the caller's options held; tests must ask port() for the real one.
    options.port = 0;
    m_server = std::make_unique<web::HttpServer>(web::Router(std::move(routes)), options);
    if (auto failure = m_server->listen())
        throw std::runtime_error(*failure);
    m_serving = std::thread([this] { m_server->serve(); });
}

TestServer::~TestServer()
{
    // stop() comes before join(), which waits for serve() to return. The thread uses m_server
    // through this, so it must have ended before the members are destroyed.
    m_server->stop();
    m_serving.join();
}

// The pointer refers into this reply's headers, so it must not outlive them. Of repeated headers
// the first wins.
const std::string* HttpReply::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (web::equalsIgnoringAsciiCase(key, name))
            return &value;
    }
    return nullptr;
}

size_t HttpReply::headerCount(std::string_view name) const
{
    size_t count = 0;
    for (const auto& field : headers)
        count += web::equalsIgnoringAsciiCase(field.first, name);
    return count;
}

// A failed connect does not throw: the socket is closed, connected() turns false, send() does
// nothing and readReply() gives nullopt.
Connection::Connection(uint16_t port, std::string_view address, std::chrono::seconds replyWait)
{
    bool ipv6 = address.find(':') != std::string_view::npos;
    m_socket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // A safety net against a hung server, not a timed assertion: a reply that never comes fails.
    timeval limit { static_cast<time_t>(replyWait.count()), 0 };
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int result;
    std::string host(address);
    if (ipv6) {
        sockaddr_in6 peer {};
        peer.sin6_family = AF_INET6;
        peer.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &peer.sin6_addr);
        result = ::connect(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    } else {
        sockaddr_in peer {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
        result = ::connect(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    if (result != 0)
        close();
}

Connection::~Connection() { close(); }

void Connection::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    // Makes a second close() harmless, such as the destructor's after an explicit one. Bytes in
    // m_pending survive, so a reply already received whole can still be read.
    m_socket = -1;
}

void Connection::send(std::string_view bytes)
{
    while (!bytes.empty() && m_socket >= 0) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error instead of a SIGPIPE that would end the test process.
        ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

// One recv() appended to m_pending. End of stream, error and time-out all give false.
bool Connection::fill()
{
    if (m_socket < 0)
        return false;
    char buffer[65536];
    ssize_t received = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (received <= 0)
        return false;
    m_pending.append(buffer, static_cast<size_t>(received));
    return true;
}

// Takes one reply off the front of m_pending and leaves any bytes beyond it for the next call, so
// pipelined replies come out one at a time.
std::optional<HttpReply> Connection::readReply(bool headRequest)
{
    size_t headerEnd;
    while ((headerEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            return std::nullopt;
    }
    HttpReply reply;
    // Keeps the last header line's own CRLF, so the loop below finds an end for every line; the
    // erase also drops the blank line.
    std::string head = m_pending.substr(0, headerEnd + 2);
    m_pending.erase(0, headerEnd + 4);
    size_t lineEnd = head.find("\r\n");
    reply.statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give
    // 404.
    reply.status = static_cast<unsigned>(std::stoul(reply.statusLine.substr(reply.statusLine.find(' ') + 1, 3)));
    for (size_t start = lineEnd + 2; start < head.size();) {
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end - start);
        size_t colon = line.find(':');
        size_t valueStart = line.find_first_not_of(' ', colon + 1);
        reply.headers.emplace_back(line.substr(0, colon), valueStart == std::string::npos ? "" : line.substr(valueStart));
        start = end + 2;
    }
    size_t length = 0;
    if (auto* contentLength = reply.header("Content-Length"))
        length = std::stoul(*contentLength);
    // A HEAD reply may state the length of a body it does not carry; waiting for it would last
    // until the time-out.
    if (headRequest || reply.status < 200)
        length = 0;
    while (m_pending.size() < length) {
        if (!fill())
            return std::nullopt;
    }
    reply.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return reply;
}

// Waits up to the reply wait for each recv(). Data that arrives meanwhile goes to m_pending, where
// readReply() still finds it.
bool Connection::closedByServer()
{
    while (m_socket >= 0) {
        char buffer[4096];
        ssize_t received = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (received > 0) {
            m_pending.append(buffer, static_cast<size_t>(received));
            continue;
        }
        // 0 is an orderly close; a reset is a close too; a time-out is none.
        return received == 0 || errno == ECONNRESET;
    }
    return true;
}

bool Connection::serverHasSpoken()
{
    if (!m_pending.empty() || m_socket < 0)
        return true;
    pollfd entry { m_socket, POLLIN, 0 };
    // A zero time-out returns at once; a close counts too, since it makes the socket readable.
    return ::poll(&entry, 1, 0) > 0;
}

// extraHeaders goes in verbatim, so each header in it must end with its own CRLF.
std::string rawRequest(std::string_view method, std::string_view target, std::string_view body, std::string_view extraHeaders,
    std::string_view version)
{
    std::string request;
    request.append(method).append(" ").append(target).append(" ").append(version).append("\r\nHost: localhost\r\n");
    request.append(extraHeaders);
    // With Transfer-Encoding the body is sent as given, so the caller must have encoded it
    // already.
    if (extraHeaders.find("Transfer-Encoding") == std::string_view::npos)
        request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    request.append("\r\n").append(body);
    return request;
}

std::optional<HttpReply> exchange(uint16_t port, std::string_view request, bool headRequest)
{
    Connection connection(port);
    connection.send(request);
    return connection.readReply(headRequest);
}

} // namespace test
