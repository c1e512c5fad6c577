// Requests served from bytes already in memory, by the server's own connection loop and limits:
// the whole request path runs with no socket, which is what a fuzz target or a test of malformed
// input needs.
#pragma once

#include "web/http_server.h"
#include "web/router.h"

#include <string>
#include <string_view>

namespace web {

// Reads the requests in `bytes` one after another as one connection of the server would,
// dispatches each to `router`, and returns every byte written back: "100 Continue" lines and
// replies, in order, with no Date header (so that the result depends on the input alone). It
// stops at the end of the bytes, after a reply that closes the connection, and at a request the
// server would not serve. No wait has a bound here, and no limit on connections applies: the
// bytes are all there.
std::string serveBytes(const Router& router, std::string_view bytes, const ServerOptions& options = {});

} // namespace web
