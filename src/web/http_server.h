// The HTTP/1.x server: listens on every local address (IPv6 and IPv4), serves each connection
// on its own thread with the synchronous Beast API, and hands every request to the router.
#pragma once

#include "web/router.h"

#include <chrono>
#include <cstddef>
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
    // A kept-alive connection on which no next request begins for this long is closed.
    std::chrono::milliseconds idleTimeout { 60'000 };
    // A request header must arrive whole within this long of its first byte, however it trickles;
    // past it the request gets 408 and the connection ends.
    std::chrono::milliseconds headerTimeout { 30'000 };
    // A request body must arrive whole within this long of the handler asking for it.
    std::chrono::milliseconds bodyTimeout { 120'000 };
    // The largest request body a handler can read.
    uint64_t bodyLimit = 64ull << 20;
    // The largest request header, and the largest piece of a chunked body's framing (a chunk's
    // header line, or the trailer), which has to be held whole. At most 64 KiB: Beast keeps no
    // header field value longer than that.
    uint32_t headerLimit = 64 * 1024;
    // At most this many open connections. When a new one would pass it, the connection that has
    // waited longest for its next request is closed to make room; when none is waiting, the new
    // one gets 503. 0: half the process's descriptor limit, at most 10,000.
    size_t maxConnections = 0;
};

// Raises the process's soft limit on open descriptors to its hard limit, so that the connection
// bound derived from it is as large as the system allows.
void raiseDescriptorLimit();

class HttpServer {
public:
    HttpServer(Router router, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket; the error's text when that fails.
    std::optional<std::string> listen();
    uint16_t port() const;
    // The bound on open connections in force.
    size_t maxConnections() const;

    // Accepts connections until the listener fails (its error's text) or stop() is called.
    std::optional<std::string> serve();

    // Ends serve() and every open connection, and waits for their threads to finish.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace web
