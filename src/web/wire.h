// Requests served from bytes already in memory: Beast's request parser with the server's limits,
// the router, and the replies as they would go on the wire. The whole request path then runs with
// no socket, which is what a fuzz target or a test of malformed input needs.
#pragma once

#include "web/router.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

struct WireLimits {
    // The same bounds as the server's: a request header and a request body.
    uint64_t headerLimit = 64 * 1024;
    uint64_t bodyLimit = 64ull << 20;
};

// Reads the requests in `bytes` one after another as one connection would, dispatches each to
// `router`, and returns every byte written back: "100 Continue" lines and replies, in order, with
// no Date header (so that the result depends on the input alone). It stops at the end of the
// bytes, after a reply that closes the connection, at a malformed request (answered with the
// server's 400 reply) and after a handler's exception (answered with the server's 500 reply). A
// request cut off in its body is handed to its handler, whose body read fails.
std::string serveBytes(const Router& router, std::string_view bytes, const WireLimits& limits = {});

} // namespace web
