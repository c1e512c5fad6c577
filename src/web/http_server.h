// The HTTP/1.x server: listens on every local address (IPv6 and IPv4), serves each connection
// on its own thread with the synchronous Beast API, and hands every request to the router.
#pragma once

#include "web/router.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace web {

struct ServerOptions {
    // 0 picks a free port; port() then tells which.
    uint16_t port = 8000;
    // A request (once begun) or a reply that makes no progress for this long fails; a failed body
    // read is answered by the handler as any unreadable body.
    std::chrono::milliseconds stallTimeout { 30'000 };
    // The largest request body a handler can read.
    uint64_t bodyLimit = 64ull << 20;
};

class HttpServer {
public:
    HttpServer(Router router, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket; the error's text when that fails.
    std::optional<std::string> listen();
    uint16_t port() const;

    // Accepts connections until the listener fails (its error's text) or stop() is called.
    std::optional<std::string> serve();

    // Ends serve() and every open connection, and waits for their threads to finish.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace web
