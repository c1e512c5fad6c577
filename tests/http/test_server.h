// The service started in-process on a free port, and a raw client that sends exact bytes over a
// real socket and reads the replies exactly as the server wrote them.
#pragma once

#include "store/work_limits.h"
#include "web/http_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test {

// The four routes of the service behind their wrappers, under the given bounds on each request's
// work, plus any extra routes a test needs.
class TestServer {
public:
    explicit TestServer(web::ServerOptions options, std::vector<web::Route> extraRoutes = {}, store::WorkLimits limits = {});
    ~TestServer();
    uint16_t port() const { return m_server->port(); }

private:
    std::unique_ptr<web::HttpServer> m_server;
    std::thread m_serving;
};

struct HttpReply {
    std::string statusLine;
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // nullptr when absent; a header sent twice is a test failure of its own.
    const std::string* header(std::string_view name) const;
    size_t headerCount(std::string_view name) const;
};

class Connection {
public:
    // `replyWait`: how long readReply() waits for data before it gives up.
    explicit Connection(uint16_t port, std::string_view address = "127.0.0.1", std::chrono::seconds replyWait = std::chrono::seconds(10));
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return m_socket >= 0; }
    void send(std::string_view bytes);
    // The next reply; nullopt when the server closed the connection first (or sent nothing for
    // the reply wait, ten seconds unless set, which only a hung server does). A reply to HEAD has
    // no body to read.
    std::optional<HttpReply> readReply(bool headRequest = false);
    // True when the server has closed the connection (after any replies already read).
    bool closedByServer();
    // True when the server has sent something or closed the connection; does not wait.
    bool serverHasSpoken();
    void close();

private:
    bool fill();
    int m_socket = -1;
    std::string m_pending;
};

// A request with Host and Content-Length (unless a Transfer-Encoding header is among extraHeaders).
std::string rawRequest(std::string_view method, std::string_view target, std::string_view body = {},
    std::string_view extraHeaders = {}, std::string_view version = "HTTP/1.1");

// One request on a fresh connection, and its reply.
std::optional<HttpReply> exchange(uint16_t port, std::string_view request, bool headRequest = false);

} // namespace test
