// What every connection loop shares, on top of Beast's request parser: judging a request's
// framing before its body is touched, and the replies a connection gives on its own. Internal to
// web/, since it includes Beast.
#pragma once

#include "web/handler.h"

#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace web {

namespace http = boost::beast::http;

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

// The reply to a request the connection answers itself, with no handler: malformed, badly framed.
inline void replyFraming(Reply& reply, unsigned status)
{
    replyError(reply, status == 501 ? "501 Not Implemented" : "400 Bad Request", status);
    reply.closeConnection = true;
}

// A handler that faulted: the client is told, and the connection then ends. Headers the handler
// set stay (the cross-origin ones let a page read the reply); its body goes.
inline void replyFault(Reply& reply, const Request& request, std::string_view what)
{
    std::string line = "fault while serving " + request.method + " " + request.target + ": " + std::string(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    replyError(reply, "500 Internal Server Error", 500);
    reply.closeConnection = true;
}

} // namespace web
